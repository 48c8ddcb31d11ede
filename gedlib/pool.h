// Memory pools: arenas from which records, grammars and texts are taken.
//
// A pass holds one record at a time. Its text buffer, its nodes and every
// text a hook adds come from one pool and go back all at once with
// pool_reset; nothing is freed item by item. An allocation is a pointer
// increment in the first block in the common case.
//
// Exactly one pool is current at a time in each thread (set_current_pool);
// pool_alloc, pool_reset, pool_destroy and node creation act on the calling
// thread's current pool. A pool is used by one thread at a time.
//
// Invariants of every block, tested by pool_check (error 1 for each block
// that fails): data is the byte right after the header; end = data +
// capacity; nextFree = data + capacity - free.
//
// Block order: a new block is linked directly behind the first block. A
// request larger than blockSize gets a block of exactly its (even) size,
// which it fills. Room is looked for in two blocks only, the first block and
// the newest ordinary block (open), so an allocation costs the same however
// many blocks the pool has: one record of any size takes time in proportion
// to its lines. What an older ordinary block has left stays unused until the
// reset. Reset keeps only the first block; the others are zeroed and given
// back.
//
// An allocation checks the first, the newest and the open block (pool_check
// checks them all).
//
// Errors: 1 inconsistent block (the operation goes on), 2 the pool cannot be
// created, 3 no new block can be had (the allocation gives null and the pool
// keeps its blocks).
#ifndef KINMEND_GEDLIB_POOL_H_
#define KINMEND_GEDLIB_POOL_H_

#include <cstdint>

struct PoolBlock {
  uint32_t capacity;     // size of the data area
  uint32_t free;         // bytes of the data area not yet handed out
  char* data;            // the data area, right after this header
  char* nextFree;        // first byte not yet handed out
  char* end;             // one past the data area
  PoolBlock* nextBlock;  // next block of the pool, null for the last
};

struct MemPool {
  // The pool's operations; each acts on the current pool.
  void* (*alloc)(uint32_t size);
  int (*reset)();
  void (*destroy)();
  uint16_t blockSize;  // data size of an ordinary block, even
  uint16_t nodeSize;   // bytes node_create takes for one node, even
  PoolBlock* first;    // the first block, allocated with the pool record
  PoolBlock* open;     // the newest ordinary block after the first, or null
};

// Returns a new pool with one block of blockSize bytes (both sizes made
// even), or null after raising error 2. Does not make the pool current.
MemPool* pool_create(uint16_t blockSize, uint16_t nodeSize);

// Makes pool current and returns it.
MemPool* set_current_pool(MemPool* pool);

// The allocation's common case, inline: nodes and record buffers are taken
// millions of times a run, and the calls into pool.cpp for each cost more
// than the allocation itself. Only pool.cpp and the inline functions below
// use these names.
namespace pool_detail {

// The calling thread's current pool (set_current_pool writes it), or null.
extern constinit thread_local MemPool* current;

// Whether block b keeps the invariants pool_check tests.
inline bool block_ok(const PoolBlock* b) {
  return b->data == reinterpret_cast<const char*>(b + 1) && b->end == b->data + b->capacity &&
         b->free <= b->capacity && b->nextFree == b->data + (b->capacity - b->free);
}

// The bytes from at up to the next multiple of align (a power of two).
inline uint32_t padding(const char* at, uint32_t align) {
  auto addr = reinterpret_cast<uintptr_t>(at);
  return static_cast<uint32_t>((align - (addr & (align - 1))) & (align - 1));
}

// take for every case the inline part leaves: more than one block, a broken
// block, no room in the first block. Null with no current pool.
void* take_slow(uint32_t size, uint32_t align);

// Hands out size bytes (made even) aligned to align from the current pool,
// after checking its blocks. The common case, a pool of one sound block
// with room, is decided here: the check of that block is all of
// pool_check, and the request lands where take_slow would put it.
inline void* take(uint32_t size, uint32_t align) {
  MemPool* pool = current;
  if (pool != nullptr) {
    PoolBlock* b = pool->first;
    if (b->nextBlock == nullptr && block_ok(b)) {
      uint64_t need = static_cast<uint64_t>(size) + (size & 1u);
      uint32_t pad = padding(b->nextFree, align);
      if (b->free >= need + pad) {
        char* result = b->nextFree + pad;
        b->nextFree = result + need;
        b->free -= static_cast<uint32_t>(need + pad);
        return result;
      }
    }
  }
  return take_slow(size, align);
}

}  // namespace pool_detail

// The current pool, or null.
inline MemPool* current_pool() { return pool_detail::current; }

// Returns size bytes (made even) from the current pool, not cleared; null
// with no current pool (no error) or after raising error 3. The memory
// stays valid until the pool is reset or destroyed.
inline void* pool_alloc(uint32_t size) { return pool_detail::take(size, 1); }

// As pool_alloc, but first pads the next free byte to a multiple of align (a
// power of two, at most 16; null for any other value). Structs taken from a
// pool (nodes, table entries) come through here; plain byte requests keep
// pool_alloc. A block's data area starts 16-byte aligned.
inline void* pool_alloc_aligned(uint32_t size, uint32_t align) {
  if (align == 0 || align > 16 || (align & (align - 1)) != 0) return nullptr;
  return pool_detail::take(size, align);
}

// Test aid: the heap beneath the pools refuses every request after the next
// n (pool creation and new blocks); n < 0 lifts the limit.
void pool_fail_heap_after(int n);

// Gives back everything the current pool handed out. Returns 1, or 0 with no
// current pool.
int pool_reset();

// Releases the current pool entirely; there is no current pool afterwards.
// The caller must make another pool current before anything else needs
// memory.
void pool_destroy();

// Tests the block invariants of every block of the current pool; raises
// error 1 for each block that fails.
void pool_check();

#endif  // KINMEND_GEDLIB_POOL_H_
