// The packed form of the table's large memory form: packing a word at a
// time must give the bytes of a plain byte-at-a-time statement of the form
// for every input (their lengths decide the pieces' sizes, and so the
// budget), without writing beyond 2 n bytes, and unpacking must give back
// the input's first bytes without writing beyond what it may. Inputs of every length the table stores, random and shaped
// like the reference pass's pending lists, with zero runs of every length.
// Repacking a changed value from its old packed form must give the bytes
// of the plain statement too, wherever the change falls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xref/table_file.h"
#include "xref/table_pack.h"

namespace {

// The packed form, one byte at a time.
std::vector<unsigned char> packPlain(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] != 0) {
      out.push_back(in[i++]);
      continue;
    }
    size_t run = 0;
    while (i < in.size() && in[i] == 0 && run < 255) ++run, ++i;
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(run));
  }
  return out;
}

constexpr unsigned char kCanary = 0xA5;

// Packs in (held in a buffer of exactly its length); checks that nothing
// is written from 2 n bytes on.
std::vector<unsigned char> packChecked(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> exact(in);
  std::vector<unsigned char> out(2 * in.size() + 32, kCanary);
  uint16_t length = tablePack(exact.data(), static_cast<uint16_t>(in.size()), out.data());
  for (size_t k = 2 * in.size(); k < out.size(); ++k) EXPECT_EQ(out[k], kCanary) << "wrote at " << k;
  out.resize(length);
  return out;
}

// Unpacks packed into outSize bytes; checks the bytes delivered and that
// nothing is written from outSize + kTableUnpackSpill on.
void checkUnpack(const std::vector<unsigned char>& packed,
                 const std::vector<unsigned char>& in, uint32_t outSize) {
  std::vector<unsigned char> exact(packed);
  std::vector<unsigned char> out(outSize + kTableUnpackSpill + 32, kCanary);
  tableUnpackSpilling(exact.data(), static_cast<uint16_t>(packed.size()), out.data(), outSize);
  size_t delivered = std::min<size_t>(outSize, in.size());
  EXPECT_TRUE(delivered == 0 || std::memcmp(out.data(), in.data(), delivered) == 0)
      << "n " << in.size() << " outSize " << outSize;
  for (size_t k = outSize + kTableUnpackSpill; k < out.size(); ++k) {
    ASSERT_EQ(out[k], kCanary) << "wrote at " << k;
  }
}

// An input of n bytes shaped as `shape` says.
std::vector<unsigned char> makeInput(int shape, size_t n, std::mt19937& rng) {
  std::vector<unsigned char> in(n);
  switch (shape) {
    case 0:  // random bytes, zero with a random share
    {
      unsigned share = rng() % 9;
      for (auto& b : in) b = rng() % 8 < share ? 0 : static_cast<unsigned char>(1 + rng() % 255);
      break;
    }
    case 1:  // pending-list elements: identifier NUL-padded to 21 bytes, five small bytes
      for (size_t e = 0; e < n; e += 26) {
        std::string id = "@I" + std::to_string(rng() % 100000) + "@";
        for (size_t k = 0; k < 26 && e + k < n; ++k) {
          in[e + k] = k < id.size() ? id[k] : k < 21 ? 0 : static_cast<unsigned char>(rng() % 4);
        }
      }
      break;
    case 2:  // a few long zero runs between short runs of other bytes
      for (size_t i = 0; i < n;) {
        size_t run = rng() % 4 == 0 ? 250 + rng() % 20 : rng() % 600;
        for (size_t k = 0; k < run && i < n; ++k) in[i++] = 0;
        for (size_t k = rng() % 40; k > 0 && i < n; --k) in[i++] = static_cast<unsigned char>(1 + rng() % 255);
      }
      break;
    case 3:  // all zero but maybe the first and the last byte
      if (n > 0 && rng() % 2) in.front() = 7;
      if (n > 0 && rng() % 2) in.back() = 9;
      break;
  }
  return in;
}

