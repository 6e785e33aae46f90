#include "trawlex/scan/attributes.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/byte_masks.h"
#include "common/strings.h"
#include "trawlex/links/url.h"
#include "trawlex/scan/entities.h"

namespace trawlex {
namespace {

bool IsScanBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The blanks a tag's end rule skips before a quote.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void AddAttributeValue(const PageBase& page, const char* bytes, size_t start, size_t length,
                       const ScanRules& rules, FoundLinkList& list) {
  if (HasLinkAt(static_cast<uint32_t>(start), list)) return;
  thread_local std::string url;  // its room is kept from link to link
  const std::string_view text = LinkText(bytes + start, length);
  if (!page.url.Resolve(url, text)) return;
  // The URL is made of the page's URL and the link's text: without '&' in either there is no
  // reference to decode, and the bytes just written need not be read again.
  if (page.has_ampersand || common::HasByte(text, '&')) DecodeEntities(url);
  // Control bytes are escaped once, where the link is recorded or set aside.
  if (!IsInScope(url, rules.include, rules.exclude)) {
    SetAside(list, url, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
    return;
  }
  AppendLink(list, LinkUnknown, url, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
}

std::optional<ValueSpan> AttributeValueAfter(const char* bytes, size_t count, size_t after) {
  size_t i = after;
  while (i < count && IsScanBlank(bytes[i])) ++i;
  if (i >= count || bytes[i] != '=') return std::nullopt;
  ++i;
  while (i < count && IsScanBlank(bytes[i])) ++i;
  if (i >= count) return std::nullopt;
  if (bytes[i] == '"' || bytes[i] == '\'') {
    const size_t start = i + 1;
    const void* close = std::memchr(bytes + start, bytes[i], count - start);
    return ValueSpan{
        start, close ? static_cast<size_t>(static_cast<const char*>(close) - bytes) : count, true};
  }
  return ValueSpan{i, i + common::FindAnyOf3(bytes + i, count - i, ' ', '<', '>'), false};
}

size_t TagEnd(std::string_view page, size_t lt) {
  // From one '>' or quote to the next: a quote opens a value only right after '=' (blanks
  // between), and the value is passed whole.
  const size_t n = page.size();
  size_t j = lt + 1;
  while (j < n) {
    const size_t k = j + common::FindAnyOf3(page.data() + j, n - j, '>', '"', '\'');
    if (k >= n) return n;
    if (page[k] == '>') return k + 1;
    size_t before = k;
    while (before > lt + 1 && IsTagBlank(page[before - 1])) --before;
    if (before > lt + 1 && page[before - 1] == '=') {
      const void* close = std::memchr(page.data() + k + 1, page[k], n - k - 1);
      if (!close) return n;
      j = static_cast<size_t>(static_cast<const char*>(close) - page.data()) + 1;
    } else {
      j = k + 1;
    }
  }
  return n;
}

bool TagWalker::Inside(size_t at) {
  while (end_ <= at && next_ < page_.size()) {
    const void* lt = std::memchr(page_.data() + next_, '<', page_.size() - next_);
    if (!lt) {
      next_ = page_.size();
      break;
    }
    const size_t i = static_cast<size_t>(static_cast<const char*>(lt) - page_.data());
    const char c = i + 1 < page_.size() ? page_[i + 1] : 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      start_ = i;
      end_ = TagEnd(page_, i);
      next_ = end_;
    } else {
      next_ = i + 1;
    }
  }
  return start_ < at && at < end_;
}

bool IsAttributeName(TagWalker& tags, const char* bytes, size_t at) {
  if (at == 0) return false;
  const char before = bytes[at - 1];
  // '-' keeps the lazy loaders' "data-src" and "data-lazy-src", which hold the real image.
  if (!IsScanBlank(before) && before != '"' && before != '\'' && before != '/' && before != '-')
    return false;
  return tags.Inside(at);
}

namespace {

// The bytes of one 64-byte block that the tag walk stops at, one bit per byte.
struct BlockBits {
  uint64_t lt = 0, gt = 0, dq = 0, sq = 0, eq = 0;
};

BlockBits ReadBlock(const unsigned char* block) {
  BlockBits out;
  auto bits = [](common::Bytes16 v, unsigned char x) { return uint64_t{common::EqualBits(v, x)}; };
  for (int part = 0; part < 4; ++part) {
    const common::Bytes16 c = common::Load16(block + 16 * part);
    const int shift = 16 * part;
    out.lt |= bits(c, '<') << shift;
    out.gt |= bits(c, '>') << shift;
    out.dq |= bits(c, '"') << shift;
    out.sq |= bits(c, '\'') << shift;
    out.eq |= bits(c, '=') << shift;
  }
  return out;
}

// What may stand just before an attribute name: a blank, a quote, '/' or the '-' of "data-src".
bool MayPrecedeName(unsigned char c) {
  return IsScanBlank(static_cast<char>(c)) || c == '"' || c == '\'' || c == '/' || c == '-';
}

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

namespace {

// The names as the walk compares them.
struct NameTable {
  const std::string_view* names;
  size_t count;
  const uint64_t* lower;  // each name's last eight bytes, lower case
  const uint64_t* masks;  // and which of the eight it has
};

struct ReadSixteen {
  static BlockBits Read(const unsigned char* block) { return ReadBlock(block); }
};

#if defined(__x86_64__)
// The whole block at once, each mask straight from one compare.
struct ReadSixtyFour {
  __attribute__((target("avx512bw"))) static BlockBits Read(const unsigned char* block) {
    const __m512i c = _mm512_loadu_si512(block);
    return BlockBits{_mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('<')),
                     _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('>')),
                     _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('"')),
                     _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\'')),
                     _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('='))};
  }
};
#endif

