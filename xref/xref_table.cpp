// The cross-reference table: its memory form, the bucket functions, the
// size hint and the move to disk. The disk form lives in
// table_file.cpp; every operation here dispatches on fd (0: memory form).
//
// Invariants of the memory form:
//   * The bucket array and every ChainEntry come from the table's own pool,
//     which is current only while an operation allocates; the caller's
//     current pool is current again when the operation returns.
//   * memBudget is charged before anything is allocated: 8 bytes per bucket,
//     16 + kl + vl per new entry, vl per replaced value. Those are the
//     charges whatever the entries really take (a ChainEntry is larger than
//     16 bytes on this machine; the pool simply grows a second block).
//   * Nothing is ever given back before hash_destroy: a deleted entry and a
//     value buffer that was outgrown stay in the pool and stay charged.
//   * Each bucket is a chain, newest entry first; iteration goes bucket by
//     bucket in ascending order.
//
// The table moves to disk once, when an insertion would leave less than 1
// byte of budget, and never comes back.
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

#include "gedlib/ged_error.h"
#include "xref/table_file.h"

struct ChainEntry {
  unsigned char* key;    // kl bytes, right behind the entry
  unsigned char* value;  // vl bytes, behind the key or in a larger buffer
  ChainEntry* next;      // next entry of the same bucket
  uint16_t kl;
  uint16_t vl;
};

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
// Bucket counts asked of hash_create are cut to this for the same reason.
constexpr uint32_t kMaxBuckets = 4000000;

constexpr int32_t kChargePerBucket = 4;  // charged twice: 8 bytes a bucket
constexpr int32_t kEntryHead = 16;       // the charge of an entry's fixed part

bool isLarge(const XrefTable* t) { return t->recordEstimate >= kLargeEstimate; }

uint32_t largeBucketCount(uint32_t estimate) {
  uint32_t n = estimate / kKeysPerBucket;
  return prime_at_most(std::clamp<uint32_t>(n, 397, kMaxLargeBuckets));
}

// Runs fn with the table's pool current, then makes the caller's pool
// current again.
template <typename Fn>
auto withPool(MemPool* pool, Fn fn) {
  MemPool* caller = current_pool();
  set_current_pool(pool);
  auto result = fn();
  set_current_pool(caller);
  return result;
}

void destroyPool(XrefTable* t) {
  if (t->pool == nullptr) return;
  MemPool* caller = current_pool();
  set_current_pool(t->pool);
  pool_destroy();
  set_current_pool(caller == t->pool ? nullptr : caller);
  t->pool = nullptr;
  t->buckets = nullptr;
  t->iterEntry = nullptr;
}

// A length of 0 from a caller means strlen + 1; 0 when that does not fit 16 bits.
uint16_t finalLength(const void* bytes, uint16_t length) {
  if (length != 0) return length;
  size_t n = std::strlen(static_cast<const char*>(bytes)) + 1;
  return n > UINT16_MAX ? 0 : static_cast<uint16_t>(n);
}

ChainEntry* findEntry(const XrefTable* t, const unsigned char* key, uint16_t kl,
                      ChainEntry*** link) {
  ChainEntry** at = &t->buckets[hash_bucket(t, key, kl)];
  for (; *at != nullptr; at = &(*at)->next) {
    ChainEntry* e = *at;
    if (e->kl == kl && std::memcmp(e->key, key, kl) == 0) {
      if (link != nullptr) *link = at;
      return e;
    }
  }
  return nullptr;
}

void copyOut(void* out, uint16_t outSize, const unsigned char* from, uint16_t n) {
  if (out != nullptr && n != 0) std::memcpy(out, from, std::min(n, outSize));
}

void emptyOut(void* out, uint16_t outSize) {
  if (out != nullptr && outSize > 0) static_cast<unsigned char*>(out)[0] = 0;
}

// Moves a memory table into a new temporary table file. Returns false when
// no file could be made (the table then stays in memory).
// While a table moves to disk its new file belongs to a copy of the record
// that is not yet the caller's. A failed write during the move is fatal, and
// the fatal path destroys the caller's table: hash_destroy then finds the
// copy here and deletes its file too, so no temporary file is left behind.
XrefTable* spillingTable = nullptr;
XrefTable* spillCopy = nullptr;

