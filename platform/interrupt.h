// Ctrl+C and SIGTERM: the first asks the run to stop, the second ends the process at once.
#pragma once

#include <atomic>

namespace platform {

// From now on SIGINT and SIGTERM set `stop` (a flag that stays alive for the process) and count;
// the second of them ends the process as the signal would have.
void StopOnInterrupt(std::atomic<bool>* stop);

// How many such signals came.
int InterruptCount();

// Gives SIGINT and SIGTERM their default action again: outside a run (a dialog waiting for the
// user, say) they end the process as usual.
void DefaultOnInterrupt();

}  // namespace platform
