// The line scanner: a deterministic automaton over character classes, with
// longest-match scanning and backing up, over one 300-byte token buffer.
//
// What a well-formed line is (a TOK_LINE token):
//
//   indent  level  blank+  rest
//
//   indent  spaces and tabs, any number (editors and some exports indent
//           lines; readers pass over them)
//   level   "0" to "9", "10", "11" or "12"
//   blank   the space character alone
//   rest    either a line with its own identifier:
//             "@" idchar+ "@" blank+ tagstart text*
//             "@" idchar+ "@" tagstart asciichar{0,30} [blank text*]
//           or a tag, optionally followed by blanks and a value:
//             tagstart tagchar{0,30} [blank+ [value]]
//   value   (textchar | "@@") text*              free text
//           "@" idchar+ "@" blank*               a pointer
//           "@#" (textchar | blank)+ "@" [blank text*]
//                                                a calendar escape first
//
//   idchar    "!" to "~" except "#", ":" and "@"
//   tagstart  a letter or "_"
//   tagchar   a letter, a digit or "_"
//   textchar  "!" to "~" except "@", and the bytes 0x80 to 0xFF
//   asciichar a textchar below 0x80
//   text      a textchar, a blank, or "@@" (two bytes for a literal "@")
//
// The record reader tests the tag of every line, or the bytes between a
// line's own identifier and the first blank after it, for printable 7-bit
// bytes and a length of at most 31; that is why the tag and the bytes right
// after an identifier are counted here and hold no 8-bit byte. TAB and every
// other control byte end a line's well-formed text.
//
// Lines with other tokens: a line end alone (TOK_EOL), a run of line ends
// (TOK_BLANK_LINES), one stray byte before a line end (TOK_STRAY_LINE), and
// junk. A byte-order mark EF BB BF at the very start of the input is a
// TOK_LINE token of its own, so that the pass can copy it whatever follows.
//
// Invariants: the buffer holds the current token from position 0, then the
// bytes read ahead up to dataEnd; no byte read from the stream is lost but
// the two that an over-long line's CR LF takes the place of.
// Junk and line tokens hold no line end of the input; every input line end
// is inside a TOK_EOL, TOK_BLANK_LINES or TOK_STRAY_LINE token, which is how
// lineCounter stays the number of the line a token begins on.
#include "syntax/scanner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fixrun/report.h"
#include "gedlib/byte_copy.h"

uint32_t lineCounter = 0;

namespace {

// ---- Character classes ----------------------------------------------------

enum CharClass : uint8_t {
  C_CTRL,     // control bytes other than TAB, CR, LF; and 0x7F
  C_LF,
  C_CR,
  C_SPACE,
  C_TAB,
  C_PUNCT,    // "!" to "~" but letters, digits, "#", ":", "@", "_"
  C_HASH,     // "#"
  C_COLON,    // ":"
  C_D02,      // "0" and "2"
  C_D1,       // "1"
  C_D39,      // "3" to "9"
  C_AT,       // "@"
  C_LETTER,   // "A" to "Z", "a" to "z"
  C_UNDER,    // "_"
  C_HIGH,     // 0x80 to 0xFF but the three below
  C_EF,       // the byte-order mark's bytes, separated so that the first
  C_BB,       // scan can recognise it; elsewhere they are C_HIGH
  C_BF,
  kClassCount
};

constexpr std::array<uint8_t, 256> buildClasses() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t k;
    if (b == '\n') k = C_LF;
    else if (b == '\r') k = C_CR;
    else if (b == ' ') k = C_SPACE;
    else if (b == '\t') k = C_TAB;
    else if (b < 0x20 || b == 0x7F) k = C_CTRL;
    else if (b == '#') k = C_HASH;
    else if (b == ':') k = C_COLON;
    else if (b == '0' || b == '2') k = C_D02;
    else if (b == '1') k = C_D1;
    else if (b >= '3' && b <= '9') k = C_D39;
    else if (b == '@') k = C_AT;
    else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) k = C_LETTER;
    else if (b == '_') k = C_UNDER;
    else if (b == 0xEF) k = C_EF;
    else if (b == 0xBB) k = C_BB;
    else if (b == 0xBF) k = C_BF;
    else if (b >= 0x80) k = C_HIGH;
    else k = C_PUNCT;
    c[b] = k;
  }
  return c;
}

