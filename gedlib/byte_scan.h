// Finding the end of a line in a run of bytes, sixteen bytes at a time.
//
// The record reader, the tree builder and the line scanner spend most of
// their time walking over plain text to the byte that ends it. These
// searches look at sixteen bytes per step where the processor offers SSE2
// (every x86-64 does) and one at a time elsewhere; they never read outside
// p[0..n), so the caller only has to own the bytes it names.
#ifndef KINMEND_GEDLIB_BYTE_SCAN_H_
#define KINMEND_GEDLIB_BYTE_SCAN_H_

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Returns the index of the first CR or LF in p[0..n), or n when there is
// none.
inline size_t find_cr_lf(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n') return i;
  }
  return n;
}

// Returns the index of the first NUL, CR or LF in p[0..n), or n when there
// is none.
inline size_t find_nul_cr_lf(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i any = _mm_or_si128(_mm_cmpeq_epi8(v, nul),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    int hits = _mm_movemask_epi8(any);
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\0' || p[i] == '\r' || p[i] == '\n') return i;
  }
  return n;
}

// Returns the index of the first byte below 32 (a control byte: NUL, tab,
// CR, LF, ...) in p[0..n), or n when there is none.
inline size_t find_control(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // A byte is at most 31 exactly when the unsigned minimum of it and 31 is
  // itself.
  const __m128i top = _mm_set1_epi8(31);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] < 32) return i;
  }
  return n;
}

#endif  // KINMEND_GEDLIB_BYTE_SCAN_H_
