// The disk form of the cross-reference table: the table file, its header,
// and insertion, lookup, deletion and iteration over its 1000-byte blocks.
//
// Invariants this module keeps:
//   * Every block lies at 305 + 1000 i. Bucket k's first block is block k;
//     overflow blocks follow the bucket blocks and are only reached through
//     ENTRY_LINK entries.
//   * t->fileLength is the file's length as the operations see it: the
//     length on disk grows to it when the cache writes its changed blocks.
//   * An operation works on the cache's copy of a block through a pointer
//     into the cache. It holds at most two such pointers at a time (the
//     block in hand and the block of a remembered free room), and asks the
//     cache for the second one with the first one's slot protected.
//   * Damaged contents (an entry running out of its block, a link outside
//     the file's overflow blocks, a chain that loops) raise 403 and end the
//     operation before any byte outside a block is read or written.
//   * The header on disk is written when the file is made and when it is
//     closed (and whenever table_file_write_header is called);
//     table_file_write_header first writes every changed block of the table
//     the cache still holds.
//   * Closing does every step (header, close, delete) before it raises any
//     error, so an error hook that throws from inside the error still
//     leaves the temporary file closed and deleted.
#include "xref/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "gedlib/byte_copy.h"
#include "gedlib/ged_error.h"
#include "xref/temporary_file.h"

namespace {

constexpr uint32_t kGroupBlocks = 16;
constexpr uint32_t kGroupBytes = kGroupBlocks * kTableBlockSize;
constexpr uint32_t kWays = 4;
constexpr uint32_t kSets = 64;
constexpr uint32_t kSlots = kWays * kSets;

// The largest bucket count a header may name: every block offset of such a
// file, with room for overflow blocks, still fits the 32-bit links.
constexpr uint32_t kMaxHeaderBuckets = 4000000;

// ---- Little-endian words -------------------------------------------------

inline uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFFu);
  put16(p + 2, v >> 16);
}

// ---- The block cache -----------------------------------------------------

constexpr uint32_t kAllBlocks = (1u << kGroupBlocks) - 1;

struct Slot {
  int fd;          // -1: empty
  uint32_t group;  // blocks group * 16 .. group * 16 + 15
  uint32_t used;   // stamp of the last use, for eviction
  uint32_t valid;  // bit i: block i of the group is in the slot
  uint32_t dirty;  // bit i: block i changed since it was read (dirty <= valid)
};

// The groups of the last few slot misses. A miss next to one of them is
// taken as a sweep through the file and reads the whole group; any other
// miss reads only the block asked for, so that lookups in random order
// cost one block's read and not sixteen.
constexpr int kRecentMisses = 4;
struct Miss {
  int fd;
  uint32_t group;
};
Miss recentMisses[kRecentMisses] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};
int nextMiss = 0;

bool looksSequential(int fd, uint32_t group) {
  bool near = false;
  for (const Miss& m : recentMisses)
    if (m.fd == fd && (m.group + 1 == group || m.group == group + 1)) near = true;
  recentMisses[nextMiss] = Miss{fd, group};
  nextMiss = (nextMiss + 1) % kRecentMisses;
  return near;
}

Slot slots[kSlots] = {};
bool slotsReady = false;
alignas(64) unsigned char arena[kSlots][kGroupBytes];
uint32_t useStamp = 0;
TableCacheStats stats = {};

// Files this module made new: which of their groups were ever written. A
// group never written is still a hole of zero bytes, so the cache makes it
// up in memory instead of reading it (the first pass over a large sparse
// file would otherwise have the kernel zero and copy every page of it).
// Files opened with contents have no entry: every group is read.
struct FreshFile {
  int fd;
  std::vector<uint64_t> written;  // bit g: group g has reached the file
};
std::vector<FreshFile> freshFiles;

FreshFile* freshFile(int fd) {
  for (FreshFile& f : freshFiles)
    if (f.fd == fd) return &f;
  return nullptr;
}

void noteWritten(int fd, uint32_t group) {
  FreshFile* f = freshFile(fd);
  if (f == nullptr) return;
  if (group / 64 >= f->written.size()) f->written.resize(group / 64 + 1024, 0);
  f->written[group / 64] |= uint64_t{1} << (group % 64);
}

bool mayHoldData(int fd, uint32_t group) {
  const FreshFile* f = freshFile(fd);
  if (f == nullptr) return true;
  return group / 64 < f->written.size() && (f->written[group / 64] >> (group % 64) & 1) != 0;
}

