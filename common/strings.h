// String and list helpers shared by the three programs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A list of texts (masks, extensions, header lines). Empty means "no list".
using StringList = std::vector<std::string>;

// Position of the first occurrence of `needle` within the first `n` bytes of `text`, or none.
// Only ASCII letters are folded; the needle is cut to its first 59 characters; a null text, an
// empty needle, n = 0 or n shorter than the needle give none.
std::optional<size_t> FindNoCase(const char* text, size_t n, std::string_view needle);
// The same search one byte at a time: the reference that FindNoCase is held against.
std::optional<size_t> FindNoCasePlain(const char* text, size_t n, std::string_view needle);

// The position of the first of the bytes `a`, `b` and `c` in text[0, n), sixteen bytes at a time;
// n when there is none.
size_t FindAnyOf3(const char* text, size_t n, char a, char b, char c);

// Maximal runs of characters not in `delimiters`, in order.
StringList SplitList(std::string_view text, std::string_view delimiters);

// Appends a copy of `text` unless an equal entry (exact comparison) is already there.
void AppendUnique(StringList& list, std::string_view text);

// The first string followed by the second; none when either is missing.
std::optional<std::string> ConcatNew(const std::optional<std::string>& first,
                                     const std::optional<std::string>& second);

// Value of a text of hexadecimal digits; digits beyond the eighth from the right drop out; any
// other character, or an empty text, gives 0.
uint32_t ParseHex32(std::string_view text);

// The text with every byte outside printable ASCII (0 to 32, 127 to 255) and every byte of `also`
// written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view also = {});

// True when the text holds a control byte: below 0x20, or 0x7F.
bool HasControlByte(std::string_view text);

// Writes every control byte of the text as %XX (upper-case hex), as a URL goes on the wire, so
// that it can break no line of a log or a file name.
void EscapeControlBytes(std::string& text);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// ASCII-only case folding and comparisons used across the crawler.
inline unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The first eight bytes of a short text, ASCII capitals made small, in one word (the first byte
// lowest, zeros after the text): a key compared or looked up with one instruction.
inline uint64_t PackLower(std::string_view text) {
  uint64_t word = 0;
  for (size_t i = 0; i < text.size() && i < 8; ++i)
    word |= uint64_t{LowerAscii(static_cast<unsigned char>(text[i]))} << (8 * i);
  return word;
}
// Inline: the scanner asks them for every link it finds, mostly about a few bytes.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(static_cast<unsigned char>(a[i])) !=
        UpperAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
inline bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Whole-text match of a file-name pattern: '*' any run, '?' any one byte, ASCII letter case
// ignored (as the companion tools' folder searches match names).
bool MatchNoCase(std::string_view text, std::string_view pattern);

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args);

}  // namespace common
