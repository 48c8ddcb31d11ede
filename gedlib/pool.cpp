// Memory pools.
//
// A pool is one heap piece holding the MemPool record, the first block's
// header and the first block's data area; every further block is a piece of
// its own holding a header and a data area. Pieces are taken 16-byte aligned
// and each header is placed so that the data area right behind it starts on
// a 16-byte boundary:
//
//   pool piece:   [MemPool][pad][PoolBlock][data ... blockSize]
//   block piece:  [pad][PoolBlock][data ... capacity]
//
// The pads are compile-time constants, so a block header alone tells where
// its piece begins. Byte requests are rounded up to an even size and handed
// out by moving nextFree; pool_alloc_aligned first moves nextFree to the
// requested alignment (the skipped bytes count as handed out, so the block
// invariants hold). New blocks go directly behind the first block; the
// newest of blockSize is the open block, the only one besides the first
// that later requests look in. Reset
// keeps the first block and zero-fills and frees the others; destroy resets,
// zero-fills the pool piece and frees it.
#include "gedlib/pool.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "gedlib/ged_error.h"

// Each thread has its own current pool: a stage on a second thread walks
// its records in pools of its own.
constinit thread_local MemPool* pool_detail::current = nullptr;

namespace {

using pool_detail::block_ok;
using pool_detail::padding;

constexpr size_t kDataAlign = 16;  // also pool_alloc_aligned's largest align (pool.h)

constexpr size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

// Offset of the first block's header inside the pool piece.
constexpr size_t kFirstBlockAt =
    round_up(sizeof(MemPool) + sizeof(PoolBlock), kDataAlign) - sizeof(PoolBlock);
// Offset of a further block's header inside its piece.
constexpr size_t kBlockAt = round_up(sizeof(PoolBlock), kDataAlign) - sizeof(PoolBlock);

static_assert(kFirstBlockAt >= sizeof(MemPool));
static_assert(kFirstBlockAt % alignof(PoolBlock) == 0);
static_assert(kBlockAt % alignof(PoolBlock) == 0);

int heapRequestsLeft = -1;  // test aid: < 0 means no limit

void* heap_take(size_t n) {
  if (heapRequestsLeft == 0) return nullptr;
  if (heapRequestsLeft > 0) --heapRequestsLeft;
  return ::operator new(n, std::align_val_t(kDataAlign), std::nothrow);
}

void heap_give(void* p) { ::operator delete(p, std::align_val_t(kDataAlign)); }

uint16_t make_even(uint16_t n) {
  if ((n & 1) == 0) return n;
  // 65535 cannot grow to an even 16-bit value; it shrinks instead.
  return n == 0xFFFF ? 0xFFFE : static_cast<uint16_t>(n + 1);
}

void init_block(PoolBlock* b, uint32_t capacity) {
  b->capacity = capacity;
  b->free = capacity;
  b->data = reinterpret_cast<char*>(b + 1);
  b->nextFree = b->data;
  b->end = b->data + capacity;
  b->nextBlock = nullptr;
}

char* piece_of(PoolBlock* b) { return reinterpret_cast<char*>(b) - kBlockAt; }

size_t block_piece_size(uint32_t capacity) { return kBlockAt + sizeof(PoolBlock) + capacity; }

// pool_check of pool, written so that it inlines: a record pool has one
// block nearly always, and every allocation checks it.
inline void check_blocks(const MemPool* pool) {
  for (const PoolBlock* b = pool->first; b != nullptr; b = b->nextBlock) {
    if (!block_ok(b)) ged_error(1, nullptr);
  }
}

// Hands out need bytes at align from b when it has the room, else null.
inline char* take_from(PoolBlock* b, uint64_t need, uint32_t align) {
  uint32_t pad = padding(b->nextFree, align);
  if (b->free < need + pad) return nullptr;
  char* result = b->nextFree + pad;
  b->nextFree = result + need;
  b->free -= static_cast<uint32_t>(need + pad);
  return result;
}

}  // namespace