constexpr std::array<uint8_t, 256> kClass = buildClasses();

// ---- States ---------------------------------------------------------------

constexpr int kMaxTag = 31;  // the longest tag the record reader accepts

enum State : uint8_t {
  S_START,      // start of every scan but the first
  S_FIRST,      // start of the first scan: S_START, or a byte-order mark
  S_BOM1,       // EF read first (also a stray byte)
  S_BOM2,       // EF BB
  S_BOM,        // EF BB BF: accepts the mark alone
  S_STRAY,      // one byte that cannot begin a line, or a lone level digit
  S_STRAY_CR,   // ... then CR
  S_STRAY_LF,   // ... then LF
  S_STRAY_END,  // ... then CR LF or LF CR
  S_EOL_CR,     // one line end: CR
  S_EOL_LF,     // LF
  S_EOL_PAIR,   // CR LF or LF CR
  S_RUN_CR,     // two or more line ends, the last a lone CR so far
  S_RUN_LF,     // ... the last a lone LF so far
  S_RUN_PAIR,   // ... the last a complete pair
  S_INDENT1,    // one space or tab at the start of a line
  S_INDENT,     // two or more
  S_LEVEL,      // a level digit other than "1" at the start of a line
  S_LEVEL1,     // "1" at the start of a line
  S_ILEVEL,     // a level digit other than "1" after indentation
  S_ILEVEL1,    // "1" after indentation
  S_LEVEL1X,    // "10", "11", "12"
  S_AFTER_LEVEL,  // the blanks after the level
  S_ID_OPEN,    // the "@" that opens a line's own identifier
  S_ID,         // its characters
  S_ID_CLOSE,   // its closing "@"
  S_ID_BLANK,   // blanks after it
  S_VALUE,      // blanks after a tag: a value may follow
  S_TEXT,       // free text
  S_TEXT_AT,    // "@" in free text: only a second "@" may follow
  S_PTR_OPEN,   // "@" at the start of a value
  S_PTR,        // a pointer's identifier characters
  S_PTR_CLOSE,  // its closing "@" and the blanks after it
  S_ESC_OPEN,   // "@#" at the start of a value
  S_ESC,        // the escape's characters
  S_ESC_CLOSE,  // its closing "@"
  S_TAG,        // first of kMaxTag states: S_TAG + n - 1 after n tag chars
  S_IDTAG = S_TAG + kMaxTag,  // first of kMaxTag states: n bytes right
                              // after a line's own identifier
  kStateCount = S_IDTAG + kMaxTag,
  kDead = 0xFF,  // no transition
};

static_assert(kStateCount < kDead, "states must fit a byte");

// What each state accepts: 0 nothing, or the token code of its rule.
struct Tables {
  std::array<std::array<uint8_t, kClassCount>, kStateCount> next;
  std::array<int16_t, kStateCount> accepts;
};

constexpr void on(Tables& t, int from, std::initializer_list<int> classes, int to) {
  for (int c : classes) t.next[from][c] = static_cast<uint8_t>(to);
}

// Class sets used below.
#define DIGITS C_D02, C_D1, C_D39
#define HIGH_BYTES C_HIGH, C_EF, C_BB, C_BF
// Identifier characters: "!" to "~" except "#", ":" and "@".
#define ID_CHARS C_PUNCT, DIGITS, C_LETTER, C_UNDER
// 7-bit text characters: "!" to "~" except "@".
#define ASCII_TEXT ID_CHARS, C_HASH, C_COLON
// Text characters of free text and values.
#define TEXT ASCII_TEXT, HIGH_BYTES

