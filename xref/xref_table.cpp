// The cross-reference table's front: the bucket functions, the size hint,
// the lengths callers may leave to strlen, the entry count, and the moves
// between forms. The three backends behind it, the small memory form
// (table_memory.cpp), the large memory form (table_rooms.cpp) and the disk
// form (table_file.cpp), have the same operations; every operation here
// dispatches on fd and rooms.
//
// The table leaves its small form once, when an insertion would leave less
// than 1 byte of its budget, and never comes back: with a budget for the
// large memory form it goes there, and from there to disk once an
// insertion could take the rooms beyond that budget; without one it goes to
// disk. Both moves out of the small form give the new form the same bucket
// count and record estimate, so the large memory form iterates as the disk
// form would have.
//
// Scale. The small-table rules give a table that moved to disk at most 397
// buckets, and the numeric bucket function works on the identifier's number
// modulo 65536. For a file of a million records every chain would then span
// thousands of blocks and the reference pass would take quadratic time. So
// for a hinted input whose record estimate is kLargeEstimate or more:
//   * the table that goes to disk gets about one bucket for every
//     kKeysPerBucket records (largeBucketCount), so a chain stays about one
//     block long;
//   * the bucket function reads the key's whole number (all its digits, in
//     64 bits) and puts kKeysPerBucket neighbouring numbers into each bucket,
//     so the reference pass, which visits identifiers roughly in order,
//     keeps coming back to the same few blocks; keys without digits are
//     spread by a hash of all their bytes.
// Below the threshold the small-table bucket counts and functions hold
// exactly, so a small file's output order (the order in which missing
// records are made comes from iterating the table) never depends on this.
#include "xref/xref_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xref/table_file.h"
#include "xref/table_memory.h"
#include "xref/table_rooms.h"

