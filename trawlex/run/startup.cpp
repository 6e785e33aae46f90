#include "trawlex/run/startup.h"

#include <cstdio>
#include <mutex>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/interrupt.h"
#include "platform/message_box.h"
#include "platform/temp_file.h"
#include "platform/terminal.h"
#include "trawlex/config/run_state.h"
#include "trawlex/config/setting_table.h"
#include "trawlex/config/settings.h"
#include "trawlex/crawl/crawler.h"
#include "trawlex/crawl/downloader.h"
#include "trawlex/crawl/local_files.h"
#include "trawlex/output/output.h"
#include "trawlex/remote/remote_service.h"
#include "trawlex/run/initialize.h"
#include "trawlex/run/plugin.h"
#include "trawlex/run/run_monitor.h"
#include "trawlex/run/status_line.h"
#include "trawlex/run/url_list.h"

namespace trawlex {
namespace {

MainDialogFn g_main_dialog = nullptr;
RunPresenter g_run_presenter;
constexpr const char* kConflictCaption = "Trawlex v1.8";

// Shows the main dialog; false when the program must end: closed ("X", exit 0, nothing
// written), or no display (exit 1).
bool RunMainDialog(RunSession& session) {
  DialogResult result = g_main_dialog ? g_main_dialog(g_ini_path) : DialogResult::kNoDisplay;
  if (result == DialogResult::kUnavailable) return false;
  if (result == DialogResult::kNoDisplay) {
    std::fprintf(stderr,
                 "trawlex: the settings dialog needs a display; give an INI path argument "
                 "(trawlex /path/to/settings.ini) or set Quiet=1 in %s\n",
                 g_ini_path.c_str());
    return false;
  }
  session.closed = result == DialogResult::kClosed;
  session.after_dialog = result == DialogResult::kGo;
  return result == DialogResult::kGo;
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

void SetRunPresenter(RunPresenter presenter) { g_run_presenter = std::move(presenter); }

RunSession::~RunSession() {
  // The crawl first: its page fetchers' threads take their libcurl handles with them, and that
  // must happen before libcurl's global clean-up.
  crawl.reset();
  curl.reset();
  CloseOutputFiles();
}

std::string DefaultIniPath() {
  const std::string beside = platform::ProgramFolder() + "trawlex.ini";
  if (platform::IsWritableFolder(platform::ProgramFolder())) return beside;
  // An installed program's folder is not the user's to write: the settings live in the user's
  // own folder, starting from the ones shipped beside the program.
  const std::string config = platform::ConfigFolder();
  if (config.empty()) return beside;
  const std::string own = config + "trawlex/trawlex.ini";
  if (!platform::PathExists(own)) {
    platform::CreatePathFolders(own);
    if (platform::PathExists(beside)) platform::CopyFileAtomic(beside, own, /*replace=*/false);
  }
  return own;
}

bool PrepareRun(const std::string& command_line, RunSession& session) {
  if (command_line.size() >= 4 && common::EndsWithNoCase(command_line, ".ini")) {
    // A settings file that is not there is a mistake, not a run with the defaults: nothing is
    // created for it.
    g_ini_path = platform::MakeAbsolute(command_line);
    if (!platform::IsExistingFile(g_ini_path)) {
      platform::ShowMessageBox("Settings file not found: " + g_ini_path);
      return false;
    }
    if (!platform::ReadWholeFile(g_ini_path, 1)) {
      platform::ShowMessageBox("Settings file cannot be read: " + g_ini_path);
      return false;
    }
  } else {
    g_ini_path = DefaultIniPath();
    if (!command_line.empty() ||
        platform::IniReadInt(kOptionsSection, "Quiet", 0, g_ini_path) == 0) {
      if (!RunMainDialog(session)) return false;
    }
  }
  // Misspelt keys and numbers that are not numbers are named; the run goes on as designed.
  for (const std::string& line : SettingWarnings(g_ini_path, g_ini_path)) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
  }

  session.curl.emplace();
  session.started = std::chrono::steady_clock::now();  // the run's time, not the dialog's
  if (!InitializeRun(g_settings, g_ini_path)) return false;
  const Settings& s = g_settings;
  SetConsoleQuiet(s.Quiet != 0);

  if (s.SplitUrlListToFolders && s.BrowsableCopy) {
    platform::ShowMessageBox("Options conflict: Offline Browsing and Split URL List",
                             kConflictCaption);
    return false;
  }

  // Nothing is fetched for a run that could not save it.
  platform::CreatePathFolders(s.OutDir);
  platform::CreatePathFolders(s.OutDir + "temp/");
  for (const std::string& folder : {s.OutDir, s.OutDir + "temp/"}) {
    if (!platform::IsWritableFolder(folder)) {
      platform::ShowMessageBox("Can't create output folder: " +
                               folder.substr(0, folder.size() - 1));
      return false;
    }
  }
  OpenOutputFiles(OutputOptions{s.OutDir, s.Quiet != 0, s.DownloadType == DownloadMode::kListFile});
  if (!IsLogOpen()) {
    platform::ShowMessageBox("Can't create output folder: " +
                             s.OutDir.substr(0, s.OutDir.size() - 1));
    return false;
  }
  // What a killed run left half-written goes before this run writes anything.
  platform::TempFile::SweepStale(s.OutDir + "temp/");
  platform::TempFile::SweepStale(g_ini_path.substr(0, g_ini_path.rfind('/') + 1));
  WriteRunStamp(true);

  if (LoadPlugin(platform::ProgramFolder() + "plugin.so") == 0 && s.BrowsableCopy) {
    platform::ShowMessageBox("Options conflict: Plugins And Offline Browsing", kConflictCaption);
    return false;
  }
  session.crawl.emplace(g_settings, g_plugin);
  return true;
}

void RunStartString(RunSession& session) {
  CrawlContext& ctx = *session.crawl;
  std::string start = *ctx.settings.Last;
  // "example.org/gallery/" means a web address: crawled as written, its links would all leave
  // the scope.
  if (ClassifyStartString(start) == StartForm::kUrl && start.find("://") == std::string::npos) {
    start = "http://" + start;
    ctx.settings.Last = start;
    PrintConsole("Taken as %s\n", start.c_str());
  }
  SetCurrentUrl(start);
  g_run.crawl_running = true;
  switch (ClassifyStartString(start)) {
    case StartForm::kEmpty:
      break;
    case StartForm::kFile: {
      const std::string path = platform::ExpandHome(start);
      const std::optional<uint64_t> size = platform::RegularFileSize(path);
      if (ctx.settings.accept_ext_list.empty()) {
        platform::ShowMessageBox("No file extensions defined for download!");
      } else if (platform::PathExists(path) &&
                 (!size || *size > static_cast<uint64_t>(ctx.settings.MaxPageSize))) {
        // A device, a folder or a file beyond the page cap would be read without end.
        platform::ShowMessageBox("Can't open file", path);
      } else if (IsHtmlInputFile(path)) {
        g_run.run_mode = kRunInputFile;
        RestartListFile();
        PrintLog("Input file mode. File: %s\n", path.c_str());
        RunInputFile(ctx, path);
      } else {
        g_run.run_mode = kRunUrlList;
        PrintLog("URL list file mode. File: %s\n", path.c_str());
        RunUrlList(ctx, path, g_ini_path);
      }
      break;
    }
    case StartForm::kUrl:
      g_run.run_mode = kRunSingleUrl;
      RestartListFile();
      CrawlStartUrl(ctx, start);
      break;
  }
  MonitorPhase(RunPhase::kDownloading);
  WaitAllDownloads();
  RewriteBrowsableCopies(ctx);
  g_run.crawl_running = false;
}

void FinishRun(RunSession& session) {
  WriteRunStamp(false);
  const CrawlContext* ctx = session.crawl ? &*session.crawl : nullptr;
  if (!ctx) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - session.started).count();
  const std::string summary = RunSummary(CountRun(*ctx), seconds);
  // On the console only: log.txt keeps its designed lines. A start page that failed is named
  // with its reason.
  std::string start_error;
  {
    std::lock_guard<std::mutex> lock(g_run.status_lock);
    start_error = g_run.start_error;
  }
  if (!start_error.empty() && ctx->settings.Last)
    PrintConsole("The start page failed: %s (%s)\n", ctx->settings.Last->c_str(),
                 start_error.c_str());
  PrintConsole("%s", summary.c_str());
  const Settings& s = ctx->settings;
  std::string offline_copy;
  if (s.BrowsableCopy && s.Last && ClassifyStartString(*s.Last) == StartForm::kUrl) {
    offline_copy = BrowsableCopyFile(s, *s.Last);
    if (!platform::IsExistingFile(offline_copy)) offline_copy.clear();
  }
  MonitorFinish(summary.substr(0, summary.find('\n')), offline_copy);
}

namespace {

// The run after its preparation: the start string, then, with the remote control, the server's
// life; then the End stamp. Returns the exit code.
int RunPrepared(RunSession& session) {
  CrawlContext& ctx = *session.crawl;
  ctx.SetStopFlag(&g_run.stop_requested);
  MonitorStart(ctx, ctx.settings.Last.value_or(""));
  // While the run runs, Ctrl+C asks it to stop and finish as usual; a second one ends it at
  // once. Before and after it (a dialog, the run window's last look) they end the program.
  platform::StopOnInterrupt(&g_run.stop_requested);
  struct DefaultAfterwards {
    ~DefaultAfterwards() { platform::DefaultOnInterrupt(); }
  } restore;
  // Before any thread of the run starts, gone after they all ended.
  StatusLine status(platform::OutputIsTerminal() && !ctx.settings.Quiet);
  // With remote control the program stays up as a server after the initial run, until its
  // listener fails or the run is stopped.
  std::optional<remote::RemoteService> remote;
  if (ctx.settings.EnableRemoteControl) remote.emplace(ctx, g_ini_path);
  RunStartString(session);
  if (remote) {
    PrintConsole("*********Server***********\n");
    if (remote->port())
      MonitorServer(common::Format("http://%s:%u/", ctx.settings.ServerBindIp.c_str(),
                                   static_cast<unsigned>(remote->port())));
    MonitorPhase(RunPhase::kServing);
    remote->OpenQueueAndWait();
    remote.reset();
    WaitAllDownloads();  // what the last jobs handed over
    RewriteBrowsableCopies(ctx);
  }
  const bool interrupted = platform::InterruptCount() > 0;
  if (g_run.stop_requested) PrintLog(interrupted ? "\nInterrupted\n" : "\nStopped by the user\n");
  FinishRun(session);
  if (platform::MessageBoxCount() > 0) return 1;
  if (interrupted) return kExitInterrupted;
  // Every start page or start target failed: the run got nothing at all.
  bool failed = g_download_counts.failed > 0;
  {
    std::lock_guard<std::mutex> lock(g_run.status_lock);
    failed = failed || !g_run.start_error.empty();
  }
  if (ctx.pages_fetched + ctx.pages_cached + g_download_counts.saved + g_download_counts.existing ==
          0 &&
      failed)
    return kExitNothingFetched;
  return 0;
}

}  // namespace

int RunProgram(const std::string& command_line) {
  platform::ResetMessageBoxCount();
  RunSession session;
  if (!PrepareRun(command_line, session)) return session.closed ? 0 : 1;
  const std::function<int()> body = [&session] { return RunPrepared(session); };
  if (g_run_presenter) {
    const RunView view{session.after_dialog, session.crawl->settings.Quiet != 0};
    if (std::optional<int> code = g_run_presenter(view, body)) return *code;
  }
  return body();
}

}  // namespace trawlex
