#include "culler/culler_core.h"

#include "common/strings.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace culler {

std::vector<std::string> Patterns(const std::string& extensions) {
  std::vector<std::string> patterns;
  for (const std::string& piece : common::SplitList(extensions, ", "))
    patterns.push_back("*" + piece);
  return patterns;
}

Result Run(const Options& options, const Visit& visit) {
  Result result;
  uint64_t handled = 0;
  for (const std::string& pattern : Patterns(options.extensions)) {
    const bool finished =
        platform::WalkFiles(options.dir, options.recursive, "",
                            [&](const std::string& path, const platform::FolderEntry& entry) {
                              if (!common::MatchNoCase(entry.name, pattern)) return true;
                              if (options.dry_run || platform::RemoveFile(path))
                                ++result.deleted;
                              else
                                ++result.not_deleted;
                              return !visit || visit(path, ++handled);
                            });
    if (!finished) break;
  }
  return result;
}

std::string FinalMessage(const Result& result) {
  std::string text =
      common::Format("Total deleted: %llu files", static_cast<unsigned long long>(result.deleted));
  if (result.not_deleted)
    text += common::Format("\nNot deleted: %llu files",
                           static_cast<unsigned long long>(result.not_deleted));
  return text;
}

}  // namespace culler
