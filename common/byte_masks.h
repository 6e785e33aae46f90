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

// The first byte of `text` from `from` on that `chunk` marks (sixteen bytes to a mask of them)
// and `found(position)` accepts, asked in order; npos when there is none. Sixteen bytes at a time,
// the rest as the last sixteen with those already seen left out; `byte` (one byte to true or false)
// stands for `chunk` in texts shorter than sixteen. For the short texts of links, where a libc
// call per byte looked for costs more than the search.
template <class Chunk, class Byte, class Found>
size_t FindMarked(std::string_view text, size_t from, Chunk&& chunk, Byte&& byte, Found&& found) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n < 16) {
    for (size_t i = from; i < n; ++i)
      if (byte(p[i]) && found(i)) return i;
    return std::string_view::npos;
  }
  size_t base = from;
  for (; base + 16 <= n; base += 16)
    for (uint32_t bits = BitsOf(chunk(Load16(p + base))); bits; bits &= bits - 1)
      if (const size_t at = base + static_cast<size_t>(__builtin_ctz(bits)); found(at)) return at;
  if (base >= n) return std::string_view::npos;
  for (uint32_t bits = BitsOf(chunk(Load16(p + n - 16))) >> (16 - (n - base)); bits;
       bits &= bits - 1)
    if (const size_t at = base + static_cast<size_t>(__builtin_ctz(bits)); found(at)) return at;
  return std::string_view::npos;
}

// True when `chunk` marks any byte of `text` (`byte` for texts shorter than sixteen).
template <class Chunk, class Byte>
bool AnyByte(std::string_view text, Chunk&& chunk, Byte&& byte) {
  return FindMarked(text, 0, chunk, byte, [](size_t) { return true; }) != std::string_view::npos;
}

// True when `c` stands in `text`.
inline bool HasByte(std::string_view text, unsigned char c) {
  return AnyByte(
      text, [c](Bytes16 v) { return EqualTo(v, c); }, [c](unsigned char b) { return b == c; });
}

// Calls `found(position)` for each byte of `text` equal to `c`, in order.
template <class Found>
void ForEachByte(std::string_view text, unsigned char c, Found&& found) {
  FindMarked(
      text, 0, [c](Bytes16 v) { return EqualTo(v, c); }, [c](unsigned char b) { return b == c; },
      [&](size_t at) {
        found(at);
        return false;
      });
}

}  // namespace common
