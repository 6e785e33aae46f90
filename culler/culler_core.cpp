/*
 * Implements the culler: deleting files whose names match the given extensions in a folder (or
 * only counting them in a dry run), and building the summary message. Run walks the folder once
 * per pattern. The seen set keeps a file that stays on disk from being counted again by a later
 * pattern, and the unread set reports each folder that could not be read only once. The visit
 * callback receives a running count and can end the whole run.
 */
#include "culler/culler_core.h"

#include <unordered_set>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace culler {

// Each piece of the list, split at commas and spaces, becomes a "*" prefix mask: ".jpg, .tmp"
// gives "*.jpg" and "*.tmp".
std::vector<std::string> Patterns(const std::string& extensions) {
  std::vector<std::string> patterns;
  for (const std::string& piece : common::SplitList(extensions, ", "))
    patterns.push_back("*" + piece);
  return patterns;
}

Result Run(const Options& options, const Visit& visit) {
  Result result;
  result.dry_run = options.dry_run;
  uint64_t handled = 0;
  // Files already handled that are still there (a dry run's, or those that could not go): a file
  // that several patterns match is handled once.
  std::unordered_set<std::string> seen;
  // Each pattern walks again, so without this set an unreadable folder would be reported once per
  // pattern.
  std::unordered_set<std::string> unread;
  for (const std::string& pattern : Patterns(options.extensions)) {
    const bool finished = platform::WalkFiles(
        options.dir, options.recursive, "",
        [&](const std::string& path, const platform::FolderEntry& entry) {
          if (!common::MatchNoCase(entry.name, pattern)) return true;
          if (seen.count(path)) return true;
          if (options.dry_run) {
            seen.insert(path);
            ++result.deleted;
          } else if (platform::RemoveEntry(entry)) {
            ++result.deleted;
          } else {
            seen.insert(path);
            ++result.not_deleted;
          }
          // handled counts every file acted on across all patterns. A false from visit goes back
          // to WalkFiles, and when the walk reports it did not finish, the pattern loop stops as
          // well.
          return !visit || visit(path, ++handled);
        },
        [&](const std::string& folder, const std::string& reason) {
          // An unreadable folder adds one to not_deleted, whatever number of files it holds.
          if (!unread.insert(folder).second) return;
          ++result.not_deleted;
          result.unread.push_back(common::Format("%s (%s)", folder.c_str(), reason.c_str()));
        });
    if (!finished) break;
  }
  return result;
}

std::string FinalMessage(const Result& result) {
  std::string text = (result.dry_run ? "Would delete: " : "Total deleted: ") +
                     std::to_string(result.deleted) + " files";
  // This line is added only when something could not be deleted.
  if (result.not_deleted)
    text += common::Format("\nNot deleted: %llu files",
                           static_cast<unsigned long long>(result.not_deleted));
  // At most ten unreadable folders are listed by name; with 13, the last three are summed up as
  // "... and 3 more folders".
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < result.unread.size() && i < kShown; ++i)
    text += "\nCould not read " + result.unread[i];
  if (result.unread.size() > kShown)
    text += common::Format("\n... and %zu more folders", result.unread.size() - kShown);
  return text;
}

}  // namespace culler
