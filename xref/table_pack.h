// The packed form of the bytes the table's large memory form keeps
// (table_rooms.cpp): every run of zero bytes becomes a 0 and the run's
// length (1 to 255; a longer run is split at 255, its parts in order), and
// every other byte stays as itself. The form is one-to-one, so two inputs
// are equal exactly when their packed forms are, and its length decides
// the size of the piece that holds it; both functions here must keep
// exactly these bytes, whatever the machine.
#ifndef KINMEND_XREF_TABLE_PACK_H_
#define KINMEND_XREF_TABLE_PACK_H_

#include <cstdint>

// Bytes tableUnpackSpilling may write beyond what it delivers.
constexpr uint32_t kTableUnpackSpill = 16;

// Packs in's n bytes into out (room for 2 n bytes); returns the packed
// length. The bytes of out beyond it are undefined.
uint16_t tablePack(const unsigned char* in, uint16_t n, unsigned char* out);

// Unpacks `packed` bytes that tablePack made into out, the first outSize
// bytes of the input it was given (fewer when it was shorter), writing up to
// kTableUnpackSpill bytes more (out has room for outSize +
// kTableUnpackSpill bytes), whose values are undefined.
void tableUnpackSpilling(const unsigned char* in, uint16_t packed, unsigned char* out,
                         uint32_t outSize);

// Packs in's n bytes into out (room for 2 n bytes) exactly as tablePack
// does, given `old`, the oldPacked bytes tablePack made of a value of
// oldLength bytes that begins with in's first head bytes and ends with its
// last tail bytes (head + tail <= n and <= oldLength): the packed form of
// those bytes, up to the nearest non-zero byte, is copied from old, not made
// again. Returns the packed length.
uint16_t tableRepack(const unsigned char* old, uint16_t oldPacked, uint16_t oldLength,
                     const unsigned char* in, uint16_t n, uint16_t head, uint16_t tail,
                     unsigned char* out);

#endif  // KINMEND_XREF_TABLE_PACK_H_