constexpr Tables buildTables() {
  Tables t{};
  for (auto& row : t.next) row.fill(kDead);
  t.accepts.fill(0);

  // Start of a line: a level, indentation, a line end, or one stray byte.
  for (int s : {S_START, S_FIRST}) {
    on(t, s, {C_CTRL, C_PUNCT, C_HASH, C_COLON, C_AT, C_LETTER, C_UNDER, HIGH_BYTES}, S_STRAY);
    on(t, s, {C_CR}, S_EOL_CR);
    on(t, s, {C_LF}, S_EOL_LF);
    on(t, s, {C_SPACE, C_TAB}, S_INDENT1);
    on(t, s, {C_D02, C_D39}, S_LEVEL);
    on(t, s, {C_D1}, S_LEVEL1);
  }
  on(t, S_FIRST, {C_EF}, S_BOM1);
  on(t, S_BOM1, {C_BB}, S_BOM2);
  on(t, S_BOM2, {C_BF}, S_BOM);
  t.accepts[S_BOM] = TOK_LINE;

  // One stray byte and its line end (a single blank or a lone level digit
  // counts as stray too, but not after indentation: the rule is one byte).
  for (int s : {S_STRAY, S_BOM1, S_INDENT1, S_LEVEL, S_LEVEL1}) {
    on(t, s, {C_CR}, S_STRAY_CR);
    on(t, s, {C_LF}, S_STRAY_LF);
  }
  on(t, S_STRAY_CR, {C_LF}, S_STRAY_END);
  on(t, S_STRAY_LF, {C_CR}, S_STRAY_END);
  for (int s : {S_STRAY_CR, S_STRAY_LF, S_STRAY_END}) t.accepts[s] = TOK_STRAY_LINE;

  // Line ends, pairs taken greedily.
  on(t, S_EOL_CR, {C_LF}, S_EOL_PAIR);
  on(t, S_EOL_CR, {C_CR}, S_RUN_CR);
  on(t, S_EOL_LF, {C_CR}, S_EOL_PAIR);
  on(t, S_EOL_LF, {C_LF}, S_RUN_LF);
  on(t, S_EOL_PAIR, {C_CR}, S_RUN_CR);
  on(t, S_EOL_PAIR, {C_LF}, S_RUN_LF);
  on(t, S_RUN_CR, {C_LF}, S_RUN_PAIR);
  on(t, S_RUN_CR, {C_CR}, S_RUN_CR);
  on(t, S_RUN_LF, {C_CR}, S_RUN_PAIR);
  on(t, S_RUN_LF, {C_LF}, S_RUN_LF);
  on(t, S_RUN_PAIR, {C_CR}, S_RUN_CR);
  on(t, S_RUN_PAIR, {C_LF}, S_RUN_LF);
  for (int s : {S_EOL_CR, S_EOL_LF, S_EOL_PAIR}) t.accepts[s] = TOK_EOL;
  for (int s : {S_RUN_CR, S_RUN_LF, S_RUN_PAIR}) t.accepts[s] = TOK_BLANK_LINES;

  // Indentation, the level and the blanks after it.
  on(t, S_INDENT1, {C_SPACE, C_TAB}, S_INDENT);
  on(t, S_INDENT, {C_SPACE, C_TAB}, S_INDENT);
  for (int s : {S_INDENT1, S_INDENT}) {
    on(t, s, {C_D02, C_D39}, S_ILEVEL);
    on(t, s, {C_D1}, S_ILEVEL1);
  }
  on(t, S_LEVEL1, {C_D02, C_D1}, S_LEVEL1X);
  on(t, S_ILEVEL1, {C_D02, C_D1}, S_LEVEL1X);
  for (int s : {S_LEVEL, S_LEVEL1, S_ILEVEL, S_ILEVEL1, S_LEVEL1X, S_AFTER_LEVEL}) {
    on(t, s, {C_SPACE}, S_AFTER_LEVEL);
  }
  on(t, S_AFTER_LEVEL, {C_AT}, S_ID_OPEN);
  on(t, S_AFTER_LEVEL, {C_LETTER, C_UNDER}, S_TAG);

  // A line's own identifier and what follows it.
  on(t, S_ID_OPEN, {ID_CHARS}, S_ID);
  on(t, S_ID, {ID_CHARS}, S_ID);
  on(t, S_ID, {C_AT}, S_ID_CLOSE);
  on(t, S_ID_CLOSE, {C_SPACE}, S_ID_BLANK);
  on(t, S_ID_CLOSE, {C_LETTER, C_UNDER}, S_IDTAG);
  on(t, S_ID_BLANK, {C_SPACE}, S_ID_BLANK);
  on(t, S_ID_BLANK, {C_LETTER, C_UNDER}, S_TEXT);
  for (int n = 0; n < kMaxTag; ++n) {
    int s = S_IDTAG + n;
    t.accepts[s] = TOK_LINE;
    on(t, s, {C_SPACE}, S_TEXT);
    if (n + 1 < kMaxTag) on(t, s, {ASCII_TEXT}, s + 1);
  }

  // A tag and its value.
  for (int n = 0; n < kMaxTag; ++n) {
    int s = S_TAG + n;
    t.accepts[s] = TOK_LINE;
    on(t, s, {C_SPACE}, S_VALUE);
    if (n + 1 < kMaxTag) on(t, s, {C_LETTER, C_UNDER, DIGITS}, s + 1);
  }
  t.accepts[S_VALUE] = TOK_LINE;
  on(t, S_VALUE, {C_SPACE}, S_VALUE);
  on(t, S_VALUE, {TEXT}, S_TEXT);
  on(t, S_VALUE, {C_AT}, S_PTR_OPEN);

  // Free text; "@@" is a literal "@".
  t.accepts[S_TEXT] = TOK_LINE;
  on(t, S_TEXT, {C_SPACE, TEXT}, S_TEXT);
  on(t, S_TEXT, {C_AT}, S_TEXT_AT);
  on(t, S_TEXT_AT, {C_AT}, S_TEXT);

  // "@" at the start of a value: "@@" text, a calendar escape, a pointer.
  on(t, S_PTR_OPEN, {C_AT}, S_TEXT);
  on(t, S_PTR_OPEN, {C_HASH}, S_ESC_OPEN);
  on(t, S_PTR_OPEN, {ID_CHARS}, S_PTR);
  on(t, S_PTR, {ID_CHARS}, S_PTR);
  on(t, S_PTR, {C_AT}, S_PTR_CLOSE);
  t.accepts[S_PTR_CLOSE] = TOK_LINE;
  on(t, S_PTR_CLOSE, {C_SPACE}, S_PTR_CLOSE);
  on(t, S_ESC_OPEN, {C_SPACE, TEXT}, S_ESC);
  on(t, S_ESC, {C_SPACE, TEXT}, S_ESC);
  on(t, S_ESC, {C_AT}, S_ESC_CLOSE);
  t.accepts[S_ESC_CLOSE] = TOK_LINE;
  on(t, S_ESC_CLOSE, {C_SPACE}, S_TEXT);
  return t;
}

