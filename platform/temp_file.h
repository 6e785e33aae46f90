// The one temporary file behind every write-then-rename: a short, recognisable name in the target's
// folder, removed unless committed.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class TempFile {
 public:
  // Creates a new, private (0600, close-on-exec) temporary in the folder of `target`. Check ok().
  explicit TempFile(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Gives the file `mode`, with `durable` syncs it to the disk, closes it and renames it over the
  // target. False on any failure; the temporary is then gone and the target untouched.
  [[nodiscard]] bool Commit(mode_t mode, bool durable);

  // Every temporary made for `target` starts with this path: its folder, the marker and a
  // checksum of its name. The name never grows with the target's, so a target of any legal
  // length has a temporary.
  static std::string PrefixFor(const std::string& target);
  // True for a file name (no folder) of the form our temporaries have.
  static bool IsTempName(const std::string& name);

 private:
  void Discard();
  std::string target_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
