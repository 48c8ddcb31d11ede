// The table file: the disk form of the cross-reference table.
//
// A table is in disk form when its fd is not 0: it was created on a named
// file, its memory allowance left no budget, or an insertion outgrew the
// budget and the table moved here for good. A table without a name lives in
// a temporary file made with mkstemp from "GDHXXXXXX" in the current
// directory and deleted when the table is destroyed.
//
// File format. All numbers are little-endian; offsets are from the start of
// the file.
//
//   offset 0, 15 bytes: the magic "GED_HASH_TAB 1\n".
//   offset 15, 290 bytes: the header, a byte image of the XrefTable record:
//       0 bucketCount (u32)      4 pool (4 bytes, 0)     8 buckets (4 bytes, 0)
//      12 iterBucket (u32)      16 iterEntry (4 bytes, 0) 20 iterPos (u32)
//      24 memCap (u32)          28 memBudget (i32)
//      32 fileName (120 bytes, NUL-terminated)
//     152 deleteOnClose (u16)  154 fd (16 bits, never read back)
//     156 sourceName (120 bytes, NUL-terminated; a longer name is cut to 119)
//     276 recordEstimate (u32) 280 unused (4 bytes, 0)
//     284 unused (i16, -1)     286 entryCount (i32)
//     The header is written field by field, never as a copy of the struct.
//   offset 305 + 1000 k: the first block of bucket k, k < bucketCount.
//   after those: overflow blocks of 1000 bytes, in the order they were added.
//
// Every block therefore starts at 305 + 1000 i for some i; the file's size is
// set with ftruncate when it is made, so a large bucket count costs no
// writing (the blocks are holes that read as zero bytes).
//
// A block is a sequence of entries from its offset 0, each an 8-byte head
// and a room of `capacity` bytes; the entry after E starts at E + 8 +
// capacity:
//
//   live entry:  kl (u16, >= 1), vl (u16), capacity (u16), 0 (u16), then kl
//                key bytes and vl value bytes (kl + vl <= capacity).
//   kl == 0:     the second word is the kind:
//                0 ENTRY_END   end of the bucket's chain; the bytes after it
//                              are not significant.
//                1 ENTRY_FREE  a room left by a deleted or outgrown entry;
//                              the third word keeps its capacity.
//                2 ENTRY_LINK  the chain goes on in the block whose file
//                              offset is word3 | word4 << 16.
//
// A block of zero bytes reads as one ENTRY_END, so a new file's buckets are
// all empty. A room's capacity is set once, to kl + vl, when the room is
// made; later contents may be shorter. An entry needs kl + vl <= 984: a
// block must hold its 8-byte head, its bytes and the 8-byte entry after it.
//
// Large values. No entry is ever larger than a block, and the format has no
// second kind of entry for one: what would be a large value is chained
// across entries by its owner instead. The reference pass's pending lists,
// the only values that grow without bound (a family with thousands of
// children waiting for it), are cut into pieces of at most 936 bytes, each
// an entry of its own under a key of the list's identifier and the piece's
// number, with an entry for the list's shape and index entries that say
// which piece holds which element (reference/pending.h). A key has at most
// 514 bytes (two identifiers of 255 characters), so every piece with its
// key fits a block. This keeps one code path for every entry, keeps a
// piece's change to one block's write, and leaves the block cache as it is;
// an insertion of more than 984 bytes is still refused with 0.
//
// Insertion scans the bucket's chain for the key. Before the key is met it
// remembers the free room that fits with the least spare (best fit); after
// the key was met (and its room turned out too small and was freed) the
// first free room that fits takes the entry. Without a room the entry goes
// in place of the ENTRY_END when kl + vl + 23 leaves it below 1000, else an
// overflow block is added at the end of the file and linked.
//
// Iteration keeps in iterPos the file position of the next entry to look
// at (0 stands for 305, the first block of bucket 0), so the entry just
// delivered may be freed before the next call.
//
// The block cache. Every operation visits one or a few blocks of a chain,
// and the reference pass visits the same or neighbouring blocks over and
// over (neighbouring identifiers share blocks). So blocks are not read and
// written one system call at a time: a module-level cache of 256 slots, each
// holding 16 consecutive blocks (16000 bytes; 4 MB in all, a static array
// whose pages are touched only once a table file is used), sits between the
// operations and the file. A slot that misses next to one of the last few
// misses (a sweep through the file) is read whole with one pread; any other
// miss reads only the block asked for, and the slot's other blocks are read
// one by one if they are asked for later, so lookups in random order cost
// one block each. Changed blocks are written back with one pwrite per run
// of neighbouring changed blocks when their slot is evicted (4-way sets,
// least recently used first), when the header is written, and when the file
// is closed. In a file this module made new, a group of blocks that was
// never written is known to be a hole and is not read at all. The bytes that reach the file are exactly those that
// reading and writing block by block would have put there; only the moment
// of writing differs. Between operations the file on disk may therefore lag
// behind; table_file_write_header brings it up to date. A write that fails
// when a slot is evicted raises 408 during the operation that needed the
// slot.
//
// Damage: besides error 403 for a kind above 2, an entry whose room runs
// past its block, a live entry longer than its room, a link that leads
// outside the file's blocks and a chain that loops are reported as 403 and
// end the operation, so a damaged file never makes the table read or write
// outside its buffers.
#ifndef KINMEND_XREF_TABLE_FILE_H_
#define KINMEND_XREF_TABLE_FILE_H_