namespace {

// Record estimates from this one on use the large-table rules. Below it the
// small-table rules already keep chains short: a spilled table has 397 buckets,
// and fewer than 4000 records put at most about 10 identifiers in a bucket,
// whose keys (23-byte key and 26-byte record value, 57 bytes with the entry
// head, plus the odd pending list) fill about one 1000-byte block.
constexpr uint32_t kLargeEstimate = 4000;
// Records per bucket in a large table: about 10 keys of 57 bytes fill half
// a block, leaving room for the pending lists that share their bucket.
constexpr uint32_t kKeysPerBucket = 10;
// A large table's bucket count stays below this so that its file (2 GB of
// bucket blocks at most) keeps every block offset within 32 bits with room
// for overflow blocks.
constexpr uint32_t kMaxLargeBuckets = 2000000;
// Bucket counts asked of table_create are cut to this for the same reason.
constexpr uint32_t kMaxBuckets = 4000000;

bool isLarge(const XrefTable* t) { return t->recordEstimate >= kLargeEstimate; }

uint32_t largeBucketCount(uint32_t estimate) {
  uint32_t n = estimate / kKeysPerBucket;
  return prime_at_most(std::clamp<uint32_t>(n, 397, kMaxLargeBuckets));
}

// A length of 0 from a caller means strlen + 1; 0 when that does not fit 16 bits.
uint16_t finalLength(const void* bytes, uint16_t length) {
  if (length != 0) return length;
  size_t n = std::strlen(static_cast<const char*>(bytes)) + 1;
  return n > UINT16_MAX ? 0 : static_cast<uint16_t>(n);
}

void emptyOut(void* out, uint16_t outSize) {
  if (out != nullptr && outSize > 0) static_cast<unsigned char*>(out)[0] = 0;
}

// Moves a memory table into a new temporary table file. Returns false when
// no file could be made (the table then stays in memory).
// While a table moves to disk its new file belongs to a copy of the record
// that is not yet the caller's, noted here. A failed write during the move
// is fatal: when the error unwinds through the move, the move closes the
// copy's file (so it goes); when a hook lets the run go on to destroy the
// caller's table, table_destroy finds the copy here and closes its file too.
// Either way no temporary file is left behind.
XrefTable* spillingTable = nullptr;
XrefTable* spillCopy = nullptr;

// Stores one entry of the moving table in its copy on disk; false stops
// the move's loop.
bool insertIntoCopy(void* copy, const unsigned char* key, uint16_t kl,
                    const unsigned char* value, uint16_t vl) {
  return table_insert(static_cast<XrefTable*>(copy), key, kl, value, vl) == 1;
}

// The bucket count and record estimate of the form a small memory table
// moves to (the table file or the large memory form, which share them so
// that both iterate alike): at least its own bucket count, up to 400
// buckets for its entries, or a large input's count.
void setMovedLayout(const XrefTable* t, XrefTable* copy) {
  uint32_t n = std::max<uint32_t>(std::min<int32_t>(std::max(t->entryCount, 0), 400),
                                  t->bucketCount);
  copy->bucketCount = prime_at_most(n);
  copy->recordEstimate = std::max(t->recordEstimate, t->bucketCount);
  if (isLarge(t)) copy->bucketCount = largeBucketCount(t->recordEstimate);
  copy->entryCount = 0;
  copy->fileName[0] = '\0';
  copy->fd = 0;
  copy->pool = nullptr;
  copy->buckets = nullptr;
  copy->iterEntry = nullptr;
  copy->rooms = nullptr;
}

bool moveToDisk(XrefTable* t) {
  XrefTable copy = *t;
  setMovedLayout(t, &copy);
  spillingTable = t;
  spillCopy = &copy;
  // Closes the copy's file if an error unwinds the move (the copy's record
  // is about to go); does nothing once the move has forgotten the copy.
  struct CloseCopyOnUnwind {
    XrefTable* copy;
    ~CloseCopyOnUnwind() {
      if (spillCopy != copy) return;
      spillingTable = spillCopy = nullptr;
      if (copy->fd != 0) table_file_close(copy);  // a temporary file: raises nothing
    }
  } closeCopy{&copy};
  table_file_init(&copy);
  if (copy.fd == 0) {
    spillingTable = spillCopy = nullptr;
    return false;
  }
  // The entries go over in iteration order: bucket by bucket, newest first.
  table_memory_visit(t, insertIntoCopy, &copy);
  spillingTable = spillCopy = nullptr;
  table_memory_close(t);
  *t = copy;
  return true;
}

// Moves the large memory form into a new temporary table file, rooms, free
// ones included, and the iteration's place with it. Returns false when no
// file could be made (the table then stays as it is).
bool moveRoomsToDisk(XrefTable* t) {
  XrefTable copy = *t;
  copy.fileName[0] = '\0';
  copy.fd = 0;
  copy.rooms = nullptr;
  spillingTable = t;
  spillCopy = &copy;
  table_file_init(&copy);
  if (copy.fd == 0) {
    spillingTable = spillCopy = nullptr;
    return false;
  }
  copy.iterPos = table_rooms_write_file(t, &copy);
  spillingTable = spillCopy = nullptr;
  table_rooms_close(t);
  *t = copy;
  return true;
}

// Stores one entry of the small memory form in the large one; false stops
// the move's loop, as a refusal stops the move to disk.
bool insertIntoRooms(void* copy, const unsigned char* key, uint16_t kl,
                     const unsigned char* value, uint16_t vl) {
  auto* c = static_cast<XrefTable*>(copy);
  if (table_rooms_insert(c, key, kl, value, vl) != 1) return false;
  ++c->entryCount;
  return true;
}

// Moves a small memory table into the large memory form, and on to disk
// when even that is beyond the budget. Returns false when neither could be
// made (the table then stays as it is).
bool moveToRooms(XrefTable* t) {
  XrefTable copy = *t;
  setMovedLayout(t, &copy);
  if (!table_rooms_open(&copy)) return false;
  table_memory_visit(t, insertIntoRooms, &copy);
  table_memory_close(t);
  *t = copy;
  if (table_rooms_bytes(t) > t->roomsBudget) moveRoomsToDisk(t);
  return true;
}

}  // namespace