// One walk, compiled once for each way of reading the blocks.
template <class Reader>
__attribute__((always_inline)) inline void WalkTags(std::string_view page, const NameTable& t,
                                                    std::vector<uint32_t>* positions,
                                                    std::vector<uint32_t>& style_openings) {
  // The tags as TagWalker walks them, found 64 bytes at a time: outside a tag only '<' matters;
  // inside one also '>', quotes and '='; inside a quoted value only its closing quote, '<' and
  // '='. A name counts only where blanks and '=' follow it, so the walk looks back from each '='
  // instead of stopping at every letter a name may start with.
  enum class In { kText, kTag, kDouble, kSingle } in = In::kText;
  const size_t n = page.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(page.data());
  size_t lt = 0;  // the '<' of the tag the walk is in
  unsigned char last[64];
  for (size_t base = 0; base < n; base += 64) {
    const unsigned char* block = bytes + base;
    if (n - base < 64) {  // the last, short block: zeros stop nothing
      std::memset(last, 0, sizeof last);
      std::memcpy(last, block, n - base);
      block = last;
    }
    const BlockBits bits = Reader::Read(block);
    // The stops of the state the walk is in and not yet passed; made again when the state
    // changes, else only their lowest is taken off.
    const uint64_t of_state[4] = {bits.lt, bits.lt | bits.gt | bits.dq | bits.sq | bits.eq,
                                  bits.lt | bits.dq | bits.eq, bits.lt | bits.sq | bits.eq};
    In stops_of = in;
    uint64_t stops = of_state[static_cast<int>(in)];
    uint64_t done = 0;  // the bits of this block already walked past
    for (;;) {
      if (in != stops_of) {
        stops_of = in;
        stops = of_state[static_cast<int>(in)] & ~done;
      }
      if (!stops) break;
      const int k = __builtin_ctzll(stops);
      stops &= stops - 1;
      done = ((uint64_t{1} << k) << 1) - 1;  // through bit k: all ones when k is 63
      const size_t p = base + static_cast<size_t>(k);
      const unsigned char c = bytes[p];
      if (c == '<') {
        if (p + 6 <= n && (bytes[p + 1] | 0x20) == 's' &&
            common::EqualsNoCase(page.substr(p + 1, 5), "style"))
          style_openings.push_back(static_cast<uint32_t>(p));
        if (in == In::kText && p + 1 < n && IsAsciiLetter(bytes[p + 1])) {
          in = In::kTag;
          lt = p;
        }
      } else if (c == '>') {
        in = In::kText;
      } else if (c == '"' || c == '\'') {
        if (in != In::kTag) {
          in = In::kTag;  // the value's closing quote
          continue;
        }
        // A quote opens a value only right after '=' (blanks between), as TagEnd has it.
        size_t before = p;
        while (before > lt + 1 && IsTagBlank(page[before - 1])) --before;
        if (before > lt + 1 && page[before - 1] == '=') in = c == '"' ? In::kDouble : In::kSingle;
      } else {
        // '=': the name that ends before it (blanks between) lies in this tag, as it holds only
        // letters and the tag's '<' does not precede a name.
        size_t end = p;
        while (end > lt + 1 && IsScanBlank(page[end - 1])) --end;
        if (end < 9) {  // too near the page's start for one load: name by name
          for (size_t k2 = 0; k2 < t.count; ++k2) {
            const size_t length = t.names[k2].size();
            if (end >= length + 1 &&
                common::EqualsNoCase(page.substr(end - length, length), t.names[k2]) &&
                MayPrecedeName(bytes[end - length - 1]))
              positions[k2].push_back(static_cast<uint32_t>(end - length));
          }
          continue;
        }
        uint64_t behind;
        std::memcpy(&behind, bytes + end - 8, 8);
        behind |= 0x2020202020202020ull;
        for (size_t k2 = 0; k2 < t.count; ++k2) {
          if ((behind & t.masks[k2]) != t.lower[k2]) continue;
          const size_t length = t.names[k2].size();
          if (end < length + 1) continue;
          const size_t at = end - length;
          if ((length <= 8 || common::EqualsNoCase(page.substr(at, length), t.names[k2])) &&
              MayPrecedeName(bytes[at - 1]))
            positions[k2].push_back(static_cast<uint32_t>(at));
        }
        // A quote right after it in this block opens a value: taken now, not as a stop of its own.
        if (in == In::kTag && k < 63 && p + 1 < n &&
            (bytes[p + 1] == '"' || bytes[p + 1] == '\'')) {
          in = bytes[p + 1] == '"' ? In::kDouble : In::kSingle;
          done |= done << 1 | 1;
        }
      }
    }
  }
}

