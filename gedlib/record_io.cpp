// The record reader and writer.
//
// Reading. read_record copies the next record into a buffer from the
// current pool and hands it to ged_to_tree. For each line the buffer holds
// the level's digits, the spaces and tabs after them, the text and the one
// line-end byte (CR or LF) that ended it; a NUL follows the last line. The
// reader works through three steps:
//
//   read_level      passes over blanks, CR, LF and Ctrl-Z (anything else is
//                   error 206) up to a level number and stores its digits.
//                   It tells the position first: when the number is not
//                   deeper than the record's first line it begins the next
//                   record, so the reader seeks back there and takes the
//                   digits out of the buffer again. Between two calls the
//                   stream therefore stands on the next record's first digit.
//   read_line_text  stores the rest of the line up to its line end, testing
//                   the identifier (errors 201, 202, 205) or the tag (203,
//                   204) as it goes, then passes over blanks, Ctrl-Z and NUL
//                   (others: 206) up to the next digit and pushes it back.
//   read_record_text  drives the two over one record. Nearly every line
//                   lies whole in the stream's buffer and raises nothing:
//                   read_lines_fast takes such lines one after another
//                   straight from the buffer, with the same result, and
//                   leaves every other line to the two steps.
//
// Level jumps. A line more than one level deeper than the line it would
// hang under is kept and moved up to one level below that line; the lines
// deeper than it move up with it, keeping their depths relative to it. The
// reader keeps, beside the tree, the chain of lines from the root to the
// newest one with their levels as the file gave them: a new line hangs
// under the last line of that chain whose level is below its own, and when
// its level is more than one above that line's, the line is noted as moved
// (level_corrections). Nothing of the text is lost or changed; only the
// tree's shape, and so the levels write_tree gives, differ from the file.
//
// Nodes. Each kept line gets its node at once, from nodes the reader takes
// from the current pool a batch at a time (make_node), laid out as nodes
// taken one by one would be.
//
// Errors are reported and the reading goes on; every byte up to the line end
// is stored. A room counter starts at the buffer size and falls by one for
// each byte taken; when it runs out the status becomes 1 (buffer full).
//
// Growing. A record that does not fit is read again from its start (the
// position told before reading) with a buffer twice as large, from the same
// pool, up to kMaxRecordBuffer; only a larger record ends in error 304. Each
// error is raised once although the bytes are read more than once: a pass
// with a smaller buffer behaves exactly like the next one until its room
// runs out, so the errors it raised (it raises none once its room is gone)
// are the first errors of the next pass, which skips that many.
//
// The buffer has one byte beyond its size, and every stored byte is followed
// by a NUL, so the text is always terminated and no store passes the end.
//
// A UTF-8 byte-order mark at position 0 is passed over before the first
// level number.
//
// Writing. write_tree walks a subtree in pre-order and writes one
// "%d %s\r\n" line per node with a text. Lines stay in the stream's buffer;
// a line whose write failed raises 109 before write_tree returns, and
// close_output raises 109 when the last flush or the close fails.
#include "gedlib/record_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "gedlib/byte_copy.h"
#include "gedlib/byte_scan.h"
#include "gedlib/decimal.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"

namespace {

constexpr int kCtrlZ = 26;
constexpr int kMaxTagBytes = 31;
constexpr int kLevelCap = 100000000;  // more digits no longer change a level

// The level with one more decimal digit, saturating far above any real one.
int add_digit(int level, int c) { return level < kLevelCap ? level * 10 + (c - '0') : level; }

// One line of the chain from the record's root to its newest line: the line
// and its level as the file gave it.
struct ChainLink {
  int level;
  GedNode* node;
};

// The room for the chain of the record being read (the reader keeps its
// own top in it: it only grows), and the lines of the last record whose
// level was corrected, in file order. Kept between calls so that their
// memory is reused; the list is emptied at the start of every reading.
std::vector<ChainLink> chain;
std::vector<GedNode*> corrected;

struct Reader {
  GedStream* file;
  char* w;          // write position; *w is always NUL
  char* cap;        // buffer + its size: the last byte a store may fill
  int64_t room;     // bytes left, falls by one for each byte taken
  int16_t status;
  bool growable;    // a larger buffer reads the record again if it overflows
  uint32_t events;  // errors met in this pass (while room lasted, if growable)
  uint32_t skip;    // errors already raised by an earlier pass
  // The record's tree, built line by line as each line is kept; its chain
  // of newest lines is `chain` from its start up to `top`.
  char* start;       // the buffer
  GedNode* root;     // the first line's node
  bool treeEnded;    // a line's text held a NUL: the tree ends with it
  bool treeFailed;   // a node could not be made
  // Nodes taken from the pool ahead of the lines (make_node): the next one,
  // the end of the batch, the distance between two, the size of the next
  // batch. They outlive a reading with a smaller buffer.
  char* spare;
  char* spareEnd;
  size_t stride;
  uint32_t batch;
  // The chain's newest link in `chain` (its root at chain[0]), valid once
  // the root is made.
  ChainLink* top;
};

// The link above top, after making room for it; top stays valid.
[[gnu::noinline]] ChainLink* grow_chain(ChainLink* top) {
  const size_t used = chain.empty() ? 0 : static_cast<size_t>(top - chain.data()) + 1;
  chain.resize(std::max<size_t>(64, chain.size() * 2));
  return chain.data() + used;
}

// The first batch of nodes a reading takes, and the largest.
constexpr uint32_t kFirstNodeBatch = 16;
constexpr uint32_t kLastNodeBatch = 64;

int64_t lastErrorLine = 0;

// The 1-based number of the line that holds the byte at position in file:
// its line ends before position, counted from the file's start with reads
// of its own (the stream's buffer and position are left alone). Used only
// on the way to a fatal message.
int64_t line_at(const GedStream* file, int64_t position) {
  int64_t line = 1;
  unsigned char chunk[65536];
  bool afterCr = false;
  for (int64_t at = 0; at < position;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof chunk, position - at));
    ssize_t got = ::pread(file->fd, chunk, want, at);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = chunk[i];
      if (c == '\n') {
        if (!afterCr) ++line;  // CR LF counted at the CR
      } else if (c == '\r') {
        ++line;
      }
      afterCr = c == '\r';
    }
    at += got;
  }
  return line;
}

