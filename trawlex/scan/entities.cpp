#include "trawlex/scan/entities.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "common/byte_masks.h"
#include "common/strings.h"

namespace trawlex {
namespace {

struct EntityRow {
  const char* name;
  unsigned char code;
};

// The row order is the order of the sweeps, and it shows in results ("&amp;lt;" becomes "<").
const EntityRow kEntities[] = {
    {"&amp;", 38},     {"&quot;", 34},    {"&lt;", 60},      {"&gt;", 62},      {"&nbsp;", 32},
    {"&iexcl;", 161},  {"&cent;", 162},   {"&pound;", 163},  {"&curren;", 164}, {"&yen;", 165},
    {"&brvbar;", 166}, {"&sect;", 167},   {"&uml;", 168},    {"&copy;", 169},   {"&ordf;", 170},
    {"&not;", 172},    {"&reg;", 174},    {"&macr;", 175},   {"&deg;", 176},    {"&plusmn;", 177},
    {"&sup2;", 178},   {"&sup3;", 179},   {"&acute;", 180},  {"&micro;", 181},  {"&para;", 182},
    {"&middot;", 183}, {"&cedil;", 184},  {"&sup1;", 185},   {"&ordm;", 186},   {"&frac14;", 188},
    {"&frac12;", 189}, {"&frac34;", 190}, {"&iquest;", 191}, {"&Agrave;", 192}, {"&Aacute;", 193},
    {"&Acirc;", 194},  {"&Atilde;", 195}, {"&Auml;", 196},   {"&Aring;", 197},  {"&AElig;", 198},
    {"&Ccedil;", 199}, {"&Egrave;", 200}, {"&Eacute;", 201}, {"&Ecirc;", 202},  {"&Euml;", 203},
    {"&Igrave;", 204}, {"&Iacute;", 205}, {"&Icirc;", 206},  {"&Iuml;", 207},   {"&ETH;", 208},
    {"&Ntilde;", 209}, {"&Ograve;", 210}, {"&Oacute;", 211}, {"&Ocirc;", 212},  {"&Otilde;", 213},
    {"&Ouml;", 214},   {"&times;", 215},  {"&Oslash;", 216}, {"&Ugrave;", 217}, {"&Uacute;", 218},
    {"&Ucirc;", 219},  {"&Uuml;", 220},   {"&Yacute;", 221}, {"&THORN;", 222},  {"&szlig;", 223},
    {"&agrave;", 224}, {"&aacute;", 225}, {"&acirc;", 226},  {"&atilde;", 227}, {"&auml;", 228},
    {"&aring;", 229},  {"&aelig;", 230},  {"&ccedil;", 231}, {"&egrave;", 232}, {"&eacute;", 233},
    {"&ecirc;", 234},  {"&euml;", 235},   {"&igrave;", 236}, {"&iacute;", 237}, {"&icirc;", 238},
    {"&iuml;", 239},   {"&eth;", 240},    {"&ntilde;", 241}, {"&ograve;", 242}, {"&oacute;", 243},
    {"&ocirc;", 244},  {"&otilde;", 245}, {"&ouml;", 246},   {"&divide;", 247}, {"&oslash;", 248},
    {"&ugrave;", 249}, {"&uacute;", 250}, {"&ucirc;", 251},  {"&uuml;", 252},   {"&yacute;", 253},
    {"&thorn;", 254},  {"&yuml;", 255},   {"&laquo;", 34},   {"&raquo;", 34},   {"&shy;", 45},
    {"&tilde;", 126},
};

// Upper-case rows of the 30 case pairs (codes 192 to 222 without 215) leave a form written
// exactly like their lower-case twin to the twin's own sweep.
bool HasLowerTwin(const EntityRow& row) {
  return row.code >= 192 && row.code <= 222 && row.code != 215;
}

bool IsExactLower(const std::string& text, size_t at, const char* name) {
  for (size_t i = 0; name[i]; ++i) {
    char lower = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (text[at + i] != lower) return false;
  }
  return true;
}

// Replaces `length` bytes at `at` by one byte; a 0 byte ends the text there.
void PutByte(std::string& text, size_t at, size_t length, unsigned char code) {
  if (code == 0) {
    text.resize(at);
    return;
  }
  text[at] = static_cast<char>(code);
  text.erase(at + 1, length - 1);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every occurrence of the row's name (case ignored) becomes its code, left to right, each search
// going on just after the byte written: one pass, in place.
void SweepNamed(std::string& text, const EntityRow& row) {
  const std::string_view name = row.name;
  const bool skip_lower = HasLowerTwin(row);
  const size_t n = text.size();
  size_t write = 0, read = 0;
  while (read < n) {
    // Up to the next '&' the bytes only move down by what the matches so far took out.
    const void* amp = std::memchr(text.data() + read, '&', n - read);
    const size_t next = amp ? static_cast<size_t>(static_cast<const char*>(amp) - text.data()) : n;
    if (write != read) std::memmove(&text[write], &text[read], next - read);
    write += next - read;
    read = next;
    if (read == n) break;
    if (read + name.size() <= n &&
        common::EqualsNoCase(std::string_view(text).substr(read, name.size()), name) &&
        !(skip_lower && IsExactLower(text, read, row.name))) {
      if (row.code == 0) {  // a 0 byte ends the text there
        text.resize(write);
        return;
      }
      text[write++] = static_cast<char>(row.code);
      read += name.size();
    } else {
      text[write++] = text[read++];
    }
  }
  text.resize(write);
}

void SweepHex(std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    auto found = common::FindNoCase(text.data() + pos, text.size() - pos, "&#x");
    if (!found) return;
    size_t at = pos + *found;
    if (at + 6 <= text.size() && text[at + 5] == ';' && IsHexDigit(text[at + 3]) &&
        IsHexDigit(text[at + 4])) {
      char digits[3] = {text[at + 3], text[at + 4], 0};
      PutByte(text, at, 6, static_cast<unsigned char>(std::strtoul(digits, nullptr, 16)));
    }
    pos = at + 1;
  }
}

void SweepDecimal(std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find("&#", pos);
    if (at == std::string::npos) return;
    size_t semicolon = text.find(';', at + 2);
    size_t count = (semicolon == std::string::npos ? text.size() : semicolon) - (at + 2);
    if (count <= 3) {
      std::string digits = text.substr(at + 2, count);
      int value = std::atoi(digits.c_str());
      size_t length = 2 + count + (semicolon == std::string::npos ? 0 : 1);
      PutByte(text, at, length, static_cast<unsigned char>(value));
    }
    pos = at + 1;
  }
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The letters and digits of a reference's name (at most eight), lower case, in one word.
uint64_t NameKey(std::string_view name) { return common::PackLower(name); }

// The rows whose lower-cased "&name;" stands in the text (case ignored), and whether "&#" does,
// from one look at each '&'. A row can only match where its name is one of them, so the sweeps of
// all other rows are skipped. Only "&amp;" makes a new '&' (the other codes are neither '&' nor
// letters nor digits nor '#'), so both are found again only after it.
using RowSet = std::bitset<std::size(kEntities)>;

RowSet References(const std::string& text, bool& numeric) {
  // The rows by name key, sorted for a binary search; the two cases of a letter share a key.
  static const std::vector<std::pair<uint64_t, RowSet>> kRowsByName = [] {
    std::vector<std::pair<uint64_t, RowSet>> rows;
    for (size_t i = 0; i < std::size(kEntities); ++i) {
      const std::string_view name = kEntities[i].name;
      const uint64_t key = NameKey(name.substr(1, name.size() - 2));
      auto same =
          std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == key; });
      if (same == rows.end()) same = rows.insert(rows.end(), {key, RowSet()});
      same->second.set(i);
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    return rows;
  }();
  RowSet out;
  numeric = false;
  common::ForEachByte(text, '&', [&](size_t at) {
    if (at + 1 < text.size() && text[at + 1] == '#') {
      numeric = true;
      return;
    }
    size_t end = at + 1;
    while (end < text.size() && end - at <= 8 && IsAsciiAlnum(text[end])) ++end;
    if (end > at + 1 && end < text.size() && text[end] == ';') {
      const uint64_t key = NameKey(std::string_view(text).substr(at + 1, end - at - 1));
      const auto found = std::lower_bound(
          kRowsByName.begin(), kRowsByName.end(), key,
          [](const std::pair<uint64_t, RowSet>& row, uint64_t k) { return row.first < k; });
      if (found != kRowsByName.end() && found->first == key) out |= found->second;
    }
  });
  return out;
}

}  // namespace

void DecodeEntities(std::string& text) {
  bool numeric = false;  // numeric references all start with "&#"
  RowSet present = References(text, numeric);
  // Once no reference is left (usually right after the "&amp;" of a query), no row can match.
  for (size_t i = 0; i < std::size(kEntities) && present.any(); ++i) {
    if (!present[i]) continue;
    const EntityRow& row = kEntities[i];
    SweepNamed(text, row);
    if (row.code == '&') present = References(text, numeric);
  }
  if (!numeric) return;
  SweepHex(text);
  SweepDecimal(text);
}

void DecodeLinkEntities(std::string& url) {
  DecodeEntities(url);
  common::EscapeControlBytes(url);
}

}  // namespace trawlex
