#include "trawlex/remote/page_files.h"

#include <optional>

#include "common/strings.h"
#include "platform/files.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/remote/http_request.h"

namespace trawlex::remote {
namespace {

constexpr size_t kMaxPathChars = 259;
constexpr size_t kMaxPageBytes = 16 << 20;  // a page file is small; a huge one is not sent

// Only a regular file inside the folder, reached without a symbolic link at any level, is a page.
std::optional<std::string> ReadPage(const std::string& pages_folder,
                                    const std::optional<std::string>& name) {
  if (!name || *name == "/") return std::nullopt;
  if (pages_folder.size() - 1 + name->size() > kMaxPathChars) return std::nullopt;
  return platform::ReadRegularFileBelow(pages_folder, common::SplitList(*name, "/"), kMaxPageBytes);
}

}  // namespace

std::string DefaultPagesFolder() { return platform::ProgramFolder() + "pages/"; }

Reply SendPage(const std::string& pages_folder, std::string_view path,
               std::string_view extra_lines) {
  const std::optional<std::string> name = NormalizePagePath(path);
  if (std::optional<std::string> body = ReadPage(pages_folder, name)) {
    const char* type = "text/html";
    const size_t dot = name->rfind('.');
    if (dot != std::string::npos) {
      if (const char* found = MimeForExtension(std::string_view(*name).substr(dot))) type = found;
    }
    return {ResponseHeader(200, type, body->size(), extra_lines) + *body};
  }
  return SendNotFound(pages_folder, extra_lines);
}

Reply SendNotFound(const std::string& pages_folder, std::string_view extra_lines) {
  // Without 404.htm the answer is the header alone.
  const std::string body = ReadPage(pages_folder, std::string("/404.htm")).value_or("");
  return {ResponseHeader(404, "text/html", body.size(), extra_lines) + body};
}

}  // namespace trawlex::remote