bool hash_spill(XrefTable* t) {
  XrefTable copy = *t;
  uint32_t n = std::max<uint32_t>(std::min<int32_t>(std::max(t->entryCount, 0), 400),
                                  t->bucketCount);
  copy.bucketCount = prime_at_most(n);
  copy.recordEstimate = std::max(t->recordEstimate, t->bucketCount);
  if (isLarge(t)) copy.bucketCount = largeBucketCount(t->recordEstimate);
  copy.entryCount = 0;
  copy.fileName[0] = '\0';
  copy.fd = 0;
  copy.pool = nullptr;
  copy.buckets = nullptr;
  copy.iterEntry = nullptr;
  spillingTable = t;
  spillCopy = &copy;
  hash_init_file(&copy);
  if (copy.fd == 0) {
    spillingTable = spillCopy = nullptr;
    return false;
  }
  // The entries go over in iteration order: bucket by bucket, newest first.
  bool going = true;
  for (uint32_t b = 0; going && b < t->bucketCount; ++b) {
    for (ChainEntry* e = t->buckets[b]; e != nullptr; e = e->next) {
      if (hash_insert(&copy, e->key, e->kl, e->value, e->vl) != 1) {
        going = false;
        break;
      }
    }
  }
  spillingTable = spillCopy = nullptr;
  destroyPool(t);
  *t = copy;
  return true;
}

int memoryInsert(XrefTable* t, const unsigned char* key, uint16_t kl,
                 const unsigned char* value, uint16_t vl) {
  if (t->buckets == nullptr) return 0;
  int32_t charge = kl + vl + kEntryHead;
  ChainEntry* e = findEntry(t, key, kl, nullptr);
  if (e != nullptr) {
    if (e->vl < vl) {
      auto* bigger =
          static_cast<unsigned char*>(withPool(t->pool, [&] { return pool_alloc(vl); }));
      if (bigger == nullptr) return 0;
      e->value = bigger;
    }
    t->memBudget -= vl;
    if (vl != 0) std::memcpy(e->value, value, vl);
    e->vl = vl;
    return 2;
  }
  void* piece = withPool(t->pool, [&] {
    return pool_alloc_aligned(static_cast<uint32_t>(sizeof(ChainEntry)) + kl + vl,
                              alignof(ChainEntry));
  });
  if (piece == nullptr) return 0;
  t->memBudget -= charge;
  e = static_cast<ChainEntry*>(piece);
  e->key = reinterpret_cast<unsigned char*>(e + 1);
  e->value = e->key + kl;
  e->kl = kl;
  e->vl = vl;
  std::memcpy(e->key, key, kl);
  if (vl != 0) std::memcpy(e->value, value, vl);
  ChainEntry** head = &t->buckets[hash_bucket(t, key, kl)];
  e->next = *head;
  *head = e;
  return 1;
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

uint32_t hash_bucket(const XrefTable* t, const unsigned char* key, uint16_t length) {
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

XrefTable* hash_create(XrefTable* t, const char* fileName, uint32_t bucketsWanted,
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
  t->memBudget = static_cast<int32_t>(static_cast<int64_t>(t->memCap) -
                                      int64_t{kChargePerBucket} * t->bucketCount);
  if (fileName != nullptr && fileName[0] != '\0') {
    t->deleteOnClose = 0;
    return table_file_open(t, fileName) == 1 ? t : nullptr;
  }
  t->deleteOnClose = 1;
  if (t->memBudget < 1) {
    hash_init_file(t);
    return t->fd != 0 ? t : nullptr;
  }
  t->pool = pool_create(static_cast<uint16_t>(t->memCap), 0);
  if (t->pool == nullptr) return nullptr;
  uint32_t count = t->bucketCount;
  t->buckets = static_cast<ChainEntry**>(withPool(t->pool, [&] {
    return pool_alloc_aligned(count * static_cast<uint32_t>(sizeof(ChainEntry*)),
                              alignof(ChainEntry*));
  }));
  if (t->buckets == nullptr) {
    destroyPool(t);
    return nullptr;
  }
  t->memBudget -= kChargePerBucket * static_cast<int32_t>(count);
  std::fill(t->buckets, t->buckets + count, nullptr);
  return t;
}

void hash_size_hint(XrefTable* t, const char* sourceName, int64_t inputBytes) {
  if (t == nullptr) return;
  t->sourceName = sourceName != nullptr ? sourceName : "";
  t->recordEstimate =
      static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(inputBytes, 0) / 160, UINT32_MAX));
  // A table that went to disk before anything was stored (no memory budget
  // at all) is made again with the bucket count a large input needs.
  if (t->fd != 0 && t->deleteOnClose == 1 && t->entryCount == 0 && isLarge(t)) {
    t->bucketCount = largeBucketCount(t->recordEstimate);
    hash_init_file(t);
  }
}