void raise(Reader& r, int16_t number) {
  if (r.growable && r.room < 1) return;  // the larger buffer's pass reports it
  if (r.events++ < r.skip) return;
  if (number == 202) lastErrorLine = line_at(r.file, stream_tell(r.file) - 1);
  ged_error(number, nullptr);
}

void store(Reader& r, int c) {
  if (r.w < r.cap) *r.w++ = static_cast<char>(c);
  *r.w = '\0';
}

int next_byte_slow(Reader& r, int16_t errorNumber) {
  int c = stream_getc(r.file);
  if (stream_error(r.file)) raise(r, errorNumber);
  return c;
}

// The next byte, or -1; a stream error raises errorNumber. A byte still in
// the stream's buffer, with nothing pushed back and no error standing, is
// taken straight from there: no read is made for it, so none can fail.
inline int next_byte(Reader& r, int16_t errorNumber) {
  GedStream* s = r.file;
  if (s->pos < s->len && s->pushback < 0 && !s->error) return s->buf[s->pos++];
  return next_byte_slow(r, errorNumber);
}

// ged_to_tree's steps: the next level number (0 when there is none), and
// the next line's text, cut at its line end.
int parse_level(char** cursor) {
  char* p = *cursor;
  while (*p != '\0' && !is_digit(static_cast<unsigned char>(*p))) ++p;
  int level = 0;
  for (; is_digit(static_cast<unsigned char>(*p)); ++p) level = add_digit(level, *p);
  *cursor = p;
  return level;
}

// Cuts the next line's text at its line end (or stops at the NUL that ends
// everything) and returns it; *length gets its length. limit, when not
// null, is the end of the memory the text lies in, and a NUL comes before
// it; the search then goes sixteen bytes at a time.
char* parse_line_text(char** cursor, int16_t* status, const char* limit, size_t* length) {
  char* p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  char* text = p;
  if (limit != nullptr) {
    p += find_nul_cr_lf(reinterpret_cast<unsigned char*>(p), static_cast<size_t>(limit - p));
  } else {
    while (*p != '\0' && *p != '\r' && *p != '\n') ++p;
  }
  *length = static_cast<size_t>(p - text);
  if (*p != '\0') {
    *p = '\0';
    *status = 1;
    *cursor = p + 1;
  } else {
    *status = 2;
    *cursor = p;
  }
  return text;
}

// The fast paths. Nearly every line lies whole in the stream's buffer and
// raises nothing; for such a line read_level_fast and read_line_text_fast
// look at the buffer's bytes directly and then store exactly what the byte
// loops below would have stored, leave the stream where they would have
// left it, and give the same room and status. Whenever the line might raise
// an error, might run out of room, or reaches the end of the buffer (or of
// the file), they return false having changed nothing, and the byte loops
// read the line instead.
inline bool fast_path_open(const GedStream* s) { return s->pushback < 0 && !s->error; }

// The end of a tag that starts at p (or of what follows a line's own
// identifier): the blank after at most kMaxTagBytes bytes of "!" to DEL.
// Returns len when the tag would raise 203 or 204 or reaches len. Sixteen
// bytes are looked at once where the buffer holds them: as signed bytes,
// the bytes below "!" and those above DEL are exactly those below 33.
inline size_t tag_end(const unsigned char* buf, size_t p, size_t len) {
  size_t q = p;
#if defined(__SSE2__)
  if (len - p >= 32) {
    const __m128i low = _mm_set1_epi8(33);
    for (; q < p + 32; q += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q));
      int stops = _mm_movemask_epi8(_mm_cmpgt_epi8(low, v));
      if (stops != 0) {
        q += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
        break;
      }
    }
  } else
#endif
  {
    while (q < len && buf[q] >= 33 && buf[q] <= 127) ++q;
  }
  if (q >= len || q - p > static_cast<size_t>(kMaxTagBytes) || !is_blank(buf[q])) return len;
  return q;
}

// read_level for a level number (after blanks, CR, LF and Ctrl-Z only) whose
// following byte is in the buffer. Sets *level.
bool read_level_fast(Reader& r, int limit, bool hasLimit, int* level) {
  GedStream* s = r.file;
  if (!fast_path_open(s)) return false;
  const unsigned char* buf = s->buf;
  const size_t len = s->len;
  const size_t at = s->pos;
  size_t p = at;
  while (p < len && !is_digit(buf[p])) {
    if (!is_blank(buf[p]) && buf[p] != kCtrlZ) return false;  // 206
    ++p;
  }
  const size_t digitsAt = p;
  int value = 0;
  while (p < len && is_digit(buf[p])) value = add_digit(value, buf[p++]);
  size_t digits = p - digitsAt;
  // The byte after the digits must be in the buffer (it may be the end of
  // the file), and the digits must leave room.
  if (p >= len || digits == 0 || r.room <= static_cast<int64_t>(digits)) return false;
  if (hasLimit && value <= limit) {
    // The next record's first line: the byte loop stores the digits, steps
    // back to the told position and clears what it stored.
    std::memset(r.w, 0, digits + 1);
    s->pos = at;
    s->eof = false;
  } else {
    std::memcpy(r.w, buf + digitsAt, digits);
    r.w += digits;
    *r.w = '\0';
    r.room -= static_cast<int64_t>(digits);
    s->pos = p;  // on the byte after the digits, as the push-back leaves it
  }
  r.status = kReadMore;
  *level = value;
  return true;
}

