// funnel: every file of a folder tree copied into one folder under running numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace funnel {

struct Options {
  std::string in;
  std::string out;
  bool recursive = true;
  bool skip_small = true;
  uint64_t min_bytes = 10 * 1024;  // with skip_small, smaller files are not copied
  uint32_t split = 0;              // files per numbered subfolder; 0: no subfolders
};

struct Result {
  uint64_t copied = 0;  // copies made
  uint64_t failed = 0;  // copies that failed (they still took their running number) and folders
                        // that could not be read
};

// Called after each file examined (copied, failed or skipped as small), with the count so far;
// false stops the run between two files.
using Progress = std::function<bool(uint64_t examined)>;

// Why the folders cannot be used for a run, or nothing when they can: the output folder must not
// be the input folder, whose files the copies would replace.
std::optional<std::string> FolderProblem(const Options& options);

// Where a run into `out` starts numbering: after the highest eight-digit number that a file
// already there carries (with `split`, in its highest four-digit folder that holds such a file),
// so that no file the run did not write is ever replaced.
struct Position {
  uint32_t folder = 0;
  uint32_t number = 0;
};
Position FirstFreePosition(const std::string& out, bool split);

// The extension of the file's name: its last "." and what follows; empty without one. Never taken
// from a folder's name.
std::string ExtensionOf(const std::string& path);

// "out/00000012.jpg", or with split "out/0003/00000012.jpg".
std::string TargetName(const std::string& out, bool split, uint32_t folder, uint32_t number,
                       const std::string& extension);

// Copies every file of the tree (each folder's files before its subfolders, depth first; the
// output folder is never entered; a symbolic link to a file is copied as the file, one to a folder
// is never entered) under running numbers from FirstFreePosition, listing each as
// "TARGET => SOURCE" in the log at `log_path`; an existing file is never replaced. A folder that
// cannot be read is logged and counted as failed. None when the log cannot be created or
// FolderProblem finds one: nothing is copied then.
std::optional<Result> Run(const Options& options, const std::string& log_path,
                          const Progress& progress);

// "Total copyed: N files", and when any failed a second line "Failed: M files".
std::string FinalMessage(const Result& result);

}  // namespace funnel
