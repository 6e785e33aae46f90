// The built-in table of 260 (extension, media type) rows and its lookups.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/strings.h"

namespace trawlex {

struct MimeRow {
  const char* extension;  // with its dot, lower case
  const char* media_type;
};

inline constexpr size_t kMimeTableSize = 260;
extern const MimeRow kMimeTable[kMimeTableSize];

// Media type of the first row whose extension equals `extension` (ASCII case ignored); null when
// none.
const char* MimeForExtension(std::string_view extension);

// Extension of the first row whose media type equals `media_type` (ASCII case ignored); null
// when none.
const char* ExtensionForMime(std::string_view media_type);

// Adds the media type of every row with this extension to `types`, skipping exact duplicates.
// Returns true when at least one row matched.
bool CollectMimeTypes(std::string_view extension, common::StringList& types);

// True when `media_type` equals one of `types` as a whole string (ASCII case ignored).
bool IsTargetMime(std::string_view media_type, const common::StringList& types);

}  // namespace trawlex