// read_line_text for a line that raises nothing, ends with CR or LF within
// the buffer, fits the room, and is followed within the buffer by the next
// level's first digit (with only blanks, Ctrl-Z and NUL before it).
bool read_line_text_fast(Reader& r) {
  GedStream* s = r.file;
  if (!fast_path_open(s)) return false;
  const unsigned char* buf = s->buf;
  const size_t len = s->len;
  const size_t start = s->pos;
  size_t p = start;
  while (p < len && (buf[p] == ' ' || buf[p] == '\t')) ++p;
  if (p < len && buf[p] == '@') {
    // The line's own identifier: printable bytes up to the closing "@".
    size_t count = 0;
    for (++p;; ++p) {
      if (p >= len) return false;
      unsigned c = buf[p];
      if (c == '@') break;
      if (c == '\r' || c == '\n') return false;                     // 205
      if (c < 32 || c > 127 || ++count > kMaxXrefBytes) return false;  // 201, 202
    }
    ++p;
  }
  // The tag, or what follows the identifier, up to the first blank.
  for (size_t count = 0;; ++p) {
    if (p >= len) return false;
    unsigned c = buf[p];
    if (is_blank(c)) break;
    if (c < 32 || c > 127 || ++count > kMaxTagBytes) return false;  // 203, 204
  }
  // The text, up to and with the line end.
  size_t end = p + find_cr_lf(buf + p, len - p);
  if (end >= len) return false;
  size_t stored = end + 1 - start;
  if (r.room <= static_cast<int64_t>(stored)) return false;
  // Over whatever separates this line from the next level number.
  // Nearly every line ends in LF or CR LF with the next level right after.
  size_t q = end + 1;
  if (buf[end] == '\r' && q < len && buf[q] == '\n') ++q;
  while (q < len && !is_digit(buf[q])) {
    if (!is_blank(buf[q]) && buf[q] != kCtrlZ && buf[q] != 0) return false;  // 206
    ++q;
  }
  if (q >= len) return false;
  std::memcpy(r.w, buf + start, stored);
  r.w += stored;
  *r.w = '\0';
  r.room -= static_cast<int64_t>(stored);
  s->pos = q;  // on the digit, as the push-back leaves it
  r.status = stored <= 1 ? kReadNothing : kReadMore;
  return true;
}

// The tree. ged_to_tree, run over the finished buffer, would build the
// record's tree line by line from the front: each line's level and text,
// the line end turned into a NUL. A line's bytes are final once the reader
// keeps it (later steps only cut what follows the last kept line), so the
// reader builds the tree as it goes: add_node links a node as ged_to_tree
// would where the levels go down by any number or up by one, moves a line
// that jumps up to one level below the line it hangs under (see the module
// comment), and a line whose text stops at a NUL ends the tree, as
// ged_to_tree ends it there.
// A node over text as node_create_sized makes it, from the current pool,
// where the node would lie if each were taken alone. The reader takes them
// a batch at a time, sixteen for a record's first lines (most records
// have fewer, so they take one batch) and twice as many each time up to
// 64, so that a line costs no call into the pool; a record leaves at most
// 63 nodes unused, and they go back with the rest of the pool. Null when
// no memory.
// Takes the next batch of nodes into r.spare; false when no memory.
inline bool take_node_batch(Reader& r) {
  MemPool* pool = current_pool();
  if (pool == nullptr) return false;
  size_t size = pool->nodeSize < sizeof(GedNode) ? sizeof(GedNode) : pool->nodeSize;
  size_t stride = (size + alignof(GedNode) - 1) & ~(alignof(GedNode) - 1);
  char* batch = static_cast<char*>(
      pool_alloc_aligned(static_cast<uint32_t>(stride * r.batch), alignof(GedNode)));
  if (batch == nullptr) return false;
  r.stride = stride;
  r.spare = batch;
  r.spareEnd = batch + stride * r.batch;
  if (r.batch < kLastNodeBatch) r.batch *= 2;
  return true;
}

[[gnu::always_inline]] inline GedNode* make_node(Reader& r, char* text, size_t length) {
  if (r.spare == r.spareEnd && !take_node_batch(r)) return nullptr;
  auto* n = reinterpret_cast<GedNode*>(r.spare);
  r.spare += r.stride;
  node_init(n, text, length);
  return n;
}

// Notes n as a line whose level was corrected.
[[gnu::noinline]] void note_corrected(GedNode* n) { corrected.push_back(n); }

// Hangs node n, a line of the given level that is not the record's first,
// under the chain whose newest link is top and whose root is root, and
// returns the link of the line n hangs under. The climb stops at that line;
// the last link taken off is its newest child. The root is never taken off:
// every later line of the record is deeper than it. deeperThanRoot says
// that level is above the root's own, which alone stops the climb there.
[[gnu::always_inline]] inline ChainLink* hang_line(ChainLink* top, const ChainLink* root, GedNode* n,
                                                   int level, bool deeperThanRoot = false) {
  GedNode* lastChild = nullptr;
  while ((deeperThanRoot || top != root) && top->level >= level) {
    lastChild = top->node;
    --top;
  }
  if (level > top->level + 1) note_corrected(n);
  n->parent = top->node;
  if (lastChild != nullptr) {
    lastChild->next = n;
  } else {
    top->node->child = n;  // the newest line has no children yet
  }
  return top;
}

// The link after above in `chain`, made when the chain has no room for it;
// above stays valid.
[[gnu::always_inline]] inline ChainLink* link_after(ChainLink* above) {
  return above + 1 != chain.data() + chain.size() ? above + 1 : grow_chain(above);
}

[[gnu::always_inline]] inline void add_node(Reader& r, int level, char* text, size_t length,
                                            bool endsTree) {
  if (r.treeEnded || r.treeFailed) return;
  GedNode* n = make_node(r, text, length);
  if (n == nullptr) {
    r.treeFailed = true;
    return;
  }
  ChainLink* top;
  if (r.root == nullptr) {
    r.root = n;
    top = chain.empty() ? grow_chain(nullptr) : chain.data();
  } else {
    top = link_after(hang_line(r.top, chain.data(), n, level));
  }
  top->level = level;
  top->node = n;
  r.top = top;
  if (endsTree) r.treeEnded = true;
}

// Adds the node of the line kept at line (its level's first digit) by the
// byte loops, parsing it as ged_to_tree would.
void keep_line(Reader& r, char* line) {
  char* cursor = line;
  int level = parse_level(&cursor);
  int16_t status = 0;
  size_t length = 0;
  char* text = parse_line_text(&cursor, &status, r.cap + 1, &length);
  add_node(r, level, text, length, status == 2);
}

enum class Fast { kNextRecord, kNo };

