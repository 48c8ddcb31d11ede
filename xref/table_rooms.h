// The table's large memory form: the backend that holds a table which has
// outgrown the small memory form (table_memory.h), for as long as it fits
// the memory budget the table was given (table_set_budget).
//
// Its entries iterate in exactly the order the table file (table_file.h)
// would give them after the same operations, so that whatever a caller
// makes from an iteration does not depend on where the table lives. That
// order is the order of the file's rooms: each bucket is a chain of rooms,
// a room is made at the end of its chain with a capacity of kl + vl and
// keeps it, a deleted entry leaves its room free, and an insertion takes a
// free room by the file's rules (the tightest free room that fits before
// the key's own room, else, once the key's room proved too small and was
// freed, the first free room after it that fits, else a new room at the end
// of the chain). This module keeps the same rooms in the same chains,
// without the blocks: room records in creation order (so a room's number
// tells its place in its chain), each bucket's free rooms in chain order,
// the live entries' bytes in an arena of size classes, and an index with
// open addressing from key to room, which grows with the key count, for
// lookups, deletions and replacements in constant time.
//
// A table is in this form when its fd is 0 and it has rooms (t->rooms).
// Lengths are final (a caller's 0 has already become strlen + 1); the entry
// count, the budget check and the moves between forms are the dispatcher's
// (xref_table.cpp). Nothing here raises an error: a failed allocation makes
// an operation answer 0.
#ifndef KINMEND_XREF_TABLE_ROOMS_H_
#define KINMEND_XREF_TABLE_ROOMS_H_

#include <cstdint>

#include "xref/xref_table.h"

// Makes t's rooms, empty, with t->bucketCount chains. False on failure.
bool table_rooms_open(XrefTable* t);

// Gives back everything the rooms hold; t has no rooms afterwards.
void table_rooms_close(XrefTable* t);

// Bytes the rooms hold from the system now.
uint64_t table_rooms_bytes(const XrefTable* t);

// Bytes the rooms would hold at most after inserting an entry of kl + vl
// bytes (counting, while an index grows, the old and the new index).
uint64_t table_rooms_bytes_after_insert(const XrefTable* t, uint32_t need);

// The operations, with the table file's contracts (table_file.h),
// including its refusal (0) of an entry of more than 984 bytes.
int table_rooms_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                       const unsigned char* value, uint16_t vl);
// table_rooms_insert with table_rewrite's contract: a present key's value is
// packed from its stored form (tableRepack), only between head and tail.
int table_rooms_rewrite(XrefTable* t, const unsigned char* key, uint16_t kl,
                        const unsigned char* value, uint16_t vl, uint16_t head, uint16_t tail);
void* table_rooms_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                         uint16_t outSize, uint16_t* vl, int* status);
int table_rooms_delete(XrefTable* t, const unsigned char* key, uint16_t kl);
void table_rooms_rewind(XrefTable* t);
int table_rooms_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                     void* valueOut, uint16_t valueOutSize, uint16_t* vl);

// Writes every room, free ones included, chain by chain into t's table
// file, which must be new and empty with t->bucketCount buckets, so that the
// file goes on exactly as the rooms would have. Returns the file position
// the iteration goes on from (as t->iterPos keeps it), or 0 when it had not
// started or has ended.
uint32_t table_rooms_write_file(const XrefTable* rooms, XrefTable* file);

#endif  // KINMEND_XREF_TABLE_ROOMS_H_
