// Decoding of HTML character references in URL strings (never whole pages).
#pragma once

#include <string>

namespace trawlex {

// Decodes the references of `text` in place, one byte each: the named references of the table
// (one sweep per row, in table order), then two-digit hexadecimal and up-to-three-digit decimal
// references. A reference whose value is 0 ends the text there. A text without '&' costs a
// single scan.
void DecodeEntities(std::string& text);

// DecodeEntities for a link found in a page, then every control byte (below 0x20, and 0x7F)
// written as %XX, as it goes on the wire: a found link never breaks a log line or a file name.
void DecodeLinkEntities(std::string& url);

}  // namespace trawlex
