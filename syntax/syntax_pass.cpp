// The syntax repair pass: the first pass of a fix run.
//
// It copies the user's file to the mended copy through the line scanner,
// keeping every well-formed line and its line end byte for byte, and leaves
// out or mends what the scanner does not accept. Every input line that does
// not reach the copy unchanged is reported once, by its own number, as
// "Syntax error: line %d":
//
//   a well-formed line                copied with its own line end
//   a line with bad bytes after a     its well-formed beginning kept, ended
//     well-formed beginning           by its own line end; the rest dropped
//   a line of 300 bytes or more       its first 298 bytes (fewer when that
//                                     would split "@@" or an escape) and
//                                     CR LF; the rest and its own line end
//                                     dropped
//   a line that begins badly          an empty line (its own line end) left
//   a line of one stray byte          dropped with its line end
//   a blank line                      dropped
//   a byte-order mark at the start    copied, whatever follows
//
// Invariant: when nothing was reported the copy equals the input byte for
// byte; every byte that does not reach the copy lies on a reported line.
//
// The result is 1 when errors were found (the copy is kept) and 0 when none
// were (the copy is deleted). When the copy cannot be written the pass
// deletes what it wrote and raises error 109 (the input cannot be opened:
// 410; it cannot be read to its end: 107); under the program's error hook
// that ends the run, and under a hook that returns the result is -1.
#include "syntax/syntax_pass.h"

#include <cstring>
#include <unistd.h>

#include "gedlib/ged_error.h"
#include "gedlib/stream.h"
#include "syntax/scanner.h"

namespace {

enum PassState {
  kLineStart,   // at the start of a line
  kInLine,      // a line's beginning is written; its line end is awaited
  kLineClosed,  // a cut line is written with its CR LF; its rest is dropped
};

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

bool tokenIsByteOrderMark() {
  return tokenLength() == sizeof kByteOrderMark &&
         std::memcmp(tokenText(), kByteOrderMark, sizeof kByteOrderMark) == 0;
}

// Reports the blank lines first..first+count-1.
void reportBlankLines(uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) reportDamagedLine(first + i);
}

// Gives up on the copy: deletes it, raises number and answers -1 for a
// hook that lets the run go on.
int16_t abandonCopy(const char* outputPath, int16_t number) {
  if (outputPath[0] != '\0') ::unlink(outputPath);
  ged_error(number, nullptr);
  return -1;
}

// The pass over two open streams, which it closes; on a failure outputPath
// (when not empty) is deleted before the error is raised.
int16_t copyThroughScanner(GedStream* in, GedStream* out, const char* outputPath);

}  // namespace

int16_t syntaxPass(const char* inputPath, const char* outputPath) {
  if (inputPath == nullptr || outputPath == nullptr) return abandonCopy("", 410);
  GedStream* out = stream_open(outputPath, "wb");
  if (out == nullptr) return abandonCopy(outputPath, 109);
  GedStream* in = stream_open(inputPath, "rb");
  if (in == nullptr) {
    stream_close(out);
    return abandonCopy(outputPath, 410);
  }
  int16_t result = copyThroughScanner(in, out, outputPath);
  if (result != 1) ::unlink(outputPath);
  return result;
}

int16_t syntaxPassOnStreams(GedStream* in, GedStream* out) {
  return copyThroughScanner(in, out, "");
}

namespace {

int16_t copyThroughScanner(GedStream* in, GedStream* out, const char* outputPath) {
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) stream_close(in);
    if (out != nullptr) stream_close(out);
    ged_error(in == nullptr ? 410 : 109, nullptr);
    return -1;
  }
  resetScanner(in);
  PassState state = kLineStart;
  bool errors = false;
  bool first = true;

  for (;;) {
    // A well-formed line with its one line end goes out whole; it is what
    // TOK_LINE and TOK_EOL at the start of a line would write.
    if (state == kLineStart && !first && copyPlainLine(out)) {
      if (stream_error(out)) break;
      continue;
    }
    const int16_t code = nextToken();
    if (code == TOK_END) break;
    const uint32_t line = lineCounter;
    switch (state) {
      case kLineStart:
        switch (code) {
          case TOK_LINE:
            writeToken(out);
            if (first && tokenIsByteOrderMark()) break;  // still at line start
            if (tokenOverflowed()) {
              reportDamagedLine(line);
              errors = true;
              state = kLineClosed;
            } else {
              state = kInLine;
            }
            break;
          case TOK_JUNK:
            reportDamagedLine(line);
            errors = true;
            state = kInLine;
            break;
          case TOK_STRAY_LINE:
          case TOK_EOL:
          case TOK_BLANK_LINES:
            reportBlankLines(line, tokenLineEnds());
            errors = true;
            break;
        }
        break;

      case kInLine:
      case kLineClosed:
        switch (code) {
          case TOK_LINE:
          case TOK_JUNK:
            reportDamagedLine(line);
            errors = true;
            break;
          case TOK_EOL:
            if (state == kInLine) writeTokenLineEnd(out);
            state = kLineStart;
            break;
          case TOK_STRAY_LINE:
            reportDamagedLine(line);
            errors = true;
            if (state == kInLine) writeTokenLineEnd(out);
            state = kLineStart;
            break;
          case TOK_BLANK_LINES:
            if (state == kInLine) writeTokenLineEnd(out);
            reportBlankLines(line + 1, tokenLineEnds() - 1);
            errors = true;
            state = kLineStart;
            break;
        }
        break;
    }
    first = false;
    if (stream_error(out)) break;  // the copy is lost; stop reading
  }

  bool readFailed = stream_error(in);
  stream_close(in);
  bool writeFailed = stream_close(out) != 0;
  if (writeFailed) return abandonCopy(outputPath, 109);
  if (readFailed) return abandonCopy(outputPath, 107);
  return errors ? 1 : 0;
}

}  // namespace
