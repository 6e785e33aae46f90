#include "trawlex/links/classify.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_masks.h"
#include "common/strings.h"
#include "trawlex/links/mime_table.h"
#include "trawlex/links/url.h"

namespace trawlex {
bool IsHtmlType(std::string_view type) {
  return common::FindNoCase(type.data(), type.size(), "text/html").has_value();
}

bool IsGenericType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type.empty() || common::EqualsNoCase(type, "application/octet-stream") ||
         common::EqualsNoCase(type, "binary/octet-stream");
}

bool HasAcceptedExtension(std::string_view url, const common::StringList& accept_ext) {
  for (const std::string& ext : accept_ext)
    if (common::EndsWithNoCase(url, ext)) return true;
  return false;
}

bool IsHtmlPageName(std::string_view url) {
  for (const char* ending : {".htm", ".html", ".stm", ".shtm", ".asp", ".aspx"})
    if (common::EndsWithNoCase(url, ending)) return true;
  return false;
}

namespace {

// A URL's ending from its last dot, lower case, packed into two words: a table extension is looked
// up with a multiply and a compare or two, without hashing a string.
struct Ending {
  uint64_t low = 0, high = 0;
  bool operator==(const Ending&) const = default;
};

constexpr size_t kEndingMax = 16;

Ending Pack(std::string_view text) {
  return Ending{common::PackLower(text), text.size() > 8 ? common::PackLower(text.substr(8)) : 0};
}

// ASCII capitals to small letters in each byte of a word.
uint64_t LowerWord(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  const uint64_t seven = x & ~kHigh;
  const uint64_t from_a = seven + (0x80 - 'A') * kOnes;      // high bit: 'A' or above
  const uint64_t past_z = seven + (0x80 - 'Z' - 1) * kOnes;  // high bit: above 'Z'
  return x | (((from_a ^ past_z) & ~x & kHigh) >> 2);
}

// The ending of `url` from its last dot, packed, if it is at most sixteen bytes long. Where
// sixteen bytes end the URL they are read with two loads and the dot found among them at once.
std::optional<Ending> LastEnding(std::string_view url) {
  if (url.size() < 16) {
    const size_t dot = url.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return Pack(url.substr(dot));
  }
  const char* tail = url.data() + url.size() - 16;
  const uint32_t dots = common::EqualBits(common::Load16(tail), '.');
  if (!dots) return std::nullopt;  // no dot, or one too far from the end
  const size_t length = 16 - static_cast<size_t>(31 - __builtin_clz(dots));
  uint64_t words[2];
  std::memcpy(words, tail, 16);
  using Wide = unsigned __int128;
  const Wide whole = (Wide{LowerWord(words[1])} << 64 | LowerWord(words[0])) >> (8 * (16 - length));
  return Ending{static_cast<uint64_t>(whole), static_cast<uint64_t>(whole >> 64)};
}

// The table's extensions in an open-addressed set of 1,024 slots; an empty slot is all zeros,
// which no extension packs to, as each starts with its dot.
class EndingSet {
 public:
  EndingSet() {
    for (const MimeRow& row : kMimeTable) {
      const std::string_view extension = row.extension;
      if (extension.size() > kEndingMax) continue;  // longer than any the lookup packs
      const Ending key = Pack(extension);
      size_t i = Slot(key);
      while (slots_[i] != Ending{} && slots_[i] != key) i = (i + 1) % kSlots;
      slots_[i] = key;
    }
  }
  bool Contains(const Ending& key) const {
    for (size_t i = Slot(key);; i = (i + 1) % kSlots) {
      if (slots_[i] == key) return true;
      if (slots_[i] == Ending{}) return false;
    }
  }

 private:
  static constexpr size_t kSlots = 1024;
  static size_t Slot(const Ending& key) {
    return static_cast<size_t>(
        ((key.low ^ (key.high * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull) >> 54);
  }
  Ending slots_[kSlots];
  static_assert(kMimeTableSize < kSlots / 2, "room for every extension, with short probes");
};

}  // namespace

bool IsKnownOtherType(std::string_view url) {
  static const EndingSet kExtensions;
  static const Ending kPageEndings[] = {Pack(".htm"),  Pack(".html"), Pack(".stm"),
                                        Pack(".shtm"), Pack(".asp"),  Pack(".aspx")};
  // Every table extension and page ending is a dot and dot-free letters, so a URL ends with one
  // exactly when the text from its last dot is one.
  const std::optional<Ending> ending = LastEnding(url);
  if (!ending) return false;
  const Ending& key = *ending;
  for (const Ending& page : kPageEndings)
    if (key == page) return false;
  return kExtensions.Contains(key);
}

LinkKind ClassifyLink(std::string_view link, bool found_link, const ClassifyRules& rules) {
  // A fragment names a place in the resource, never its kind. Most links have neither a fragment
  // nor a query: one look at their bytes spares looking for each.
  const bool marked = common::AnyByte(
      link, [](common::Bytes16 v) { return common::EqualTo(v, '#') | common::EqualTo(v, '?'); },
      [](unsigned char c) { return c == '#' || c == '?'; });
  const std::string_view url = marked ? WithoutFragment(link) : link;
  if (!marked || url.find('?') == std::string_view::npos) {
    if (HasAcceptedExtension(url, rules.accept_ext)) return LinkTarget;
    if (!url.empty() && url.back() == '/') return LinkPage;
    if (IsKnownOtherType(url)) return LinkOther;
    return LinkPage;
  }
  switch (rules.cgi) {
    case CgiIdentification::kAsPage:
      return LinkPage;
    case CgiIdentification::kAsTarget:
      return (HasAcceptedExtension(url, rules.accept_ext) || found_link) ? LinkTarget : LinkPage;
    case CgiIdentification::kQueryMime: {
      switch (rules.query_kinds.Lookup(url)) {
        case kQueryHtml:
          return LinkPage;
        case kQueryTarget:
          return LinkTarget;
        case kQueryOther:
          return LinkUnknown;
        default:
          break;
      }
      const std::optional<std::string> answered =
          rules.query_type ? rules.query_type(url) : std::nullopt;
      // A type that says nothing (a server's default for fonts and the like) does not overrule
      // an accepted extension of the path.
      if ((!answered || IsGenericType(*answered)) &&
          HasAcceptedExtension(url.substr(0, url.find('?')), rules.accept_ext)) {
        rules.query_kinds.Insert(url, kQueryTarget);
        return LinkTarget;
      }
      if (!answered) return LinkUnknown;
      const std::string& type = *answered;
      if (IsHtmlType(type)) {
        rules.query_kinds.Insert(url, kQueryHtml);
        return LinkPage;
      }
      if (IsTargetMime(type, rules.target_mime_types)) {
        rules.query_kinds.Insert(url, kQueryTarget);
        return LinkTarget;
      }
      rules.query_kinds.Insert(url, kQueryOther);
      if (rules.dropped) rules.dropped(url, type);
      return LinkUnknown;
    }
    default:
      return LinkPage;
  }
}

}  // namespace trawlex
