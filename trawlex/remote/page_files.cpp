#include "trawlex/remote/page_files.h"

#include <optional>

#include "platform/files.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/remote/http_request.h"

namespace trawlex::remote {
namespace {

constexpr size_t kMaxPathChars = 259;
constexpr size_t kMaxPageBytes = 16 << 20;  // a page file is small; a huge one is not sent

std::optional<std::string> ReadPage(const std::string& pages_folder, std::string_view path) {
  if (!IsSafePagePath(path)) return std::nullopt;
  // The folder without its '/', then the path as it stands, cut to the path limit.
  std::string file = pages_folder.substr(0, pages_folder.size() - 1);
  file += path;
  file.resize(std::min(file.size(), kMaxPathChars));
  if (!platform::RegularFileSize(file)) return std::nullopt;
  return platform::ReadWholeFile(file, kMaxPageBytes);
}

}  // namespace

std::string DefaultPagesFolder() { return platform::ProgramFolder() + "pages/"; }

Reply SendPage(const std::string& pages_folder, std::string_view path,
               std::string_view extra_lines) {
  if (std::optional<std::string> body = ReadPage(pages_folder, path)) {
    const char* type = "text/html";
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) {
      if (const char* found = MimeForExtension(path.substr(dot))) type = found;
    }
    return {ResponseHeader(200, type, body->size(), extra_lines) + *body};
  }
  // Without 404.htm the answer is the header alone.
  const std::string body = ReadPage(pages_folder, "/404.htm").value_or("");
  return {ResponseHeader(404, "text/html", body.size(), extra_lines) + body};
}

}  // namespace trawlex::remote