uint32_t prime_at_most(uint32_t n) {
  for (uint32_t m = n; m > 1; --m) {
    bool prime = true;
    for (uint32_t d = 2; d <= m / d; ++d) {
      if (m % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return m;
  }
  return 1;
}

uint32_t table_bucket(const XrefTable* t, const unsigned char* key, uint16_t length) {
  uint32_t count = t->bucketCount;
  if (count == 0) return 0;  // a record that was never created
  if (t->recordEstimate == 0) {
    // Each byte as a signed 8-bit number, in 16-bit arithmetic.
    uint16_t h = 0;
    for (uint16_t i = 0; i < length; ++i)
      h = static_cast<uint16_t>((h << 1) ^
                                static_cast<uint16_t>(static_cast<int8_t>(key[i])));
    return h % count;
  }
  if (!isLarge(t)) {
    uint32_t perBucket = std::max<uint32_t>(t->recordEstimate / count, 1);
    // The digits' decimal value modulo 65536, read as a signed 16-bit number
    // and widened with its sign.
    uint16_t digits = 0;
    for (uint16_t i = 0; i < length; ++i)
      if (key[i] >= '0' && key[i] <= '9')
        digits = static_cast<uint16_t>(digits * 10 + (key[i] - '0'));
    uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(digits)));
    uint32_t q = n / perBucket;
    if (q > count) return q % count;
    if (q == count) return count - 1;
    return q;
  }
  // The digits are found eight bytes at a time: XOR with "0" turns exactly
  // the digits into bytes below 10, and (t | 0x80) - 10, which borrows
  // nothing from a neighbour, loses its top bit exactly for those bytes
  // (bytes of 0x80 and more are ruled out by t's own top bit). The digits
  // are then taken in order, lowest byte first.
  uint64_t n = 0;
  bool anyDigit = false;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  for (uint16_t i = 0; i < length; i += 8) {
    uint64_t w = 0;
    if (length - i >= 8) {
      std::memcpy(&w, key + i, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);
#endif
    } else if (length >= 8) {
      // The last eight bytes, less those already read.
      std::memcpy(&w, key + length - 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);
#endif
      w >>= 8 * (8 - (length - i));
    } else {
      for (uint16_t k = length; k > i; --k) w = (w << 8) | key[k - 1];
    }
    uint64_t t = w ^ (kOnes * '0');
    uint64_t digits = ~((t | (kOnes * 0x80)) - kOnes * 10) & ~t & (kOnes * 0x80);
    anyDigit |= digits != 0;
    while (digits != 0) {
      unsigned shift = static_cast<unsigned>(__builtin_ctzll(digits)) - 7;
      n = n * 10 + ((t >> shift) & 0xFF);
      digits &= digits - 1;
    }
  }
  if (!anyDigit) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (uint16_t i = 0; i < length; ++i) h = (h ^ key[i]) * 16777619u;
    return h % count;
  }
  uint32_t perBucket = std::clamp<uint32_t>(t->recordEstimate / count, 1, kKeysPerBucket);
  if (n <= UINT32_MAX) return static_cast<uint32_t>(n) / perBucket % count;  // the usual case
  return static_cast<uint32_t>((n / perBucket) % count);
}

XrefTable* table_create(XrefTable* t, const char* fileName, uint32_t bucketsWanted,
                        int32_t allowance) {
  if (t == nullptr) return nullptr;
  // A negative allowance counts as none: the table starts on disk.
  t->memCap = static_cast<uint32_t>(std::clamp(allowance, 0, kTableMemoryCap));
  t->bucketCount = prime_at_most(std::min(bucketsWanted, kMaxBuckets));
  t->recordEstimate = 0;
  t->sourceName.clear();
  t->entryCount = 0;
  t->pool = nullptr;
  t->buckets = nullptr;
  t->iterBucket = 0;
  t->iterEntry = nullptr;
  t->iterPos = 0;
  t->fileName[0] = '\0';
  t->fd = 0;
  t->fileLength = 0;
  t->rooms = nullptr;
  t->roomsBudget = 0;
  t->memBudget = static_cast<int32_t>(static_cast<int64_t>(t->memCap) -
                                      int64_t{kTableChargePerBucket} * t->bucketCount);
  if (fileName != nullptr && fileName[0] != '\0') {
    t->deleteOnClose = 0;
    return table_file_open(t, fileName) == 1 ? t : nullptr;
  }
  t->deleteOnClose = 1;
  if (t->memBudget < 1) {
    table_file_init(t);
    return t->fd != 0 ? t : nullptr;
  }
  return table_memory_open(t) ? t : nullptr;
}

void table_set_budget(XrefTable* t, uint64_t bytes) {
  if (t != nullptr) t->roomsBudget = bytes;
}

void table_size_hint(XrefTable* t, const char* sourceName, int64_t inputBytes) {
  if (t == nullptr) return;
  t->sourceName = sourceName != nullptr ? sourceName : "";
  t->recordEstimate =
      static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(inputBytes, 0) / 160, UINT32_MAX));
  // A table that went to disk before anything was stored (no memory budget
  // at all) is made again with the bucket count a large input needs.
  if (t->fd != 0 && t->deleteOnClose == 1 && t->entryCount == 0 && isLarge(t)) {
    t->bucketCount = largeBucketCount(t->recordEstimate);
    table_file_init(t);
  }
}