// The whole rule, out of line. It looks at two blocks at most, the first and
// the open one, whatever the pool's length.
void* pool_detail::take_slow(uint32_t size, uint32_t align) {
  MemPool* pool = pool_detail::current;
  if (pool == nullptr) return nullptr;
  PoolBlock* first = pool->first;
  PoolBlock* open = pool->open;
  PoolBlock* newest = first->nextBlock;
  if (!block_ok(first)) ged_error(1, nullptr);
  if (newest != nullptr && !block_ok(newest)) ged_error(1, nullptr);
  if (open != nullptr && open != newest && !block_ok(open)) ged_error(1, nullptr);
  uint64_t need = static_cast<uint64_t>(size) + (size & 1u);
  if (need > UINT32_MAX) {
    ged_error(3, nullptr);
    return nullptr;
  }
  if (char* result = take_from(first, need, align)) return result;
  if (open != nullptr) {
    if (char* result = take_from(open, need, align)) return result;
  }
  // No block has room: a new one, of blockSize or of exactly the request,
  // linked directly behind the first block. Its data area is 16-byte
  // aligned, so no padding is needed in it.
  uint32_t capacity = need > pool->blockSize ? static_cast<uint32_t>(need) : pool->blockSize;
  char* piece = static_cast<char*>(heap_take(block_piece_size(capacity)));
  if (piece == nullptr) {
    ged_error(3, nullptr);
    return nullptr;
  }
  auto* nb = reinterpret_cast<PoolBlock*>(piece + kBlockAt);
  init_block(nb, capacity);
  nb->nextBlock = first->nextBlock;
  first->nextBlock = nb;
  if (capacity == pool->blockSize) pool->open = nb;
  char* result = nb->nextFree;
  nb->nextFree += need;
  nb->free -= static_cast<uint32_t>(need);
  return result;
}

MemPool* pool_create(uint16_t blockSize, uint16_t nodeSize) {
  blockSize = make_even(blockSize);
  nodeSize = make_even(nodeSize);
  char* piece = static_cast<char*>(heap_take(kFirstBlockAt + sizeof(PoolBlock) + blockSize));
  if (piece == nullptr) {
    ged_error(2, nullptr);
    return nullptr;
  }
  auto* pool = new (piece) MemPool;
  pool->alloc = pool_alloc;
  pool->reset = pool_reset;
  pool->destroy = pool_destroy;
  pool->blockSize = blockSize;
  pool->nodeSize = nodeSize;
  pool->first = reinterpret_cast<PoolBlock*>(piece + kFirstBlockAt);
  pool->open = nullptr;
  init_block(pool->first, blockSize);
  return pool;
}

MemPool* set_current_pool(MemPool* pool) {
  pool_detail::current = pool;
  return pool;
}

int pool_reset() {
  MemPool* pool = pool_detail::current;
  if (pool == nullptr) return 0;
  pool_check();
  PoolBlock* first = pool->first;
  first->nextFree = first->data;
  PoolBlock* b = first->nextBlock;
  while (b != nullptr) {
    PoolBlock* next = b->nextBlock;
    char* piece = piece_of(b);
    std::memset(piece, 0, block_piece_size(b->capacity));
    heap_give(piece);
    b = next;
  }
  first->nextBlock = nullptr;
  pool->open = nullptr;
  first->free = first->capacity;
  return 1;
}

void pool_destroy() {
  MemPool* pool = pool_detail::current;
  if (pool == nullptr) return;
  pool_reset();
  size_t size = kFirstBlockAt + sizeof(PoolBlock) + pool->first->capacity;
  char* piece = reinterpret_cast<char*>(pool);
  std::memset(piece, 0, size);
  heap_give(piece);
  pool_detail::current = nullptr;
}

void pool_check() {
  MemPool* pool = pool_detail::current;
  if (pool == nullptr) return;
  check_blocks(pool);
}

void pool_fail_heap_after(int n) { heapRequestsLeft = n; }
