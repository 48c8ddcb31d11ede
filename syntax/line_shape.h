// The shape of one GEDCOM line: whether the syntax pass copies it as it
// stands, and how it mends a line that it cannot copy so.
//
// A line here is its bytes without its line end (so it holds no CR or LF).
// A well-formed line is
//
//   indent  level  blank+  rest
//
//   indent  spaces and tabs, any number (editors and some exports indent
//           lines; readers pass over them)
//   level   "0" to "9", "10", "11" or "12"
//   blank   the space character alone
//   rest    a line with its own identifier:
//             "@" idchar+ "@" blank+ tagstart word [blank+ value]
//             "@" idchar+ "@" tagstart asciichar{0,30} [blank+ value]
//           or a tag:
//             tagstart tagchar{0,30} [blank+ value]
//           (a TAB may stand for the blanks after these two kinds of tag,
//           as the record reader ends a tag at either; it is then the
//           value's first byte)
//   value   any bytes but control bytes; one that begins with "@" goes on
//           as "@@" (a literal "@"), as "@#" escchar+ "@" (a calendar
//           escape) or as "@" idchar+ "@" (a pointer). An "@" anywhere
//           else is a character of the text, and so is TAB.
//
//   idchar    "!" to "~" except "#", ":" and "@"
//   escchar   any byte but "@"
//   tagstart  a letter or "_"
//   tagchar   a letter, a digit or "_"
//   asciichar "!" to "~" except "@"
//   word      bytes up to the next blank
//   control   0x00 to 0x1F but TAB, and DEL (0x7F)
//
// The record reader tests the tag of every line, or the bytes between a
// line's own identifier and the first blank after it, for printable 7-bit
// bytes and a length of at most 31; that is why those bytes are counted and
// may hold no 8-bit byte. A line may be of any length.
//
// What mending does to a line that is not well-formed (mendLine):
//   - its control bytes are removed;
//   - one stray character in front of the level (one UTF-8 sequence, such
//     as a byte-order mark that is not at the start of the file) is removed,
//     and so are leading zeros of the level ("01" is level 1) and one
//     punctuation mark right after it ("1. NAME" is "1 NAME");
//   - a value that begins with an "@" that opens no pointer, escape or "@@"
//     gets that "@" doubled, so that it reads as a literal "@";
//   - a line of nothing but blanks, or of a level and blanks, is dropped;
//   - any other line (no level, or no tag or identifier a reader would
//     take) is text that a line break cut off the line before it: it becomes
//     a CONT line with that text, one level below that line (at its level
//     when it is itself a CONT or CONC line; never deeper than level 12).
//     With no line before it, it is dropped.
// Every byte of a mended line but the removed ones is kept in its place,
// and the result is well-formed.
#ifndef KINMEND_SYNTAX_LINE_SHAPE_H_
#define KINMEND_SYNTAX_LINE_SHAPE_H_

#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What a continuation needs to know of the line written before it.
struct LineHead {
  int level = 0;
  bool continues = false;  // its tag is CONT or CONC
};

// Whether c is a control byte: 0x00 to 0x1F but TAB, and DEL. CR and LF
// are control bytes too; they end a line.
inline bool isControlByte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The index of the first control byte in p[0..n) (CR and LF included), or n.
// Sixteen bytes at a time where the processor has SSE2.
inline size_t findControlByte(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);  // v <= 0x1F
    __m128i stop = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, tab), low), _mm_cmpeq_epi8(v, del));
    int hits = _mm_movemask_epi8(stop);
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    if (isControlByte(p[i])) return i;
  }
  return n;
}

// Whether p[0..n), a line that holds no control byte, is well-formed. On
// true, *head (when not null) describes it.
bool wellFormedText(const unsigned char* p, size_t n, LineHead* head);

// wellFormedText(p, n, head) where p[n] may be read and is a control byte
// (the line end that findControlByte found): the same answer, with fewer
// tests of the index.
bool wellFormedEndedText(const unsigned char* p, size_t n, LineHead* head);

// Whether p[0..n) is well-formed (control bytes are looked for first).
bool wellFormedLine(const unsigned char* p, size_t n, LineHead* head);

enum class Mend {
  kDropped,       // nothing of the line is kept, not even its line end
  kMended,        // *out is the line with the faulty bytes taken out
  kContinuation,  // *out is a CONT line carrying the line's text
};

// Mends p[0..n), a line that is not well-formed, as the module comment
// says. previous is the line written last, or null when none was. *out gets
// the mended line (without line end) and *head describes it, unless the
// line is dropped.
Mend mendLine(const unsigned char* p, size_t n, const LineHead* previous,
              std::vector<unsigned char>* out, LineHead* head);

#endif  // KINMEND_SYNTAX_LINE_SHAPE_H_
