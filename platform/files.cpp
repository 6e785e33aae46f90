/*
 * Wraps POSIX file calls in helpers that return false or none instead of an errno. ReadWholeFile
 * and ReadRegularFileBelow each open the file and then share ReadOpenFile for the reading. Writes
 * go through WriteAll, either straight into a file or into a TempFile that AtomicFileWriter,
 * WriteFileAtomic and CopyFileAtomic commit over the target. FdCloser closes descriptors on every
 * return path.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/temp_file.h"

namespace platform {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // EINTR means nothing was written, so the same range is tried again; any other error ends the
    // whole write.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Without the lseek the offset would stay past the new end, and the next write would leave a run
// of zero bytes before it.
bool EmptyFile(int fd) { return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  return ReadWholeFile(path, std::string().max_size());
}

namespace {

// The bytes of an open descriptor, as ReadWholeFile reads them.
std::optional<std::string> ReadOpenFile(const FdCloser& f, size_t max_bytes) {
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::string data;
  if (S_ISREG(st.st_mode)) data.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  char buf[65536];
  while (data.size() < max_bytes) {
    // Each read asks for no more than the cap leaves, so data never exceeds max_bytes; e.g. a cap
    // of 100000 reads 65536, then 34464.
    ssize_t n = ::read(f.fd, buf, std::min(sizeof buf, max_bytes - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  return ReadOpenFile(f, max_bytes);
}

std::optional<std::string> ReadRegularFileBelow(const std::string& folder,
                                                const std::vector<std::string>& segments,
                                                size_t max_bytes) {
  // Each name must be one plain component, so the walk can only go down from folder; e.g. {"a",
  // "..", "x"} is refused before any open.
  if (segments.empty()) return std::nullopt;
  for (const std::string& name : segments)
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      return std::nullopt;
  FdCloser dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Opens every segment but the last as a folder inside the one before; e.g. {"a", "b", "c.html"}
  // opens a, then b, and leaves c.html to the next step.
  for (size_t i = 0; dir.fd >= 0 && i + 1 < segments.size(); ++i) {
    FdCloser sub{
        ::openat(dir.fd, segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // The swap puts the new folder in dir and the old one in sub, which closes it at the end of
    // the iteration; a failed open puts -1 in dir and ends the loop.
    std::swap(dir.fd, sub.fd);
  }
  if (dir.fd < 0) return std::nullopt;
  // Non-blocking, so that a pipe put there cannot hold the reader; only a regular file is read.
  FdCloser f{::openat(dir.fd, segments.back().c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat st {};
  // O_NOFOLLOW refuses a link as the last name too, and fstat checks the very descriptor that will
  // be read.
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadOpenFile(f, max_bytes);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  FdCloser f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) return false;
  bool ok = WriteAll(f.fd, bytes);
  // close can report a write error that write did not, so its result counts too; fd is then
  // cleared so FdCloser does not close it again.
  ok = (::close(f.fd) == 0) && ok;
  f.fd = -1;
  return ok;
}

AtomicFileWriter::AtomicFileWriter(const std::string& path)
    : target_(path), mode_(TempFile::CreationMode()) {
  // Through a symbolic link the file it names is replaced, and the link stays. One lstat for the
  // common cases (no file yet, or a plain file); a link costs a second look.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // If realpath fails, target_ stays the path as it was given.
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
      }
      if (::stat(target_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
    } else {
      mode_ = st.st_mode & 07777;
    }
  }
  temp_ = std::make_unique<TempFile>(target_);
  // A temporary that could not be made marks the writer failed from the start, so Write does
  // nothing and Commit returns false.
  failed_ = !temp_->ok();
}

AtomicFileWriter::~AtomicFileWriter() = default;

bool AtomicFileWriter::Flush() {
  if (!failed_ && !buffer_.empty()) failed_ = !WriteAll(temp_->fd(), buffer_);
  buffer_.clear();
  return !failed_;
}

void AtomicFileWriter::Write(std::string_view bytes) {
  constexpr size_t kBuffer = 64 << 10;
  if (failed_) return;
  // A piece that would take the buffer past 64 KiB first flushes what is held; e.g. 60 KiB held
  // plus 10 KiB arriving writes the 60 KiB, then buffers the 10.
  if (buffer_.size() + bytes.size() > kBuffer && !Flush()) return;
  // A piece of 64 KiB or more goes straight to the file after that flush, which keeps the bytes in
  // order.
  if (bytes.size() >= kBuffer) {
    failed_ = !WriteAll(temp_->fd(), bytes);
    return;
  }
  buffer_.append(bytes);
}

bool AtomicFileWriter::Commit(bool durable) { return Flush() && temp_->Commit(mode_, durable); }

bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool durable) {
  AtomicFileWriter writer(path);
  writer.Write(bytes);
  return writer.Commit(durable);
}

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trawlex-XXXXXX";
  if (::mkdtemp(pattern.data())) path_ = pattern + "/";
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool SetFileAttribute(const std::string& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::optional<std::string> FileAttribute(const std::string& path, const char* name) {
  char value[1024];
  // A value longer than the 1024-byte buffer makes getxattr fail, and it reads as none.
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<size_t>(n));
}

void CreatePathFolders(const std::string& path) {
  // Starting at 1 skips a leading '/', and a '/' after another is skipped; e.g. "out/a//b/f.html"
  // makes out, out/a and out/a//b, never f.html.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    std::string folder = path.substr(0, i);
    ::mkdir(folder.c_str(), 0755);  // EEXIST and other failures are skipped by design
  }
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> FileTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

void SetFileTime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool CopyFileAtomic(const std::string& from, const std::string& to, bool replace) {
  FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  TempFile temp(to);
  if (!temp.ok()) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(temp.fd(), std::string_view(buf, static_cast<size_t>(n)))) return false;
  }
  // Reached only after every byte was copied; each earlier return skips the commit, so nothing is
  // renamed onto to.
  return temp.Commit(TempFile::CreationMode(), /*durable=*/false, replace);
}

bool RemoveFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // lstat looks at the link itself, so a link goes whatever its target's mode; a file no one may
  // write stays.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return false;  // read-only
  return ::unlink(path.c_str()) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsWritableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  std::string exe(buf.data(), static_cast<size_t>(n));
  // Keeps everything up to and including the last '/'; e.g. /usr/bin/trawlex gives /usr/bin/.
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string HomeFolder() {
  // Read at start-up, before any thread; nothing in the program changes the environment.
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (home && *home) return home;
  // No HOME (a service, a bare environment): the password database knows the account's folder.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // found stays null when the account has no entry, even though the call then returns 0.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return std::string();
}

std::optional<uint64_t> FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; e.g. 1000 blocks
  // of 4096 bytes give 4096000.
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

std::string ConfigFolder() {
  // Read at start-up, before any thread, as HomeFolder.
  const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  if (config && config[0] == '/') return std::string(config) + "/";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config/";
}

std::string ExpandHome(const std::string& path) {
  // rfind at position 0 tests for the prefix; e.g. "~/site" with home /home/u becomes
  // /home/u/site, while "~x/site" stays unchanged.
  if (path.rfind("~/", 0) != 0) return path;
  std::string h = HomeFolder();
  if (h.empty()) return path;
  if (h.back() != '/') h += '/';
  return h + path.substr(2);
}

std::string MakeAbsolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::vector<char> buf(4096);
  if (!::getcwd(buf.data(), buf.size())) return path;
  std::string cwd = buf.data();
  if (cwd.back() != '/') cwd += '/';
  return cwd + path;
}

bool ChangeFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

}  // namespace platform
