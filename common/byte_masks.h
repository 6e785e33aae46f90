// Sixteen bytes compared at once: one bit per byte that matches, lowest byte first. SSE2 where
// the compiler has it, plain word arithmetic elsewhere; both give the same bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 Load16(const void* at) {
  Bytes16 v;
  std::memcpy(&v, at, 16);
  return v;
}

// One bit per byte that compared equal (0xFF).
inline uint32_t BitsOf(Bytes16 hit) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit)));
#else
  uint64_t half[2];
  std::memcpy(half, &hit, 16);
  uint32_t bits = 0;
  for (int h = 0; h < 2; ++h)
    bits |= static_cast<uint32_t>(((half[h] & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56)
            << (8 * h);
  return bits;
#endif
}

// The bytes of `v` equal to `x`.
inline Bytes16 EqualTo(Bytes16 v, unsigned char x) {
  return reinterpret_cast<Bytes16>(v == (Bytes16{} + x));
}

inline uint32_t EqualBits(Bytes16 v, unsigned char x) { return BitsOf(EqualTo(v, x)); }

// True when `chunk` (sixteen bytes to a mask of them) marks any byte of `text`: sixteen at a time,
// the rest as the last sixteen; `byte` (one byte to true or false) asks texts shorter than sixteen.
template <class Chunk, class Byte>
bool AnyByte(std::string_view text, Chunk&& chunk, Byte&& byte) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  if (n < 16) {
    for (; n > 0; ++p, --n)
      if (byte(*p)) return true;
    return false;
  }
  for (; n >= 16; p += 16, n -= 16)
    if (BitsOf(chunk(Load16(p)))) return true;
  return n > 0 && BitsOf(chunk(Load16(p + n - 16)));
}

// Calls `found(position)` for each byte of `text` equal to `c`, in order: sixteen bytes at a time,
// the rest as the last sixteen (those already seen left out), byte by byte only for texts shorter
// than sixteen. For the short texts of links, where one call of memchr per occurrence costs more
// than the search.
template <class Found>
void ForEachByte(std::string_view text, unsigned char c, Found&& found) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n < 16) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == c) found(i);
    return;
  }
  size_t base = 0;
  for (; base + 16 <= n; base += 16)
    for (uint32_t bits = EqualBits(Load16(p + base), c); bits; bits &= bits - 1)
      found(base + static_cast<size_t>(__builtin_ctz(bits)));
  if (base == n) return;
  for (uint32_t bits = EqualBits(Load16(p + n - 16), c) >> (16 - (n - base)); bits;
       bits &= bits - 1)
    found(base + static_cast<size_t>(__builtin_ctz(bits)));
}

}  // namespace common