void prepareSlots() {
  if (slotsReady) return;
  for (Slot& s : slots) s = Slot{-1, 0, 0, 0, 0};
  slotsReady = true;
}

// Writes the changed blocks of slot s, one pwrite per run of neighbouring
// changed blocks. Returns true when every write succeeded; the blocks count
// as written either way, so a failed write is reported once.
bool writeSlot(uint32_t s) {
  Slot& slot = slots[s];
  bool ok = true;
  uint32_t i = 0;
  while (i < kGroupBlocks) {
    if (!(slot.dirty & (1u << i))) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j < kGroupBlocks && (slot.dirty & (1u << j))) ++j;
    size_t len = static_cast<size_t>(j - i) * kTableBlockSize;
    off_t at = static_cast<off_t>(kTableFirstBlock) +
               (static_cast<off_t>(slot.group) * kGroupBlocks + i) * kTableBlockSize;
    const unsigned char* from = arena[s] + i * kTableBlockSize;
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(slot.fd, from + done, len - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    noteWritten(slot.fd, slot.group);
    ++stats.writeCalls;
    stats.blockWrites += j - i;
    if (done < len) ok = false;
    i = j;
  }
  slot.dirty = 0;
  return ok;
}

// Writes every changed block of fd. Returns true when all writes succeeded.
bool flushFile(int fd) {
  prepareSlots();
  bool ok = true;
  for (uint32_t s = 0; s < kSlots; ++s)
    if (slots[s].fd == fd && slots[s].dirty != 0 && !writeSlot(s)) ok = false;
  return ok;
}

// The last entry a walk found. The reference pass asks for the same key
// two or three times in a row (look a list up, then write it back or
// delete it), and each time the walk would pass over the same entries to
// the same place. So a lookup that finds its key notes where, and the next
// operation on the same key of the same table goes straight there while
// nothing in any table file has changed since: every change goes through
// markChanged, which forgets the note, as do closing and remaking a file.
struct Found {
  const XrefTable* t = nullptr;  // null: nothing noted
  int fd = -1;
  uint32_t pos = 0;  // the block
  uint32_t off = 0;  // the entry within it
  uint16_t kl = 0;
  unsigned char key[64];
};
Found found;

void forgetFound() { found.t = nullptr; }

void noteFound(const XrefTable* t, uint32_t pos, uint32_t off, const unsigned char* key,
               uint16_t kl) {
  if (kl > sizeof found.key) {
    forgetFound();
    return;
  }
  found.t = t;
  found.fd = t->fd;
  found.pos = pos;
  found.off = off;
  found.kl = kl;
  copy_bytes(found.key, key, kl);
}

bool isFound(const XrefTable* t, const unsigned char* key, uint16_t kl) {
  return found.t == t && found.fd == t->fd && found.kl == kl && equal_bytes(found.key, key, kl);
}

// Forgets every cached block of fd without writing it, and what was known
// of its holes.
void dropFile(int fd) {
  forgetFound();
  prepareSlots();
  for (Slot& s : slots)
    if (s.fd == fd) s = Slot{-1, 0, 0, 0, 0};
  for (Miss& m : recentMisses)
    if (m.fd == fd) m.fd = -1;
  for (size_t i = 0; i < freshFiles.size(); ++i) {
    if (freshFiles[i].fd == fd) {
      freshFiles[i] = std::move(freshFiles.back());
      freshFiles.pop_back();
      break;
    }
  }
}

inline uint32_t setOf(int fd, uint32_t group) {
  return (group + static_cast<uint32_t>(fd) * 40503u) % kSets;
}

// Reads blocks first .. first + count - 1 of slot s's group from the file
// (or makes them up as zero bytes when the group is a known hole). Returns
// false after raising 402.
bool readBlocks(uint32_t s, uint32_t first, uint32_t count) {
  Slot& slot = slots[s];
  unsigned char* to = arena[s] + first * kTableBlockSize;
  size_t len = static_cast<size_t>(count) * kTableBlockSize;
  ssize_t n = 0;
  if (mayHoldData(slot.fd, slot.group)) {
    off_t at = static_cast<off_t>(kTableFirstBlock) +
               (static_cast<off_t>(slot.group) * kGroupBlocks + first) * kTableBlockSize;
    do {
      n = ::pread(slot.fd, to, len, at);
    } while (n < 0 && errno == EINTR);
    ++stats.readCalls;
    if (n < 0) {
      ged_error(402, nullptr);
      return false;
    }
  }
  // Past the end of the file the blocks read as zero bytes (ENTRY_END).
  if (static_cast<size_t>(n) < len) std::memset(to + n, 0, len - static_cast<size_t>(n));
  slot.valid |= (count == kGroupBlocks ? kAllBlocks : ((1u << count) - 1) << first);
  return true;
}