#undef DIGITS
#undef HIGH_BYTES
#undef ID_CHARS
#undef ASCII_TEXT
#undef TEXT

constexpr Tables kTables = buildTables();

// Runs. Most bytes of a line keep the automaton where it is (free text, a
// pointer, an identifier, blanks) or step it along the tag states. Followed
// byte by byte, each step waits for the one before; a run instead is
// measured by the bytes' classes alone. kStay[s] has bit k set when class k
// leads from s back to s. kStep[s] is the class set that leads from s to
// s + 1 when s is a tag state (S_TAG or S_IDTAG + n, n < kMaxTag - 1),
// else 0.
struct Runs {
  std::array<uint32_t, kStateCount> stay;
  std::array<uint32_t, kStateCount> step;
};

constexpr Runs buildRuns() {
  Runs r{};
  for (int s = 0; s < kStateCount; ++s) {
    for (int k = 0; k < kClassCount; ++k) {
      int to = kTables.next[s][k];
      if (to == s) r.stay[s] |= 1u << k;
      bool tagState = (s >= S_TAG && s < S_TAG + kMaxTag - 1) ||
                      (s >= S_IDTAG && s < S_IDTAG + kMaxTag - 1);
      if (tagState && to == s + 1) r.step[s] |= 1u << k;
    }
  }
  return r;
}

