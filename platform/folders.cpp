#include "platform/folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return entries;
  // Each listing reads its own stream, which glibc's readdir serves safely.
  while (const dirent* e = ::readdir(dir.get())) {  // NOLINT(concurrency-mt-unsafe)
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat(Join(folder, name).c_str(), &st) != 0) continue;
    entries.push_back(
        FolderEntry{name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode)});
  }
  return entries;
}

bool WalkFiles(const std::string& folder, bool recursive, const std::string& skip,
               const std::function<bool(const std::string&, const FolderEntry&)>& visit) {
  const std::vector<FolderEntry> entries = ListFolder(folder);
  for (const FolderEntry& e : entries)
    if (!e.folder && !visit(Join(folder, e.name), e)) return false;
  if (!recursive) return true;
  for (const FolderEntry& e : entries) {
    if (!e.folder) continue;
    const std::string sub = Join(folder, e.name);
    if (!skip.empty() && sub == skip) continue;
    if (!WalkFiles(sub, true, skip, visit)) return false;
  }
  return true;
}


}  // namespace platform