#include <cstdint>

#include "xref/xref_table.h"

constexpr char kTableMagic[] = "GED_HASH_TAB 1\n";  // 15 bytes without the NUL
constexpr uint32_t kTableMagicSize = 15;
constexpr uint32_t kTableHeaderSize = 290;
constexpr uint32_t kTableFirstBlock = 305;  // kTableMagicSize + kTableHeaderSize
constexpr uint32_t kTableBlockSize = 1000;
constexpr uint32_t kTableMaxEntryBytes = 984;  // largest kl + vl of one entry

// Entry kinds (the second word of an entry whose key length is 0).
enum TableEntryKind : uint16_t { ENTRY_END = 0, ENTRY_FREE = 1, ENTRY_LINK = 2 };

// Makes the table's file a new, empty table file: a temporary one from
// "GDHXXXXXX" without a name (temporary_file.h) when fileName is empty, else the named file (opened when fd
// is 0). The file gets the magic, the header and bucketCount blocks of zero
// bytes (a sparse file); whatever it held before is gone. Raises 409, 401 or
// 408 on failure.
void table_file_init(XrefTable* t);

// Opens (or creates) the named table file for table_create: a file shorter
// than 305 bytes, without the magic, or whose header names no usable bucket
// count is made new with table_file_init; otherwise bucketCount, iterBucket,
// iterPos, sourceName, recordEstimate and entryCount come from its
// header. Returns 1, or 0 after raising 409 or 402.
int table_file_open(XrefTable* t, const char* name);

// Writes the cache's changed blocks of this table and then the header.
// Returns 1, or 0 for a null table, a memory-form table or a failed step.
int table_file_write_header(XrefTable* t);

// Writes the header and closes the file; a temporary file (deleteOnClose 1,
// unnamed) is only closed, its write and close failures ignored. The table
// is in no form afterwards (fd 0, no pool). Returns 0 done, -1 for a null
// table or the memory form.
int table_file_close(XrefTable* t);

// The disk form of the table's operations (xref_table.h dispatches here).
// Lengths are final (0 has already become strlen + 1); entryCount is kept
// by the caller.
int table_file_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                      const unsigned char* value, uint16_t vl);
void* table_file_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                        uint16_t outSize, uint16_t* vl, int* status);
int table_file_delete(XrefTable* t, const unsigned char* key, uint16_t kl);
int table_file_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                    void* valueOut, uint16_t valueOutSize, uint16_t* vl);

// Writing whole chains into a new file (the move of the large memory form,
// table_rooms.h): a chain is begun at its bucket's empty first block, and
// each room added goes at its end, where an insertion would have made it:
// in the chain's last block when its capacity + 23 leaves the room's start
// below 1000, else at the start of a new overflow block linked from there.
struct TableChainWriter {
  uint32_t pos;  // file position of the chain's last block
  uint32_t end;  // offset of its ENTRY_END
};
void table_file_chain_begin(uint32_t bucket, TableChainWriter* w);

// Adds a room of capacity cap (>= kl + vl, <= 984) at the end of the
// chain: live with key and value when kl is not 0, else free. Returns the
// room's file position, or 0 after raising 402 or 408.
uint32_t table_file_chain_add(XrefTable* t, TableChainWriter* w, const unsigned char* key,
                              uint16_t kl, const unsigned char* value, uint16_t vl,
                              uint16_t cap);

// The 290-byte header image of t, and back: decoding sets only the fields
// that a reopened file takes from its header.
void table_header_encode(const XrefTable* t, unsigned char out[kTableHeaderSize]);
void table_header_decode(XrefTable* t, const unsigned char in[kTableHeaderSize]);

// Counters of the block cache since the last reset (for tests and the
// benchmark): pread calls, blocks written and pwrite calls.
struct TableCacheStats {
  uint64_t readCalls;
  uint64_t blockWrites;
  uint64_t writeCalls;
};
TableCacheStats table_cache_stats();
void table_cache_reset_stats();

#endif  // KINMEND_XREF_TABLE_FILE_H_
