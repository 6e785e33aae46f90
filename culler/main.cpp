// culler: deletes every file whose name ends in one of a list of extensions from a folder tree.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "culler/culler_core.h"
#include "culler/culler_dialog.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

constexpr char kUsage[] =
    "usage: culler --dir DIR [--ext \".htm, .css\"] [--no-recursive] [--yes] [--dry-run]\n"
    "Deletes every file below --dir whose name ends in one of the extensions (default .htm;\n"
    "letter case ignored). --dry-run lists what would be deleted and deletes nothing.\n";

// Prints the message on stderr after the tool name and returns exit status 1, so each caller can
// end with return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "culler: %s\n", message.c_str());
  return 1;
}

}  // namespace

// The command line: every argument given.
int RunCommandLine(int argc, char** argv) {
  culler::Options o;
  bool yes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (arg == "--ext" && i + 1 < argc) {
      o.extensions = argv[++i];
    } else if (arg == "--no-recursive") {
      o.recursive = false;
    } else if (arg == "--yes") {
      yes = true;
    } else if (arg == "--dry-run") {
      o.dry_run = true;
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete argument: " + arg);
    }
  }
  // Non-empty text is not enough: Patterns must yield at least one pattern from it.
  if (o.dir.empty() || culler::Patterns(o.extensions).empty()) {
    std::fputs(kUsage, stderr);
    return Fail("Specify out dir and extensions");
  }
  // A failing RealPath is reported as a missing folder; the resolved path itself is not used.
  if (!platform::RealPath(o.dir)) return Fail("no such folder: " + o.dir);
  // A dry run deletes nothing, so like --yes it skips the question.
  if (!yes && !o.dry_run) {
    if (!platform::Confirm("Are you sure want to delete?")) return 0;
  }
  platform::ProgressLine line;
  const culler::Result result = culler::Run(o, [&](const std::string& path, uint64_t handled) {
    // A dry run prints each path on its own line instead of updating the progress line. The
    // callback always returns true, so the command line never stops a run early.
    if (o.dry_run)
      std::printf("%s\n", path.c_str());
    else
      line.Update(handled);
    return true;
  });
  line.Finish();
  std::printf("%s\n", culler::FinalMessage(result).c_str());
  return 0;
}

int main(int argc, char** argv) {
  return common::ToolMain<culler::CullerDialog>(argc, argv, "culler", RunCommandLine);
}
