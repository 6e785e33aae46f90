// Property checks on untrusted bytes, shared by the libFuzzer targets and by the test that
// replays the kept regression inputs. Each aborts (through assert-like checks) on a violation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzchecks {

// ScanPage with every scan on: records lie inside the page, the page rewrites, and every local
// path stays below the output folder.
void CheckScanPage(const uint8_t* data, size_t size);
// GrabStyle and the browsable copy's rewriting: every token is at most a URL long (so a token
// without an end costs a bounded amount) and lies inside the page, and the rewritten page is the
// page with each clamped span replaced. Fuzzed with long inputs, so that work growing faster than
// the page shows as a time-out.
void CheckStyleScan(const uint8_t* data, size_t size);
// FindCssLinks: every link lies inside the text and is at most a URL long; linear in the text
// (fuzzed with long inputs).
void CheckCssLinks(const uint8_t* data, size_t size);
// SrcsetCandidates: every candidate lies inside the value, in order, holds no blank and does not
// end with a comma.
void CheckSrcset(const uint8_t* data, size_t size);
// DecodeEntities never grows the text and leaves no 0 byte in it.
void CheckDecodeEntities(const uint8_t* data, size_t size);
// ParseUrl and ResolveLink on "base\nlink": a normalised http URL resolves to itself.
void CheckUrl(const uint8_t* data, size_t size);
// StripFragment gives a prefix, HasFragment agrees with it.
void CheckStripFragment(const uint8_t* data, size_t size);
// WildcardMatch on "text\nmask" agrees with a plain dynamic-programming matcher.
void CheckWildcardMatch(const uint8_t* data, size_t size);
// The request reading of the remote control on raw bytes: paths lie in the request and end at
// their terminators, decoded values are non-empty and never longer than the input, range URLs
// stay bounded, and a path taken as safe neither climbs nor holds a zero byte.
void CheckHttpRequest(const uint8_t* data, size_t size);

// FindNoCase against the one-byte-at-a-time reference FindNoCasePlain on the same bytes: the
// scanner's own needles and the input's first line as a needle, each searched from every position
// the scanner would search from (the start, then one past each match, and a few others): every
// answer equal, so the scanner finds the same links whichever search it uses. Likewise the
// attribute names and "<style" openings that one walk over the tags finds (AttributeNames) against
// the plain search for each (AttributeNamePositions, StyleOpeningPositions).
void CheckFindNoCase(const uint8_t* data, size_t size);

// Runs the named check ("scan_page", "style_scan", "css_links", "srcset", "decode_entities",
// "url", "strip_fragment", "wildcard_match", "http_request", "find_no_case"); false for an
// unknown name.
bool RunCheck(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzzchecks
