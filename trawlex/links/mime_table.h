// The built-in table of (extension, media type) rows and its lookups: the 260 rows of the design
// first, then the everyday types of today's web.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/strings.h"

namespace trawlex {

struct MimeRow {
  const char* extension;  // with its dot, lower case
  const char* media_type;
};

inline constexpr size_t kDesignedMimeRows = 260;
inline constexpr size_t kMimeTableSize = kDesignedMimeRows + 49;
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
