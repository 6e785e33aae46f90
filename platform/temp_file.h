// The one temporary file behind every write-then-rename: a short, recognisable name in the target's
// folder, removed unless committed. Temporaries that a killed run left behind are swept away.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class TempFile {
 public:
  // Creates a new, private (0600, close-on-exec) temporary in the folder of `target`, after
  // sweeping that folder's stale temporaries (once per folder and process). Check ok().
  explicit TempFile(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // The mode a new file gets: 0666 without the bits of the process's umask.
  static mode_t CreationMode();

  // Gives the file `mode`, with `durable` syncs it to the disk, closes it and renames it over the
  // target; without `replace` it takes the target's name only when nothing has it. False on any
  // failure; the temporary is then gone and the target untouched.
  [[nodiscard]] bool Commit(mode_t mode, bool durable, bool replace = true);

  // Every temporary made for `target` starts with this path: its folder, the marker and a
  // checksum of its name. The name never grows with the target's, so a target of any legal
  // length has a temporary.
  static std::string PrefixFor(const std::string& target);
  // True for a file name (no folder) of the form our temporaries have.
  static bool IsTempName(const std::string& name);

  // Removes every temporary in `folder` (with its trailing '/') that is older than this process:
  // only a run that ended before it started can have left it. Returns how many went. Sweeps a
  // folder once per process; `again` sweeps it anyway.
  static size_t SweepStale(const std::string& folder, bool again = false);

 private:
  void Discard();
  std::string target_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
