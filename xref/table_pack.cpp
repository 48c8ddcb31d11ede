// The table's packed form (table_pack.h), eight bytes at a time in integer
// words, whose lowest zero (or non-zero) byte ends a run.
//
// Invariants: neither function reads a byte of its input beyond the length
// it was given; pack writes within 2 n bytes (no input byte packs to more
// than two, so by input byte i at most 2 i bytes are out, and a word is
// stored at input byte i only while i + 8 <= n); unpack writes at most 8
// bytes beyond outSize.
#include "xref/table_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The bytes of w that are zero, each as its high bit. Bytes above the
// lowest zero byte may be flagged wrongly; the lowest flag is exact.
inline uint64_t zeroBytes(uint64_t w) {
  return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
}

// The 8 bytes at p, the first as the lowest (whatever the machine's order).
inline uint64_t load8(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The index of the lowest byte flagged (high bit set) in m, which is not 0.
inline uint32_t lowestByte(uint64_t m) { return static_cast<uint32_t>(__builtin_ctzll(m)) >> 3; }

// Copies the run of non-zero bytes at in[i] (i < end) to out + o and moves
// i and o past it, eight bytes at a time while eight are left: a word's
// lowest zero byte ends the run (the word is stored whole and the output
// moves on by the run's part of it). Stops early once o reaches stop, at a
// word's end. Writes up to 8 bytes beyond the bytes it delivers.
inline void copyNonZeroRun(const unsigned char* in, uint32_t& i, uint32_t end, unsigned char* out,
                           uint32_t& o, uint32_t stop) {
  for (;;) {
    if (i + 8 > end) {
      while (i < end && in[i] != 0) out[o++] = in[i++];
      return;
    }
    uint64_t w = load8(in + i);
    std::memcpy(out + o, in + i, 8);
    uint64_t z = zeroBytes(w);
    if (z != 0) {
      uint32_t k = lowestByte(z);
      o += k;
      i += k;
      return;
    }
    o += 8;
    i += 8;
    if (o >= stop) return;
  }
}

// The number of non-zero bytes from in[i] (i < end) on, up to a zero byte
// or end, eight bytes at a time while eight are left.
inline uint32_t nonZeroRun(const unsigned char* in, uint32_t i, uint32_t end) {
  uint32_t start = i;
  for (; i + 8 <= end; i += 8) {
    uint64_t z = zeroBytes(load8(in + i));
    if (z != 0) return i + lowestByte(z) - start;
  }
  while (i < end && in[i] != 0) ++i;
  return i - start;
}

}  // namespace

// Reads eight bytes at a time while eight are left: a word's lowest zero
// byte ends a run of non-zero bytes (the word is stored whole and the
// output moves on by the run's part of it; as no input byte packs to more
// than two, the word fits), a word's lowest non-zero byte ends a run of
// zero bytes.
uint16_t tablePack(const unsigned char* in, uint16_t n, unsigned char* out) {
  uint32_t o = 0;
  uint32_t i = 0;
  if (n == 0) return 0;
  // The runs alternate: a run of non-zero bytes ends at a zero byte and a
  // zero run at a non-zero one, so each kind of run hands over to the other
  // without looking at the byte again.
  bool zeros = in[0] == 0;
  for (;;) {
    if (!zeros) {
      copyNonZeroRun(in, i, n, out, o, UINT32_MAX);
      if (i >= n) break;
    }
    zeros = false;
    uint32_t run = 1;
    for (;;) {
      if (i + run + 8 > n) {
        while (i + run < n && in[i + run] == 0) ++run;
        break;
      }
      uint64_t w = load8(in + i + run);
      if (w != 0) {
        run += static_cast<uint32_t>(__builtin_ctzll(w)) >> 3;  // its lowest non-zero byte
        break;
      }
      run += 8;
    }
    i += run;
    for (; run > 255; run -= 255) {
      out[o++] = 0;
      out[o++] = 255;
    }
    out[o++] = 0;
    out[o++] = static_cast<unsigned char>(run);
    if (i >= n) break;
  }
  return static_cast<uint16_t>(o);
}