// Where a line's bytes stop things, for the 32 bytes from its level's first
// digit: bit k of controls is set when byte k is at most 13 (every line end,
// NUL, CR or LF, is one, and few other bytes of a line are), bit k of stops
// when byte k ends a tag (below 33 or above 127: as signed bytes, exactly
// those below 33). The window's bytes are copied as they are, so that a
// line of up to 32 bytes is stored with two loads and two stores.
struct Window {
#if defined(__SSE2__)
  __m128i lo, hi;
#else
  unsigned char bytes[32];
#endif
  uint32_t controls;
  uint32_t stops;
};

// Whether c, a byte of at most 13, ends a line (NUL, LF or CR).
inline bool control_ends_line(unsigned c) { return ((1u << '\0' | 1u << '\n' | 1u << '\r') >> c) & 1u; }

[[gnu::always_inline]] inline Window look_at(const unsigned char* at) {
  Window w;
#if defined(__SSE2__)
  w.lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  w.hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
  // Each mask is the sign bits of one saturating sum, which leaves the
  // loaded bytes as they are. Adding 114 reaches 128 exactly for the bytes
  // from 14 up: the others are the controls.
  const auto aboveControls = [](__m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_adds_epu8(v, _mm_set1_epi8(114))));
  };
  // The bytes that stop a tag (below 33 or above 127: as signed bytes,
  // those below 33, which stay below 0 when 33 is taken off).
  const auto tagStops = [](__m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_subs_epi8(v, _mm_set1_epi8(33))));
  };
  w.controls = ~(aboveControls(w.lo) | aboveControls(w.hi) << 16);
  w.stops = tagStops(w.lo) | tagStops(w.hi) << 16;
#else
  std::memcpy(w.bytes, at, 32);
  w.controls = 0;
  w.stops = 0;
  for (int k = 0; k < 32; ++k) {
    const unsigned char c = at[k];
    if (c <= 13) w.controls |= 1u << k;
    if (c < 33 || c > 127) w.stops |= 1u << k;
  }
#endif
  return w;
}

// The window's bytes equal to c (bit k for byte k).
[[gnu::always_inline]] inline uint32_t bytes_equal(const Window& w, char c) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(c);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w.lo, v))) |
         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w.hi, v))) << 16;
#else
  uint32_t m = 0;
  for (int k = 0; k < 32; ++k) m |= static_cast<uint32_t>(w.bytes[k] == static_cast<unsigned char>(c)) << k;
  return m;
#endif
}

// The window's bytes below 32 or above 127: as signed bytes, those below 32.
[[gnu::always_inline]] inline uint32_t bytes_unprintable(const Window& w) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(32);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, w.lo))) |
         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, w.hi))) << 16;
#else
  uint32_t m = 0;
  for (int k = 0; k < 32; ++k) m |= static_cast<uint32_t>(w.bytes[k] < 32 || w.bytes[k] > 127) << k;
  return m;
#endif
}

// Stores the window's 32 bytes at to.
[[gnu::always_inline]] inline void store_window(char* to, const Window& w) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), w.lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), w.hi);
#else
  std::memcpy(to, w.bytes, 32);
#endif
}

