// The syntax repair pass: the first pass of a fix run.
//
// It copies the user's file to the mended copy line by line through the
// line scanner, keeping every well-formed line (line_shape.h) and its line
// end byte for byte. A line that is not well-formed is reported once, by
// its own number, as "Syntax error: line %d", and costs only its faulty
// bytes (mendLine):
//
//   control bytes (not TAB)            removed, the rest of the line kept
//   a stray character before the level removed; so are a level's leading
//                                      zeros and a punctuation mark after it
//   a value opening with a lone "@"    that "@" doubled
//   a blank line, or a level alone     dropped with its line end
//   text without a level (what a line  written as a CONT line below the line
//     break inside a value leaves)     before it, with its own line end
//   a byte-order mark at the start     copied, whatever follows
//
// Lines may be of any length: a long line comes from the scanner in pieces,
// and only its first piece holds what the rules above look at; the later
// pieces are the rest of its value.
//
// Invariant: when nothing was reported the copy equals the input byte for
// byte; every byte that does not reach the copy lies on a reported line,
// and the copy is well-formed, so a second pass over it reports nothing.
//
// The result is 1 when errors were found (the copy is kept) and 0 when none
// were (the copy is deleted). When the copy cannot be written the pass
// deletes what it wrote and raises error 109 (the input cannot be opened:
// 410; it cannot be read to its end: 107); under the program's error hook
// that ends the run, and under a hook that returns the result is -1.
#include "syntax/syntax_pass.h"

#include <unistd.h>

#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/stream.h"
#include "syntax/line_shape.h"
#include "syntax/scanner.h"

namespace {

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Gives up on the copy: deletes it, raises number and answers -1 for a
// hook that lets the run go on.
int16_t abandonCopy(const char* outputPath, int16_t number) {
  if (outputPath[0] != '\0') ::unlink(outputPath);
  ged_error(number, nullptr);
  return -1;
}

// Writes p[0..n), the later piece of a long line, without its control
// bytes; the line is reported when it held any.
void writeWithoutControlBytes(ReportSink& sink, GedStream* out, const unsigned char* p, size_t n,
                              bool* errors) {
  for (size_t from = 0; from < n;) {
    size_t k = from + findControlByte(p + from, n - from);
    if (k > from) stream_write(out, p + from, k - from);
    if (k == n) break;
    reportDamagedLine(sink, lineCounter);
    *errors = true;
    from = k + 1;
  }
}

// The pass over two open streams, which it closes; on a failure outputPath
// (when not empty) is deleted before the error is raised.
int16_t copyThroughScanner(GedStream* in, GedStream* out, const char* outputPath,
                           ReportSink& sink);

}  // namespace

int16_t syntaxPass(const char* inputPath, const char* outputPath, RunContext& run) {
  if (inputPath == nullptr || outputPath == nullptr) return abandonCopy("", 410);
  GedStream* out = stream_open(outputPath, "wb");
  if (out == nullptr) return abandonCopy(outputPath, 109);
  GedStream* in = stream_open(inputPath, "rb");
  if (in == nullptr) {
    stream_close(out);
    return abandonCopy(outputPath, 410);
  }
  int16_t result = copyThroughScanner(in, out, outputPath, run.sink);
  if (result != 1) ::unlink(outputPath);
  return result;
}

int16_t syntaxPassOnStreams(GedStream* in, GedStream* out, RunContext& run) {
  return copyThroughScanner(in, out, "", run.sink);
}

namespace {

int16_t copyThroughScanner(GedStream* in, GedStream* out, const char* outputPath,
                           ReportSink& sink) {
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) stream_close(in);
    if (out != nullptr) stream_close(out);
    ged_error(in == nullptr ? 410 : 109, nullptr);
    return -1;
  }
  resetScanner(in);
  if (scanByteOrderMark()) stream_write(out, kByteOrderMark, sizeof kByteOrderMark);
  bool errors = false;
  LineHead previous;        // the line written last
  bool wrote = false;       // whether there is one
  std::vector<unsigned char> mended;

  while (!stream_error(out)) {  // once the copy is lost, stop reading
    LineHead head;
    if (copyPlainLines(out, &head)) {
      previous = head;
      wrote = true;
      continue;
    }
    if (!nextLine()) break;
    // A line comes in pieces when it is long: its first piece that is not
    // dropped is its start, as if it stood alone; every later piece is the
    // rest of its value and loses its control bytes alone.
    bool started = false;
    do {
      const unsigned char* text = lineText();
      size_t length = lineLength();
      if (started) {
        writeWithoutControlBytes(sink, out, text, length, &errors);
        continue;
      }
      if (!wellFormedLine(text, length, &head)) {
        reportDamagedLine(sink, lineCounter);
        errors = true;
        if (mendLine(text, length, wrote ? &previous : nullptr, &mended, &head) == Mend::kDropped) {
          continue;
        }
        text = mended.data();
        length = mended.size();
      }
      if (length > 0) stream_write(out, text, length);
      started = true;
      previous = head;
      wrote = true;
    } while (nextLinePiece());
    if (started && lineEndLength() > 0) stream_write(out, lineEnd(), lineEndLength());
  }

  bool readFailed = stream_error(in);
  stream_close(in);
  bool writeFailed = stream_close(out) != 0;
  if (writeFailed) return abandonCopy(outputPath, 109);
  if (readFailed) return abandonCopy(outputPath, 107);
  return errors ? 1 : 0;
}

}  // namespace
