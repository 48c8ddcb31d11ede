// The cross-reference table: byte-string keys to byte-string values.
//
// The reference pass keeps here, for every identifier of the file, whether a
// record with it exists and which pointers to it still wait for their
// reciprocal. The table starts in its small memory form (table_memory.h)
// inside a budget of at most 65000 bytes (every entry charged 16 bytes plus
// key and value, every bucket 8). When an insertion would exceed that
// budget it leaves the small form, once and for good: into its large memory
// form (table_rooms.h) when it was given a budget for it (table_set_budget),
// else into a temporary table file (table_file.h), whose layout is
// documented there. The large memory form moves, once and for good, into a
// table file when an insertion would take it beyond its budget. The three
// backends have the same operations and callers see only the ones declared
// here; `fd` and `rooms` tell which form a table is in: fd 0 and no rooms
// the small memory form, fd 0 with rooms the large memory form, any other
// fd the disk form.
//
// Keys are equal when their lengths and bytes are equal. A length of 0
// passed by a caller means strlen + 1 (the NUL is part of the key or value).
//
// Iteration goes bucket by bucket in ascending order; in the small memory
// form the most recently inserted entry of a bucket comes first, in the disk
// form the entries come in block order, and the large memory form gives
// exactly the disk form's order (the order a table file would have after
// the same operations), so where a table lives never changes the order.
// The entry just delivered may be deleted before the next call. A table
// that leaves its small memory form during an iteration goes on in the new
// form's order from that form's first chain, as a table file would, and so
// may skip entries: a caller that writes while iterating a table in that
// form takes its keys first (make_records does).
//
// Lookups and iteration copy into the caller's buffers with the caller's
// bound, never beyond it, so a damaged table file cannot overrun memory.
//
// The table knows nothing of where its keys come from: its caller gives it
// the size of the input it indexes (table_size_hint), from which it estimates
// the number of records, and that estimate alone shapes the buckets.
//
// Bucket functions: without a size hint, a 16-bit shift-and-xor of the
// key's bytes; with one, the key's digits read as a number, so neighbouring
// identifiers share a bucket (and, on disk, a block). For an input of 4000
// estimated records or more the number is read whole (not modulo 65536),
// ten numbers share a bucket, and the table that goes to disk gets a bucket
// for about every ten records, so chains stay about one block long however
// large the input; smaller inputs keep the 101 and 397 buckets and the
// 16-bit functions exactly (xref_table.cpp gives the reasons).
//
// Errors (raised through ged_error, no node): 401 seek, 402 read, 403
// damaged block, 408 write, 409 open or create, 415 delete, 416 close.
#ifndef KINMEND_XREF_XREF_TABLE_H_
#define KINMEND_XREF_XREF_TABLE_H_

#include <cstdint>
#include <string>

#include "gedlib/pool.h"

struct ChainEntry;
struct TableRooms;

// The most the small memory form holds (in charged bytes).
constexpr int32_t kTableMemoryCap = 65000;

struct XrefTable {
  uint32_t bucketCount;     // always a result of prime_at_most
  MemPool* pool;            // memory form: holds buckets and entries
  ChainEntry** buckets;     // memory form: bucketCount chain heads
  uint32_t iterBucket;      // bucket of the iteration
  ChainEntry* iterEntry;    // memory form: next entry the iteration delivers
  uint32_t iterPos;         // disk form: file position of the next entry
  uint32_t memCap;          // the memory cap
  int32_t memBudget;        // part of the cap not yet charged
  char fileName[120];       // the table file's name; empty when none
  int16_t deleteOnClose;    // 1 when the table file is our temporary file
  int fd;                   // descriptor of the table file; 0 = memory form
  std::string sourceName;   // name of what the table indexes, kept in the
                            // table file's header only; empty until hinted
  uint32_t recordEstimate;  // hinted input length / 160; 0 until hinted
  int32_t entryCount;       // number of keys held
  uint32_t fileLength;      // disk form: the table file's length, counting
                            // blocks the block cache has not written yet
  TableRooms* rooms;        // large memory form: its rooms; null otherwise
  uint64_t roomsBudget;     // bytes the large memory form may hold; 0: the
                            // table goes from the small form to disk
};

// The largest prime <= n (1 for n <= 1).
uint32_t prime_at_most(uint32_t n);

// The bucket of a key under the table's bucket count and record estimate.
uint32_t table_bucket(const XrefTable* t, const unsigned char* key, uint16_t length);

// Initialises *t. With a file name the named table file is opened (or made);
// without one the table starts in memory, or on a new temporary file when
// the allowance leaves no budget. Returns t, or null on failure.
XrefTable* table_create(XrefTable* t, const char* fileName, uint32_t bucketsWanted,
                        int32_t allowance);

// Lets the table, when it outgrows its small memory form, stay in memory in
// the large form (table_rooms.h) while that holds at most `bytes` bytes, and
// go to disk only beyond. 0 (the default of table_create) sends it from the
// small form straight to disk. Must come before the first insertion.
void table_set_budget(XrefTable* t, uint64_t bytes);

// Sizes the table for an input of inputBytes bytes (negative counts as 0):
// the record estimate becomes inputBytes / 160, and sourceName (null: none)
// is recorded for the table file's header. A table that is on disk and
// still empty is made again with the bucket count a large input needs.
// Must come before the first insertion; a null table is left alone.
void table_size_hint(XrefTable* t, const char* sourceName, int64_t inputBytes);

// 1 new key stored, 2 value of an existing key replaced, 0 refused or failed.
int table_insert(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl);

// table_insert for a key whose stored value the caller knows begins with
// value's first head bytes and ends with its last tail bytes (head + tail
// at most vl and the stored value's length): the same result and the same
// table afterwards, but the large memory form packs only the bytes between.
int table_rewrite(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl,
                  uint16_t head, uint16_t tail);

// Copies the value of key into out (at most outSize bytes) and returns out;
// *vl gets the value's length and *status 1. The bytes of out beyond the
// value's length may change. Absent: *status -1, *vl 0, out
// emptied where outSize allows, result null in the memory form and out in
// the disk form. Null table: *status -2, result null.
void* table_lookup(XrefTable* t, const void* key, uint16_t kl, void* out, uint16_t outSize,
                   uint16_t* vl, int* status);

// 1 removed, 0 not present.
int table_delete(XrefTable* t, const void* key, uint16_t kl);

void table_rewind(XrefTable* t);

// Delivers the next entry into the caller's buffers (bounded by their
// sizes). 1 delivered, 0 the iteration has ended.
int table_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl, void* valueOut,
               uint16_t valueOutSize, uint16_t* vl);

// Releases what the table holds; deletes its temporary file. 1 done, 0
// failed or null table.
int table_destroy(XrefTable* t);

#endif  // KINMEND_XREF_XREF_TABLE_H_
