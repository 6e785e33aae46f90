/*
 * Implements the string helpers: case-insensitive search in a vectorized and a plain form, byte
 * searches, list splitting, hex and percent coding, control-byte escaping, a wildcard matcher and
 * printf formatting into std::string. The vector searches compare sixteen bytes per step, and each
 * result byte is 0xFF or 0x00. Halves turns those result bytes into eight bits per byte, while
 * AnyByte turns them into one bit per byte. Each vector search ends with a byte-by-byte tail for
 * what is left over.
 */
#include "common/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/byte_masks.h"

namespace common {

namespace {

// The bytes of `hit` that are set (0xFF), as the bits of two 64-bit halves.
inline void Halves(Bytes16 hit, uint64_t& low, uint64_t& high) {
  // Each matching byte sets all eight of its bits, so __builtin_ctzll(bits) / 8 gives its index
  // within the half.
  std::memcpy(&low, &hit, 8);
  std::memcpy(&high, reinterpret_cast<const unsigned char*>(&hit) + 8, 8);
}

}  // namespace

std::optional<size_t> FindNoCasePlain(const char* text, size_t n, std::string_view needle) {
  // The same 59-byte cut as FindNoCase, whose upper buffer holds 59 bytes, so the two searches
  // agree on long needles.
  if (needle.size() > 59) needle = needle.substr(0, 59);
  const size_t m = needle.size();
  if (!text || m == 0 || n == 0 || n < m) return std::nullopt;
  const unsigned char first = UpperAscii(static_cast<unsigned char>(needle[0]));
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  // For n = 10 and m = 4, end is t + 7: only starts 0 to 6 leave room for the whole needle.
  const unsigned char* end = t + (n - m) + 1;  // a match must start before this
  for (const unsigned char* p = t; p < end; ++p) {
    if (UpperAscii(*p) != first) continue;
    size_t j = 1;
    while (j < m && UpperAscii(p[j]) == UpperAscii(static_cast<unsigned char>(needle[j]))) ++j;
    if (j == m) return static_cast<size_t>(p - t);
  }
  return std::nullopt;
}

std::optional<size_t> FindNoCase(const char* text, size_t n, std::string_view needle) {
  if (needle.size() > 59) needle = needle.substr(0, 59);
  const size_t m = needle.size();
  if (!text || m == 0 || n == 0 || n < m) return std::nullopt;
  // The needle is upper-cased once, so the inner compare folds only the text byte.
  unsigned char upper[59];
  for (size_t j = 0; j < m; ++j) upper[j] = UpperAscii(static_cast<unsigned char>(needle[j]));
  // The first byte in both letter cases, sixteen text bytes at a time; the rest is compared only
  // where it matches. The cost stays bounded by the distance to the match, so repeated searches
  // from successive positions remain linear over the whole page.
  const unsigned char first_upper = upper[0];
  // Only ASCII letters have a second case; any other first byte is compared against the same value
  // twice.
  const unsigned char first_lower =
      first_upper >= 'A' && first_upper <= 'Z' ? first_upper + 32 : first_upper;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = t + (n - m) + 1;  // a match must start before this
  auto matches_at = [&](const unsigned char* p) {
    size_t j = 1;
    while (j < m && UpperAscii(p[j]) == upper[j]) ++j;
    return j == m;
  };
  const Bytes16 want_upper = Bytes16{} + first_upper;
  const Bytes16 want_lower = Bytes16{} + first_lower;
  const unsigned char* p = t;
  // p + 16 <= t + n keeps the sixteen-byte load inside the text; p < end stops once no match can
  // start in the block.
  for (; p + 16 <= t + n && p < end; p += 16) {
    Bytes16 chunk;
    std::memcpy(&chunk, p, 16);
    uint64_t low = 0, high = 0;
    Halves(reinterpret_cast<Bytes16>((chunk == want_upper) | (chunk == want_lower)), low, high);
    for (int half = 0; half < 2; ++half) {
      uint64_t bits = half == 0 ? low : high;
      while (bits) {
        const int byte = __builtin_ctzll(bits) / 8;
        const unsigned char* candidate = p + half * 8 + byte;
        // Candidates come in increasing order, so once one lies past end, no later one can fit
        // either.
        if (candidate >= end) return std::nullopt;
        if (matches_at(candidate)) return static_cast<size_t>(candidate - t);
        // Clears the whole byte of the rejected candidate, so the next ctz finds the following
        // matching byte.
        bits &= ~(uint64_t{0xFF} << (byte * 8));
      }
    }
  }
  // The last starts, fewer than sixteen bytes from the end, are checked one at a time; since p <
  // end, matches_at reads no further than text[n - 1].
  for (; p < end; ++p)
    if ((*p == first_upper || *p == first_lower) && matches_at(p))
      return static_cast<size_t>(p - t);
  return std::nullopt;
}

StringList SplitList(std::string_view text, std::string_view delimiters) {
  StringList out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiters.find(text[i]) != std::string_view::npos) ++i;
    size_t start = i;
    while (i < text.size() && delimiters.find(text[i]) == std::string_view::npos) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

void AppendUnique(StringList& list, std::string_view text) {
  // A linear scan per call, with exact, case-sensitive comparison.
  for (const std::string& entry : list)
    if (entry == text) return;
  list.emplace_back(text);
}

std::optional<std::string> ConcatNew(const std::optional<std::string>& first,
                                     const std::optional<std::string>& second) {
  if (!first || !second) return std::nullopt;
  return *first + *second;
}

uint32_t ParseHex32(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return 0;
    // Four bits per digit push digits beyond the eighth from the right out of the word:
    // "123456789" gives 0x23456789.
    value = (value << 4) | digit;
  }
  return value;
}

