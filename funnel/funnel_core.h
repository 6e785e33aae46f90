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
  uint64_t failed = 0;  // copies that failed (they still took their running number)
};

// Called after each file handled (logged), with the count so far; false stops the run between
// two files.
using Progress = std::function<bool(uint64_t handled)>;

// The extension of the file's name: its last "." and what follows; empty without one. Never taken
// from a folder's name.
std::string ExtensionOf(const std::string& path);

// "out/00000012.jpg", or with split "out/0003/00000012.jpg".
std::string TargetName(const std::string& out, bool split, uint32_t folder, uint32_t number,
                       const std::string& extension);

// Copies every regular file of the tree (each folder's files before its subfolders, depth first;
// the output folder is never entered, symbolic links are not followed) under running numbers,
// listing each as "TARGET => SOURCE" in the log at `log_path`. None when the log cannot be created:
// nothing is copied then.
std::optional<Result> Run(const Options& options, const std::string& log_path,
                          const Progress& progress);

// "Total copyed: N files", and when any failed a second line "Failed: M files".
std::string FinalMessage(const Result& result);

}  // namespace funnel
