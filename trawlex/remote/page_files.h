// Answers made of the files in the pages folder beside the program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace trawlex::remote {

// One response, ready to send, and how long to hold it back (a failed login waits).
struct Reply {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

// The pages folder of the program: "pages/" in the program's own folder.
std::string DefaultPagesFolder();

// The file `path` (beginning with "/", read as NormalizePagePath reads it) of `pages_folder` with
// status 200 and the MIME table's type for its extension ("text/html" without one), or 404.htm
// with status 404 when there is no such regular file inside the folder (a symbolic link is none)
// or the path climbs out of it. `extra_lines` go into the header.
Reply SendPage(const std::string& pages_folder, std::string_view path,
               std::string_view extra_lines = {});

// 404.htm with status 404.
Reply SendNotFound(const std::string& pages_folder, std::string_view extra_lines = {});

}  // namespace trawlex::remote