// The cached bytes of the block at file position pos (a block start), or
// null after raising 402 (after 408 when evicting failed and the error hook
// let the operation go on, the block is still delivered). The slot `keep`
// is never evicted; *slotOut receives the block's slot.
unsigned char* blockAt(int fd, uint32_t pos, int keep, int* slotOut) {
  prepareSlots();
  uint32_t index = (pos - kTableFirstBlock) / kTableBlockSize;
  uint32_t group = index / kGroupBlocks;
  uint32_t inGroup = index % kGroupBlocks;
  uint32_t base = setOf(fd, group) * kWays;
  ++useStamp;
  int victim = -1;
  for (uint32_t w = 0; w < kWays; ++w) {
    uint32_t s = base + w;
    if (slots[s].fd == fd && slots[s].group == group) {
      slots[s].used = useStamp;
      if (!(slots[s].valid & (1u << inGroup)) && !readBlocks(s, inGroup, 1)) return nullptr;
      *slotOut = static_cast<int>(s);
      return arena[s] + inGroup * kTableBlockSize;
    }
    if (static_cast<int>(s) == keep) continue;
    // An empty slot first, else the one unused for longest.
    if (victim < 0 || slots[victim].fd >= 0) {
      if (victim < 0 || slots[s].fd < 0 ||
          useStamp - slots[s].used > useStamp - slots[victim].used)
        victim = static_cast<int>(s);
    }
  }
  uint32_t s = static_cast<uint32_t>(victim);
  if (slots[s].fd >= 0 && slots[s].dirty != 0 && !writeSlot(s)) ged_error(408, nullptr);
  slots[s] = Slot{fd, group, useStamp, 0, 0};
  bool whole = looksSequential(fd, group) || !mayHoldData(fd, group);
  if (!(whole ? readBlocks(s, 0, kGroupBlocks) : readBlocks(s, inGroup, 1))) {
    slots[s].fd = -1;
    return nullptr;
  }
  *slotOut = static_cast<int>(s);
  return arena[s] + inGroup * kTableBlockSize;
}

// Notes that the block at pos (held in slot s) changed.
inline void markChanged(XrefTable* t, int s, uint32_t pos) {
  forgetFound();
  uint32_t index = (pos - kTableFirstBlock) / kTableBlockSize;
  slots[s].dirty |= 1u << (index % kGroupBlocks);
  if (pos + kTableBlockSize > t->fileLength) t->fileLength = pos + kTableBlockSize;
}

// ---- Walking a chain -----------------------------------------------------

enum class Cls { End, Free, Link, Same, Other, Damaged };

struct Entry {
  uint16_t kl;
  uint16_t vl;
  uint16_t cap;
  uint32_t link;
};

// Whether the kl bytes at a equal the key: 8 bytes at a time, the last
// word overlapping, so the common 23-byte key costs three comparisons.
[[gnu::always_inline]] inline bool sameBytes(const unsigned char* a, const unsigned char* key,
                                             uint16_t kl) {
  if (kl < 8) return std::memcmp(a, key, kl) == 0;
  uint64_t x, y;
  for (uint32_t i = 0; i + 8 <= kl; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, key + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + kl - 8, 8);
  std::memcpy(&y, key + kl - 8, 8);
  return x == y;
}

// Reads the entry at offset e of block b and tells whether it holds key
// (of length kl; a null key never matches). Every room must end at least 8
// bytes before the block's end, where the next entry's head has to fit.
[[gnu::always_inline]] inline Cls classify(const unsigned char* b, uint32_t e, Entry* x,
                                           const unsigned char* key = nullptr,
                                           uint16_t kl = 0) {
  if (e + 8 > kTableBlockSize) return Cls::Damaged;
  const unsigned char* p = b + e;
  x->kl = get16(p);
  uint16_t w2 = get16(p + 2);
  x->cap = get16(p + 4);
  if (x->kl == 0) {
    switch (w2) {
      case ENTRY_END:
        return Cls::End;
      case ENTRY_FREE:
        return e + 16 + x->cap <= kTableBlockSize ? Cls::Free : Cls::Damaged;
      case ENTRY_LINK:
        x->link = static_cast<uint32_t>(x->cap) | (static_cast<uint32_t>(get16(p + 6)) << 16);
        return Cls::Link;
      default:
        return Cls::Damaged;
    }
  }
  x->vl = w2;
  if (static_cast<uint32_t>(x->kl) + x->vl > x->cap || e + 16 + x->cap > kTableBlockSize)
    return Cls::Damaged;
  return key != nullptr && x->kl == kl && sameBytes(p + 8, key, kl) ? Cls::Same : Cls::Other;
}