// Reads eight packed bytes at a time where eight are left, as tablePack
// does, and writes zero runs sixteen bytes at a time.
void tableUnpackSpilling(const unsigned char* in, uint16_t packed, unsigned char* out,
                         uint32_t outSize) {
  uint32_t o = 0;
  uint32_t i = 0;
  while (i < packed && o < outSize) {
    if (in[i] != 0) {
      copyNonZeroRun(in, i, packed, out, o, outSize);
      if (i >= packed || o >= outSize) break;  // else a zero run's mark follows
    }
    uint32_t run = i + 1 < packed ? in[i + 1] : 0;
    run = std::min(run, outSize - o);
    static constexpr unsigned char kZeros[16] = {};
    for (uint32_t k = 0; k < run; k += 16) std::memcpy(out + o + k, kZeros, 16);
    o += run;
    i += 2;
  }
}

// The packed form is a sequence of runs, each ended by the kind of byte
// that starts the next: so the form of the bytes before a non-zero byte, or
// after one, is the same whatever the bytes on its other side. The old form
// is walked to cut = the end of the last non-zero byte within the first
// head bytes and keep = the first non-zero byte within the last tail bytes,
// and only the bytes between them are packed. The walk starts from the end
// nearer the change: forwards run by run (eight bytes at a time through
// non-zero runs, a zero run's two bytes at once), or backwards token by
// token, which is as certain, since a zero byte of the form is always a
// run's mark and the byte after it the run's length (never zero).
uint16_t tableRepack(const unsigned char* old, uint16_t oldPacked, uint16_t oldLength,
                     const unsigned char* in, uint16_t n, uint16_t head, uint16_t tail,
                     unsigned char* out) {
  if (uint32_t{head} + tail > std::min(n, oldLength)) return tablePack(in, n, out);
  const uint32_t from = uint32_t{oldLength} - tail;
  uint32_t cutAt = 0, cut = 0;
  uint32_t keepAt = oldPacked, keep = oldLength;
  if (head <= tail) {
    uint32_t i = 0;  // in old
    uint32_t o = 0;  // in the value old packs
    while (i < oldPacked && o < head) {
      if (old[i] == 0) {
        if (i + 1 >= oldPacked) break;
        o += old[i + 1];
        i += 2;
        continue;
      }
      uint32_t run = nonZeroRun(old, i, oldPacked);
      if (o + run >= head) {  // the value's byte head - 1 is in this run
        i += head - o;
        o = head;
        cutAt = i;
        cut = o;
        break;
      }
      i += run;
      o += run;
      cutAt = i;
      cut = o;
    }
    while (i < oldPacked) {
      if (old[i] == 0) {
        if (i + 1 >= oldPacked) break;
        o += old[i + 1];
        i += 2;
        continue;
      }
      if (o >= from) {
        keepAt = i;
        keep = o;
        break;
      }
      uint32_t run = nonZeroRun(old, i, oldPacked);
      if (o + run > from) {
        keepAt = i + (from - o);
        keep = from;
        break;
      }
      i += run;
      o += run;
    }
  } else {
    uint32_t j = oldPacked;  // old's bytes before j are still to walk
    uint32_t o = oldLength;  // where they end in the value
    bool keepFound = false;
    while (j > 0) {
      if (j >= 2 && old[j - 2] == 0) {  // a zero run
        uint32_t run = old[j - 1];
        if (run > o) break;  // not the form of a value of oldLength bytes
        o -= run;
        j -= 2;
        continue;
      }
      // A non-zero byte, the value's o - 1.
      if (o <= head) {
        cutAt = j;
        cut = o;
        break;
      }
      if (!keepFound) {  // keep is the lowest non-zero byte from `from` on
        if (o - 1 >= from) {
          keepAt = j - 1;
          keep = o - 1;
        } else {
          keepFound = true;
        }
      }
      --o;
      --j;
    }
  }
  if (keep > oldLength || cut > keep) return tablePack(in, n, out);  // not the form of such a value
  // The bytes between: in's from cut up to its last oldLength - keep.
  uint32_t middle = n - (oldLength - keep) - cut;
  // (An empty old form may come as a null pointer: no memcpy of 0 bytes from it.)
  if (cutAt != 0) std::memcpy(out, old, cutAt);
  uint32_t at = cutAt + tablePack(in + cut, static_cast<uint16_t>(middle), out + cutAt);
  if (oldPacked != keepAt) std::memcpy(out + at, old + keepAt, oldPacked - keepAt);
  return static_cast<uint16_t>(at + oldPacked - keepAt);
}
