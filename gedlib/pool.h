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

// The current pool, or null.
MemPool* current_pool();

// Returns size bytes (made even) from the current pool, not cleared; null
// with no current pool (no error) or after raising error 3. The memory
// stays valid until the pool is reset or destroyed.
void* pool_alloc(uint32_t size);

// As pool_alloc, but first pads the next free byte to a multiple of align (a
// power of two, at most 16; null for any other value). Structs taken from a
// pool (nodes, table entries) come through here; plain byte requests keep
// pool_alloc. A block's data area starts 16-byte aligned.
void* pool_alloc_aligned(uint32_t size, uint32_t align);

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
