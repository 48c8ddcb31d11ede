// The cross-reference table: byte-string keys to byte-string values.
//
// The reference pass keeps here, for every identifier of the file, whether a
// record with it exists and which pointers to it still wait for their
// reciprocal. The table starts in memory inside a budget of at most 65000
// bytes (every entry charged 16 bytes plus key and value, every bucket 8),
// and when an insertion would exceed the budget it moves itself, once and
// for good, into a temporary table file (table_file.h), whose layout is
// documented there. Callers see the same operations in both forms; `fd`
// tells which: 0 the memory form, anything else the disk form.
//
// Keys are equal when their lengths and bytes are equal. A length of 0
// passed by a caller means strlen + 1 (the NUL is part of the key or value).
//
// Iteration goes bucket by bucket in ascending order; in the memory form the
// most recently inserted entry of a bucket comes first, in the disk form the
// entries come in block order. The entry just delivered may be deleted before
// the next call.
//
// Lookups and iteration copy into the caller's buffers with the caller's
// bound, never beyond it, so a damaged table file cannot overrun memory.
//
// Bucket functions: without an attached file, a 16-bit shift-and-xor of the
// key's bytes; with one, the key's digits read as a number, so neighbouring
// identifiers share a bucket (and, on disk, a block). For an attached input
// of 4000 estimated records or more the number is read whole (not modulo
// 65536), ten numbers share a bucket, and the table that goes to disk gets
// a bucket for about every ten records, so chains stay about one block long
// however large the file; smaller inputs keep the 101 and 397 buckets and
// the 16-bit functions exactly (xref_table.cpp gives the reasons).
//
// Errors (raised through ged_error, no node): 401 seek, 402 read, 403
// damaged block, 408 write, 409 open or create, 410 open_stream failed, 412
// a part of a split file cannot be opened, 415 delete, 416 close, 417
// hash_attach given a null table, path or mode.
#ifndef KINMEND_XREF_XREF_TABLE_H_
#define KINMEND_XREF_XREF_TABLE_H_

#include <cstdint>
#include <string>

#include "gedlib/pool.h"
#include "gedlib/stream.h"

struct ChainEntry;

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
  std::string gedPath;      // path of the attached GEDCOM file
  uint32_t recordEstimate;  // attached file's length / 160; 0 until attached
  GedStream* gedStream;     // the attached file's open stream
  int16_t gedPart;          // part of a split file; -1 = the file itself
  int32_t entryCount;       // number of keys held
  uint32_t fileLength;      // disk form: the table file's length, counting
                            // blocks the block cache has not written yet
};

// The largest prime <= n (1 for n <= 1).
uint32_t prime_at_most(uint32_t n);

// The bucket of a key under the table's bucket count and record estimate.
uint32_t hash_bucket(const XrefTable* t, const unsigned char* key, uint16_t length);

// Initialises *t. With a file name the named table file is opened (or made);
// without one the table starts in memory, or on a new temporary file when
// the allowance leaves no budget. Returns t, or null on failure.
XrefTable* hash_create(XrefTable* t, const char* fileName, uint32_t bucketsWanted,
                       int32_t allowance);

// Opens path with mode, keeps the stream in gedStream and sets the record
// estimate from the file's length. Returns the stream or null. Must come
// before the first insertion.
GedStream* hash_attach(XrefTable* t, const char* path, const char* mode);

// As hash_attach, for a stream the caller opened (the table takes it over);
// path is the name it stands for. A null stream attaches nothing.
GedStream* hash_attach_stream(XrefTable* t, const char* path, GedStream* stream);

// Opens part `part` of a split GEDCOM file (-1: the file itself).
void hash_select_part(XrefTable* t, int16_t part);

// 1 new key stored, 2 value of an existing key replaced, 0 refused or failed.
int hash_insert(XrefTable* t, const void* key, uint16_t kl, const void* value, uint16_t vl);

// Copies the value of key into out (at most outSize bytes) and returns out;
// *vl gets the value's length and *status 1. Absent: *status -1, *vl 0, out
// emptied where outSize allows, result null in the memory form and out in
// the disk form. Null table: *status -2, result null.
void* hash_lookup(XrefTable* t, const void* key, uint16_t kl, void* out, uint16_t outSize,
                  uint16_t* vl, int* status);

// 1 removed, 0 not present.
int hash_delete(XrefTable* t, const void* key, uint16_t kl);

void hash_rewind(XrefTable* t);

// Delivers the next entry into the caller's buffers (bounded by their
// sizes). 1 delivered, 0 the iteration has ended.
int hash_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl, void* valueOut,
              uint16_t valueOutSize, uint16_t* vl);

// Releases what the table holds; deletes its temporary file. 1 done, 0
// failed or null table. Does not close gedStream.
int hash_destroy(XrefTable* t);

// Opens a stream like stream_open; raises 410 and returns null on failure.
GedStream* open_stream(const char* path, const char* mode);

#endif  // KINMEND_XREF_XREF_TABLE_H_