// read_level followed by read_line_text, line after line, for every line
// both would take by their fast paths whose text is not empty and holds no
// NUL: each line from its level's first digit to its line end is stored
// with one copy and its node made and linked from the offsets found (as
// add_node links it). *recordLevel below 0 means the record's first line is
// still to come: it is read with no limit and *recordLevel set to its level.
// kNextRecord: a level begins the next record, and the stream is left in
// front of it as read_level leaves it. kNo: the next line is left to
// read_level and read_line_text, nothing of it taken; they read such a line
// exactly as this would have (a NUL in the text, a line whose end is not in
// the buffer, and everything the fast paths refuse). Once the tree has
// ended or failed, or should its root's level be above the record's, every
// line is left to them.
//
// The reader's and the stream's fields live in locals while the lines are
// read (stores into the record's buffer and its nodes could otherwise touch
// them, as far as the compiler knows) and go back when it stops. A level
// that begins the next record is known by its digits alone, before its
// line is looked at, under the tests read_level_fast makes. Otherwise the
// line's end (its first NUL, CR or LF) is found next, 32 bytes at a time;
// no byte of the blank, identifier or tag loops can pass it, so those loops
// need no other bound.
[[gnu::always_inline]] inline Fast read_lines_fast(Reader& r, int* recordLevel) {
  GedStream* const s = r.file;
  if (!fast_path_open(s) || r.treeEnded || r.treeFailed) return Fast::kNo;
  const unsigned char* const buf = s->buf;
  const size_t len = s->len;
  size_t p = s->pos;
  while (p < len && !is_digit(buf[p])) {
    if (!is_blank(buf[p]) && buf[p] != kCtrlZ) return Fast::kNo;  // 206
    ++p;
  }
  // The stream's position goes back only when a line was taken; until then
  // it stays in front of any blanks passed over here.
  char* const start = r.w;
  char* w = start;
  // The room falls by one for each byte stored, so it is roomEnd - w.
  char* const roomEnd = start + r.room;
  char* spare = r.spare;
  char* spareEnd = r.spareEnd;
  // Null until the record's root is made; limit below 0 until its level is
  // known.
  ChainLink* top = r.root != nullptr ? r.top : nullptr;
  int limit = *recordLevel;
  // Every line taken here is deeper than limit, so a root whose level is at
  // most limit (the record's level, which its first line gave) stops the
  // climb up the chain by its level alone. Should the two ever differ, the
  // rest of the record is left to the byte loops.
  if (top != nullptr && chain.front().level > limit) return Fast::kNo;
  Fast result = Fast::kNo;
  // The loop works on pointers into the buffer, which need fewer registers
  // than indices beside its start: at stands on a level's first digit, or
  // at bufEnd.
  const unsigned char* at = buf + p;
  const unsigned char* const bufEnd = buf + len;
  while (at < bufEnd) {
    // The level, nearly always of one digit. The byte after it must be in
    // the buffer, and the digits must leave room.
    const size_t ahead = static_cast<size_t>(bufEnd - at);
    int value = at[0] - '0';
    const unsigned char* t = at + 1;
    const unsigned char* window = at;
    unsigned char tail[32];
    if (ahead < 32) {
      while (t < bufEnd && is_digit(*t)) value = add_digit(value, *t++);
      if (t >= bufEnd) break;
      // The buffer's last bytes: what follows them reads as NUL, a line end
      // the test below finds at or after bufEnd.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, at, ahead);
      window = tail;
    } else if (is_digit(*t)) {
      // With the window's 32 bytes ahead, a level of one digit needs no
      // bound test; a longer one does.
      while (t < bufEnd && is_digit(*t)) value = add_digit(value, *t++);
      if (t >= bufEnd) break;
    }
    if (value <= limit) {
      // The next record's first line. As read_level_fast: the digits are
      // stored and taken back, when they leave room.
      const size_t digits = static_cast<size_t>(t - at);
      if (roomEnd - w <= static_cast<ptrdiff_t>(digits)) break;
      if (digits == 1) {
        w[0] = '\0';
        w[1] = '\0';
      } else {
        std::memset(w, 0, digits + 1);
      }
      s->eof = false;
      r.status = kReadMore;
      result = Fast::kNextRecord;
      break;
    }
    const Window view = look_at(window);
    // The line's end, measured from at. A control byte in the window is
    // read from the window: in the copy of the buffer's last bytes, one past
    // them is a NUL.
    size_t endAt;
    unsigned char endByte;
    if (view.controls != 0) {
      endAt = static_cast<size_t>(__builtin_ctz(view.controls));
      endByte = window[endAt];
    } else {
      endAt = 32 + find_nul_cr_lf(at + 32, ahead - 32);
      if (endAt >= ahead) break;
      endByte = at[endAt];
    }
    if (!control_ends_line(endByte)) {
      // A tab or another control byte comes first.
      endAt = find_nul_cr_lf(at, ahead);
      if (endAt >= ahead) break;
      endByte = at[endAt];
    }
    // A line whose end is not in the buffer, with a NUL in its text, or of
    // its level alone (status "nothing") is left to the byte loops.
    if (endByte == '\0') break;
    const unsigned char* const end = at + endAt;
    if (t == end) break;
    // Nearly every level is followed by one space and a byte above it
    // (t is before the line's end, so t[1] is in the buffer).
    if (*t == ' ' && t[1] > ' ') {
      ++t;
    } else {
      while (*t == ' ' || *t == '\t') ++t;
    }
    const unsigned char* const textAt = t;
    if (*t == '@') {
      // The line's own identifier: printable bytes up to the closing "@",
      // found in the window when it closes there (and has fewer than 32).
      const size_t from = static_cast<size_t>(t + 1 - at);
      const uint32_t closing = from < 32 ? bytes_equal(view, '@') >> from : 0;
      if (closing != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(closing));
        // The line's end is below 32 too: 205.
        if (((bytes_unprintable(view) >> from) & ((1u << n) - 1)) != 0) break;  // 201
        t += n + 2;
      } else {
        size_t count = 0;
        for (++t;; ++t) {
          const unsigned c = *t;
          if (c == '@') break;
          if (c < 32 || c > 127 || ++count > kMaxXrefBytes) goto stop;  // 201, 202, 205
        }
        ++t;
      }
    }
    if (const size_t tagAt = static_cast<size_t>(t - at); tagAt < 32 && (view.stops >> tagAt) != 0) {
      // The line's end stops a tag too, so this stop is at or before it.
      // Within the window the tag, after the level's digit, has at most 30
      // bytes: only the byte that stops it can raise 203.
      // Nearly every tag ends at a space.
      const unsigned stop = t[__builtin_ctz(view.stops >> tagAt)];
      if (stop != ' ' && !is_blank(stop)) break;
    } else if (tag_end(buf, static_cast<size_t>(t - buf), len) >= len) {
      break;  // 203, 204
    }
    {
      const size_t stored = static_cast<size_t>(end + 1 - at);
      // Nearly every line ends in LF or CR LF with the next level right after.
      // When the two bytes after the line end are in the buffer (nearly
      // always), they need no bound test.
      const unsigned char* q = end + 1;
      bool nextLevel = false;
      if (stored + 1 < ahead) {
        if (endByte == '\r' && *q == '\n') ++q;
        nextLevel = is_digit(*q);
      } else if (endByte == '\r' && q < bufEnd && *q == '\n') {
        ++q;
      }
      if (!nextLevel) {
        while (q < bufEnd && !is_digit(*q)) {
          if (!is_blank(*q) && *q != kCtrlZ && *q != 0) goto stop;  // 206
          ++q;
        }
        if (q >= bufEnd) break;
      }
      // The line is taken when it leaves room. A line of up to 32 bytes
      // with room for more than 32 is stored as the whole window (what lies
      // past the line is free), which settles the room with one test.
      char* const line = w;
      if (stored <= 32 && roomEnd - w > 32) {
        store_window(line, view);
      } else {
        if (roomEnd - w <= static_cast<ptrdiff_t>(stored)) break;
        copy_bytes(line, at, stored);
      }
      line[end - at] = '\0';  // the line end, as ged_to_tree cuts it
      line[stored] = '\0';
      w = line + stored;
      // Its node, as make_node takes it and add_node links it.
      if (spare == spareEnd) {
        if (!take_node_batch(r)) {
          if (top == nullptr) *recordLevel = value;  // the line is taken
          r.treeFailed = true;
          at = q;
          break;
        }
        spare = r.spare;
        spareEnd = r.spareEnd;
      }
      // The node as node_init makes it, the parent set below. The record's
      // buffer holds at most kMaxRecordBuffer bytes.
      auto* n = reinterpret_cast<GedNode*>(spare);
      spare += r.stride;
      n->text = line + (textAt - at);
      n->child = nullptr;
      n->next = nullptr;
      n->length = static_cast<uint32_t>(end - textAt);
      at = q;
      if (top == nullptr) {
        // The record's first line (the root is made only with its level
        // known, so limit is below 0 exactly until then).
        limit = value;
        *recordLevel = value;
        n->parent = nullptr;
        r.root = n;
        top = chain.empty() ? grow_chain(nullptr) : chain.data();
      } else {
        top = link_after(hang_line(top, chain.data(), n, value, true));
      }
      top->level = value;
      top->node = n;
    }
  }
