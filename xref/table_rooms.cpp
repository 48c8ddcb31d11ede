// The table's large memory form (table_rooms.h).
//
// Invariants:
//   * Rooms are numbered in the order they were made and never go away;
//     room n's record is rooms[n >> kRoomShift][n & kRoomMask]. Within a
//     bucket, rooms are made only at the end of the chain, so a smaller
//     number means a place nearer the chain's start.
//   * A live room (kl != 0) holds its key and value in the arena at `data`,
//     in a piece of 8-byte units: the key's and the value's packed lengths
//     and the value's length (u16 each), then the packed key, then the
//     packed value. Packing (table_pack.h) writes every run of zero bytes
//     as a 0 and the run's length (1 to 255, longer runs split at 255), and
//     every other byte as itself; it is one-to-one, so two keys are equal exactly when
//     their packed forms are. (The reference pass's keys and values are
//     mostly zero padding: packed, a record's entry takes a third of its
//     bytes.) A piece is made again when a new value needs another number
//     of units. A free room (kl == 0) holds no piece; its `data` is the
//     next free room of its bucket, and each bucket's free rooms are linked
//     in ascending number.
//   * The index holds exactly the live rooms, each key at the first slot of
//     its probe sequence that was empty when the key went in (linear
//     probing; deletion shifts the slots behind back, so no slot is ever a
//     tombstone). A key whose new value moves it to another room keeps its
//     slot, which then names the new room.
//   * The memo (memoValid) holds the last operation's key, packed, with
//     its slot (or, absent, the empty slot where its probe sequence ended)
//     and bucket, only while the index has not changed since: any entry put
//     in or taken out of the index, and a new index, clear it.
//   * The arena's pieces come from 1 MB chunks; a piece given back goes on
//     the free list of its size class and is used again before any chunk
//     grows. Nothing is given to the system before the rooms close.
//   * The iteration's place is, as in the table file, a place in a chain:
//     the chain iterChain, after its room iterLast (kNone: at its start).
//     An entry delivered and then deleted or filled again leaves the place
//     where it was. At a chain's end t->iterBucket counts on and the place
//     goes to that bucket's chain. The chain is not always t->iterBucket's:
//     a table that leaves its small memory form during an iteration keeps
//     its iterBucket and starts at chain 0, as one moved to the table file
//     does (its file position was never set: 0, bucket 0's block).
#include "xref/table_rooms.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "xref/table_file.h"
#include "xref/table_pack.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Room {
  uint32_t next;  // next room of the bucket's chain, kNone at its end
  uint32_t data;  // live: the piece's arena reference; free: next free room
  uint16_t cap;   // capacity, kl + vl when the room was made
  uint16_t kl;    // 0: free (the value's length is the piece's)
};

constexpr uint32_t kRoomShift = 16;  // 65536 rooms (768 KB) a chunk
constexpr uint32_t kRoomsPerChunk = 1u << kRoomShift;
constexpr uint32_t kRoomMask = kRoomsPerChunk - 1;

// Arena references count 8-byte units: chunk << kUnitShift | unit.
constexpr uint32_t kUnitShift = 17;  // 131072 units (1 MB) a chunk
constexpr uint32_t kUnitsPerChunk = 1u << kUnitShift;
constexpr uint32_t kChunkBytes = kUnitsPerChunk * 8;
// The largest piece: both lengths and a key and value of 984 bytes that
// pack at worst to twice their length.
constexpr uint32_t kPieceHead = 6;
constexpr uint32_t kMaxPieceBytes = kPieceHead + 2 * kTableMaxEntryBytes;
constexpr uint32_t kClasses = kMaxPieceBytes / 8 + 2;  // units of a piece

