// The line scanner: lines and line ends out of the stream's buffer.
//
// Two ways through the input, which cut the same lines:
//   - copyPlainLines looks at the stream's buffer where it lies: one search,
//     sixteen bytes at a time, for the first control byte (findControlByte)
//     finds the line end of a line that holds none, and the head test of
//     line_shape.h decides; the run of such lines that the buffer holds goes
//     out with a single write.
//   - nextLine copies the line into a buffer of its own, whole runs of
//     bytes at a time, refilling the stream where its buffer ends. A line
//     longer than kLinePieceSize comes in pieces (nextLinePiece), so the
//     buffer never holds more than that; lines of any length come through.
//
// Invariants: the stream stands at the start of the next line between
// calls, or inside the line whose piece was read last when more of it
// follows (the byte after a line end that is not its pair is given back to
// the stream); lineCounter is the number of lines begun.
#include "syntax/scanner.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gedlib/byte_scan.h"

uint32_t lineCounter = 0;

namespace {

struct Scanner {
  GedStream* input = nullptr;
  bool atEnd = true;                  // the stream gave its end
  std::vector<unsigned char> text;    // the text of the line read last
  unsigned char end[2] = {0, 0};      // its line end
  size_t endLength = 0;
  bool more = false;                  // the line goes on beyond text
  uint32_t lastReported = 0;
};

Scanner sc;

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

}  // namespace

void resetScanner(GedStream* input) {
  sc.input = input;
  sc.atEnd = input == nullptr;
  sc.text.clear();
  sc.endLength = 0;
  sc.more = false;
  sc.lastReported = 0;
  lineCounter = 0;
}

bool scanByteOrderMark() {
  GedStream* const s = sc.input;
  if (s == nullptr || stream_tell(s) != 0) return false;
  static const int kMark[3] = {0xEF, 0xBB, 0xBF};
  for (int k = 0; k < 3; ++k) {
    if (stream_getc(s) != kMark[k]) {
      stream_seek(s, 0);
      return false;
    }
  }
  return true;
}

namespace {

// Reads the next piece of the current line into sc.text: up to its line
// end (then read into sc.end), the end of the input, or kLinePieceSize
// bytes (then sc.more is set). Returns false when it read nothing at all.
bool readPiece() {
  GedStream* const s = sc.input;
  sc.text.clear();
  sc.endLength = 0;
  sc.more = false;
  if (s == nullptr || sc.atEnd) return false;
  int c;
  for (;;) {
    size_t room = kLinePieceSize - sc.text.size();
    if (room == 0) {
      sc.more = true;
      return true;
    }
    // Whole runs from the stream's buffer; a byte at a time where it ends.
    if (s->pushback < 0 && s->pos < s->len) {
      const unsigned char* p = s->buf + s->pos;
      size_t avail = std::min(s->len - s->pos, room);
      size_t k = find_cr_lf(p, avail);
      sc.text.insert(sc.text.end(), p, p + k);
      s->pos += k;
      if (k == avail) continue;
    }
    c = stream_getc(s);
    if (c < 0) {
      sc.atEnd = true;
      return !sc.text.empty();  // a last line without line end
    }
    if (isLineEnd(c)) break;
    sc.text.push_back(static_cast<unsigned char>(c));
  }
  sc.end[0] = static_cast<unsigned char>(c);
  sc.endLength = 1;
  int d = stream_getc(s);
  if (isLineEnd(d) && d != c) {
    sc.end[1] = static_cast<unsigned char>(d);
    sc.endLength = 2;
  } else if (d < 0) {
    sc.atEnd = true;
  } else {
    stream_ungetc(s, d);
  }
  return true;
}

}  // namespace

bool nextLine() {
  if (!readPiece()) return false;
  ++lineCounter;
  return true;
}

bool moreOfLine() { return sc.more; }

bool nextLinePiece() { return sc.more && readPiece(); }

const unsigned char* lineText() { return sc.text.data(); }
size_t lineLength() { return sc.text.size(); }
const unsigned char* lineEnd() { return sc.end; }
size_t lineEndLength() { return sc.endLength; }

bool copyPlainLines(GedStream* out, LineHead* head) {
  GedStream* const s = sc.input;
  if (s == nullptr || sc.atEnd || sc.more || s->pushback >= 0 || s->pos >= s->len) return false;
  const unsigned char* const start = s->buf + s->pos;
  const size_t avail = s->len - s->pos;
  size_t taken = 0;  // the bytes of the lines taken so far
  uint32_t lines = 0;
  for (;;) {
    const unsigned char* const p = start + taken;
    const size_t left = avail - taken;
    const size_t i = findControlByte(p, left);
    // The line end and the byte after it, which tells a pair from a single
    // line end, must lie in the buffer. wellFormedEndedText sets *head only for
    // a line it takes, so *head describes the last line taken.
    if (i + 1 >= left || !isLineEnd(p[i]) || !wellFormedEndedText(p, i, head)) break;
    taken += i + (isLineEnd(p[i + 1]) && p[i + 1] != p[i] ? 2 : 1);
    ++lines;
  }
  if (lines == 0) return false;
  stream_write(out, start, taken);
  s->pos += taken;
  lineCounter += lines;
  return true;
}

bool reportDamagedLine(ReportSink& sink, uint32_t line) {
  if (line <= sc.lastReported) return false;
  sc.lastReported = line;
  char text[40];
  std::snprintf(text, sizeof text, "Syntax error: line %lu", static_cast<unsigned long>(line));
  sink.error(text);
  return true;
}