// classify for the walks that look for key: from offset e it passes over
// every entry classify would call Other (and Free, when passFree: lookup and
// delete; insertion looks at free rooms itself), and returns at the first
// it would call anything else, with e at that entry and *x as classify
// leaves it. The common entry costs one load of
// its head, the two tests of its room, and a comparison of its first eight
// key bytes with key0 (the key's own first eight bytes, when kl >= 8).
[[gnu::always_inline]] inline Cls seekKey(const unsigned char* b, uint32_t* at, Entry* x,
                                          const unsigned char* key, uint16_t kl, uint64_t key0,
                                          bool passFree = true) {
  uint32_t e = *at;
  for (;;) {
    if (e + 8 > kTableBlockSize) break;
    const unsigned char* p = b + e;
    uint64_t head;
    std::memcpy(&head, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    head = __builtin_bswap64(head);
#endif
    const uint32_t w1 = static_cast<uint16_t>(head);
    const uint32_t w2 = static_cast<uint16_t>(head >> 16);
    const uint32_t cap = static_cast<uint16_t>(head >> 32);
    if (w1 != 0) {
      if (w1 + w2 > cap || e + 16 + cap > kTableBlockSize) break;
      if (w1 == kl) {
        uint64_t first;
        if (kl < 8) break;  // classify compares it
        std::memcpy(&first, p + 8, 8);
        if (first == key0) break;  // classify compares the rest
      }
      e += 8 + cap;
      continue;
    }
    if (passFree && w2 == ENTRY_FREE && e + 16 + cap <= kTableBlockSize) {
      e += 8 + cap;
      continue;
    }
    break;
  }
  *at = e;
  return classify(b, e, x, key, kl);
}

// The block in hand while an operation walks a bucket's chain.
struct Walk {
  XrefTable* t;
  uint32_t pos;  // file position of the block
  unsigned char* b;
  int slot;
  uint32_t visited;
};

uint32_t firstOverflow(const XrefTable* t) {
  return kTableFirstBlock + t->bucketCount * kTableBlockSize;
}

bool load(Walk* w, uint32_t pos) {
  w->pos = pos;
  w->b = blockAt(w->t->fd, pos, -1, &w->slot);
  return w->b != nullptr;
}

bool startBucket(Walk* w, XrefTable* t, const unsigned char* key, uint16_t kl) {
  w->t = t;
  w->visited = 1;
  return load(w, kTableFirstBlock + table_bucket(t, key, kl) * kTableBlockSize);
}

// Follows an ENTRY_LINK. The target must be an overflow block inside the
// file, and a chain may not visit more blocks than the file has.
bool follow(Walk* w, uint32_t target) {
  const XrefTable* t = w->t;
  uint64_t length = t->fileLength;
  uint64_t blocks = length > kTableFirstBlock ? (length - kTableFirstBlock) / kTableBlockSize : 0;
  if (target < firstOverflow(t) || (target - kTableFirstBlock) % kTableBlockSize != 0 ||
      static_cast<uint64_t>(target) + kTableBlockSize > length || ++w->visited > blocks) {
    ged_error(403, nullptr);
    return false;
  }
  return load(w, target);
}

void damaged() { ged_error(403, nullptr); }

// Writes key and value into the room at e; its capacity stays.
void fillRoom(unsigned char* b, uint32_t e, const unsigned char* key, uint16_t kl,
              const unsigned char* value, uint16_t vl) {
  put16(b + e, kl);
  put16(b + e + 2, vl);
  copy_bytes(b + e + 8, key, kl);
  copy_bytes(b + e + 8 + kl, value, vl);
}

// Makes a new room of capacity kl + vl at e with an ENTRY_END behind it.
void makeEntry(unsigned char* b, uint32_t e, const unsigned char* key, uint16_t kl,
               const unsigned char* value, uint16_t vl) {
  uint32_t need = static_cast<uint32_t>(kl) + vl;
  put16(b + e + 4, need);
  put16(b + e + 6, 0);
  fillRoom(b, e, key, kl, value, vl);
  put16(b + e + 8 + need, 0);
  put16(b + e + 8 + need + 2, ENTRY_END);
}

void copyBounded(void* out, uint16_t outSize, const unsigned char* from, uint16_t n) {
  if (out != nullptr && n != 0) copy_bytes(out, from, std::min(n, outSize));
}

void emptyOut(void* out, uint16_t outSize) {
  if (out != nullptr && outSize > 0) static_cast<unsigned char*>(out)[0] = 0;
}

// Moves descriptor 0 (which means "memory form" in the table) elsewhere.
int awayFromZero(int fd) {
  if (fd != 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool writeAll(int fd, const void* data, size_t len, off_t at) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd, p + done, len - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ssize_t readSome(int fd, void* data, size_t len, off_t at) {
  ssize_t n;
  do {
    n = ::pread(fd, data, len, at);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes the changed blocks and the header without raising anything.
// Returns 0, or the number of the error the failed step stands for.
int writeHeaderQuietly(XrefTable* t) {
  int err = 0;
  if (!flushFile(t->fd)) err = 408;
  unsigned char image[kTableHeaderSize];
  table_header_encode(t, image);
  if (!writeAll(t->fd, image, kTableHeaderSize, kTableMagicSize)) err = 408;
  return err;
}

}  // namespace

// ---- Header --------------------------------------------------------------

void table_header_encode(const XrefTable* t, unsigned char out[kTableHeaderSize]) {
  std::memset(out, 0, kTableHeaderSize);
  put32(out + 0, t->bucketCount);
  put32(out + 12, t->iterBucket);
  put32(out + 20, t->iterPos);
  put32(out + 24, t->memCap);
  put32(out + 28, static_cast<uint32_t>(t->memBudget));
  std::memcpy(out + 32, t->fileName, strnlen(t->fileName, 119));
  put16(out + 152, static_cast<uint16_t>(t->deleteOnClose));
  put16(out + 154, static_cast<uint16_t>(t->fd));
  std::memcpy(out + 156, t->sourceName.data(), std::min<size_t>(t->sourceName.size(), 119));
  put32(out + 276, t->recordEstimate);
  put16(out + 284, 0xFFFF);  // unused; -1 in every file
  put32(out + 286, static_cast<uint32_t>(t->entryCount));
}

void table_header_decode(XrefTable* t, const unsigned char in[kTableHeaderSize]) {
  t->bucketCount = get32(in + 0);
  t->iterBucket = get32(in + 12);
  t->iterPos = get32(in + 20);
  const char* path = reinterpret_cast<const char*>(in + 156);
  t->sourceName.assign(path, strnlen(path, 120));
  t->recordEstimate = get32(in + 276);
  t->entryCount = static_cast<int32_t>(get32(in + 286));
}

// ---- Making, opening and closing the file -------------------------------

void table_file_init(XrefTable* t) {
  if (t == nullptr) return;
  if (t->fileName[0] == '\0') {
    char name[] = "GDHXXXXXX";
    // Unnamed from the start (temporary_file.h): no interrupt, whatever its
    // moment, finds a table file to delete.
    int fd = make_temporary_table_file(name);
    if (fd == 0) fd = awayFromZero(fd);
    if (fd < 0) {
      ged_error(409, nullptr);
      return;
    }
    std::memcpy(t->fileName, name, sizeof name);
    t->fd = fd;
  } else if (t->fd == 0) {
    int fd = ::open(t->fileName, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) fd = awayFromZero(fd);
    if (fd < 0) {
      ged_error(409, nullptr);
      return;
    }
    t->fd = fd;
  }
  dropFile(t->fd);
  freshFiles.push_back(FreshFile{t->fd, {}});
  // The file is cut to the 305 bytes before the blocks first, so that the
  // blocks of a file made new over an old one read as zero bytes too.
  static const unsigned char zeros[kTableFirstBlock] = {};
  uint64_t size = kTableFirstBlock + static_cast<uint64_t>(t->bucketCount) * kTableBlockSize;
  if (!writeAll(t->fd, zeros, kTableFirstBlock, 0)) ged_error(408, nullptr);
  if (::ftruncate(t->fd, kTableFirstBlock) != 0 ||
      ::ftruncate(t->fd, static_cast<off_t>(size)) != 0)
    ged_error(408, nullptr);
  t->fileLength = static_cast<uint32_t>(size);
  if (!writeAll(t->fd, kTableMagic, kTableMagicSize, 0)) ged_error(408, nullptr);
  table_file_write_header(t);
}

int table_file_open(XrefTable* t, const char* name) {
  size_t len = std::strlen(name);
  if (len >= sizeof t->fileName) {
    ged_error(409, nullptr);
    return 0;
  }
  std::memcpy(t->fileName, name, len + 1);
  int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) fd = awayFromZero(fd);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    ged_error(409, nullptr);
    return 0;
  }
  t->fd = fd;
  dropFile(fd);
  t->fileLength = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
  if (st.st_size < static_cast<off_t>(kTableFirstBlock)) {
    table_file_init(t);
    return 1;
  }
  unsigned char magic[kTableMagicSize];
  if (readSome(fd, magic, kTableMagicSize, 0) <= 0) {
    ged_error(402, nullptr);
    ::close(fd);
    t->fd = 0;
    return 0;
  }
  if (std::memcmp(magic, kTableMagic, 14) != 0) {
    table_file_init(t);
    return 1;
  }
  unsigned char image[kTableHeaderSize];
  if (readSome(fd, image, kTableHeaderSize, kTableMagicSize) <= 0) {
    ged_error(402, nullptr);
    ::close(fd);
    t->fd = 0;
    return 0;
  }
  uint32_t buckets = get32(image);
  if (buckets == 0 || buckets > kMaxHeaderBuckets) {
    // No usable bucket count: the file cannot be a table of ours.
    table_file_init(t);
    return 1;
  }
  table_header_decode(t, image);
  return 1;
}

int table_file_write_header(XrefTable* t) {
  if (t == nullptr || t->fd == 0) return 0;
  int err = writeHeaderQuietly(t);
  if (err != 0) {
    ged_error(static_cast<int16_t>(err), nullptr);
    return 0;
  }
  return 1;
}

int table_file_close(XrefTable* t) {
  if (t == nullptr || t->fd == 0) return -1;
  int fd = t->fd;
  // A temporary file has no name and goes with its descriptor: its header is
  // of no use to anyone, and a write that fails on it (a full disk) loses
  // nothing, so it is neither written nor reported.
  const bool temporary = t->deleteOnClose == 1;
  int headerErr = temporary ? 0 : writeHeaderQuietly(t);
  dropFile(fd);
  bool closeFailed = ::close(fd) != 0 && !temporary;
  t->fd = 0;
  t->pool = nullptr;
  t->buckets = nullptr;
  t->iterEntry = nullptr;
  // Every step is done; now the errors, in the order of the steps.
  if (headerErr != 0) {
    ged_error(static_cast<int16_t>(headerErr), nullptr);
    ged_error(408, nullptr);
  }
  if (closeFailed) ged_error(416, nullptr);
  return 0;
}

// ---- Operations ----------------------------------------------------------

int table_file_insert(XrefTable* t, const unsigned char* key, uint16_t kl,
                      const unsigned char* value, uint16_t vl) {
  uint32_t need = static_cast<uint32_t>(kl) + vl;
  if (need + 16 > kTableBlockSize) return 0;
  if (isFound(t, key, kl)) {
    // The walk would meet the key at the noted entry first; when its room
    // holds the new value it is filled there, whatever free rooms lie before.
    int slot;
    uint32_t pos = found.pos, off = found.off;
    unsigned char* b = blockAt(t->fd, pos, -1, &slot);
    if (b == nullptr) return 0;
    if (get16(b + off + 4) >= need) {
      fillRoom(b, off, key, kl, value, vl);
      markChanged(t, slot, pos);
      return 2;
    }
  }
  int result = 1;
  bool found = false;
  uint32_t candPos = 0, candOff = 0, candCap = 0;  // candCap 0: no candidate
  Walk w;
  if (!startBucket(&w, t, key, kl)) return 0;
  uint32_t e = 0;
  uint64_t key0 = 0;
  if (kl >= 8) std::memcpy(&key0, key, 8);
  for (;;) {
    Entry x;
    switch (seekKey(w.b, &e, &x, key, kl, key0, false)) {
      case Cls::Damaged:
        damaged();
        return 0;
      case Cls::Link:
        if (!follow(&w, x.link)) return 0;
        e = 0;
        continue;
      case Cls::Other:
        e += 8 + x.cap;
        continue;
      case Cls::Same:
        result = 2;
        found = true;
        if (x.cap >= need) {
          fillRoom(w.b, e, key, kl, value, vl);
          markChanged(t, w.slot, w.pos);
          return result;
        }
        put16(w.b + e, 0);
        put16(w.b + e + 2, ENTRY_FREE);
        markChanged(t, w.slot, w.pos);
        if (candCap != 0) goto intoCandidate;
        e += 8 + x.cap;
        continue;
      case Cls::Free:
        if (x.cap >= need) {
          if (found) {
            fillRoom(w.b, e, key, kl, value, vl);
            markChanged(t, w.slot, w.pos);
            return result;
          }
          if (candCap == 0 || x.cap < candCap) {
            candPos = w.pos;
            candOff = e;
            candCap = x.cap;
          }
        }
        e += 8 + x.cap;
        continue;
      case Cls::End:
        if (candCap != 0) goto intoCandidate;
        if (e + need + 23 < kTableBlockSize) {
          makeEntry(w.b, e, key, kl, value, vl);
          markChanged(t, w.slot, w.pos);
          return result;
        }
        {
          // An overflow block at the end of the file, on the block grid and
          // behind the bucket blocks even if the file was cut short.
          uint64_t end = std::max(t->fileLength, firstOverflow(t));
          uint64_t rest = (end - kTableFirstBlock) % kTableBlockSize;
          if (rest != 0) end += kTableBlockSize - rest;
          if (end + kTableBlockSize > UINT32_MAX) {
            ged_error(408, nullptr);
            return 0;
          }
          uint32_t at = static_cast<uint32_t>(end);
          put16(w.b + e + 2, ENTRY_LINK);
          put16(w.b + e + 4, at & 0xFFFFu);
          put16(w.b + e + 6, at >> 16);
          markChanged(t, w.slot, w.pos);
          int slot;
          unsigned char* nb = blockAt(t->fd, at, w.slot, &slot);
          if (nb == nullptr) return 0;
          // The new block starts as a copy of the block it is linked from,
          // as a single block buffer would leave it; only its first entry
          // and the ENTRY_END behind it are significant.
          std::memmove(nb, w.b, kTableBlockSize);
          makeEntry(nb, 0, key, kl, value, vl);
          markChanged(t, slot, at);
          return result;
        }
    }
  }
intoCandidate:
  if (candPos == w.pos) {
    fillRoom(w.b, candOff, key, kl, value, vl);
    markChanged(t, w.slot, w.pos);
  } else {
    int slot;
    unsigned char* cb = blockAt(t->fd, candPos, w.slot, &slot);
    if (cb == nullptr) return 0;
    fillRoom(cb, candOff, key, kl, value, vl);
    markChanged(t, slot, candPos);
  }
  return result;
}

void* table_file_lookup(XrefTable* t, const unsigned char* key, uint16_t kl, void* out,
                        uint16_t outSize, uint16_t* vl, int* status) {
  if (isFound(t, key, kl)) {
    int slot;
    const unsigned char* b = blockAt(t->fd, found.pos, -1, &slot);
    if (b == nullptr) return nullptr;
    uint16_t length = get16(b + found.off + 2);
    copyBounded(out, outSize, b + found.off + 8 + kl, length);
    *vl = length;
    *status = 1;
    return out;
  }
  Walk w;
  if (!startBucket(&w, t, key, kl)) return nullptr;
  uint32_t e = 0;
  uint64_t key0 = 0;
  if (kl >= 8) std::memcpy(&key0, key, 8);
  for (;;) {
    Entry x;
    switch (seekKey(w.b, &e, &x, key, kl, key0)) {
      case Cls::Damaged:
        damaged();
        return nullptr;
      case Cls::Link:
        if (!follow(&w, x.link)) return nullptr;
        e = 0;
        continue;
      case Cls::Same:
        copyBounded(out, outSize, w.b + e + 8 + kl, x.vl);
        *vl = x.vl;
        *status = 1;
        noteFound(t, w.pos, e, key, kl);
        return out;
      case Cls::Other:
      case Cls::Free:
        e += 8 + x.cap;
        continue;
      case Cls::End:
        emptyOut(out, outSize);
        *vl = 0;
        *status = -1;
        return out;
    }
  }
}

int table_file_delete(XrefTable* t, const unsigned char* key, uint16_t kl) {
  if (isFound(t, key, kl)) {
    int slot;
    uint32_t pos = found.pos, off = found.off;
    unsigned char* b = blockAt(t->fd, pos, -1, &slot);
    if (b == nullptr) return 0;
    put16(b + off, 0);
    put16(b + off + 2, ENTRY_FREE);
    markChanged(t, slot, pos);
    return 1;
  }
  Walk w;
  if (!startBucket(&w, t, key, kl)) return 0;
  uint32_t e = 0;
  uint64_t key0 = 0;
  if (kl >= 8) std::memcpy(&key0, key, 8);
  for (;;) {
    Entry x;
    switch (seekKey(w.b, &e, &x, key, kl, key0)) {
      case Cls::Damaged:
        damaged();
        return 0;
      case Cls::Link:
        if (!follow(&w, x.link)) return 0;
        e = 0;
        continue;
      case Cls::Same:
        put16(w.b + e, 0);
        put16(w.b + e + 2, ENTRY_FREE);
        markChanged(t, w.slot, w.pos);
        return 1;
      case Cls::Other:
      case Cls::Free:
        e += 8 + x.cap;
        continue;
      case Cls::End:
        return 0;
    }
  }
}

int table_file_next(XrefTable* t, void* keyOut, uint16_t keyOutSize, uint16_t* kl,
                    void* valueOut, uint16_t valueOutSize, uint16_t* vl) {
  auto ended = [&]() {
    emptyOut(keyOut, keyOutSize);
    emptyOut(valueOut, valueOutSize);
    *kl = 0;
    *vl = 0;
    return 0;
  };
  Walk w;
  w.t = t;
  while (t->iterBucket < t->bucketCount) {
    uint32_t pos = t->iterPos == 0 ? kTableFirstBlock : t->iterPos;
    if (pos < kTableFirstBlock) {
      damaged();
      return ended();
    }
    uint32_t e = (pos - kTableFirstBlock) % kTableBlockSize;
    w.visited = 1;
    if (!load(&w, pos - e)) return ended();
    bool bucketDone = false;
    while (!bucketDone) {
      Entry x;
      switch (classify(w.b, e, &x)) {
        case Cls::Damaged:
          damaged();
          return ended();
        case Cls::Link:
          if (!follow(&w, x.link)) return ended();
          e = 0;
          break;
        case Cls::Free:
          e += 8 + x.cap;
          break;
        case Cls::Same:
        case Cls::Other:
          copyBounded(keyOut, keyOutSize, w.b + e + 8, x.kl);
          copyBounded(valueOut, valueOutSize, w.b + e + 8 + x.kl, x.vl);
          *kl = x.kl;
          *vl = x.vl;
          t->iterPos = w.pos + e + 8 + x.cap;
          return 1;
        case Cls::End:
          ++t->iterBucket;
          if (t->iterBucket < t->bucketCount)
            t->iterPos = kTableFirstBlock + t->iterBucket * kTableBlockSize;
          bucketDone = true;
          break;
      }
    }
  }
  return ended();
}

// ---- Writing whole chains ----------------------------------------------

void table_file_chain_begin(uint32_t bucket, TableChainWriter* w) {
  w->pos = kTableFirstBlock + bucket * kTableBlockSize;
  w->end = 0;
}

uint32_t table_file_chain_add(XrefTable* t, TableChainWriter* w, const unsigned char* key,
                              uint16_t kl, const unsigned char* value, uint16_t vl,
                              uint16_t cap) {
  int slot;
  unsigned char* b = blockAt(t->fd, w->pos, -1, &slot);
  if (b == nullptr) return 0;
  if (w->end + cap + 23u >= kTableBlockSize) {
    // As an insertion does: an overflow block at the end of the file, and a
    // link to it in place of the chain's ENTRY_END.
    uint64_t end = std::max(t->fileLength, firstOverflow(t));
    if (end + kTableBlockSize > UINT32_MAX) {
      ged_error(408, nullptr);
      return 0;
    }
    uint32_t at = static_cast<uint32_t>(end);
    put16(b + w->end, 0);
    put16(b + w->end + 2, ENTRY_LINK);
    put16(b + w->end + 4, at & 0xFFFFu);
    put16(b + w->end + 6, at >> 16);
    markChanged(t, slot, w->pos);
    int newSlot;
    unsigned char* nb = blockAt(t->fd, at, slot, &newSlot);
    if (nb == nullptr) return 0;
    std::memset(nb, 0, kTableBlockSize);
    markChanged(t, newSlot, at);
    b = nb;
    slot = newSlot;
    w->pos = at;
    w->end = 0;
  }
  uint32_t e = w->end;
  put16(b + e, kl);
  put16(b + e + 2, kl != 0 ? vl : uint32_t{ENTRY_FREE});
  put16(b + e + 4, cap);
  put16(b + e + 6, 0);
  if (kl != 0) {
    copy_bytes(b + e + 8, key, kl);
    copy_bytes(b + e + 8 + kl, value, vl);
  }
  put16(b + e + 8 + cap, 0);
  put16(b + e + 8 + cap + 2, ENTRY_END);
  markChanged(t, slot, w->pos);
  w->end = e + 8 + cap;
  return w->pos + e;
}

TableCacheStats table_cache_stats() { return stats; }

void table_cache_reset_stats() { stats = TableCacheStats{}; }