stop:
  if (w != start) {
    r.w = w;
    r.room = roomEnd - w;
    r.status = kReadMore;
    s->pos = static_cast<size_t>(at - buf);
    r.top = top;
  }
  r.spare = spare;
  return result;
}

// Reads a level number; see the module comment. hasLimit false reads the
// record's first line, which can never belong to the next record.
int read_level(Reader& r, int limit, bool hasLimit) {
  int fastLevel = 0;
  if (read_level_fast(r, limit, hasLimit, &fastLevel)) return fastLevel;
  int64_t at = stream_tell(r.file);
  if (stream_error(r.file)) raise(r, 100);
  int c = stream_getc(r.file);
  while (c >= 0 && !is_digit(c)) {
    if (!is_blank(c) && c != kCtrlZ) raise(r, 206);
    c = stream_getc(r.file);
  }
  if (stream_error(r.file)) raise(r, 101);
  char* digitStart = r.w;
  int digits = 0;
  int level = 0;
  while (is_digit(c)) {
    store(r, c);
    --r.room;
    ++digits;
    if (r.room < 1) return -99;  // below any record level: the caller stops
    level = add_digit(level, c);
    c = next_byte(r, 102);
  }
  stream_ungetc(r.file, c);
  if (digits > 0 && hasLimit && level <= limit) {
    // The next record's first line: step back in front of it.
    stream_seek(r.file, at);
    if (stream_error(r.file)) raise(r, 108);
    std::memset(digitStart, 0, static_cast<size_t>(r.w - digitStart));
    r.w = digitStart;
    r.room += digits;
  }
  bool atEnd = c < 0;
  if (atEnd) --r.room;  // the NUL that ends the text
  r.status = atEnd ? kReadLast : kReadMore;
  if (r.room < 1) r.status = kReadBufferFull;
  if (digits == 0) r.status = kReadNothing;
  return level;
}

// Reads the rest of a line after its level number; see the module comment.
void read_line_text(Reader& r) {
  if (read_line_text_fast(r)) return;
  int64_t roomBefore = r.room;
  int c = next_byte(r, 103);
  while (c == ' ' || c == '\t') {
    if (--r.room < 1) break;
    store(r, c);
    c = next_byte(r, 104);
  }
  bool inXref = false;
  bool inTag = false;
  if (c == '@') {
    inXref = true;
    if (--r.room >= 1) {
      store(r, c);
      c = next_byte(r, 105);
    }
  } else {
    inTag = true;
  }
  int count = 0;
  while (c >= 0) {
    if (--r.room < 1) break;
    if (inXref) {
      if (c == '@') {
        inXref = false;
        inTag = true;
        count = 0;
      } else if (c != '\r' && c != '\n') {
        ++count;
        if (c < 32 || c > 127) raise(r, 201);
        if (count > kMaxXrefBytes) raise(r, 202);
      }
      // An unclosed identifier keeps its line end, so the next line is not
      // run into it.
    } else if (inTag) {
      if (is_blank(c)) {
        inTag = false;
      } else {
        ++count;
        if (c < 32 || c > 127) raise(r, 203);
        if (count > kMaxTagBytes) raise(r, 204);
      }
    }
    store(r, c);
    if (c == '\r' || c == '\n') break;
    c = next_byte(r, 107);
  }
  if (inXref) raise(r, 205);
  // Over the line end and whatever separates this line from the next level.
  while (c >= 0) {
    c = stream_getc(r.file);
    if (c < 0 || is_digit(c)) break;
    if (!is_blank(c) && c != kCtrlZ && c != 0) raise(r, 206);
  }
  stream_ungetc(r.file, c);
  r.status = c < 0 ? kReadLast : kReadMore;
  if (r.room < 1) r.status = kReadBufferFull;
  if (roomBefore - r.room <= 1) r.status = kReadNothing;
}

void read_record_text(Reader& r) {
  r.status = -1;
  // The fast path reads the first line when it can, and the lines after it
  // while it takes them; the byte loops read each line it leaves.
  int recordLevel = -1;
  for (bool firstRead = false;;) {
    const Fast fast = read_lines_fast(r, &recordLevel);
    if (!firstRead) {
      firstRead = true;
      if (recordLevel < 0) {
        recordLevel = read_level(r, 0, false);
        read_line_text(r);
        keep_line(r, r.start);
        goto next;
      }
    }
    // A line read by the fast path leaves room and says "more", so the
    // loop's test below would hold here.
    if (fast == Fast::kNextRecord) break;
    {
      char* line = r.w;
      int level = read_level(r, recordLevel, true);
      if (level <= recordLevel || r.status == kReadBufferFull) break;
      read_line_text(r);
      keep_line(r, line);
    }
  next:
    // The room decides, not the status alone: when the first line's level
    // number used up the room, a line that took at most one byte says
    // "nothing" (0) instead of "full", and at the end of the file every
    // further read_level would find nothing again, for ever.
    if (r.room < 1 || r.status == kReadBufferFull || r.status == kReadLast) break;
  }
  if (r.room < 1) r.status = kReadBufferFull;
}

// Passes over a UTF-8 byte-order mark when the stream stands at its start.
void skip_byte_order_mark(GedStream* file) {
  if (stream_tell(file) != 0) return;
  int c = stream_getc(file);
  if (c != 0xEF) {
    stream_ungetc(file, c);
    return;
  }
  if (stream_getc(file) == 0xBB && stream_getc(file) == 0xBF) return;
  stream_seek(file, 0);
}