std::string PercentEncode(std::string_view text, std::string_view also) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Space (32) is encoded too, along with control bytes and bytes from 127 up: "a b" becomes
    // "a%20b".
    if (c > 32 && c < 127 && also.find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

size_t FindAnyOf3(const char* text, size_t n, char a, char b, char c) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const Bytes16 want_a = Bytes16{} + static_cast<unsigned char>(a);
  const Bytes16 want_b = Bytes16{} + static_cast<unsigned char>(b);
  const Bytes16 want_c = Bytes16{} + static_cast<unsigned char>(c);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 chunk;
    std::memcpy(&chunk, t + i, 16);
    uint64_t low = 0, high = 0;
    Halves(reinterpret_cast<Bytes16>((chunk == want_a) | (chunk == want_b) | (chunk == want_c)),
           low, high);
    // The low half covers bytes 0 to 7 of the block, so when it has any hit, that hit comes first.
    if (low) return i + static_cast<size_t>(__builtin_ctzll(low) / 8);
    if (high) return i + 8 + static_cast<size_t>(__builtin_ctzll(high) / 8);
  }
  for (; i < n; ++i)
    if (text[i] == a || text[i] == b || text[i] == c) return i;
  // When no byte is found, n is returned rather than npos.
  return n;
}

bool HasControlByte(std::string_view text) {
  // Every found link passes here, most of them without a control byte.
  return AnyByte(
      text,
      [](Bytes16 chunk) {
        // The lanes are unsigned, so < 0x20 catches only bytes 0 to 31, and bytes from 0x80 up
        // count as not control.
        return reinterpret_cast<Bytes16>((chunk < Bytes16{} + 0x20) | (chunk == Bytes16{} + 0x7F));
      },
      [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

void EscapeControlBytes(std::string& text) {
  // A text without a control byte returns here untouched, with no copy made.
  if (!HasControlByte(text)) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Each control byte becomes three characters: a newline (0x0A) becomes "%0A".
    if (byte < 0x20 || byte == 0x7F)
      out += Format("%%%02X", byte);
    else
      out += c;
  }
  text = std::move(out);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool MatchNoCase(std::string_view text, std::string_view pattern) {
  // star and resume hold the last '*' seen and the text position it has covered up to, for
  // backtracking.
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAscii(static_cast<unsigned char>(pattern[p])) ==
                                         UpperAscii(static_cast<unsigned char>(text[t])))) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // After a mismatch, the last '*' takes one more text byte and matching restarts after it:
      // "ab.txt" against "*.txt" retries from each byte until ".txt" lines up.
      p = star + 1;
      t = ++resume;
    } else {
      // A mismatch with no earlier '*' ends the match.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing '*' match nothing; any other pattern left over fails, so "abc" against "abc?" is
  // false.
  return p == pattern.size();
}

std::string VFormat(const char* format, va_list args) {
  // Most messages fit the stack buffer: one formatting pass instead of a measuring one first.
  char small[512];
  va_list copy;
  // vsnprintf consumes a va_list, so the first pass uses a copy and args stays usable for the
  // second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // An encoding error (a negative result) or empty output gives an empty string.
  if (n <= 0) return std::string();
  // n counts the output without its terminator, so n < 512 means the whole text fit in the buffer.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One byte more for the terminator vsnprintf writes; the resize then drops it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormat(format, args);
  va_end(args);
  return out;
}

}  // namespace common
