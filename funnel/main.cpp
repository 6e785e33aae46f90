// funnel: copies every file of a folder tree into one folder under running numbers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "funnel/funnel_core.h"
#include "funnel/funnel_dialog.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

constexpr char kUsage[] =
    "usage: funnel --in DIR --out DIR [--no-recursive] [--min-kb N | --all-sizes] [--split N] "
    "[--yes]\n"
    "Copies every file below --in into --out as 00000000.ext, 00000001.ext, ... (with --split N,\n"
    "N files per subfolder 0000/, 0001/, ...), skipping files under --min-kb KiB (default 10),\n"
    "and lists each copy in copylog.txt in the working folder.\n";

// Prints the message on stderr after the tool name and returns exit status 1, for return Fail(...)
// in the caller.
int Fail(const std::string& message) {
  std::fprintf(stderr, "funnel: %s\n", message.c_str());
  return 1;
}

// A whole decimal number, or none.
bool ParseCount(const std::string& text, uint64_t& value) {
  // At most 18 digits keeps the value below 10^18, inside uint64_t, so strtoull cannot overflow.
  // Empty text, a sign or a blank is refused, and "007" gives 7.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The command line: every argument given.
int RunCommandLine(int argc, char** argv) {
  funnel::Options o;
  bool yes = false;
  bool all_sizes = false;
  bool min_kb = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it. Returns false when the
    // option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Fresh for each argument; only --min-kb and --split fill them.
    uint64_t n = 0;
    std::string text;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--in") {
      if (!value(o.in)) return Fail("--in needs a folder");
    } else if (arg == "--out") {
      if (!value(o.out)) return Fail("--out needs a folder");
    } else if (arg == "--no-recursive") {
      o.recursive = false;
    } else if (arg == "--all-sizes") {
      all_sizes = true;
      // --all-sizes turns the size filter off and --min-kb turns it on. Whatever their order,
      // giving both is refused after the loop.
      o.skip_small = false;
    } else if (arg == "--min-kb") {
      if (!value(text) || !ParseCount(text, n)) return Fail("--min-kb needs a number of KiB");
      min_kb = true;
      o.skip_small = true;
      // Converts KiB to bytes: --min-kb 10 gives 10240.
      o.min_bytes = n * 1024;
    } else if (arg == "--split") {
      // A value above 0xFFFFFFFF would not fit Options::split. 0 is accepted and means no
      // subfolders.
      if (!value(text) || !ParseCount(text, n) || n > 0xFFFFFFFFu)
        return Fail("--split needs a number of files");
      o.split = static_cast<uint32_t>(n);
    } else if (arg == "--yes") {
      yes = true;
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown argument: " + arg);
    }
  }
  if (o.in.empty() || o.out.empty()) {
    std::fputs(kUsage, stderr);
    return Fail("Specify out and in dir");
  }
  if (all_sizes && min_kb) {
    std::fputs(kUsage, stderr);
    return Fail("--min-kb and --all-sizes exclude each other");
  }
  // Only --in has to exist beforehand; Run creates the folders it needs below --out.
  if (!platform::RealPath(o.in)) return Fail("no such folder: " + o.in);
  // Run makes the same check, but doing it here lets the command line print the reason instead of
  // a bare failure.
  if (std::optional<std::string> problem = funnel::FolderProblem(o)) {
    std::fputs(kUsage, stderr);
    return Fail(*problem);
  }
  if (!yes) {
    if (!platform::Confirm("Are you sure want to copy?")) return 0;
  }
  platform::ProgressLine line;
  // The callback always returns true, so the run is never stopped from here.
  std::optional<funnel::Result> result = funnel::Run(o, "copylog.txt", [&](uint64_t handled) {
    line.Update(handled);
    return true;
  });
  line.Finish();
  // FolderProblem was ruled out above, so no result here means the log could not be created and
  // nothing was copied.
  if (!result) return Fail("Can't open log file");
  std::printf("%s\n", funnel::FinalMessage(*result).c_str());
  return 0;
}

int main(int argc, char** argv) {
  return common::ToolMain<funnel::FunnelDialog>(argc, argv, "funnel", RunCommandLine);
}
