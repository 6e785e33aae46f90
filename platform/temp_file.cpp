/*
 * Manages a temporary file created beside its target, named by a marker, the checksum of the
 * target's name and the random suffix mkostemp adds, so leftovers can be recognised. The
 * constructor first sweeps the folder, once per process, for such leftovers older than the process
 * start, then creates the file. Commit sets the mode, optionally syncs, closes and renames the
 * file onto the target, while Discard and the destructor close and unlink it. The name format,
 * IsTempName and the sweep share the digit-count constants, so they must change together.
 */
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace {

constexpr char kMarker[] = ".trawlex-";
constexpr size_t kMarkerSize = sizeof kMarker - 1;
constexpr size_t kChecksumDigits = 8;
constexpr size_t kRandomDigits = 6;  // mkostemp's XXXXXX

// Taken when the program loads, before any temporary of this process exists.
const timespec kProcessStart = [] {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}();

// umask can only be read by setting it; done once while the program loads, before any thread.
const mode_t kCreationMode = [] {
  // The umask is restored at once. Example: a mask of 022 gives mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}();

bool OlderThanProcess(const struct stat& st) {
  // Seconds are compared first and nanoseconds only within the same second; an equal time does not
  // count as older.
  if (st.st_mtim.tv_sec != kProcessStart.tv_sec) return st.st_mtim.tv_sec < kProcessStart.tv_sec;
  return st.st_mtim.tv_nsec < kProcessStart.tv_nsec;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The trailing slash is kept so SweepStale can append names directly; a bare file name gives
  // "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

mode_t TempFile::CreationMode() { return kCreationMode; }

size_t TempFile::SweepStale(const std::string& folder, bool again) {
  static std::mutex lock;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> guard(lock);
    // insert reports whether the folder text is new. Folders are keyed by text, so "a/" and "./a/"
    // are swept separately.
    if (!swept.insert(folder).second && !again) return 0;
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  size_t removed = 0;
  // Each call reads its own stream, which glibc's readdir serves safely.
  while (const dirent* entry = ::readdir(dir.get())) {  // NOLINT(concurrency-mt-unsafe)
    const std::string name = entry->d_name;
    if (!IsTempName(name)) continue;
    struct stat st {};
    const std::string path = folder + name;
    // lstat keeps links from being followed, so only regular files older than this process are
    // removed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OlderThanProcess(st)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string TempFile::PrefixFor(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = target.substr(name_at);
  // The checksum covers only the file name, not its folder. "%08X" gives exactly the eight
  // uppercase hex digits that IsTempName checks.
  const auto crc =
      static_cast<unsigned>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(name.data()),
                                  static_cast<uInt>(name.size())));
  char digits[kChecksumDigits + 1];
  std::snprintf(digits, sizeof digits, "%08X", crc);
  // The result is the target's folder part, the marker, eight hex digits and '-', with mkostemp's
  // six characters still to come.
  return target.substr(0, name_at) + kMarker + digits + "-";
}

bool TempFile::IsTempName(const std::string& name) {
  // The length is the marker, eight digits, '-' and six random characters; the random characters
  // themselves are not checked.
  if (name.size() != kMarkerSize + kChecksumDigits + 1 + kRandomDigits) return false;
  if (name.compare(0, kMarkerSize, kMarker) != 0) return false;
  for (size_t i = kMarkerSize; i < kMarkerSize + kChecksumDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return name[kMarkerSize + kChecksumDigits] == '-';
}

TempFile::TempFile(const std::string& target) : target_(target) {
  SweepStale(FolderOf(target));
  const std::string tmpl = PrefixFor(target) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  // On failure path_ stays empty and fd_ stays -1, so Commit returns false and Discard does
  // nothing.
  if (fd_ >= 0) path_ = name.data();
}

TempFile::~TempFile() { Discard(); }

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  // After a successful Commit path_ is empty, so the committed target is never unlinked here.
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

namespace {

// Renames without ever replacing: renameat2 where the file system has it, else a hard link (which
// fails on an existing name as well) and the temporary's removal.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS mean the flag or the call is unsupported. Any other error, such as EEXIST for
  // an existing target, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

bool TempFile::Commit(mode_t mode, bool durable, bool replace) {
  if (fd_ < 0) return false;
  // The mode is set before the rename, so the target never appears with mkostemp's 0600. fsync
  // runs only when durable is asked for.
  bool ok = ::fchmod(fd_, mode) == 0 && (!durable || ::fsync(fd_) == 0);
  // close runs even when an earlier step failed, and its own failure also counts.
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  const bool moved =
      replace ? ::rename(path_.c_str(), target_.c_str()) == 0 : RenameNoReplace(path_, target_);
  if (ok && moved) {
    path_.clear();
    return true;
  }
  // fd_ is already -1, so this only unlinks the temporary.
  Discard();
  return false;
}

}  // namespace platform
