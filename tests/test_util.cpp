/*
 * Helpers shared by the tests: a temporary folder removed with everything in it, whole-file
 * reading and writing, a snapshot of a folder tree, running a program with captured output,
 * counting, and polling with a deadline. RunCommand forks, feeds the child /dev/null on stdin,
 * sends its stdout and stderr into files in a TempDir of its own, and reads them back once the
 * child has ended.
 */
#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testutil {

TempDir::TempDir() {
  // mkdtemp replaces the six X's with a unique suffix. path_ gets a trailing '/', so a name
  // appended to it gives a path and substr(path().size()) gives back the bare name.
  char tmpl[] = "/tmp/trawlex-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// Maps each regular file's path relative to root, with '/' separators, to its contents, so
// root/a/b.txt becomes "a/b.txt". An error stops the walk and returns what was read so far.
Tree ReadTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    tree[std::filesystem::relative(it->path(), root).generic_string()] =
        ReadFile(it->path().string());
  }
  return tree;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps bytes unchanged, and a file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& cwd) {
  TempDir io;
  const std::string out_path = io / "out", err_path = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Exit code 126 for a failed chdir keeps it apart from 127, a failed exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // No test program meets the developer's desktop: a test that wants a display names it.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Applied after the unsets, so a test can name a display again. putenv keeps the pointers,
    // which stay valid in the child until exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH when the program is a bare name.
    execvp(args[0], args.data());
    _exit(127);
  }
  RunResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as 128 plus its number, as shells do, so SIGKILL gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

size_t Count(const std::string& text, const std::string& needle) {
  // Counts matches that do not overlap, so "aaaa" holds "aa" twice.
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // done is checked before the first sleep, so a condition that already holds returns true at
  // once; otherwise it is checked every 50 ms until the deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace testutil
