/*
 * Copies every file of a tree into one output folder under eight-digit running numbers, optionally
 * grouped into four-digit subfolders. Run refuses when FolderProblem finds a problem, opens the
 * log, then asks FirstFreePosition where numbering resumes; HighestNumber and RunningNumber do the
 * scanning, so files from earlier runs are kept. WalkFiles calls back for each entry, and the
 * callback filters out non-files and small files, builds the target with TargetName and
 * ExtensionOf, logs it, copies without replacing, and advances the folder and number it shares by
 * reference. Folders that cannot be read reach the second callback and are counted as failures.
 */
#include "funnel/funnel_core.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace funnel {
namespace {

// Deleter for unique_ptr, so the log is closed on every return path of Run.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "a.b/c" gives "", and "a/b.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string TargetName(const std::string& out, bool split, uint32_t folder, uint32_t number,
                       const std::string& extension) {
  // The %04u and %08u formats pad but never cut: folder 3 and number 12 give "out/0003/00000012",
  // and a number above 99999999 gets nine digits.
  if (split) return common::Format("%s/%04u/%08u", out.c_str(), folder, number) + extension;
  return common::Format("%s/%08u", out.c_str(), number) + extension;
}

std::optional<std::string> FolderProblem(const Options& options) {
  if (platform::SameFile(options.in, options.out))
    return "Out dir must not be the in dir: the copies would replace its files";
  return std::nullopt;
}

namespace {

// The number of a name made of eight digits, alone or before a ".".
std::optional<uint32_t> RunningNumber(const std::string& name) {
  // Position 8 must be the end of the name or a dot: "00000042.jpg" and "00000042" give 42, while
  // "0000004.jpg" and "00000042jpg" give nothing.
  if (name.size() < 8 || (name.size() > 8 && name[8] != '.')) return std::nullopt;
  uint32_t n = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return n;
}

// The highest running number of the files (not folders) in `folder`.
std::optional<uint32_t> HighestNumber(const std::string& folder) {
  std::optional<uint32_t> highest;
  for (const platform::FolderEntry& e : platform::ListFolder(folder)) {
    // Subfolders are skipped even when their names look like numbers.
    if (e.folder) continue;
    if (std::optional<uint32_t> n = RunningNumber(e.name); n && (!highest || *n > *highest))
      highest = n;
  }
  return highest;
}

bool IsSplitFolderName(const std::string& name) {
  return name.size() == 4 && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

Position FirstFreePosition(const std::string& out, bool split) {
  if (!split) {
    const std::optional<uint32_t> n = HighestNumber(out);
    // An empty or unnumbered folder starts at 0, and a highest number of 41 resumes at 42.
    return {0, n ? *n + 1 : 0};
  }
  std::optional<Position> last;
  for (const platform::FolderEntry& e : platform::ListFolder(out)) {
    // Only names of exactly four digits count, so "12" and "00012" are ignored.
    if (!e.folder || !IsSplitFolderName(e.name)) continue;
    const auto folder = static_cast<uint32_t>(std::stoul(e.name));
    // Keeps the highest folder that holds a numbered file. A higher folder without one leaves last
    // unchanged, so numbering resumes in the lower folder.
    if (last && folder < last->folder) continue;
    if (std::optional<uint32_t> n = HighestNumber(out + "/" + e.name)) last = Position{folder, *n};
  }
  // Numbering continues after the last number even when that folder is full. For example, folder 2
  // ending at 999 with split 1000 gives {2, 1000}, and Run's number >= split test moves the first
  // copy to folder 3, number 0.
  return last ? Position{last->folder, last->number + 1} : Position{};
}

std::optional<Result> Run(const Options& options, const std::string& log_path,
                          const Progress& progress) {
  // Checked here as well as by the callers, so Run itself refuses a bad pair of folders before
  // anything is written.
  if (FolderProblem(options)) return std::nullopt;
  // The "e" in the mode is the glibc flag for close-on-exec.
  std::unique_ptr<FILE, FileCloser> log(std::fopen(log_path.c_str(), "we"));
  if (!log) return std::nullopt;
  const bool split = options.split > 0;
  const Position first = FirstFreePosition(options.out, split);
  uint32_t folder = first.folder;
  uint32_t number = first.number;
  uint64_t examined = 0;
  Result result;
  // The folders for the first target are made before the walk, so the first copy has somewhere to
  // land.
  platform::CreatePathFolders(TargetName(options.out, split, folder, number, ""));
  // The copies must never be copied again: the output folder is not walked when it lies inside.
  const std::string in = platform::RealPath(options.in).value_or(options.in);
  platform::WalkFiles(
      in, options.recursive, options.out,
      [&](const std::string& source, const platform::FolderEntry& entry) {
        // Only files are copied: a link to a folder is not entered, and a pipe or device would
        // never end. A link that leads nowhere fails as its copy would.
        if (entry.link) {
          // Skipping returns true, so the walk goes on. Unlike small files, a skipped entry is not
          // counted as examined and does not call progress.
          if (!platform::RegularFileSize(source) && platform::PathExists(source)) return true;
        } else if (!entry.regular) {
          return true;
        }
        const std::optional<uint64_t> size = platform::RegularFileSize(source);
        // A file whose size cannot be read is never treated as small, so it goes on to the copy.
        const bool small = options.skip_small && size && *size < options.min_bytes;
        if (!small) {
          // With split 1000, number reaches 1000 after the thousandth copy into a folder, so the
          // next file opens a new folder as 00000000.
          if (split && number >= options.split) {  // a full folder: the next one
            number = 0;
            ++folder;
            platform::CreatePathFolders(TargetName(options.out, split, folder, number, ""));
          }
          const std::string target =
              TargetName(options.out, split, folder, number, ExtensionOf(source));
          // The target is logged before the copy, so a "Failed:" line follows the target it was
          // meant for.
          std::fprintf(log.get(), "%s => %s\n", target.c_str(), source.c_str());
          if (platform::CopyFileAtomic(source, target, /*replace=*/false)) {
            ++result.copied;
          } else {
            ++result.failed;
            std::fprintf(log.get(), "Failed: %s\n", source.c_str());
          }
          // Advanced after a failed copy too, so the failed file keeps its number and later files
          // are not shifted.
          ++number;
        }
        // Small files skipped here still count as examined. A false from progress stops the walk
        // between two files.
        return !progress || progress(++examined);
      },
      [&](const std::string& unread, const std::string& reason) {
        ++result.failed;
        std::fprintf(log.get(), "Failed: %s (%s)\n", unread.c_str(), reason.c_str());
      });
  // The total is appended after all per-file lines, so the log ends with the failure count.
  if (result.failed)
    std::fprintf(log.get(), "Failed: %llu files\n", static_cast<unsigned long long>(result.failed));
  return result;
}

std::string FinalMessage(const Result& result) {
  std::string text =
      common::Format("Total copyed: %llu files", static_cast<unsigned long long>(result.copied));
  if (result.failed)
    text += common::Format("\nFailed: %llu files", static_cast<unsigned long long>(result.failed));
  return text;
}

}  // namespace funnel
