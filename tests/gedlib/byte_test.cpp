// The byte-run helpers against the plain loops they stand for: every length
// up to past their widest step, every position of the byte that matters,
// and never a byte touched outside the range they are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gedlib/byte_copy.h"
#include "gedlib/byte_scan.h"

namespace {

size_t plainFind(const unsigned char* p, size_t n, bool nulToo) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n' || (nulToo && p[i] == 0)) return i;
  }
  return n;
}

// Every length 0..80, the stop byte at every position (or none), the rest
// random bytes without a stop byte; the bytes after the range are stop
// bytes, which must not be seen.
TEST(ByteScan, FindsTheFirstLineEndAndNothingBeyondTheRange) {
  std::mt19937 rng(3);
  const unsigned char stops[] = {'\r', '\n', 0};
  for (size_t n = 0; n <= 80; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (unsigned char stop : stops) {
        std::vector<unsigned char> bytes(n + 32, '\n');
        for (size_t i = 0; i < n; ++i) {
          unsigned char c;
          do c = static_cast<unsigned char>(rng()); while (c == '\r' || c == '\n' || c == 0);
          bytes[i] = c;
        }
        if (at < n) bytes[at] = stop;
        EXPECT_EQ(find_cr_lf(bytes.data(), n), plainFind(bytes.data(), n, false)) << n << " " << at;
        EXPECT_EQ(find_nul_cr_lf(bytes.data(), n), plainFind(bytes.data(), n, true)) << n << " " << at;
      }
    }
  }
}

TEST(ByteCopy, CopiesAndComparesExactlyTheBytesNamed) {
  std::mt19937 rng(5);
  for (size_t n = 0; n <= 140; ++n) {
    std::vector<unsigned char> src(n), dst(n + 16, 0xAA);
    for (unsigned char& c : src) c = static_cast<unsigned char>(rng());
    copy_bytes(dst.data() + 8, src.data(), n);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + 8)) << n;
    for (size_t i = 0; i < 8; ++i) {
      ASSERT_EQ(dst[i], 0xAA) << n;          // nothing before
      ASSERT_EQ(dst[n + 8 + i], 0xAA) << n;  // nothing after
    }
    std::vector<unsigned char> other(src);
    EXPECT_TRUE(equal_bytes(src.data(), other.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      other[at] ^= 0x40;
      EXPECT_FALSE(equal_bytes(src.data(), other.data(), n)) << n << " " << at;
      other[at] ^= 0x40;
    }
  }
}

}  // namespace
