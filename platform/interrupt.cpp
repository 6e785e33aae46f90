#include "platform/interrupt.h"

#include <signal.h>

namespace platform {
namespace {

std::atomic<bool>* g_stop = nullptr;
std::atomic<int> g_count{0};

// Only what a signal handler may do: lock-free stores, and the signal's own default action.
void OnSignal(int signal) {
  if (g_count.fetch_add(1) >= 1) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  if (g_stop) g_stop->store(true);
}

}  // namespace

void StopOnInterrupt(std::atomic<bool>* stop) {
  g_stop = stop;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount() { return g_count.load(); }

void DefaultOnInterrupt() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

}  // namespace platform
