// The counting filter of open_pointers.h.
//
// Invariant: for every identifier, each of its two counters is at least the
// number of unresolved elements naming it that the collection walk has
// noted, unless the counter has reached kTop, where it stays for the rest
// of the run. So a zero counter proves that no element naming the
// identifier is waiting. The counters live in one heap block made at the
// filter's first reset and freed with the filter.
#include "reference/open_pointers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Counters of one byte, in blocks of one 64-byte cache line: both counters
// of an identifier lie in the same block, so a note or a question costs one
// line of memory, and the smallest filter mostly stays in the processor's
// cache.
constexpr uint32_t kBlockBits = 6;
// The most counters a filter has (16 MiB).
constexpr uint32_t kMaxCounters = 1u << 24;
constexpr uint8_t kTop = 255;

// The 64-bit FNV-1a hash of id up to its NUL.
uint64_t hashOf(const char* id) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p != 0; ++p) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  return h;
}

// The same hash of the n bytes at id.
uint64_t hashOf(const char* id, size_t n) {
  uint64_t h = 14695981039346656037ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(id);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Two counter positions, in one block of count counters, from an
// identifier's hash h.
void positions(uint64_t h, uint32_t count, uint32_t* a, uint32_t* b) {
  constexpr uint32_t kInBlock = (1u << kBlockBits) - 1;
  const uint32_t block = static_cast<uint32_t>(h >> 32) & (count - 1) & ~kInBlock;
  *a = block | (static_cast<uint32_t>(h) & kInBlock);
  *b = block | (static_cast<uint32_t>(h >> kBlockBits) & kInBlock);
}

}  // namespace

OpenPointers::~OpenPointers() { std::free(counters_); }

uint32_t OpenPointers::countersFor(uint64_t records, uint64_t tableBudget) {
  const uint64_t wanted = std::bit_ceil(std::max<uint64_t>(records / 8, 1));
  const uint64_t share = std::bit_floor(std::max<uint64_t>(tableBudget / 64, 1));
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(std::min(wanted, share), kMinCounters, kMaxCounters));
}

void OpenPointers::reset(uint32_t counters) {
  counters = std::max(std::bit_ceil(std::min(counters, kMaxCounters)), kMinCounters);
  if (counters_ != nullptr && count_ != counters) {
    std::free(counters_);
    counters_ = nullptr;
  }
  if (counters_ == nullptr) {
    count_ = counters;
    counters_ = static_cast<uint8_t*>(std::aligned_alloc(64, count_));
  }
  if (counters_ != nullptr) std::memset(counters_, 0, count_);
  usable_ = counters_ != nullptr;
}

OpenPointers::Place OpenPointers::placeOf(const char* id) { return Place{hashOf(id)}; }

void OpenPointers::noteOpened(Place place) {
  if (!usable_) return;
  uint32_t a, b;
  positions(place.hash, count_, &a, &b);
  if (counters_[a] < kTop) ++counters_[a];
  if (counters_[b] < kTop) ++counters_[b];
}

void OpenPointers::noteAnswered(Place place) {
  if (!usable_) return;
  uint32_t a, b;
  positions(place.hash, count_, &a, &b);
  // A counter at its top may stand for more than it can count: it stays.
  if (counters_[a] != 0 && counters_[a] < kTop) --counters_[a];
  if (counters_[b] != 0 && counters_[b] < kTop) --counters_[b];
}

bool OpenPointers::mayHaveOpen(Place place) const {
  if (!usable_) return true;
  uint32_t a, b;
  positions(place.hash, count_, &a, &b);
  return counters_[a] != 0 && counters_[b] != 0;
}

bool OpenPointers::mayHaveOpen(const char* id, size_t n) const {
  if (!usable_) return true;
  uint32_t a, b;
  positions(hashOf(id, n), count_, &a, &b);
  return counters_[a] != 0 && counters_[b] != 0;
}
