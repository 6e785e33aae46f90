// The two file modes: a list of start URLs (resumed after a restart) and a saved HTML page
// crawled as if fetched from the input base URL.
#pragma once

#include <optional>
#include <string>

#include "trawlex/crawl/crawl_context.h"

namespace trawlex {

// The URL under which an input HTML file is crawled. A reserved name: it never resolves, so the
// mode never fetches anything from a real host in its place.
inline constexpr const char* kInputBaseUrl = "http://trawlex.invalid/";

// A whole text file in memory, handed out line by line.
class LineReader {
 public:
  // False when the file cannot be read or is empty.
  bool Open(const std::string& path);
  // The next line without leading blank lines or white space (trailing blanks stay), or none at
  // the end. CR LF, LF and CR all end a line; a 0 byte does too.
  std::optional<std::string> NextLine();
  // All bytes of the file.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  size_t cursor_ = 0;
};

// Crawls each line of the list file as a start URL, resuming after the lines that the INI file at
// `ini_path` records as done when the list is the same.
void RunUrlList(CrawlContext& ctx, const std::string& path, const std::string& ini_path);
// Crawls the saved page as the input base URL's page.
void RunInputFile(CrawlContext& ctx, const std::string& path);

}  // namespace trawlex