constexpr Runs kRuns = buildRuns();

// The number of bytes at the start of p[0..n) whose classes are in mask.
inline size_t classRun(const unsigned char* p, size_t n, uint32_t mask) {
  size_t i = 0;
  while (i < n && ((mask >> kClass[p[i]]) & 1u) != 0) ++i;
  return i;
}

// ---- Scanner state --------------------------------------------------------

struct Scanner {
  unsigned char buffer[kTokenBufferSize];
  size_t dataEnd;       // bytes in buffer that came from the stream
  size_t tokenEnd;      // just past the current token
  bool atEnd;           // the stream gave its end
  bool firstScan;       // the next scan is the first of the input
  bool overflowed;      // the current token was cut at the buffer's size
  uint32_t lineEnds;    // line ends in the current token
  uint32_t lastReported;
  GedStream* input;
};

Scanner sc;

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// Length of the line end at p (1 or 2), given n >= 1 bytes there.
size_t lineEndLength(const unsigned char* p, size_t n) {
  return (n > 1 && isLineEnd(p[1]) && p[1] != p[0]) ? 2 : 1;
}

uint32_t countLineEnds(const unsigned char* p, size_t n) {
  uint32_t count = 0;
  size_t i = 0;
  while (i < n) {
    i += lineEndLength(p + i, n - i);
    ++count;
  }
  return count;
}

// The number of bytes at the start of p[0..n) that keep the automaton in
// S_TEXT: the space, "!" to "~" but "@", and 0x80 to 0xFF; the first control
// byte, "@" or DEL ends the run.
inline size_t textRun(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i at = _mm_set1_epi8('@');
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);  // v <= 0x1F
    __m128i stop = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, at), _mm_cmpeq_epi8(v, del)));
    int hits = _mm_movemask_epi8(stop);
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] < 0x20 || p[i] == '@' || p[i] == 0x7F) return i;
  }
  return n;
}

// The end of the longest prefix of p[0..n) that the automaton accepts as a
// line, run from state; 0 when there is none. Used only when a line is cut.
size_t acceptedWithin(uint8_t state, const unsigned char* p, size_t n) {
  size_t end = 0;
  for (size_t i = 0;; ++i) {
    if (kTables.accepts[state] == TOK_LINE) end = i;
    if (i == n) break;
    state = kTables.next[state][kClass[p[i]]];
    if (state == kDead) break;
  }
  return end;
}

}  // namespace

void resetScanner(GedStream* input) {
  sc.dataEnd = 0;
  sc.tokenEnd = 0;
  sc.atEnd = input == nullptr;
  sc.firstScan = true;
  sc.overflowed = false;
  sc.lineEnds = 0;
  sc.lastReported = 0;
  sc.input = input;
  lineCounter = 1;
}

