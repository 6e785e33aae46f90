/*
 * Runs property checks for fuzzing: each Check function feeds arbitrary bytes to one trawlex
 * parser, scanner or rewriter. Whenever a stated property fails, Require aborts, so a fuzzer
 * records the input as a crash. RunCheck selects a check by name. Inputs with two parts are split
 * at the first newline by SplitInput, and GlobMatch is a separate dynamic-programming reference
 * against which WildcardMatch is compared. Some calls are made only to exercise code on hostile
 * input, and their results are left unchecked.
 */
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trawlex/crawl/local_files.h"
#include "trawlex/links/url.h"
#include "trawlex/remote/http_request.h"
#include "trawlex/remote/jobs.h"
#include "trawlex/scan/css_scan.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"
#include "trawlex/scan/style_scan.h"

namespace fuzzchecks {
namespace {

// Calls abort rather than exit, so the fuzzer treats the input as a crash and keeps it.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Splits "first\nsecond" (no newline: all first).
std::pair<std::string, std::string> SplitInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nl = all.find('\n');
  // "ab\ncd\nef" gives "ab" and "cd\nef". Without a newline the second part is empty.
  if (nl == std::string_view::npos) return {std::string(all), ""};
  return {std::string(all.substr(0, nl)), std::string(all.substr(nl + 1))};
}

bool GlobMatch(std::string_view text, std::string_view mask) {
  // m[i][j] is set when the first i mask characters match the first j text characters. A "*"
  // matches nothing (m[i-1][j]) or one more character (m[i][j-1]), a "?" matches any one
  // character, and any other character matches itself with case. For example, "a*c" matches
  // "abbc".
  std::vector<std::vector<char>> m(mask.size() + 1, std::vector<char>(text.size() + 1, 0));
  m[0][0] = 1;
  for (size_t i = 1; i <= mask.size(); ++i) {
    for (size_t j = 0; j <= text.size(); ++j) {
      if (mask[i - 1] == '*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0)
        m[i][j] = m[i - 1][j - 1] && (mask[i - 1] == '?' || mask[i - 1] == text[j - 1]);
    }
  }
  return m[mask.size()][text.size()];
}

}  // namespace

void CheckScanPage(const uint8_t* data, size_t size) {
  using namespace trawlex;
  const common::StringList accept_ext = {".jpg", ".css"}, no_masks;
  // Every scan on; links are classified by name alone, so nothing goes to the network.
  const ScanRules rules{false,
                        true,
                        true,
                        accept_ext,
                        no_masks,
                        no_masks,
                        [&](std::string_view url) {
                          // Only names ending in .jpg or .css count as targets, so the
                          // classification never needs a request.
                          return HasAcceptedExtension(url, accept_ext) ? LinkTarget : LinkPage;
                        },
                        PluginSlots()};
  const std::string out_dir = "/out/";
  const std::string page_url = "http://host/dir/page.htm";
  FoundLinkList list;
  ScanPage(page_url, reinterpret_cast<const char*>(data), size, rules, list);
  for (const FoundLink& link : list.records) {
    // Each record must lie inside the scanned bytes, and each local path built from it must stay
    // below /out/ with no "." or ".." segment.
    Require(static_cast<size_t>(link.offset) + link.length <= size, "record inside the page");
    const std::string local = MakeLocalPath(out_dir, link.url, false);
    Require(local.rfind("/out/", 0) == 0, "local path below the output folder");
    // The suffix test catches a path ending in "/..", which the "/../" search cannot see.
    Require(local.find("/../") == std::string::npos && local.find("/./") == std::string::npos &&
                (local.size() < 3 || local.compare(local.size() - 3, 3, "/..") != 0),
            "no dot segment in a local path");
  }
  // The rewrite works on a copy. Its output is not checked here; the check only requires that it
  // completes on any input.
  std::string copy(reinterpret_cast<const char*>(data), size);
  RewriteLinks(copy, list, [](const FoundLink& link, bool outside) -> std::optional<std::string> {
    // Outside links become absolute, and the others become relative to the page's own local path.
    if (outside) return AbsoluteLink(link.url);
    return RelativeLink("host/dir/page.htm", LocalPathBelow("/out/", link.url, false));
  });
}

void CheckStyleScan(const uint8_t* data, size_t size) {
  using namespace trawlex;
  const std::string page_url = "http://host/dir/page.htm";
  const char* bytes = reinterpret_cast<const char*>(data);
  FoundLinkList list;
  GrabStyle(page_url, bytes, size, list);
  for (const FoundLink& link : list.records) {
    // Style tokens have the same length bound as URLs.
    Require(link.length <= kUrlPartMax, "a style token is at most a URL long");
    Require(static_cast<size_t>(link.offset) + link.length <= size, "token inside the page");
  }
  std::string copy(bytes, size);
  RewriteLinks(copy, list, [](const FoundLink& link, bool outside) -> std::optional<std::string> {
    if (outside) return AbsoluteLink(link.url);
    return RelativeLink("host/dir/page.htm", LocalPathBelow("/out/", link.url, false));
  });
  // With no records, the rewrite must leave every byte as it was.
  if (list.records.empty()) Require(copy == std::string(bytes, size), "nothing to rewrite");
}

void CheckCssLinks(const uint8_t* data, size_t size) {
  const std::string_view css(reinterpret_cast<const char*>(data), size);
  size_t end = 0;
  for (const trawlex::CssLink& link : trawlex::FindCssLinks(css)) {
    Require(link.offset + link.length <= size, "a link inside the style sheet");
    // end is where the previous link ended, so overlapping or out-of-order links fail this test.
    Require(link.offset >= end, "links in order, none inside another");
    Require(link.length <= trawlex::kUrlPartMax, "a link at most a URL long");
    Require(!link.text.empty(), "no empty link");
    end = link.offset + link.length;
  }
}

void CheckSrcset(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  size_t end = 0;
  for (const auto& [offset, length] : trawlex::SrcsetCandidates(value)) {
    // end tracks the previous candidate's end, so candidates must be non-empty, ordered,
    // non-overlapping and inside the value.
    Require(offset >= end && offset + length <= size && length > 0, "candidates in order, inside");
    const std::string_view candidate = value.substr(offset, length);
    Require(candidate.find_first_of(" \t\n\r\f") == std::string_view::npos, "no blank inside");
    Require(candidate.back() != ',' && candidate.front() != ',', "no comma at either end");
    end = offset + length;
  }
}

void CheckDecodeEntities(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // the decoder works on C strings
  const size_t before = text.size();
  trawlex::DecodeEntities(text);
  // Every entity is at least as long as what it decodes to, so the text can only shrink.
  Require(text.size() <= before, "decoding never grows the text");
  Require(text.find('\0') == std::string::npos, "no 0 byte inside the text");
}

void CheckUrl(const uint8_t* data, size_t size) {
  using namespace trawlex;
  auto [base, link] = SplitInput(data, size);
  UrlParts parts;
  // Any base that parses must have yielded a host.
  if (ParseUrl(base, parts, false)) Require(!parts.host.empty(), "a parsed URL has a host");
  std::optional<std::string> resolved = ResolveLink(base, link);
  if (!resolved) return;
  Require(resolved->size() <= kUrlPartMax, "resolved URL within its limit");
  if (resolved->rfind("http://", 0) != 0) return;
  // A resolved absolute URL has its dot segments removed, so resolving it again changes nothing.
  // (The first result may keep an unnormalised base path: an empty reference takes it as is.)
  std::optional<std::string> once = ResolveLink("http://other/x/y", *resolved);
  if (!once) return;
  // Resolving against an unrelated base must leave an absolute URL as it is, so a second resolve
  // of the first result changes nothing.
  Require(ResolveLink("http://other/x/y", *once) == *once, "an absolute URL resolves to itself");
}

void CheckStripFragment(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string stripped = trawlex::StripFragment(url);
  Require(url.compare(0, stripped.size(), stripped) == 0, "the stripped URL is a prefix");
  // The URL has a fragment exactly when stripping shortened it.
  Require(trawlex::HasFragment(url) == (stripped.size() != url.size()), "HasFragment agrees");
  // If the stripped URL still reports a fragment, the strip must have shortened it, so repeated
  // stripping always ends.
  Require(!trawlex::HasFragment(stripped) || stripped.size() < url.size(), "progress");
}

void CheckWildcardMatch(const uint8_t* data, size_t size) {
  auto [text, mask] = SplitInput(data, size);
  if (text.size() > 200 || mask.size() > 200) return;  // keep the reference matcher cheap
  // Both matchers get the same text and mask, and must give the same answer.
  Require(trawlex::WildcardMatch(text, mask) == GlobMatch(text, mask), "agrees with glob matching");
}

void CheckHttpRequest(const uint8_t* data, size_t size) {
  using namespace trawlex::remote;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  // Called only so the code runs on any input; its answer is not checked. The same holds for the
  // Cookie lookup, BasicCredentials and IsCrossSiteRequest below.
  IsRequestComplete(request);
  if (std::optional<std::string> path = ParseRequestPath(request)) {
    Require(request.find(*path) != std::string_view::npos, "the path is part of the request");
    Require(path->find_first_of(" \r\n?") == std::string::npos, "the path ends at its terminator");
  }
  for (const RequestParam& p : DecodeParameters(ParseParameters(request))) {
    // Decoded parameters never include an empty value, and a zero byte ends a value.
    Require(!p.value.empty(), "no empty value");
    Require(p.name.size() <= size && p.value.size() <= size, "decoding never grows");
    Require(p.value.find('\0') == std::string::npos, "a zero byte ends a value");
  }
  HeaderValue(request, "Cookie");
  if (std::optional<std::string> auth = HeaderValue(request, "Authorization"))
    BasicCredentials(*auth);
  if (IsRangeTemplate(request))
    Require(FormatRangeUrl(request, 4294967295u).size() <= kRangeUrlMax, "range URLs are bounded");
  IsCrossSiteRequest(request);
  const std::optional<std::string> name = NormalizePagePath(request);
  if (!name) return;
  Require(name->front() == '/' && name->find("//") == std::string::npos &&
              name->find("/../") == std::string::npos && name->find("/./") == std::string::npos &&
              name->find('\\') == std::string::npos && name->find('\0') == std::string::npos,
          "a page name is plain: no empty, \".\" or \"..\" segment, no zero byte");
  // Normalising is idempotent: a normalised name comes back unchanged.
  Require(NormalizePagePath(*name) == name, "a page name is its own name");
}

void CheckFindNoCase(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> needles = {"src",
                                      "href",
                                      "data",
                                      "poster",
                                      "srcset",
                                      "style",
                                      "</style",
                                      "@import",
                                      "background-image",
                                      "&#x",
                                      "&amp;",
                                      ".jpg",
                                      "Content-Length:",
                                      "\r\n\r\n"};
  const size_t line = text.find('\n');
  // A non-empty first line of the input is added as a needle, so the fuzzer can choose what to
  // search for.
  if (line != std::string_view::npos && line > 0) needles.emplace_back(text.substr(0, line));
  for (const std::string& needle : needles) {
    auto same_from = [&](size_t from) {
      // Both searches start at from with the rest of the text, so their answers are offsets from
      // that point.
      const auto fast = common::FindNoCase(text.data() + from, text.size() - from, needle);
      const auto plain = common::FindNoCasePlain(text.data() + from, text.size() - from, needle);
      Require(fast == plain, "FindNoCase answers as the plain search");
      return fast;
    };
    for (size_t from : {size_t{1}, size_t{7}, size_t{15}, size_t{16}, size_t{17}})
      if (from < text.size()) same_from(from);
    for (size_t pos = 0; pos <= text.size();) {
      const auto found = same_from(pos);
      if (!found) break;
      // found is relative to pos, so pos moves one past each match and overlapping matches are
      // compared too. For "aaa" and the needle "a", searches start at 0, 1, 2 and 3, and the
      // search at 3 finds nothing.
      pos += *found + 1;
    }
  }
  // A null text and a zero length must both report no match.
  Require(!common::FindNoCase(nullptr, 5, "a") && !common::FindNoCase(text.data(), 0, "a"),
          "no text, no match");
  // The one walk over the tags finds each attribute name where the plain search finds it, with
  // each way of reading the page that this processor has.
  for (const auto reading : {trawlex::BlockReading::kSixteen, trawlex::BlockReading::kSixtyFour}) {
    if (!trawlex::CanReadBlocks(reading)) continue;
    const trawlex::AttributeNames names(text, {"src", "href", "srcset", "data", "poster", "style"},
                                        reading);
    for (std::string_view name : {"src", "href", "srcset", "data", "poster", "style"})
      Require(names.Positions(name) == trawlex::AttributeNamePositions(text, name),
              "the tag walk finds each attribute name as the plain search does");
    // The tag walk must also find the same "<style" openings as the plain search.
    Require(names.StyleOpenings() == trawlex::StyleOpeningPositions(text),
            "the tag walk finds every \"<style\" as the plain search does");
  }
}

// Returns false for an unknown name so the caller can report it. A known name runs its check,
// which aborts on any violation.
bool RunCheck(const std::string& name, const uint8_t* data, size_t size) {
  if (name == "scan_page")
    CheckScanPage(data, size);
  else if (name == "style_scan")
    CheckStyleScan(data, size);
  else if (name == "css_links")
    CheckCssLinks(data, size);
  else if (name == "srcset")
    CheckSrcset(data, size);
  else if (name == "decode_entities")
    CheckDecodeEntities(data, size);
  else if (name == "url")
    CheckUrl(data, size);
  else if (name == "find_no_case")
    CheckFindNoCase(data, size);
  else if (name == "strip_fragment")
    CheckStripFragment(data, size);
  else if (name == "wildcard_match")
    CheckWildcardMatch(data, size);
  else if (name == "http_request")
    CheckHttpRequest(data, size);
  else
    return false;
  return true;
}

}  // namespace fuzzchecks
