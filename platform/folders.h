// Walking a folder tree, as the two companion tools do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool folder = false;   // a real folder (a symbolic link to one is not)
  bool link = false;     // a symbolic link, whatever it points to
  bool regular = false;  // a regular file (not a link, device, pipe or socket)
};

// The entries of `folder` except "." and "..", in the order the file system lists them. Empty
// when it cannot be listed.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Calls `visit` with the full path and the entry of every non-folder entry of `folder` (symbolic
// links included, as links), then, when `recursive`, walks each real subfolder the same way:
// each folder's files before its subfolders, depth first. Never follows a symbolic link, so a walk
// never leaves the tree. `skip` names a folder (full path) not to enter. `visit` returns false to
// stop the walk.
bool WalkFiles(const std::string& folder, bool recursive, const std::string& skip,
               const std::function<bool(const std::string& path, const FolderEntry& entry)>& visit);

}  // namespace platform
