// Walking a folder tree, as the two companion tools do: through folder descriptors, so that a
// folder swapped for a symbolic link while the walk runs never leads it outside the tree.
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
  int parent_fd = -1;    // the listed folder, open while `visit` runs (for RemoveEntry)
};

// The entries of `folder` except "." and "..", in the order the file system lists them. Empty
// when it cannot be listed.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// What a walk reports besides its files: a folder it could not open or list (its path and the
// system's reason).
using WalkFailure = std::function<void(const std::string& folder, const std::string& reason)>;

// Calls `visit` with the full path and the entry of every non-folder entry of `folder` (symbolic
// links included, as links), then, when `recursive`, walks each real subfolder the same way:
// each folder's files before its subfolders, depth first. Every folder below `folder` is opened
// relative to its parent's descriptor without following a symbolic link, so nothing outside the
// tree is reached whatever happens to it meanwhile. `skip` names a folder (any path to it) not to
// enter. `visit` returns false to stop the walk; the result is then false.
bool WalkFiles(const std::string& folder, bool recursive, const std::string& skip,
               const std::function<bool(const std::string& path, const FolderEntry& entry)>& visit,
               const WalkFailure& failed = {});

// Removes the entry (a file or a symbolic link, never what a link points to) from the folder it
// was listed in, during the walk. A file that nobody may write is read-only and stays. False when
// it was not removed.
bool RemoveEntry(const FolderEntry& entry);

// True when the two paths name the same existing folder or file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace platform