// The index grows (doubles) before it would be more than 4/5 full.
constexpr uint64_t kLoadNumerator = 4;
constexpr uint64_t kLoadDenominator = 5;
// It starts with 1024 slots, and its first growth goes straight to enough
// slots for the table's record estimate (when that is more than double), so
// that an index that would grow to that size anyway is not made and filled
// again at every doubling on the way (which also keeps it less full, and its
// probes shorter, while the table grows); but, so that a small budget is not
// taken up by an estimate that may be too high, to no more than an eighth
// of the budget.
constexpr uint64_t kFirstSlots = 1024;
constexpr uint64_t kEstimateIndexShareOfBudget = 8;

struct Slot {
  uint32_t room;  // kNone: empty
  uint32_t hash;  // the key's hash, low 32 bits
};

// A key as the index knows it: packed, and its hash, whose low bits choose
// its home slot. The hash is that of the packed bytes with the last decimal
// digit read as 0, plus that digit: identifiers that differ only in their
// last digit, which the reference pass asks for one after another, get
// neighbouring home slots (the same cache line or the next), while groups
// of ten spread over the index as any hash would.
struct PackedKey {
  unsigned char bytes[2 * kTableMaxEntryBytes];
  uint16_t length;
  uint64_t hash;
};

}  // namespace

struct TableRooms {
  std::vector<Room*> roomChunks;
  uint32_t roomCount = 0;
  std::vector<unsigned char*> arenaChunks;
  uint32_t arenaUsed = kUnitsPerChunk;  // units used of the last chunk
  uint32_t freePieces[kClasses];        // per size class, kNone: none
  std::vector<uint32_t> head, tail, freeHead;  // per bucket
  Slot* slots = nullptr;
  uint32_t slotMask = 0;       // slot count - 1
  uint64_t estimateSlots = 0;  // the index's size for the record estimate
  uint32_t live = 0;
  uint32_t iterChain = 0;
  uint32_t iterLast = kNone;
  // The key of the last operation, packed, with its slot (kNone: absent;
  // then memoEnd is the empty slot where its probe sequence ended, where an
  // insertion puts it) and its bucket (kNone: not asked for yet), kept
  // while memoValid: the pass looks a key up and then writes or deletes it.
  PackedKey memoKey;
  unsigned char memoRaw[kTableMaxEntryBytes];
  uint16_t memoRawLength = 0;
  uint32_t memoSlot = kNone;
  uint32_t memoEnd = kNone;
  uint32_t memoBucket = kNone;
  bool memoValid = false;
};

