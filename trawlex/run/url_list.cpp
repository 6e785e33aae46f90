#include "trawlex/run/url_list.h"

#include "common/strings.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "trawlex/config/run_state.h"
#include "trawlex/config/settings.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/links/registry.h"
#include "trawlex/output/output.h"

namespace trawlex {

bool LineReader::Open(const std::string& path) {
  std::optional<std::string> data = platform::ReadWholeFile(path);
  if (!data || data->empty()) return false;
  text_ = std::move(*data);
  cursor_ = 0;
  return true;
}

std::optional<std::string> LineReader::NextLine() {
  auto skipped = [](char c) {
    return c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
  };
  while (cursor_ < text_.size() && skipped(text_[cursor_])) ++cursor_;
  if (cursor_ >= text_.size()) return std::nullopt;
  size_t end = text_.find_first_of(std::string_view("\0\r\n", 3), cursor_);
  if (end == std::string::npos) end = text_.size();
  std::string line = text_.substr(cursor_, end - cursor_);
  cursor_ = end;
  return line;
}

void RunUrlList(CrawlContext& ctx, const std::string& path, const std::string& ini) {
  LineReader reader;
  if (!reader.Open(path)) {  // unreadable or empty
    platform::ShowMessageBox("Can't open URLs file", path);
    return;
  }
  const uint32_t checksum = Crc32(reader.text().data(), reader.text().size());

  const uint32_t stored =
      common::ParseHex32(ReadIniString(kOptionsSection, "URLListCRC", "c0de", ini));
  const int32_t done = ReadIniInt(kOptionsSection, "LastURLListIdx", 0, ini);
  // A list that cannot record its progress still runs; the user learns that it will start over.
  bool warned = false;
  auto record = [&](bool written) {
    if (written || warned) return;
    warned = true;
    PrintLog("Can't write %s: the list will start over when it is run again\n", ini.c_str());
  };
  if (stored == checksum) {
    PrintLog("Continue URL List. Line: %d\n", done);
    for (int32_t i = 0; i < done && reader.NextLine(); ++i) ++g_run.list_line_counter;
  } else {
    PrintLog("New URL List\n");
    RestartListFile();  // a continued list adds to the files list of its first run
    record(WriteIniString(kOptionsSection, "URLListCRC", common::Format("%08X", checksum), ini));
    record(WriteIniInt(kOptionsSection, "LastURLListIdx", 0, ini));
  }

  while (std::optional<std::string> line = reader.NextLine()) {
    if (ctx.settings.SplitUrlListToFolders) {
      // Each line's folder gets every target of its line, also those an earlier line had.
      ctx.split_folder = g_run.list_line_counter;
      QueuedTargets.Clear();
    }
    CrawlStartUrl(ctx, *line);
    if (ctx.settings.SplitUrlListToFolders) WaitAllDownloads();
    ++g_run.list_line_counter;
    record(WriteIniInt(kOptionsSection, "LastURLListIdx",
                       static_cast<int32_t>(g_run.list_line_counter), ini));
    PrintConsole("%s", std::string(67, '>').c_str());
    PrintLog("\n\n");
  }
}

void RunInputFile(CrawlContext& ctx, const std::string& path) {
  std::optional<std::string> data = platform::ReadWholeFile(path);
  if (!data) {
    platform::ShowMessageBox("Can't open file", path);
    return;
  }
  // The page cache hands the file to the crawl as the base URL's page. Without that copy the
  // crawl would fetch the base URL instead, so the mode ends here.
  const std::string cache = PageCachePath(ctx.settings.OutDir, kInputBaseUrl);
  if (!platform::WriteFileAtomic(cache, *data, /*durable=*/false)) {
    platform::ShowMessageBox("Can't open file", cache);
    return;
  }
  data.reset();
  // The base URL is a page by definition: no request ever goes to it.
  CheckedPages.Insert(kInputBaseUrl, kPageFetch);
  CrawlPage(ctx, kInputBaseUrl);
}

}  // namespace trawlex