int16_t nextToken() {
  // The previous token's line ends move the count on to this token's line.
  lineCounter += sc.lineEnds;
  sc.lineEnds = 0;
  sc.overflowed = false;

  // Bring the bytes read ahead to the front.
  size_t kept = sc.dataEnd - sc.tokenEnd;
  if (kept > 0 && sc.tokenEnd > 0) std::memmove(sc.buffer, sc.buffer + sc.tokenEnd, kept);
  sc.dataEnd = kept;
  sc.tokenEnd = 0;
  if (sc.atEnd && kept == 0) return TOK_END;

  unsigned char* const buf = sc.buffer;
  const size_t dataEnd = sc.dataEnd;
  uint8_t state = sc.firstScan ? S_FIRST : S_START;
  const uint8_t startState = state;
  sc.firstScan = false;
  int16_t rule = 0;
  size_t pos = 0;
  bool noTransition = false;  // the loop stopped at a byte without one
  bool reachedEnd = false;

  // The bytes in the stream's buffer are taken here as stream_getc would
  // take them, through in and inEnd (none while a byte is pushed back);
  // input->pos is brought up to date before any stream call and after the
  // loop, and in and inEnd are reloaded after every stream call.
  GedStream* const input = sc.input;
  const unsigned char* in = nullptr;
  const unsigned char* inEnd = nullptr;
  auto reload = [&]() {
    if (input == nullptr) return;
    in = input->buf + input->pos;
    inEnd = input->pushback < 0 ? input->buf + input->len : in;
  };
  reload();
  size_t tokenEnd = 0;
  for (;;) {
    if (int16_t a = kTables.accepts[state]) {
      rule = a;
      tokenEnd = pos;
    }
    int c;
    if (pos < dataEnd) {
      c = buf[pos++];
    } else if (in < inEnd && pos < kTokenBufferSize) {
      // Free text, the bulk of a file, is taken as a run: each of its bytes
      // leads from S_TEXT back to S_TEXT, which accepts a line.
      if (state == S_TEXT) {
        size_t n = kTokenBufferSize - pos;
        if (static_cast<size_t>(inEnd - in) < n) n = static_cast<size_t>(inEnd - in);
        size_t run = textRun(in, n);
        if (run > 0) {
          std::memcpy(buf + pos, in, run);
          pos += run;
          in += run;
          tokenEnd = pos;
          continue;
        }
      }
      c = *in++;
      buf[pos++] = static_cast<unsigned char>(c);
    } else {
      if (sc.atEnd) {
        reachedEnd = true;
        break;
      }
      if (input != nullptr) input->pos = static_cast<size_t>(in - input->buf);
      c = stream_getc(input);
      reload();
      if (c < 0) {
        sc.atEnd = true;
        reachedEnd = true;
        break;
      }
      if (pos == kTokenBufferSize) {
        // The buffer is full and the automaton wants more: give the byte
        // back to the stream and end the scan here.
        stream_ungetc(input, c);
        reload();
        if (rule == TOK_LINE && tokenEnd == pos) {
          // A well-formed line too long for the buffer: keep its longest
          // well-formed beginning that leaves room for CR LF, and end it so.
          size_t keep = acceptedWithin(startState, buf, kTokenBufferSize - 2);
          buf[keep] = '\r';
          buf[keep + 1] = '\n';
          tokenEnd = keep + 2;
          sc.overflowed = true;
          reportDamagedLine(lineCounter);
        } else if (rule == TOK_BLANK_LINES && tokenEnd == pos &&
                   ((state == S_RUN_CR && c == '\n') || (state == S_RUN_LF && c == '\r'))) {
          // Do not split a CR LF or LF CR pair between two tokens.
          tokenEnd = pos - 1;
        }
        break;
      }
      buf[pos++] = static_cast<unsigned char>(c);
    }
    uint8_t next = kTables.next[state][kClass[c]];
    if (next == kDead) {
      noTransition = true;
      break;
    }
    state = next;
  }
  if (input != nullptr) input->pos = static_cast<size_t>(in - input->buf);
  sc.tokenEnd = tokenEnd;
  if (pos > sc.dataEnd) sc.dataEnd = pos;

  if (rule == 0) {
    if (reachedEnd && state == startState) {
      sc.tokenEnd = 0;
      return TOK_END;
    }
    // Junk: every byte read, the last one included unless it is a line end.
    sc.tokenEnd = pos;
    if (noTransition && isLineEnd(buf[pos - 1])) --sc.tokenEnd;
    return TOK_JUNK;
  }
  if (rule == TOK_STRAY_LINE) {
    sc.lineEnds = 1;
  } else if (rule == TOK_EOL || rule == TOK_BLANK_LINES) {
    sc.lineEnds = countLineEnds(buf, sc.tokenEnd);
  }
  return rule;
}

