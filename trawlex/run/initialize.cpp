#include "trawlex/run/initialize.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "trawlex/config/run_state.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/links/mime_table.h"

namespace trawlex {

bool InitializeRun(Settings& s, const std::string& ini_path) {
  ResetRunState();
  s.wait_seed = platform::TimeStampLow32();
  platform::ChangeFolder(platform::ProgramFolder());

  LoadSettings(s, ini_path);
  ReadListSetting(s.accept_ext_list, kOptionsSection, "AcceptExt", ini_path);
  ReadListSetting(s.include_list, kOptionsSection, "Include", ini_path);
  ReadListSetting(s.exclude_list, kOptionsSection, "Exclude", ini_path);
  InitDownloaderSlots(static_cast<size_t>(s.Threads));
  s.OutDir = platform::ExpandHome(s.OutDir) + "/";

  // Our reader always yields a text (the default at worst); the check stays for a record that
  // another caller may have left without one.
  if (!s.Last) {
    platform::ShowMessageBox("Where source?");
    return false;
  }

  // The command is run without a shell, so its format must be exactly what it says.
  if (s.DownloadType == DownloadMode::kExternal && !IsValidDownloaderFormat(s.ExtDownloader)) {
    platform::ShowMessageBox("ExtDownloader must hold exactly one %s and no other conversion");
    return false;
  }

  const bool no_extensions = s.accept_ext_list.empty();
  if (s.BrowsableCopy) common::AppendUnique(s.accept_ext_list, ".css");
  if (no_extensions) return true;
  if (s.CgiIdentificationType != CgiIdentification::kQueryMime && !s.EnableRemoteControl)
    return true;

  s.target_mime_types.clear();
  std::string missing;
  for (const std::string& ext : s.accept_ext_list)
    if (!CollectMimeTypes(ext, s.target_mime_types)) missing += (missing.empty() ? "" : ", ") + ext;
  if (!missing.empty()) {
    // The designed message, and which extensions it means.
    platform::ShowMessageBox("Not all target extensions have MIME\nWithout a media type: " +
                             missing);
    return false;
  }
  return true;
}

}  // namespace trawlex
