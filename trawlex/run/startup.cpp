#include "trawlex/run/startup.h"

#include <curl/curl.h>

#include <cstdio>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/message_box.h"
#include "trawlex/config/settings.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/run/output.h"
#include "trawlex/run/plugin.h"
#include "trawlex/run/run_state.h"
#include "trawlex/run/url_list.h"

namespace trawlex {
namespace {

MainDialogFn g_main_dialog = nullptr;
constexpr const char* kConflictCaption = "Trawlex v1.8";

// Shows the main dialog; false when the program must end (closed, or no display).
bool RunMainDialog() {
  DialogResult result = g_main_dialog ? g_main_dialog(g_ini_path) : DialogResult::kNoDisplay;
  if (result == DialogResult::kNoDisplay) {
    std::fprintf(stderr,
                 "trawlex: the settings dialog needs a display; give an INI path argument "
                 "(trawlex /path/to/settings.ini) or set Quiet=1 in %s\n",
                 g_ini_path.c_str());
    return false;
  }
  return result == DialogResult::kGo;
}

// Releases what InitializeRun started; the output files close last.
void Shutdown() {
  curl_global_cleanup();
  CloseOutputFiles();
}

}  // namespace

StartForm ClassifyStartString(const std::string& start) {
  if (start.empty()) return StartForm::kEmpty;
  if ((start.size() >= 2 && start[1] == ':') || start.rfind("\\\\", 0) == 0 ||
      start.front() == '/' || start.rfind("~/", 0) == 0)
    return StartForm::kFile;
  return StartForm::kUrl;
}

bool IsHtmlInputFile(const std::string& path) {
  std::optional<std::string> data = platform::ReadWholeFile(path);
  return data && data->find_first_of("<>") != std::string::npos;
}

void SetMainDialog(MainDialogFn dialog) { g_main_dialog = dialog; }

int RunProgram(const std::string& command_line) {
  platform::ResetMessageBoxCount();
  g_ini_path = platform::ProgramFolder() + "trawlex.ini";

  if (command_line.size() >= 4 && common::EndsWithNoCase(command_line, ".ini")) {
    g_ini_path = platform::MakeAbsolute(command_line);
  } else if (!command_line.empty() ||
             platform::IniReadInt(kOptionsSection, "Quiet", 0, g_ini_path) == 0) {
    if (!RunMainDialog()) return 1;
  }

  if (!InitializeRun()) {
    curl_global_cleanup();
    return 1;
  }
  Settings& s = g_settings;

  if (s.SplitUrlListToFolders && s.BrowsableCopy) {
    platform::ShowMessageBox("Options conflict: Offline Browsing and Split URL List",
                             kConflictCaption);
    curl_global_cleanup();
    return 1;
  }

  platform::CreatePathFolders(s.OutDir);
  platform::CreatePathFolders(s.OutDir + "temp/");
  OpenOutputFiles();
  WriteRunStamp(true);

  if (LoadPlugin(platform::ProgramFolder() + "plugin.so") == 0 && s.BrowsableCopy) {
    platform::ShowMessageBox("Options conflict: Plugins And Offline Browsing", kConflictCaption);
    Shutdown();
    return 1;
  }

  const std::string start = *s.Last;
  SetCurrentUrl(start);
  g_run.crawl_running = true;
  switch (ClassifyStartString(start)) {
    case StartForm::kEmpty:
      break;
    case StartForm::kFile: {
      const std::string path = platform::ExpandHome(start);
      if (s.accept_ext_list.empty()) {
        platform::ShowMessageBox("No file extensions defined for download!");
      } else if (IsHtmlInputFile(path)) {
        g_run.run_mode = kRunInputFile;
        PrintLog("Input file mode. File: %s\n", path.c_str());
        RunInputFile(path);
      } else {
        g_run.run_mode = kRunUrlList;
        PrintLog("URL list file mode. File: %s\n", path.c_str());
        RunUrlList(path);
      }
      break;
    }
    case StartForm::kUrl:
      g_run.run_mode = kRunSingleUrl;
      CrawlStartUrl(start);
      break;
  }
  WaitAllDownloads();
  g_run.crawl_running = false;

  WriteRunStamp(false);
  Shutdown();
  return platform::MessageBoxCount() > 0 ? 1 : 0;
}

}  // namespace trawlex