int hash_insert(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl) {
  if (t == nullptr || key == nullptr || value == nullptr) return 0;
  kl = finalLength(key, kl);
  vl = finalLength(value, vl);
  if (kl == 0 || vl == 0) return 0;
  auto* k = static_cast<const unsigned char*>(key);
  auto* v = static_cast<const unsigned char*>(value);
  int result;
  if (t->fd == 0) {
    int64_t charge = int64_t{kl} + vl + kEntryHead;
    if (t->memBudget - charge < 1) {
      if (t->buckets == nullptr || !hash_spill(t)) return 0;
      result = table_file_insert(t, k, kl, v, vl);
    } else {
      result = memoryInsert(t, k, kl, v, vl);
    }
  } else {
    result = table_file_insert(t, k, kl, v, vl);
  }
  if (result == 1) ++t->entryCount;
  return result;
}

void* hash_lookup(XrefTable* t, const void* key, uint16_t kl, void* out, uint16_t outSize,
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
  ChainEntry* e = t->buckets != nullptr ? findEntry(t, k, kl, nullptr) : nullptr;
  if (e == nullptr) {
    emptyOut(out, outSize);
    *status = -1;
    return nullptr;
  }
  copyOut(out, outSize, e->value, e->vl);
  *vl = e->vl;
  *status = 1;
  return out;
}

int hash_delete(XrefTable* t, const void* key, uint16_t kl) {
  if (t == nullptr || key == nullptr || (kl = finalLength(key, kl)) == 0) return 0;
  auto* k = static_cast<const unsigned char*>(key);
  int result = 0;
  if (t->fd != 0) {
    result = table_file_delete(t, k, kl);
  } else if (t->buckets != nullptr) {
    ChainEntry** link;
    ChainEntry* e = findEntry(t, k, kl, &link);
    if (e != nullptr) {
      *link = e->next;
      result = 1;
    }
  }
  if (result == 1) --t->entryCount;
  return result;
}

void hash_rewind(XrefTable* t) {
  if (t == nullptr) return;
  t->iterBucket = 0;
  if (t->fd != 0)
    t->iterPos = 0;
  else
    t->iterEntry = t->buckets != nullptr ? t->buckets[0] : nullptr;
}

int hash_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl, void* valueOut,
              uint16_t valueOutSize, uint16_t* vl) {
  uint16_t ignoredKey, ignoredValue;
  if (kl == nullptr) kl = &ignoredKey;
  if (vl == nullptr) vl = &ignoredValue;
  if (t == nullptr) return 0;
  if (t->fd != 0) return table_file_next(t, keyOut, keyOutSize, kl, valueOut, valueOutSize, vl);
  while (t->buckets != nullptr && t->iterBucket < t->bucketCount) {
    if (ChainEntry* e = t->iterEntry) {
      copyOut(keyOut, keyOutSize, e->key, e->kl);
      copyOut(valueOut, valueOutSize, e->value, e->vl);
      *kl = e->kl;
      *vl = e->vl;
      t->iterEntry = e->next;
      return 1;
    }
    ++t->iterBucket;
    t->iterEntry = t->iterBucket < t->bucketCount ? t->buckets[t->iterBucket] : nullptr;
  }
  emptyOut(keyOut, keyOutSize);
  emptyOut(valueOut, valueOutSize);
  *kl = 0;
  *vl = 0;
  return 0;
}

int hash_destroy(XrefTable* t) {
  if (t == nullptr) return 0;
  if (spillCopy != nullptr && spillingTable == t) {
    XrefTable* copy = spillCopy;
    spillingTable = spillCopy = nullptr;
    if (copy->fd != 0) hash_close_file(copy);
  }
  if (t->fd != 0) return hash_close_file(t) == 0 ? 1 : 0;
  destroyPool(t);
  return 1;
}
