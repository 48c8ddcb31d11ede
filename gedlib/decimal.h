// Writing a number in decimal without printf: the per-line and per-record
// texts of the passes (level numbers, percentages) are made millions of
// times on a large file.
#ifndef KINMEND_GEDLIB_DECIMAL_H_
#define KINMEND_GEDLIB_DECIMAL_H_

#include <cstddef>
#include <cstdint>

// Writes value in decimal into out, as "%lld" would, without a NUL; out
// needs room for 20 bytes. Returns the number of bytes written.
inline size_t format_decimal(int64_t value, char* out) {
  char digits[20];
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t k = 0;
  if (value < 0) out[k++] = '-';
  while (n > 0) out[k++] = digits[--n];
  return k;
}

#endif  // KINMEND_GEDLIB_DECIMAL_H_