bool copyPlainLine(GedStream* out) {
  GedStream* const input = sc.input;
  // The scan stands after a token with line ends (TOK_EOL, TOK_STRAY_LINE
  // or TOK_BLANK_LINES) and has read one byte beyond it, which must be the
  // byte in front of the stream's cursor, so that the line can be scanned
  // where it lies.
  if (input == nullptr || sc.firstScan || sc.atEnd || sc.lineEnds == 0 ||
      sc.dataEnd != sc.tokenEnd + 1 || input->pushback >= 0 || input->pos == 0 ||
      input->buf[input->pos - 1] != sc.buffer[sc.tokenEnd]) {
    return false;
  }
  const unsigned char* const p = input->buf + input->pos - 1;
  const size_t avail = input->len - input->pos + 1;
  // The line: the automaton from S_START up to the first byte without a
  // transition, which must be a CR or LF met in a state that accepts a
  // line, within what the token buffer holds with the line end.
  const size_t limit = avail < kTokenBufferSize ? avail : kTokenBufferSize;
  uint8_t state = S_START;
  size_t i = 0;
  for (;;) {
    if (i >= limit) return false;
    if (state == S_TEXT) {
      i += textRun(p + i, limit - i);
    } else if (uint32_t stay = kRuns.stay[state]) {
      i += classRun(p + i, limit - i, stay);
    } else if (uint32_t step = kRuns.step[state]) {
      // Along the tag states, never past the last one.
      size_t room = static_cast<size_t>(kMaxTag - 1 - (state >= S_IDTAG ? state - S_IDTAG : state - S_TAG));
      size_t run = classRun(p + i, std::min(limit - i, room), step);
      state = static_cast<uint8_t>(state + run);
      i += run;
    }
    if (i >= limit) return false;
    uint8_t next = kTables.next[state][kClass[p[i]]];
    if (next == kDead) break;
    state = next;
    ++i;
  }
  if (kTables.accepts[state] != TOK_LINE || !isLineEnd(p[i])) return false;
  const size_t lineLength = i;
  // Exactly one line end (CR LF and LF CR are one), then a byte that is no
  // line end, all in the buffer.
  size_t end = i + 1;
  if (end < avail && isLineEnd(p[end]) && p[end] != p[i]) ++end;
  if (end >= avail || isLineEnd(p[end])) return false;
  const size_t eolLength = end - lineLength;

  stream_write(out, p, end);
  // What the TOK_LINE and TOK_EOL scans leave: the line counted, the line
  // end at the front of the buffer and the byte after it read ahead.
  lineCounter += sc.lineEnds;
  copy_bytes(sc.buffer, p + lineLength, eolLength + 1);
  sc.tokenEnd = eolLength;
  sc.dataEnd = eolLength + 1;
  sc.lineEnds = 1;
  sc.overflowed = false;
  input->pos += end;
  return true;
}

const unsigned char* tokenText() { return sc.buffer; }
size_t tokenLength() { return sc.tokenEnd; }
uint32_t tokenLineEnds() { return sc.lineEnds; }
bool tokenOverflowed() { return sc.overflowed; }

void writeToken(GedStream* out) {
  if (sc.tokenEnd > 0) stream_write(out, sc.buffer, sc.tokenEnd);
}

void writeTokenLineEnd(GedStream* out) {
  if (sc.lineEnds == 0) return;
  const unsigned char* p = sc.buffer;
  size_t n = sc.tokenEnd;
  if (!isLineEnd(p[0])) {  // a stray byte stands before the line end
    ++p;
    --n;
  }
  stream_write(out, p, lineEndLength(p, n));
}

bool reportDamagedLine(uint32_t line) {
  if (line <= sc.lastReported) return false;
  sc.lastReported = line;
  char text[40];
  std::snprintf(text, sizeof text, "Syntax error: line %lu", static_cast<unsigned long>(line));
  reportMessage(text, msgError);
  return true;
}

uint32_t lastReportedLine() { return sc.lastReported; }
