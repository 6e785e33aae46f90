#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Reason(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

// The listing of an open folder descriptor, which the handle then owns. Each listing reads its
// own stream, which glibc's readdir serves safely.
// `*error` is the errno of a listing that broke off, 0 otherwise.
std::vector<FolderEntry> ReadEntries(DIR* dir, int* error) {
  std::vector<FolderEntry> entries;
  const int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
    if (!e) {
      *error = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(
        FolderEntry{name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode), fd});
  }
  return entries;
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

class Walker {
 public:
  Walker(bool recursive, Identity skip,
         const std::function<bool(const std::string&, const FolderEntry&)>& visit,
         const WalkFailure& failed)
      : recursive_(recursive), skip_(skip), visit_(visit), failed_(failed) {}

  // Walks the folder open at `fd` (which the walk takes over) under the name `path`.
  bool Walk(int fd, const std::string& path) {
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
      Fail(path, errno);
      ::close(fd);
      return true;
    }
    int error = 0;
    const std::vector<FolderEntry> entries = ReadEntries(dir.get(), &error);
    if (error != 0) Fail(path, error);
    for (const FolderEntry& e : entries)
      if (!e.folder && !visit_(Join(path, e.name), e)) return false;
    if (!recursive_) return true;
    for (const FolderEntry& e : entries) {
      if (!e.folder) continue;
      const std::string sub = Join(path, e.name);
      // Never through a link: if the folder became one since it was listed, this fails.
      const int sub_fd = ::openat(::dirfd(dir.get()), e.name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub_fd < 0) {
        Fail(sub, errno);
        continue;
      }
      struct stat st {};
      if (skip_.known && ::fstat(sub_fd, &st) == 0 && st.st_dev == skip_.dev &&
          st.st_ino == skip_.ino) {
        ::close(sub_fd);
        continue;
      }
      if (!Walk(sub_fd, sub)) return false;
    }
    return true;
  }

  void Fail(const std::string& path, int error) const {
    if (failed_) failed_(path, Reason(error));
  }

 private:
  bool recursive_;
  Identity skip_;
  const std::function<bool(const std::string&, const FolderEntry&)>& visit_;
  const WalkFailure& failed_;
};

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return {};
  }
  int error = 0;
  std::vector<FolderEntry> entries = ReadEntries(dir.get(), &error);
  for (FolderEntry& e : entries) e.parent_fd = -1;  // closed with the listing
  return entries;
}

bool WalkFiles(const std::string& folder, bool recursive, const std::string& skip,
               const std::function<bool(const std::string&, const FolderEntry&)>& visit,
               const WalkFailure& failed) {
  Identity skip_id;
  struct stat st {};
  if (!skip.empty() && ::stat(skip.c_str(), &st) == 0) skip_id = {st.st_dev, st.st_ino, true};
  Walker walker(recursive, skip_id, visit, failed);
  // The chosen folder itself may be reached through a link; nothing below it is.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walker.Fail(folder, errno);
    return true;
  }
  return walker.Walk(fd, folder);
}

bool RemoveEntry(const FolderEntry& entry) {
  struct stat st {};
  if (::fstatat(entry.parent_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return false;  // read-only
  return ::unlinkat(entry.parent_fd, entry.name.c_str(), 0) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace platform
