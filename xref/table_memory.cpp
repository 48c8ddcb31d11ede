// The table's memory form (table_memory.h).
//
// Invariants:
//   * The bucket array and every ChainEntry come from the table's own pool,
//     which is current only while an operation allocates; the caller's
//     current pool is current again when the operation returns.
//   * memBudget is charged before anything is allocated: 8 bytes per bucket,
//     16 + kl + vl per new entry, vl per replaced value. Those are the
//     charges whatever the entries really take (a ChainEntry is larger than
//     16 bytes on this machine; the pool simply grows a second block).
//   * Nothing is ever given back before the pool goes: a deleted entry and a
//     value buffer that was outgrown stay in the pool and stay charged.
//   * Each bucket is a chain, newest entry first; iteration goes bucket by
//     bucket in ascending order.
#include "xref/table_memory.h"

#include <algorithm>
#include <cstring>

#include "gedlib/pool.h"

struct ChainEntry {
  unsigned char* key;    // kl bytes, right behind the entry
  unsigned char* value;  // vl bytes, behind the key or in a larger buffer
  ChainEntry* next;      // next entry of the same bucket
  uint16_t kl;
  uint16_t vl;
};

namespace {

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

ChainEntry* findEntry(const XrefTable* t, const unsigned char* key, uint16_t kl,
                      ChainEntry*** link) {
  ChainEntry** at = &t->buckets[table_bucket(t, key, kl)];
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

}  // namespace

bool table_memory_open(XrefTable* t) {
  t->pool = pool_create(static_cast<uint16_t>(t->memCap), 0);
  if (t->pool == nullptr) return false;
  uint32_t count = t->bucketCount;
  t->buckets = static_cast<ChainEntry**>(withPool(t->pool, [&] {
    return pool_alloc_aligned(count * static_cast<uint32_t>(sizeof(ChainEntry*)),
                              alignof(ChainEntry*));
  }));
  if (t->buckets == nullptr) {
    table_memory_close(t);
    return false;
  }
  t->memBudget -= kTableChargePerBucket * static_cast<int32_t>(count);
  std::fill(t->buckets, t->buckets + count, nullptr);
  return true;
}

void table_memory_close(XrefTable* t) {
  if (t->pool == nullptr) return;
  MemPool* caller = current_pool();
  set_current_pool(t->pool);
  pool_destroy();
  set_current_pool(caller == t->pool ? nullptr : caller);
  t->pool = nullptr;
  t->buckets = nullptr;
  t->iterEntry = nullptr;
}

int table_memory_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                        const unsigned char* value, uint16_t vl) {
  if (t->buckets == nullptr) return 0;
  int32_t charge = kl + vl + kTableEntryCharge;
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
  ChainEntry** head = &t->buckets[table_bucket(t, key, kl)];
  e->next = *head;
  *head = e;
  return 1;
}

void* table_memory_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                          uint16_t outSize, uint16_t* vl, int* status) {
  ChainEntry* e = t->buckets != nullptr ? findEntry(t, key, kl, nullptr) : nullptr;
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

int table_memory_delete(XrefTable* t, const unsigned char* key, uint16_t kl) {
  if (t->buckets == nullptr) return 0;
  ChainEntry** link;
  ChainEntry* e = findEntry(t, key, kl, &link);
  if (e == nullptr) return 0;
  *link = e->next;
  return 1;
}

void table_memory_rewind(XrefTable* t) {
  t->iterEntry = t->buckets != nullptr ? t->buckets[0] : nullptr;
}

int table_memory_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                      void* valueOut, uint16_t valueOutSize, uint16_t* vl) {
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

void table_memory_visit(const XrefTable* t,
                        bool (*visit)(void* context, const unsigned char* key, uint16_t kl,
                                      const unsigned char* value, uint16_t vl),
                        void* context) {
  if (t->buckets == nullptr) return;
  for (uint32_t b = 0; b < t->bucketCount; ++b) {
    for (ChainEntry* e = t->buckets[b]; e != nullptr; e = e->next) {
      if (!visit(context, e->key, e->kl, e->value, e->vl)) return;
    }
  }
}