TEST(TablePackTest, WaysAgreeAndRoundTrip) {
  std::mt19937 rng(4);
  for (size_t n = 0; n <= kTableMaxEntryBytes; ++n) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<unsigned char> in = makeInput(shape, n, rng);
      std::vector<unsigned char> plain = packPlain(in);
      ASSERT_EQ(packChecked(in), plain) << "n " << n << " shape " << shape;
      uint32_t sizes[] = {static_cast<uint32_t>(n), static_cast<uint32_t>(rng() % (n + 1)),
                          static_cast<uint32_t>(n + 20), 0};
      for (uint32_t outSize : sizes) checkUnpack(plain, in, outSize);
    }
  }
}

// Zero runs of every length up to and beyond 255 (and its multiples), with
// other bytes before, after, both or neither, at every alignment.
TEST(TablePackTest, ZeroRunsOfEveryLength) {
  for (size_t run = 1; run <= 800; ++run) {
    for (int ends = 0; ends < 4; ++ends) {
      size_t lead = ends & 1 ? 1 + run % 19 : 0;
      size_t tail = ends & 2 ? 1 + run % 23 : 0;
      if (lead + run + tail > kTableMaxEntryBytes) continue;
      std::vector<unsigned char> in(lead + run + tail, 0);
      for (size_t k = 0; k < lead; ++k) in[k] = static_cast<unsigned char>(0x41 + k);
      for (size_t k = 0; k < tail; ++k) in[lead + run + k] = static_cast<unsigned char>(0xF0 + k % 15);
      std::vector<unsigned char> plain = packPlain(in);
      ASSERT_EQ(packChecked(in), plain) << "run " << run << " ends " << ends;
      checkUnpack(plain, in, static_cast<uint32_t>(in.size()));
    }
  }
}

// A value changed between its first head and its last tail bytes, as the
// pending lists change (one byte set, an element replaced, one appended
// after a changed link, the value shortened), repacked from the old form:
// the plain form of the new value, and nothing written from 2 n bytes on.
// The changed bytes may be zero or not, so that runs on either side of the
// change grow into it, shrink or end; zero runs beyond 255 bytes are split
// in the old form where the change may cut them.
TEST(TablePackTest, RepackingAChangedValueGivesItsPlainForm) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    size_t n0 = rng() % (kTableMaxEntryBytes + 1);
    std::vector<unsigned char> before = makeInput(round % 4, n0, rng);
    // The change: bytes [head, n0 - tail) of before become `fresh`.
    size_t head = n0 == 0 ? 0 : rng() % (n0 + 1);
    size_t tail = n0 - head == 0 ? 0 : rng() % (n0 - head + 1);
    if (rng() % 4 == 0) tail = 0;  // an append, or a cut at the end
    size_t room = kTableMaxEntryBytes - (head + tail);
    size_t changed = rng() % 3 == 0 ? n0 - head - tail : rng() % std::min<size_t>(room + 1, 60);
    std::vector<unsigned char> fresh(changed);
    unsigned share = rng() % 3;  // all zero, mixed, none zero
    for (auto& b : fresh)
      b = share == 0 || (share == 1 && rng() % 2) ? 0 : static_cast<unsigned char>(1 + rng() % 255);
    std::vector<unsigned char> after(before.begin(), before.begin() + head);
    after.insert(after.end(), fresh.begin(), fresh.end());
    after.insert(after.end(), before.end() - tail, before.end());

    std::vector<unsigned char> old = packPlain(before);
    std::vector<unsigned char> exact(after);
    std::vector<unsigned char> out(2 * after.size() + 32, kCanary);
    uint16_t length = tableRepack(old.data(), static_cast<uint16_t>(old.size()),
                                  static_cast<uint16_t>(n0), exact.data(),
                                  static_cast<uint16_t>(after.size()), static_cast<uint16_t>(head),
                                  static_cast<uint16_t>(tail), out.data());
    for (size_t k = 2 * after.size(); k < out.size(); ++k) {
      ASSERT_EQ(out[k], kCanary) << "round " << round << " wrote at " << k;
    }
    out.resize(length);
    ASSERT_EQ(out, packPlain(after)) << "round " << round << " n0 " << n0 << " head " << head
                                     << " tail " << tail << " changed " << changed;
  }
}

}  // namespace