void WalkTagsSixteen(std::string_view page, const NameTable& t, std::vector<uint32_t>* positions,
                     std::vector<uint32_t>& style_openings) {
  WalkTags<ReadSixteen>(page, t, positions, style_openings);
}

#if defined(__x86_64__)
__attribute__((target("avx512bw"))) void WalkTagsSixtyFour(std::string_view page,
                                                           const NameTable& t,
                                                           std::vector<uint32_t>* positions,
                                                           std::vector<uint32_t>& style_openings) {
  WalkTags<ReadSixtyFour>(page, t, positions, style_openings);
}
#endif

}  // namespace

bool CanReadBlocks(BlockReading reading) {
#if defined(__x86_64__)
  static const bool kSixtyFour = __builtin_cpu_supports("avx512bw");
#else
  static const bool kSixtyFour = false;
#endif
  return reading != BlockReading::kSixtyFour || kSixtyFour;
}

AttributeNames::AttributeNames(std::string_view page, std::initializer_list<std::string_view> names,
                               BlockReading reading) {
  // Each name's last eight bytes in lower case, and which of them it has: a name is compared
  // with one load where eight page bytes stand before its end.
  uint64_t lower_names[kMaxNames] = {}, name_masks[kMaxNames] = {};
  for (std::string_view name : names) {
    if (count_ == kMaxNames || name.empty()) break;
    const size_t tail = std::min<size_t>(name.size(), 8);
    for (size_t i = 0; i < tail; ++i) {
      const auto c = static_cast<unsigned char>(name[name.size() - tail + i] | 0x20);
      lower_names[count_] |= uint64_t{c} << (8 * (8 - tail + i));
      name_masks[count_] |= uint64_t{0xFF} << (8 * (8 - tail + i));
    }
    names_[count_++] = name;
  }
  const NameTable table{names_.data(), count_, lower_names, name_masks};
  if (reading == BlockReading::kWidest)
    reading =
        CanReadBlocks(BlockReading::kSixtyFour) ? BlockReading::kSixtyFour : BlockReading::kSixteen;
#if defined(__x86_64__)
  if (reading == BlockReading::kSixtyFour && CanReadBlocks(reading)) {
    WalkTagsSixtyFour(page, table, positions_.data(), style_openings_);
    return;
  }
#endif
  WalkTagsSixteen(page, table, positions_.data(), style_openings_);
}

const std::vector<uint32_t>& AttributeNames::Positions(std::string_view name) const {
  for (size_t k = 0; k < count_; ++k)
    if (names_[k] == name) return positions_[k];
  static const std::vector<uint32_t> kNone;
  return kNone;
}

std::vector<uint32_t> StyleOpeningPositions(std::string_view page) {
  std::vector<uint32_t> out;
  for (size_t pos = 0; pos < page.size();) {
    std::optional<size_t> found =
        common::FindNoCasePlain(page.data() + pos, page.size() - pos, "<style");
    if (!found) break;
    out.push_back(static_cast<uint32_t>(pos + *found));
    pos += *found + 1;
  }
  return out;
}

std::vector<uint32_t> AttributeNamePositions(std::string_view page, std::string_view name) {
  std::vector<uint32_t> out;
  TagWalker tags(page);
  for (size_t pos = 0; pos < page.size();) {
    std::optional<size_t> found =
        common::FindNoCasePlain(page.data() + pos, page.size() - pos, name);
    if (!found) break;
    const size_t at = pos + *found;
    size_t after = at + name.size();
    while (after < page.size() && IsScanBlank(page[after])) ++after;
    if (after < page.size() && page[after] == '=' && IsAttributeName(tags, page.data(), at))
      out.push_back(static_cast<uint32_t>(at));
    pos = at + 1;
  }
  return out;
}

std::string_view LinkText(const char* bytes, size_t length) {
  const void* nul = std::memchr(bytes, '\0', length);
  if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
  return std::string_view(bytes, length);
}

}  // namespace trawlex