// ged_to_tree over text that lies before limit (null: unknown).
GedNode* build_tree(char** cursor, int16_t* status, const char* limit) {
  int16_t unused = 0;
  if (status == nullptr) status = &unused;
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  size_t length = 0;
  int first = parse_level(cursor);
  int current = first;
  char* text = parse_line_text(cursor, status, limit, &length);
  GedNode* root = node_create_sized(text, length);
  if (root == nullptr) return nullptr;
  GedNode* cur = root;
  for (;;) {
    int level = parse_level(cursor);
    if (level <= first) return root;
    GedNode* parent;
    if (level > current) {
      if (level > current + 1) return nullptr;
      parent = cur;
    } else {
      GedNode* up = cur;
      for (int k = current - level; k > 0 && up != nullptr; --k) up = up->parent;
      if (up == nullptr) {
        // As ged_to_tree always did: the node is made, then nothing links it.
        node_create_sized(parse_line_text(cursor, status, limit, &length), length);
        return nullptr;
      }
      parent = up->parent;
      text = parse_line_text(cursor, status, limit, &length);
      GedNode* n = node_create_sized(text, length);
      if (n == nullptr) return nullptr;
      // up is the newest line at this level, hence the last of its chain.
      n->parent = parent;
      n->next = up->next;
      up->next = n;
      cur = n;
      current = level;
      continue;
    }
    text = parse_line_text(cursor, status, limit, &length);
    GedNode* n = node_create_sized(text, length);
    if (n == nullptr) return nullptr;
    // cur was made last, so it has no children yet.
    n->parent = parent;
    parent->child = n;
    cur = n;
    current = level;
  }
}

// Writes "LEVEL " into head (at least 13 bytes) in decimal, as "%d " would;
// returns the number of bytes.
size_t format_level(int level, char* head) {
  size_t k = format_decimal(level, head);
  head[k++] = ' ';
  return k;
}

// One "%d %s\r\n" line through stream_write in its three pieces, for any
// level and length. The text's length is the node's own (node.h keeps it
// equal to strlen(text)).
[[gnu::noinline]] void write_line_slow(int level, const GedNode* node, GedStream* file) {
  char head[16];
  size_t n = format_level(level, head);
  stream_write(file, head, n);
  stream_write(file, node->text, node->length);
  stream_write(file, "\r\n", 2);
  if (stream_error(file)) ged_error(109, nullptr);
}

}  // namespace

int64_t read_error_line() { return lastErrorLine; }

int64_t find_long_xref_line(const char* path) {
  int fd = path != nullptr ? ::open(path, O_RDONLY) : -1;
  if (fd < 0) return 0;
  // Where on its line the scan stands.
  enum { kLead, kLevel, kGap, kXref, kRest } state = kLead;
  int64_t line = 1;
  int count = 0;
  bool afterCr = false;
  unsigned char chunk[65536];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = chunk[i];
      if (c == '\n' || c == '\r') {
        if (c == '\r' || !afterCr) ++line;  // CR LF counted at the CR
        afterCr = c == '\r';
        state = kLead;
        continue;
      }
      afterCr = false;
      switch (state) {
        case kLead:
          if (is_digit(c)) state = kLevel;
          else if (c != ' ' && c != '\t') state = kRest;
          break;
        case kLevel:
          if (c == ' ' || c == '\t') state = kGap;
          else if (!is_digit(c)) state = kRest;
          break;
        case kGap:
          if (c == '@') {
            state = kXref;
            count = 0;
          } else if (c != ' ' && c != '\t') {
            state = kRest;
          }
          break;
        case kXref:
          if (c == '@') {
            state = kRest;
          } else if (++count > kMaxXrefBytes) {
            ::close(fd);
            return line;
          }
          break;
        case kRest: break;
      }
    }
  }
  ::close(fd);
  return 0;
}

namespace {
int64_t lastRecordStart = -1;
}  // namespace

int64_t last_record_start() { return lastRecordStart; }

GedNode* read_record(GedStream* file, int16_t* status, uint32_t bufferSize) {
  int16_t unused = 0;
  if (status == nullptr) status = &unused;
  int64_t start = file != nullptr ? stream_tell(file) : -1;
  lastRecordStart = start;
  // Every field is set before it is read: these here, the rest by each
  // pass below (clearing the whole reader took a string store a record).
  Reader r;
  r.file = file;
  r.status = kReadNothing;
  r.skip = 0;
  r.spare = nullptr;
  r.spareEnd = nullptr;
  r.stride = 0;
  r.batch = kFirstNodeBatch;
  r.top = nullptr;
  uint32_t size = bufferSize;
  for (;;) {
    char* buf = size < UINT32_MAX ? static_cast<char*>(pool_alloc(size + 1)) : nullptr;
    if (buf == nullptr || file == nullptr) {
      ged_error(304, nullptr);
      return nullptr;
    }
    if (size == 0) {
      *status = kReadBufferFull;
      ged_error(304, nullptr);
      return nullptr;
    }
    buf[0] = '\0';
    r.w = buf;
    r.cap = buf + size;
    r.room = size;
    r.events = 0;
    r.start = buf;
    r.root = nullptr;
    corrected.clear();
    r.treeEnded = false;
    r.treeFailed = false;
    r.growable = size < kMaxRecordBuffer && start >= 0;
    skip_byte_order_mark(file);
    read_record_text(r);
    if (r.status == kReadBufferFull && r.growable) {
      r.skip = r.events;
      stream_seek(file, start);
      size = size > kMaxRecordBuffer / 2 ? kMaxRecordBuffer : size * 2;
      continue;
    }
    *status = r.status;
    GedNode* root = r.treeFailed ? nullptr : r.root;
    if (root != nullptr && r.status != kReadBufferFull) return root;
    ged_error(304, nullptr);
    return nullptr;
  }
}

namespace {

// The bytes of a tag in a plain record: letters, digits and "_".
inline bool plain_tag_byte(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

// For the 16 bytes at p: the bytes that are not a plain tag's (bit k for
// byte k), and those below 32. As signed bytes, the bytes from 128 up are
// below every bound here and are neither.
#if defined(__SSE2__)
[[gnu::always_inline]] inline void plain_masks(const unsigned char* p, unsigned* notTag,
                                               unsigned* controls) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i tag =
      _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  *notTag = ~static_cast<unsigned>(_mm_movemask_epi8(tag)) & 0xFFFFu;
  const __m128i top = _mm_set1_epi8(31);
  *controls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)));
}
#endif

}  // namespace

