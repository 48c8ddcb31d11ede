// Copying and comparing short runs of bytes.
//
// The passes copy one short line or one table entry at a time, a few dozen
// bytes. Where the compiler knows a small upper bound for the length it may
// expand memcpy into a string instruction whose start-up costs more than the
// copy; copy_bytes instead copies up to 64 bytes with a few overlapping
// loads and stores (never outside src[0..n) and dst[0..n)) and hands
// anything longer to the library's memcpy. The two ranges must not overlap.
// equal_bytes compares the same way, where a call to memcmp would cost more
// than the comparison of a tag or a grammar line.
#ifndef KINMEND_GEDLIB_BYTE_COPY_H_
#define KINMEND_GEDLIB_BYTE_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// memcpy where the length is not known here, so that it stays a call.
[[gnu::noinline]] inline void copy_long(unsigned char* dst, const unsigned char* src, size_t n) {
  std::memcpy(dst, src, n);
}

// Copies n bytes from src to dst (not overlapping).
inline void copy_bytes(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (n > 64) {
    copy_long(d, s, n);
    return;
  }
#if defined(__SSE2__)
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return;
  }
#else
  if (n >= 16) {
    copy_long(d, s, n);
    return;
  }
#endif
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
    return;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
    return;
  }
  // Written out: a loop here may be turned back into a call to memcpy.
  if (n > 0) {
    d[0] = s[0];
    if (n > 1) {
      d[1] = s[1];
      if (n > 2) d[2] = s[2];
    }
  }
}

// Whether a[0..n) and b[0..n) hold the same bytes (memcmp(a, b, n) == 0).
inline bool equal_bytes(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  if (n > 32) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    uint64_t u, v;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  if (n >= 4) {
    uint32_t u, v, w, z;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    std::memcpy(&w, x + n - 4, 4);
    std::memcpy(&z, y + n - 4, 4);
    return u == v && w == z;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

#endif  // KINMEND_GEDLIB_BYTE_COPY_H_
