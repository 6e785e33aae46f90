// URL handling and crawl scope: splitting, fragments, masks, and reference resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/strings.h"

namespace trawlex {

enum SchemeCode : int32_t { kSchemeFtp = 1, kSchemeHttp = 3, kSchemeHttps = 4 };

inline constexpr size_t kUrlPartMax = 2047;  // longest part or resolved URL, in bytes

struct UrlParts {
  std::string scheme;
  int32_t scheme_code = 0;
  std::string host;  // never empty in a filled record
  int32_t port = 0;
  std::string user;
  std::string password;
  std::string path;  // with the query; may be empty
};

// Length of the crawl's scheme prefix ("http://", "ftp://", and "https://" with `follow_https`;
// ASCII case ignored), 0 for any other URL. `code` receives the scheme code when given.
size_t CrawlSchemePrefix(std::string_view url, bool follow_https, int32_t* code = nullptr);

// Takes an "http://" or "ftp://" URL (and "https://" with `follow_https`) apart, without its
// fragment, with %XX escapes of the parts decoded. False (record cleared) for any other scheme, an
// empty host, a bad port or a part longer than kUrlPartMax.
[[nodiscard]] bool ParseUrl(std::string_view url, UrlParts& parts, bool follow_https);

// The URL without its fragment: the last '#' (not the first character) and what follows, unless
// that '#' belongs to a numeric character reference such as "&#38;".
std::string StripFragment(std::string_view url);
// The same, as a view into `url`.
std::string_view WithoutFragment(std::string_view url);
// True exactly when StripFragment would cut the URL.
bool HasFragment(std::string_view url);

// Whole-text match with '*' (any run) and '?' (one byte); bytes compare exactly.
bool WildcardMatch(std::string_view text, std::string_view mask);

// Outside every Exclude mask and, when there are Include masks, inside one of them.
bool IsInScope(std::string_view url, const common::StringList& include,
               const common::StringList& exclude);

// Adds the masks of the start URL's own site to `include`: "http://host/*" and
// "http://www.host/*" (and their https forms with `follow_https`) for an http start URL; for an
// https start without `follow_https` the two https forms; for ftp the two ftp forms. A port other
// than the scheme's default goes into every mask ("http://host:8080/*").
void AddDefaultScope(std::string_view start_url, bool follow_https, common::StringList& include);

// The absolute URL of `link` against `base` (reference resolution after RFC 3986 section 5, no
// escaping added). None when the result is longer than kUrlPartMax.
std::optional<std::string> ResolveLink(std::string_view base, std::string_view link);
// The same into `out` (whose room is kept from call to call); false when it is too long.
bool ResolveLinkInto(std::string& out, std::string_view base, std::string_view link);

// A URL taken apart once as the base of all the links of its page, with the origin and folder
// that the usual links are appended to.
class BaseUrl {
 public:
  explicit BaseUrl(std::string_view url);
  BaseUrl(const BaseUrl&) = delete;  // its parts view its own text
  BaseUrl& operator=(const BaseUrl&) = delete;

  const std::string& text() const { return text_; }
  // ResolveLinkInto with this base.
  bool Resolve(std::string& out, std::string_view link) const;

 private:
  // The usual link (a path with no scheme, authority or dot segment other than leading "../",
  // maybe a query and a fragment) in one walk; false for any other, which takes the general way
  // to the same result.
  bool ResolvePlainPath(std::string& out, std::string_view link) const;

  std::string text_;
  // The parts of the text (RFC 3986 section 3); absent ones are none.
  std::optional<std::string_view> scheme_, authority_, query_;
  std::string_view path_;
  std::string_view folder_;    // what a relative path is merged into (RFC 3986 section 5.2.3)
  bool plain_folder_ = false;  // and it has no dot segment
  std::string origin_;         // "scheme:" and "//authority" as far as the base has them
  std::string origin_folder_;  // the origin and the folder
};

}  // namespace trawlex