namespace {

inline Room& roomAt(TableRooms* r, uint32_t n) {
  return r->roomChunks[n >> kRoomShift][n & kRoomMask];
}

inline unsigned char* pieceAt(TableRooms* r, uint32_t ref) {
  return r->arenaChunks[ref >> kUnitShift] + size_t{ref & (kUnitsPerChunk - 1)} * 8;
}

inline uint32_t unitsOf(uint32_t bytes) { return std::max<uint32_t>((bytes + 7) / 8, 1); }

// Unpacks packed bytes into out, the first `limit` bytes of them (at most
// kTableMaxEntryBytes), out having room for `room` bytes: straight into out
// when it has kTableUnpackSpill bytes of room to spare behind them (the
// bytes behind them may change), else through a scratch buffer, writing
// nothing beyond them.
void unpack(const unsigned char* in, uint16_t packed, unsigned char* out, uint32_t limit,
            uint32_t room) {
  limit = std::min<uint32_t>(limit, kTableMaxEntryBytes);
  if (uint64_t{limit} + kTableUnpackSpill <= room) {
    tableUnpackSpilling(in, packed, out, limit);
    return;
  }
  unsigned char scratch[kTableMaxEntryBytes + kTableUnpackSpill];
  tableUnpackSpilling(in, packed, scratch, limit);
  std::memcpy(out, scratch, limit);
}

// A piece's packed lengths and bytes.
struct Piece {
  uint16_t keyBytes;
  uint16_t valueBytes;
  uint16_t vl;
  const unsigned char* key;
  const unsigned char* value;
};

inline __attribute__((always_inline)) uint64_t hashKey(const unsigned char* key, uint16_t kl) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ kl;
  uint16_t i = 0;
  for (; i + 8 <= kl; i += 8) {
    uint64_t w;
    std::memcpy(&w, key + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  // The bytes left, the last one lowest: from the key's last eight bytes
  // when it has them.
  uint64_t w = 0;
  if (kl >= 8 && i < kl) {
    std::memcpy(&w, key + kl - 8, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    w &= ~uint64_t{0} >> (8 * (8 - (kl - i)));
  } else {
    for (uint16_t k = i; k < kl; ++k) w = (w << 8) | key[k];
  }
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  return h;
}

// A piece of `units` units, or kNone when no chunk could be had.
uint32_t takePiece(TableRooms* r, uint32_t units) {
  if (r->freePieces[units] != kNone) {
    uint32_t ref = r->freePieces[units];
    std::memcpy(&r->freePieces[units], pieceAt(r, ref), 4);
    return ref;
  }
  if (r->arenaUsed + units > kUnitsPerChunk) {
    auto* chunk = static_cast<unsigned char*>(std::malloc(kChunkBytes));
    if (chunk == nullptr) return kNone;
    // The rest of the old chunk serves the size class it makes.
    if (!r->arenaChunks.empty() && r->arenaUsed < kUnitsPerChunk) {
      uint32_t rest = kUnitsPerChunk - r->arenaUsed;
      uint32_t ref = static_cast<uint32_t>(r->arenaChunks.size() - 1) << kUnitShift | r->arenaUsed;
      if (rest < kClasses) {
        std::memcpy(pieceAt(r, ref), &r->freePieces[rest], 4);
        r->freePieces[rest] = ref;
      }
    }
    r->arenaChunks.push_back(chunk);
    r->arenaUsed = 0;
  }
  uint32_t ref = static_cast<uint32_t>(r->arenaChunks.size() - 1) << kUnitShift | r->arenaUsed;
  r->arenaUsed += units;
  return ref;
}

void givePiece(TableRooms* r, uint32_t ref, uint32_t units) {
  std::memcpy(pieceAt(r, ref), &r->freePieces[units], 4);
  r->freePieces[units] = ref;
}

Piece pieceOf(TableRooms* r, uint32_t ref) {
  const unsigned char* p = pieceAt(r, ref);
  Piece piece;
  std::memcpy(&piece.keyBytes, p, 2);
  std::memcpy(&piece.valueBytes, p + 2, 2);
  std::memcpy(&piece.vl, p + 4, 2);
  piece.key = p + kPieceHead;
  piece.value = p + kPieceHead + piece.keyBytes;
  return piece;
}

uint32_t pieceUnits(const Piece& piece) {
  return unitsOf(kPieceHead + piece.keyBytes + piece.valueBytes);
}

void packKey(const unsigned char* key, uint16_t kl, PackedKey* k) {
  k->length = tablePack(key, std::min<uint16_t>(kl, kTableMaxEntryBytes), k->bytes);
  // Digits are not zero, so they pack as themselves. The last one is looked
  // for in the last eight bytes at once (a byte's top bit set exactly for a
  // digit, as table_bucket finds them), then byte by byte before them.
  int last = k->length - 1;
  if (k->length >= 8) {
    uint64_t w;
    std::memcpy(&w, k->bytes + k->length - 8, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t t = w ^ (kOnes * '0');
    uint64_t digits = ~((t | (kOnes * 0x80)) - kOnes * 10) & ~t & (kOnes * 0x80);
    last = digits != 0 ? k->length - 8 + (63 - __builtin_clzll(digits)) / 8 : k->length - 9;
  }
  while (last >= 0 && (k->bytes[last] < '0' || k->bytes[last] > '9')) --last;
  if (last < 0) {
    k->hash = hashKey(k->bytes, k->length);
    return;
  }
  unsigned char digit = k->bytes[last];
  k->bytes[last] = '0';
  k->hash = hashKey(k->bytes, k->length) + static_cast<uint64_t>(digit - '0');
  k->bytes[last] = digit;
}

// The index slot of the live room holding key, or kNone; then *end is the
// empty slot that ended the search (kNone: there is no index).
uint32_t findSlot(TableRooms* r, const PackedKey& k, uint32_t* end) {
  *end = kNone;
  if (r->slots == nullptr) return kNone;
  for (uint32_t s = static_cast<uint32_t>(k.hash) & r->slotMask;; s = (s + 1) & r->slotMask) {
    const Slot& slot = r->slots[s];
    if (slot.room == kNone) {
      *end = s;
      return kNone;
    }
    if (slot.hash != static_cast<uint32_t>(k.hash)) continue;
    Piece piece = pieceOf(r, roomAt(r, slot.room).data);
    if (piece.keyBytes == k.length && std::memcmp(piece.key, k.bytes, k.length) == 0) return s;
  }
}

// The packed key of key and, in *slot, the index slot of its live room
// (kNone: absent): from the memo when the last operation had the same key
// and the index has not changed since, else found and kept in the memo.
const PackedKey& keyFor(TableRooms* r, const unsigned char* key, uint16_t kl, uint32_t* slot) {
  if (r->memoValid && r->memoRawLength == kl && std::memcmp(r->memoRaw, key, kl) == 0) {
    *slot = r->memoSlot;
    return r->memoKey;
  }
  packKey(key, kl, &r->memoKey);
  *slot = findSlot(r, r->memoKey, &r->memoEnd);
  r->memoValid = kl <= kTableMaxEntryBytes;
  if (r->memoValid) {
    std::memcpy(r->memoRaw, key, kl);
    r->memoRawLength = kl;
    r->memoSlot = *slot;
    r->memoBucket = kNone;
  }
  return r->memoKey;
}

// The bucket of the key keyFor gave last.
uint32_t memoBucket(XrefTable* t, const unsigned char* key, uint16_t kl) {
  TableRooms* r = t->rooms;
  if (!r->memoValid) return table_bucket(t, key, kl);
  if (r->memoBucket == kNone) r->memoBucket = table_bucket(t, key, kl);
  return r->memoBucket;
}

// A value packed, with its packed and its own length.
struct PackedValue {
  unsigned char bytes[2 * kTableMaxEntryBytes];
  uint16_t length;  // of the packed bytes
  uint16_t vl;      // of the value
};

// A piece holding the packed key and value; kNone when no chunk could be
// had.
uint32_t makePiece(TableRooms* r, const PackedKey& k, const PackedValue& v) {
  uint32_t ref = takePiece(r, unitsOf(kPieceHead + k.length + v.length));
  if (ref == kNone) return kNone;
  unsigned char* p = pieceAt(r, ref);
  std::memcpy(p, &k.length, 2);
  std::memcpy(p + 2, &v.length, 2);
  std::memcpy(p + 4, &v.vl, 2);
  std::memcpy(p + kPieceHead, k.bytes, k.length);
  std::memcpy(p + kPieceHead + k.length, v.bytes, v.length);
  return ref;
}

void placeInIndex(Slot* slots, uint32_t mask, Slot entry) {
  uint32_t s = entry.hash & mask;
  while (slots[s].room != kNone) s = (s + 1) & mask;
  slots[s] = entry;
}

// Makes room in the index for one more key. False when memory ran out.
bool reserveIndex(TableRooms* r) {
  uint64_t count = r->slots == nullptr ? 0 : uint64_t{r->slotMask} + 1;
  if (count != 0 && (uint64_t{r->live} + 1) * kLoadDenominator <= count * kLoadNumerator)
    return true;
  uint64_t grown = count == 0 ? kFirstSlots : count * 2;
  Slot* slots = nullptr;
  if (count != 0 && r->estimateSlots > grown) {
    // Straight to the estimate's size; when that much cannot be had, it doubles.
    slots = static_cast<Slot*>(std::malloc(r->estimateSlots * sizeof(Slot)));
    if (slots != nullptr) grown = r->estimateSlots;
  }
  if (slots == nullptr) {
    if (grown > (uint64_t{1} << 31)) return false;
    slots = static_cast<Slot*>(std::malloc(grown * sizeof(Slot)));
    if (slots == nullptr) return false;
  }
  for (uint64_t i = 0; i < grown; ++i) slots[i] = Slot{kNone, 0};
  uint32_t mask = static_cast<uint32_t>(grown - 1);
  for (uint64_t i = 0; i < count; ++i)
    if (r->slots[i].room != kNone) placeInIndex(slots, mask, r->slots[i]);
  std::free(r->slots);
  r->slots = slots;
  r->slotMask = mask;
  r->memoValid = false;
  return true;
}

// Empties slot s and moves back the slots behind it that may not stay
// behind an empty one.
void eraseSlot(TableRooms* r, uint32_t s) {
  uint32_t mask = r->slotMask;
  uint32_t hole = s;
  for (uint32_t i = (s + 1) & mask; r->slots[i].room != kNone; i = (i + 1) & mask) {
    uint32_t home = r->slots[i].hash & mask;
    // The entry at i may fill the hole when its home is not in (hole, i].
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      r->slots[hole] = r->slots[i];
      hole = i;
    }
  }
  r->slots[hole] = Slot{kNone, 0};
  --r->live;
  r->memoValid = false;
}

// Puts key and value into room n (free, with capacity enough), which gets a
// piece and an index slot: `kept` when the key, moving from another room,
// keeps its slot (not kNone); else the one the memo found empty for the key
// when the key is the memo's and absent, else the first empty one of its
// probe sequence, and the index must have room (reserveIndex).
bool fillRoom(TableRooms* r, uint32_t n, const PackedKey& k, uint16_t kl, const PackedValue& v,
              uint32_t kept) {
  uint32_t ref = makePiece(r, k, v);
  if (ref == kNone) return false;
  Room& room = roomAt(r, n);
  room.data = ref;
  room.kl = kl;
  if (kept != kNone) {
    r->slots[kept].room = n;
  } else {
    Slot entry{n, static_cast<uint32_t>(k.hash)};
    if (r->memoValid && &k == &r->memoKey && r->memoSlot == kNone && r->memoEnd != kNone)
      r->slots[r->memoEnd] = entry;
    else
      placeInIndex(r->slots, r->slotMask, entry);
    ++r->live;
  }
  r->memoValid = false;
  return true;
}

// Puts room n, which holds no piece, in its bucket's free list, in order.
void linkFree(TableRooms* r, uint32_t bucket, uint32_t n) {
  Room& room = roomAt(r, n);
  room.kl = 0;
  uint32_t* link = &r->freeHead[bucket];
  while (*link != kNone && *link < n) link = &roomAt(r, *link).data;
  room.data = *link;
  *link = n;
}

// Makes live room n free: its piece goes back, the room to the free list.
void freeRoom(TableRooms* r, uint32_t bucket, uint32_t n) {
  uint32_t ref = roomAt(r, n).data;
  givePiece(r, ref, pieceUnits(pieceOf(r, ref)));
  linkFree(r, bucket, n);
}

// Takes room n out of its bucket's free list.
void unlinkFree(TableRooms* r, uint32_t bucket, uint32_t n) {
  uint32_t* link = &r->freeHead[bucket];
  while (*link != n) link = &roomAt(r, *link).data;
  *link = roomAt(r, n).data;
}

// A new room of capacity cap at the end of bucket's chain, or kNone.
uint32_t newRoom(TableRooms* r, uint32_t bucket, uint16_t cap) {
  if (r->roomCount == kNone) return kNone;
  if ((r->roomCount & kRoomMask) == 0) {
    auto* chunk = static_cast<Room*>(std::malloc(sizeof(Room) * kRoomsPerChunk));
    if (chunk == nullptr) return kNone;
    r->roomChunks.push_back(chunk);
  }
  uint32_t n = r->roomCount++;
  roomAt(r, n) = Room{kNone, kNone, cap, 0};
  if (r->tail[bucket] == kNone)
    r->head[bucket] = n;
  else
    roomAt(r, r->tail[bucket]).next = n;
  r->tail[bucket] = n;
  return n;
}

void emptyOut(void* out, uint16_t outSize) {
  if (out != nullptr && outSize > 0) static_cast<unsigned char*>(out)[0] = 0;
}

}  // namespace

bool table_rooms_open(XrefTable* t) {
  auto* r = new (std::nothrow) TableRooms;
  if (r == nullptr) return false;
  try {
    r->head.assign(t->bucketCount, kNone);
    r->tail.assign(t->bucketCount, kNone);
    r->freeHead.assign(t->bucketCount, kNone);
  } catch (const std::bad_alloc&) {
    delete r;
    return false;
  }
  std::fill(std::begin(r->freePieces), std::end(r->freePieces), kNone);
  uint64_t wanted =
      std::bit_ceil(uint64_t{t->recordEstimate} * kLoadDenominator / kLoadNumerator + 1);
  while (wanted > kFirstSlots &&
         wanted * sizeof(Slot) > t->roomsBudget / kEstimateIndexShareOfBudget)
    wanted /= 2;
  r->estimateSlots = std::min<uint64_t>(wanted, uint64_t{1} << 31);
  t->rooms = r;
  return true;
}

void table_rooms_close(XrefTable* t) {
  TableRooms* r = t->rooms;
  if (r == nullptr) return;
  for (Room* c : r->roomChunks) std::free(c);
  for (unsigned char* c : r->arenaChunks) std::free(c);
  std::free(r->slots);
  delete r;
  t->rooms = nullptr;
}

uint64_t table_rooms_bytes(const XrefTable* t) {
  const TableRooms* r = t->rooms;
  if (r == nullptr) return 0;
  uint64_t slots = r->slots == nullptr ? 0 : (uint64_t{r->slotMask} + 1) * sizeof(Slot);
  return sizeof(TableRooms) + uint64_t{r->head.size()} * 12 +
         uint64_t{r->roomChunks.size()} * sizeof(Room) * kRoomsPerChunk +
         uint64_t{r->arenaChunks.size()} * kChunkBytes + slots;
}

uint64_t table_rooms_bytes_after_insert(const XrefTable* t, uint32_t need) {
  const TableRooms* r = t->rooms;
  uint64_t bytes = table_rooms_bytes(t);
  if (r == nullptr) return bytes;
  if ((r->roomCount & kRoomMask) == 0) bytes += sizeof(Room) * kRoomsPerChunk;
  uint32_t units = unitsOf(kPieceHead + 2 * need);
  if (units < kClasses && r->freePieces[units] == kNone && r->arenaUsed + units > kUnitsPerChunk)
    bytes += kChunkBytes;
  uint64_t count = r->slots == nullptr ? 0 : uint64_t{r->slotMask} + 1;
  if (count == 0 || (uint64_t{r->live} + 1) * kLoadDenominator > count * kLoadNumerator)
    bytes += (count == 0 ? kFirstSlots : std::max(count * 2, r->estimateSlots)) * sizeof(Slot);
  return bytes;
}

namespace {

// table_rooms_insert, and table_rooms_rewrite when `unchanged` (head and
// tail) is not null.
int insertEntry(XrefTable* t, const unsigned char* key, uint16_t kl, const unsigned char* value,
                uint16_t vl, const uint16_t* unchanged) {
  TableRooms* r = t->rooms;
  uint32_t need = uint32_t{kl} + vl;
  if (r == nullptr || need + 16 > kTableBlockSize) return 0;
  uint32_t s = kNone;
  const PackedKey& k = keyFor(r, key, kl, &s);
  PackedValue v;  // packed once for whichever piece takes it
  if (unchanged != nullptr && s != kNone) {
    Piece old = pieceOf(r, roomAt(r, r->slots[s].room).data);
    v.length = tableRepack(old.value, old.valueBytes, old.vl, value, vl, unchanged[0],
                           unchanged[1], v.bytes);
  } else {
    v.length = tablePack(value, vl, v.bytes);
  }
  v.vl = vl;
  int result = 1;
  uint32_t after = kNone;  // rooms after this one may be taken first fit
  uint32_t bucket = kNone;
  uint32_t kept = kNone;   // the index slot of a key that moves to another room
  if (s != kNone) {
    uint32_t n = r->slots[s].room;
    Room& room = roomAt(r, n);
    if (room.cap >= need) {
      // The room takes the value; its piece too when the packed value
      // needs as many units, else a piece is made again.
      uint32_t old = room.data;
      Piece piece = pieceOf(r, old);
      if (unitsOf(kPieceHead + k.length + v.length) == pieceUnits(piece)) {
        unsigned char* p = pieceAt(r, old);
        std::memcpy(p + 2, &v.length, 2);
        std::memcpy(p + 4, &vl, 2);
        std::memcpy(p + kPieceHead + k.length, v.bytes, v.length);
        return 2;
      }
      uint32_t ref = makePiece(r, k, v);
      if (ref == kNone) return 0;
      givePiece(r, old, pieceUnits(piece));
      room.data = ref;
      return 2;
    }
    // The bucket is asked for only now: a value that fits its room needs
    // none. The key keeps its index slot (kept), which is made to name the
    // room the key moves to: the index neither loses nor gains a key.
    bucket = memoBucket(t, key, kl);
    freeRoom(r, bucket, n);
    kept = s;
    result = 2;
    after = n;
  }
  if (bucket == kNone) bucket = memoBucket(t, key, kl);
  if (kept == kNone && !reserveIndex(r)) return 0;
  // A key that moved and finds no room has lost it, as a deleted key.
  auto fail = [&] {
    if (kept != kNone) eraseSlot(r, kept);
    return 0;
  };
  // The tightest free room before the key's room (all of them for a new
  // key), the first free room in the list on a tie.
  uint32_t best = kNone;
  uint32_t bestCap = 0;
  uint32_t f = r->freeHead[bucket];
  for (; f != kNone && (after == kNone || f < after); f = roomAt(r, f).data) {
    uint16_t cap = roomAt(r, f).cap;
    if (cap >= need && (best == kNone || cap < bestCap)) {
      best = f;
      bestCap = cap;
    }
  }
  // Else the first free room after the key's own that fits.
  if (best == kNone && after != kNone) {
    for (; f != kNone; f = roomAt(r, f).data) {
      if (f != after && roomAt(r, f).cap >= need) {
        best = f;
        break;
      }
    }
  }
  if (best != kNone) {
    unlinkFree(r, bucket, best);
    if (!fillRoom(r, best, k, kl, v, kept)) {
      linkFree(r, bucket, best);
      return fail();
    }
    return result;
  }
  uint32_t n = newRoom(r, bucket, static_cast<uint16_t>(need));
  if (n == kNone) return fail();
  if (!fillRoom(r, n, k, kl, v, kept)) {
    linkFree(r, bucket, n);
    return fail();
  }
  return result;
}

}  // namespace

int table_rooms_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                       const unsigned char* value, uint16_t vl) {
  return insertEntry(t, key, kl, value, vl, nullptr);
}

int table_rooms_rewrite(XrefTable* t, const unsigned char* key, uint16_t kl,
                        const unsigned char* value, uint16_t vl, uint16_t head, uint16_t tail) {
  const uint16_t unchanged[2] = {head, tail};
  return insertEntry(t, key, kl, value, vl, unchanged);
}

void* table_rooms_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                         uint16_t outSize, uint16_t* vl, int* status) {
  TableRooms* r = t->rooms;
  uint32_t s = kNone;
  if (r != nullptr) keyFor(r, key, kl, &s);
  if (s == kNone) {
    emptyOut(out, outSize);
    *status = -1;
    return nullptr;
  }
  Room& room = roomAt(r, r->slots[s].room);
  Piece piece = pieceOf(r, room.data);
  if (out != nullptr)
    unpack(piece.value, piece.valueBytes, static_cast<unsigned char*>(out),
           std::min(piece.vl, outSize), outSize);
  *vl = piece.vl;
  *status = 1;
  return out;
}