size_t plain_record_length(const GedStream* file, PlainLineCheck check, void* data,
                           bool* crlfOnly) {
  bool crlf = true;
  if (crlfOnly != nullptr) *crlfOnly = false;
  if (file == nullptr || file->writing || !fast_path_open(file)) return 0;
  const unsigned char* const start = file->buf + file->pos;
  const unsigned char* const end = file->buf + file->len;
  const unsigned char* p = start;
  int previous = -1;  // the level of the line before; -1 on the first line
  for (;;) {
    // The level, one space and the text's first byte are in the buffer.
    if (end - p < 3) return 0;
    int level = 0;
    if (previous < 0) {
      if (p[0] != '0') return 0;
      ++p;
    } else if (p[0] == '0') {
      // The next record, unless a digit follows (a level such as "01").
      if (is_digit(p[1])) return 0;
      if (crlfOnly != nullptr) *crlfOnly = crlf;
      return static_cast<size_t>(p - start);
    } else {
      if (!is_digit(p[0])) return 0;
      level = *p++ - '0';
      if (is_digit(*p)) level = level * 10 + (*p++ - '0');
      if (level > previous + 1) return 0;
    }
    if (*p++ != ' ') return 0;
    const unsigned char* const text = p;
    if (*p == '@') {
      if (previous >= 0) return 0;
      const unsigned char* id = ++p;
      while (p < end && *p > ' ' && *p < 127 && *p != '@') ++p;
      if (p >= end || *p != '@' || p == id || p - id > kMaxXrefBytes) return 0;
      if (++p >= end || *p++ != ' ') return 0;
    }
    // The tag, and the line's end: its first control byte, which must be
    // a CR LF, a CR or an LF.
    const unsigned char* tagEnd = p;
    const unsigned char* lineEnd = nullptr;
    // Where the search for the line's end goes on when it has not found it.
    const unsigned char* searched = p;
#if defined(__SSE2__)
    if (end - p >= 16) {
      unsigned notTag, controls;
      plain_masks(p, &notTag, &controls);
      tagEnd = notTag != 0 ? p + __builtin_ctz(notTag) : p + 16;
      if (controls != 0) lineEnd = p + __builtin_ctz(controls);
      searched = p + 16;
    }
#endif
    while (tagEnd < end && plain_tag_byte(*tagEnd)) ++tagEnd;
    if (tagEnd == p || tagEnd - p > kMaxTagBytes || tagEnd >= end ||
        (*tagEnd != ' ' && *tagEnd != '\r' && *tagEnd != '\n')) {
      return 0;
    }
    if (searched < tagEnd) searched = tagEnd;
    if (lineEnd == nullptr) {
      lineEnd = searched + find_control(searched, static_cast<size_t>(end - searched));
    }
    if (end - lineEnd < 2 || (lineEnd[0] != '\r' && lineEnd[0] != '\n')) return 0;
    if (level == 1 && check != nullptr &&
        !check(reinterpret_cast<const char*>(text), static_cast<size_t>(lineEnd - text), data)) {
      return 0;
    }
    if (lineEnd[0] == '\r' && lineEnd[1] == '\n') {
      p = lineEnd + 2;
    } else {
      p = lineEnd + 1;
      crlf = false;
    }
    previous = level;
  }
}

size_t level_corrections(GedNode* const** lines) {
  if (lines != nullptr) *lines = corrected.data();
  return corrected.size();
}

GedNode* ged_to_tree(char** cursor, int16_t* status) { return build_tree(cursor, status, nullptr); }

void write_tree(GedNode* node, GedStream* file, int level) {
  if (node == nullptr) return;
  if (file == nullptr) {
    ged_error(109, nullptr);  // nothing can be written
    return;
  }
  // walk_tree's pre-order walk of node's subtree, without its siblings. A
  // line at a level below 10 (nearly all) that fits the stream's buffer is
  // put there with one copy of its text, the buffer's position kept here
  // (to) and given back to the stream before any other write and at the
  // end. fastLevels is 10 while the stream takes direct writes, else 0, so
  // one comparison asks both; stop leaves room for the level, the blank and
  // the line end (to may stand past it: the room is compared signed).
  const int startLevel = level;
  unsigned char* buf = file->buf;
  unsigned char* to = buf + file->pos;
  unsigned char* stop = buf + (kStreamBufferSize - 4);
  unsigned fastLevels = file->writing && !file->error ? 10 : 0;
  for (;;) {
    if (const char* text = node->text; text != nullptr) {
      const size_t length = node->length;
      assert(length == std::strlen(text));
      if (static_cast<unsigned>(level) < fastLevels && static_cast<ptrdiff_t>(length) <= stop - to) {
        to[0] = static_cast<unsigned char>('0' + level);
        to[1] = ' ';
        copy_bytes(to + 2, text, length);
        to[2 + length] = '\r';
        to[3 + length] = '\n';
        to += length + 4;
      } else {
        file->pos = static_cast<size_t>(to - buf);
        write_line_slow(level, node, file);
        buf = file->buf;
        to = buf + file->pos;
        stop = buf + (kStreamBufferSize - 4);
        fastLevels = file->writing && !file->error ? 10 : 0;
      }
    }
    if (node->child != nullptr) {
      node = node->child;
      ++level;
      continue;
    }
    while (node->next == nullptr && level > startLevel) {
      node = node->parent;
      --level;
      if (node == nullptr) {
        file->pos = static_cast<size_t>(to - buf);
        return;
      }
    }
    if (node->next == nullptr || level <= startLevel) break;
    node = node->next;
  }
  file->pos = static_cast<size_t>(to - buf);
}

int close_output(GedStream* file) {
  if (file == nullptr) return 0;
  if (stream_close(file) != 0) {
    ged_error(109, nullptr);
    return -1;
  }
  return 0;
}

GedNode* walk_tree(GedNode* node, int level, int withSiblings, TreeVisit visit, void* data1,
                   void* data2) {
  if (node == nullptr || visit == nullptr) return nullptr;
  const int startLevel = level;
  for (;;) {
    if (visit(level, node, data1, data2) == 0) return node;
    if (node->child != nullptr) {
      node = node->child;
      ++level;
      continue;
    }
    while (node->next == nullptr && level > startLevel) {
      node = node->parent;
      --level;
      if (node == nullptr) return nullptr;
    }
    if (node->next == nullptr || (level <= startLevel && withSiblings == 0)) return nullptr;
    node = node->next;
  }
}
