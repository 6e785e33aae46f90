// Helpers for the tests: temporary folders, files and running the programs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder below /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's path with a trailing '/'.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments (no shell), optionally with extra "NAME=value"
// environment entries, in `cwd` when given; waits for it. The program gets no display unless an
// entry names one (DISPLAY=...).
RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     const std::string& cwd = "");

// A folder's files as relative path -> bytes, for comparing a mirror with the tree it must hold
// exactly.
using Tree = std::map<std::string, std::string>;
// Every regular file below `root`, with paths relative to it ('/' separated).
Tree ReadTree(const std::string& root);

// Number of non-overlapping occurrences of `needle` in `text`.
size_t Count(const std::string& text, const std::string& needle);

// Asks `done` every 50 ms until it says yes (true) or `seconds` have passed (false).
bool WaitFor(const std::function<bool()>& done, int seconds = 20);

}  // namespace testutil
