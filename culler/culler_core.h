// culler: every file whose name ends in one of a list of extensions deleted from a folder tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace culler {

struct Options {
  std::string dir;
  std::string extensions = ".htm";  // split at "," and blank
  bool recursive = true;
  bool dry_run = false;  // list what would go, delete nothing
};

struct Result {
  bool dry_run = false;
  uint64_t deleted = 0;      // files really deleted (with dry_run: that would be)
  uint64_t not_deleted = 0;  // files that matched but could not be deleted (read-only, ...) and
                             // folders that could not be read
  std::vector<std::string> unread;  // those folders, each with the reason
};

// Called for each matching file with its path and the count handled so far; false stops the run
// between two files.
using Visit = std::function<bool(const std::string& path, uint64_t handled)>;

// The patterns of the extension text: "*" and each piece, in order.
std::vector<std::string> Patterns(const std::string& extensions);

// One walk of the folder per pattern (names matched without regard to ASCII case, "?" one
// character); symbolic links are deleted as links and never followed. Every folder is opened
// and every file deleted relative to its parent folder's descriptor, so nothing outside the
// folder is reached even when the tree changes meanwhile. A dry run visits each file once,
// whatever patterns match it; a folder that cannot be read is counted once.
Result Run(const Options& options, const Visit& visit);

// "Total deleted: N files" ("Would delete: N files" for a dry run), when any stayed a second line
// "Not deleted: M files", then each folder that could not be read (the first ten).
std::string FinalMessage(const Result& result);

}  // namespace culler
