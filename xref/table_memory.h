// The table's memory form: the backend that holds a small table in a pool
// of its own, inside the budget the table was given.
//
// A table is in memory form when its fd is 0 and it has a pool. The bucket
// array and every entry come from that pool; each bucket is a chain, newest
// entry first. The operations here have the same contracts as the disk
// form's (table_file.h), so xref_table.cpp dispatches to either: lengths
// are final (a caller's 0 has already become strlen + 1), and entryCount,
// the budget check and the move to disk are the dispatcher's. Each
// operation charges memBudget for what it stores, and only this module
// makes the table's pool current, for as long as it allocates.
#ifndef KINMEND_XREF_TABLE_MEMORY_H_
#define KINMEND_XREF_TABLE_MEMORY_H_

#include <cstdint>

#include "xref/xref_table.h"

// The budget's charges: 8 bytes per bucket (charged twice, 4 when the
// budget is set and 4 when the bucket array is made), 16 + kl + vl per new
// entry, vl per replaced value.
constexpr int32_t kTableChargePerBucket = 4;
constexpr int32_t kTableEntryCharge = 16;

// Makes t's pool (memCap bytes a block) and its bucketCount empty chains,
// and charges the buckets. Returns false, with no pool left, on failure.
bool table_memory_open(XrefTable* t);

// Gives back the pool and everything in it; t has no pool, buckets or
// iteration entry afterwards. Nothing without a pool.
void table_memory_close(XrefTable* t);

// The memory form of the table's operations, as table_file.h's.
int table_memory_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                        const unsigned char* value, uint16_t vl);
void* table_memory_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                          uint16_t outSize, uint16_t* vl, int* status);
int table_memory_delete(XrefTable* t, const unsigned char* key, uint16_t kl);
void table_memory_rewind(XrefTable* t);
int table_memory_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                      void* valueOut, uint16_t valueOutSize, uint16_t* vl);

// Calls visit for every entry in iteration order (bucket by bucket, newest
// first) until one call returns false; the entries' bytes stay valid until
// the table changes. Used to move a table to disk.
void table_memory_visit(const XrefTable* t,
                        bool (*visit)(void* context, const unsigned char* key, uint16_t kl,
                                      const unsigned char* value, uint16_t vl),
                        void* context);

#endif  // KINMEND_XREF_TABLE_MEMORY_H_