namespace {

// table_insert, and table_rewrite when `unchanged` (head and tail) is not null.
int insertEntry(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl,
                const uint16_t* unchanged) {
  if (t == nullptr || key == nullptr || value == nullptr) return 0;
  kl = finalLength(key, kl);
  vl = finalLength(value, vl);
  if (kl == 0 || vl == 0) return 0;
  auto* k = static_cast<const unsigned char*>(key);
  auto* v = static_cast<const unsigned char*>(value);
  int result;
  if (t->fd == 0 && t->rooms != nullptr &&
      table_rooms_bytes_after_insert(t, uint32_t{kl} + vl) > t->roomsBudget &&
      !moveRoomsToDisk(t))
    return 0;
  if (t->fd == 0 && t->rooms != nullptr) {
    result = unchanged != nullptr
                 ? table_rooms_rewrite(t, k, kl, v, vl, unchanged[0], unchanged[1])
                 : table_rooms_insert(t, k, kl, v, vl);
  } else if (t->fd == 0) {
    int64_t charge = int64_t{kl} + vl + kTableEntryCharge;
    if (t->memBudget - charge < 1) {
      if (t->buckets == nullptr) return 0;
      if (t->roomsBudget > 0 ? !moveToRooms(t) : !moveToDisk(t)) return 0;
      return insertEntry(t, k, kl, v, vl, unchanged);
    }
    result = table_memory_insert(t, k, kl, v, vl);
  } else {
    result = table_file_insert(t, k, kl, v, vl);
  }
  if (result == 1) ++t->entryCount;
  return result;
}

}  // namespace

int table_insert(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl) {
  return insertEntry(t, key, kl, value, vl, nullptr);
}

int table_rewrite(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl,
                  uint16_t head, uint16_t tail) {
  const uint16_t unchanged[2] = {head, tail};
  return insertEntry(t, key, kl, value, vl, unchanged);
}

void* table_lookup(XrefTable* t, const void* key, uint16_t kl, void* out, uint16_t outSize,
                   uint16_t* vl, int* status) {
  uint16_t ignoredLength;
  int ignoredStatus;
  if (vl == nullptr) vl = &ignoredLength;
  if (status == nullptr) status = &ignoredStatus;
  *status = 0;
  if (t == nullptr) {
    *status = -2;
    return nullptr;
  }
  *vl = 0;
  if (key == nullptr || (kl = finalLength(key, kl)) == 0) {
    emptyOut(out, outSize);
    *status = -1;
    return nullptr;
  }
  auto* k = static_cast<const unsigned char*>(key);
  if (t->fd != 0) return table_file_lookup(t, k, kl, out, outSize, vl, status);
  if (t->rooms != nullptr) return table_rooms_lookup(t, k, kl, out, outSize, vl, status);
  return table_memory_lookup(t, k, kl, out, outSize, vl, status);
}

int table_delete(XrefTable* t, const void* key, uint16_t kl) {
  if (t == nullptr || key == nullptr || (kl = finalLength(key, kl)) == 0) return 0;
  auto* k = static_cast<const unsigned char*>(key);
  int result = t->fd != 0          ? table_file_delete(t, k, kl)
               : t->rooms != nullptr ? table_rooms_delete(t, k, kl)
                                     : table_memory_delete(t, k, kl);
  if (result == 1) --t->entryCount;
  return result;
}

void table_rewind(XrefTable* t) {
  if (t == nullptr) return;
  t->iterBucket = 0;
  if (t->fd != 0)
    t->iterPos = 0;
  else if (t->rooms != nullptr)
    table_rooms_rewind(t);
  else
    table_memory_rewind(t);
}

int table_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl, void* valueOut,
               uint16_t valueOutSize, uint16_t* vl) {
  uint16_t ignoredKey, ignoredValue;
  if (kl == nullptr) kl = &ignoredKey;
  if (vl == nullptr) vl = &ignoredValue;
  if (t == nullptr) return 0;
  if (t->fd != 0) return table_file_next(t, keyOut, keyOutSize, kl, valueOut, valueOutSize, vl);
  if (t->rooms != nullptr)
    return table_rooms_next(t, keyOut, keyOutSize, kl, valueOut, valueOutSize, vl);
  return table_memory_next(t, keyOut, keyOutSize, kl, valueOut, valueOutSize, vl);
}

int table_destroy(XrefTable* t) {
  if (t == nullptr) return 0;
  if (spillCopy != nullptr && spillingTable == t) {
    XrefTable* copy = spillCopy;
    spillingTable = spillCopy = nullptr;
    if (copy->fd != 0) table_file_close(copy);
  }
  if (t->fd != 0) return table_file_close(t) == 0 ? 1 : 0;
  table_rooms_close(t);
  table_memory_close(t);
  return 1;
}
