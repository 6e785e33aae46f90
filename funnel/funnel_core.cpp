#include "funnel/funnel_core.h"

#include <cstdio>
#include <memory>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace funnel {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string TargetName(const std::string& out, bool split, uint32_t folder, uint32_t number,
                       const std::string& extension) {
  if (split) return common::Format("%s/%04u/%08u", out.c_str(), folder, number) + extension;
  return common::Format("%s/%08u", out.c_str(), number) + extension;
}

std::optional<Result> Run(const Options& options, const std::string& log_path,
                          const Progress& progress) {
  std::unique_ptr<FILE, FileCloser> log(std::fopen(log_path.c_str(), "we"));
  if (!log) return std::nullopt;
  const bool split = options.split > 0;
  uint32_t folder = 0, number = 0;
  uint64_t handled = 0;
  Result result;
  platform::CreatePathFolders(TargetName(options.out, split, folder, number, ""));
  // The copies must never be copied again: the output folder is not walked when it lies inside.
  const std::string skip = platform::RealPath(options.out).value_or("");
  const std::string in = platform::RealPath(options.in).value_or(options.in);
  platform::WalkFiles(
      in, options.recursive, skip,
      [&](const std::string& source, const platform::FolderEntry& entry) {
        // Only files are copied: a link is not followed, and a pipe or device would never end.
        if (!entry.regular) return true;
        if (options.skip_small) {
          const std::optional<uint64_t> size = platform::RegularFileSize(source);
          if (size && *size < options.min_bytes) return true;
        }
        if (split && number == options.split) {  // a full folder: the next one
          number = 0;
          ++folder;
          platform::CreatePathFolders(TargetName(options.out, split, folder, number, ""));
        }
        const std::string target =
            TargetName(options.out, split, folder, number, ExtensionOf(source));
        std::fprintf(log.get(), "%s => %s\n", target.c_str(), source.c_str());
        if (platform::CopyFileAtomic(source, target)) {
          ++result.copied;
        } else {
          ++result.failed;
          std::fprintf(log.get(), "Failed: %s\n", source.c_str());
        }
        ++number;
        return !progress || progress(++handled);
      });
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
