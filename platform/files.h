// Files and folders: whole-file reads and writes, folder creation, the program folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TempFile;

// Writes all bytes to the descriptor, going on after interrupted or short writes. False on error.
bool WriteAll(int fd, std::string_view bytes);

// Empties the open file and puts its offset back at the start. False on error.
bool EmptyFile(int fd);

// All bytes of the file, or none when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// At most the first `max_bytes` bytes of the file; none as above.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_bytes);

// The first `max_bytes` bytes of the regular file at `segments` (one name each, no "/", "." or
// "..") below `folder`, opened one folder at a time without following a symbolic link below
// `folder`; none for anything else.
std::optional<std::string> ReadRegularFileBelow(const std::string& folder,
                                                const std::vector<std::string>& segments,
                                                size_t max_bytes);

// Creates or truncates the file and writes all bytes. False on any failure.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// Writes a temporary file in the same folder and renames it over `path`, so readers see either the
// old or the new file, never a part, whatever happens to the process. A new file gets the mode
// the umask allows, a replaced one keeps its mode; through a symbolic link the file it names is
// replaced. With `durable` the data
// also reaches the disk before the rename (survives a power loss; costs a sync). False (and no
// temporary left) on failure.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool durable = true);

// The same for a file written piece by piece (a rewritten page streamed out instead of built
// whole in memory): pieces are buffered, and Commit puts the file in place only when every write
// succeeded. Without Commit nothing changes and the temporary goes.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(std::string_view bytes);
  [[nodiscard]] bool Commit(bool durable);

 private:
  bool Flush();
  std::string target_;
  mode_t mode_;
  std::unique_ptr<TempFile> temp_;
  std::string buffer_;
  bool failed_ = false;
};

// A new private folder under $TMPDIR (or /tmp), removed with everything in it when the object
// goes. path() is empty when it could not be made.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }  // with its trailing '/'

 private:
  std::string path_;
};

// An extended attribute of a file (a "user." name): a small note that goes with the file and is
// replaced with it. False, or none, where the file system keeps no such attributes.
bool SetFileAttribute(const std::string& path, const char* name, std::string_view value);
std::optional<std::string> FileAttribute(const std::string& path, const char* name);

// Creates every missing folder along the path, like `mkdir -p`, for each '/' in it; the text after
// the last '/' is taken as a file name. Existing folders and failures are skipped silently.
void CreatePathFolders(const std::string& path);

// The size of a regular file (following links); none for anything else or a missing file.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// The file's modification time in seconds since 1970, or none.
std::optional<int64_t> FileTime(const std::string& path);
// Sets the file's access and modification time (seconds since 1970); failures are ignored.
void SetFileTime(const std::string& path, int64_t seconds);

// Copies the bytes of `from` to `to` through a temporary beside `to`, renamed into place only when
// complete (replacing a file of that name unless `replace` is false: then an existing `to` makes
// it fail). False on any failure; `to` is then as it was.
bool CopyFileAtomic(const std::string& from, const std::string& to, bool replace = true);

// Removes the file or symbolic link (never what a link points to). A file that nobody may write
// is read-only and stays. False when it was not removed.
bool RemoveFile(const std::string& path);

// The path with every symbolic link, "." and ".." resolved, or none when it does not exist.
std::optional<std::string> RealPath(const std::string& path);

// True when anything (file, folder, device) exists at the path.
bool PathExists(const std::string& path);

// True when the path is a folder this process can create files in.
bool IsWritableFolder(const std::string& path);

// True when an entry exists at the path and it is not a folder.
bool IsExistingFile(const std::string& path);

// The folder of the running program, with a trailing '/'.
std::string ProgramFolder();

// Bytes that an unprivileged writer may still use on the file system of `folder`, or none when
// it cannot be told.
std::optional<uint64_t> FreeBytes(const std::string& folder);

// The user's home folder: HOME, or the password database's entry when HOME is unset or empty;
// empty when neither knows one.
std::string HomeFolder();

// The user's settings folder with a trailing '/': XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config/; empty when there is no home folder either.
std::string ConfigFolder();

// A leading "~/" becomes the user's home folder.
std::string ExpandHome(const std::string& path);

// The path made absolute against the current folder (no other change).
std::string MakeAbsolute(const std::string& path);

// Makes `folder` the working folder. False on failure.
bool ChangeFolder(const std::string& folder);

}  // namespace platform