int table_rooms_delete(XrefTable* t, const unsigned char* key, uint16_t kl) {
  TableRooms* r = t->rooms;
  if (r == nullptr) return 0;
  uint32_t s = kNone;
  keyFor(r, key, kl, &s);
  if (s == kNone) return 0;
  uint32_t bucket = memoBucket(t, key, kl);
  uint32_t n = r->slots[s].room;
  eraseSlot(r, s);
  freeRoom(r, bucket, n);
  return 1;
}

void table_rooms_rewind(XrefTable* t) {
  if (t->rooms == nullptr) return;
  t->rooms->iterChain = 0;
  t->rooms->iterLast = kNone;
}

int table_rooms_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                     void* valueOut, uint16_t valueOutSize, uint16_t* vl) {
  TableRooms* r = t->rooms;
  while (r != nullptr && t->iterBucket < t->bucketCount) {
    uint32_t n = r->iterLast == kNone ? r->head[r->iterChain] : roomAt(r, r->iterLast).next;
    while (n != kNone && roomAt(r, n).kl == 0) n = roomAt(r, n).next;
    if (n == kNone) {
      ++t->iterBucket;
      r->iterChain = t->iterBucket;
      r->iterLast = kNone;
      continue;
    }
    const Room& room = roomAt(r, n);
    Piece piece = pieceOf(r, room.data);
    if (keyOut != nullptr)
      unpack(piece.key, piece.keyBytes, static_cast<unsigned char*>(keyOut),
             std::min(room.kl, keyOutSize), 0);
    if (valueOut != nullptr)
      unpack(piece.value, piece.valueBytes, static_cast<unsigned char*>(valueOut),
             std::min(piece.vl, valueOutSize), 0);
    *kl = room.kl;
    *vl = piece.vl;
    r->iterLast = n;
    return 1;
  }
  emptyOut(keyOut, keyOutSize);
  emptyOut(valueOut, valueOutSize);
  *kl = 0;
  *vl = 0;
  return 0;
}

uint32_t table_rooms_write_file(const XrefTable* rooms, XrefTable* file) {
  TableRooms* r = rooms->rooms;
  uint32_t iterPos = 0;
  if (r == nullptr) return 0;
  for (uint32_t b = 0; b < rooms->bucketCount; ++b) {
    TableChainWriter w;
    table_file_chain_begin(b, &w);
    if (b == r->iterChain && r->iterLast == kNone) iterPos = kTableFirstBlock + b * kTableBlockSize;
    for (uint32_t n = r->head[b]; n != kNone; n = roomAt(r, n).next) {
      const Room& room = roomAt(r, n);
      unsigned char key[kTableMaxEntryBytes], value[kTableMaxEntryBytes];
      uint16_t vl = 0;
      if (room.kl != 0) {
        Piece piece = pieceOf(r, room.data);
        vl = piece.vl;
        unpack(piece.key, piece.keyBytes, key, room.kl, sizeof key);
        unpack(piece.value, piece.valueBytes, value, vl, sizeof value);
      }
      uint32_t at = table_file_chain_add(file, &w, key, room.kl, value, vl, room.cap);
      if (at == 0) return 0;
      if (n == r->iterLast) iterPos = at + 8 + room.cap;
    }
  }
  return iterPos;
}
