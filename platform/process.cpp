/*
 * Runs a child program through posix_spawnp and reaps it, and reports this machine's host name and
 * this process's id.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

bool RunProgramAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Copied because posix_spawnp takes non-const char pointers. True means only that the child
  // started; its exit status is read but not returned.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name stays NUL-terminated even if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

long ProcessId() { return static_cast<long>(getpid()); }

}  // namespace platform
