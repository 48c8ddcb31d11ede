// Fuzz target: the line scanner and the syntax repair pass.
//
// The input is the bytes of a GEDCOM file. Invariants:
//
//  1. The scanner's lines cover the input: a byte-order mark at the start,
//     then each line's text (its pieces, when it is long) and line end laid
//     end to end give the input back byte for byte. A text holds no CR or LF; a line end is CR LF, LF CR,
//     CR or LF (pairs taken greedily), and only the last line may have none.
//  2. Lines are numbered 1, 2, 3... in order.
//  3. syntaxPass on a healthy file raises no error number and answers 0 or
//     1: 0 exactly when it reported nothing (its copy then deleted), 1 when
//     it reported something (its copy kept). Reported line numbers rise
//     strictly and lie within the file's lines.
//  4. The copy is clean: a second syntaxPass over it reports nothing, and
//     the record reader reads the copy (or the input itself, when that was
//     clean) without a shape error, save 202, the identifier length, which
//     the reader alone knows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "context/run_context.h"
#include "fixrun/router_sink.h"
#include "fixrun/run_state.h"
#include "fuzz/fuzz_support.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "syntax/scanner.h"
#include "syntax/syntax_pass.h"

namespace {

fuzz::QuietFrontEnd screen;
MemPool* recordPool = nullptr;

bool isLineEndByte(unsigned char c) { return c == '\r' || c == '\n'; }

// Line ends in bytes, pairs of unlike CR and LF taken greedily from the left.
uint32_t countLineEnds(const unsigned char* p, size_t n) {
  uint32_t count = 0;
  for (size_t i = 0; i < n;) {
    if (!isLineEndByte(p[i])) {
      ++i;
      continue;
    }
    i += (i + 1 < n && isLineEndByte(p[i + 1]) && p[i + 1] != p[i]) ? 2 : 1;
    ++count;
  }
  return count;
}

void check_scanner(const std::string& path, const uint8_t* data, size_t size) {
  GedStream* in = stream_open(path.c_str(), "rb");
  fuzz::check(in != nullptr, "the input opens");
  resetScanner(in);
  size_t at = scanByteOrderMark() ? 3 : 0;
  fuzz::check(at == 0 || (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0),
              "a byte-order mark is found where it stands");
  uint32_t number = 0;
  while (nextLine()) {
    fuzz::check(lineCounter == ++number, "lines are numbered in order");
    size_t n = 0;
    for (bool piece = true; piece; piece = nextLinePiece()) {
      const unsigned char* text = lineText();
      size_t k = lineLength();
      fuzz::check(k <= kLinePieceSize && (k == kLinePieceSize || !moreOfLine()),
                  "only a full piece is followed by more of its line");
      fuzz::check(at + n + k <= size && std::memcmp(text, data + at + n, k) == 0,
                  "the lines give the input back");
      fuzz::check(countLineEnds(text, k) == 0, "a line's text holds no line end");
      n += k;
    }
    const unsigned char* end = lineEnd();
    size_t e = lineEndLength();
    fuzz::check(at + n + e <= size && std::memcmp(end, data + at + n, e) == 0,
                "the lines give the input back");
    fuzz::check(e <= 2 && countLineEnds(end, e) == (e > 0 ? 1u : 0u), "a line end is one line end");
    at += n + e;
    fuzz::check(e > 0 || at == size, "only the last line has no line end");
    fuzz::check(e != 1 || at == size || !isLineEndByte(data[at]) || data[at] == end[0],
                "a CR LF or LF CR pair is never split");
  }
  fuzz::check(at == size, "the lines reach the end of the input");
  stream_close(in);
}

// Runs syntaxPass and returns its result with the lines it reported.
int16_t run_pass(const std::string& input, const std::string& output,
                 std::vector<std::string>* reported) {
  screen.lines.clear();
  fuzz::clear_errors();
  resetRunState();
  RouterSink sink;
  RunContext run(sink);
  int16_t result = syntaxPass(input.c_str(), output.c_str(), run);
  fuzz::check(fuzz::raised.empty(), "the syntax pass over healthy files raises no error");
  *reported = screen.lines;
  return result;
}

void check_reader_reads_cleanly(const std::string& path) {
  fuzz::clear_errors();
  set_current_pool(recordPool);
  GedStream* in = stream_open(path.c_str(), "rb");
  fuzz::check(in != nullptr, "the clean file opens");
  int16_t status = kReadMore;
  while (status == kReadMore) {
    if (read_record(in, &status, 20000) == nullptr) break;
    pool_reset();
  }
  stream_close(in);
  for (int16_t n : fuzz::raised) {
    if (n == 202) continue;
    std::string what = "the record reader reads the syntax-clean file without error " + std::to_string(n);
    fuzz::check(false, what.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setFrontEnd(&screen);
  set_error_hook(fuzz::record_error);
  recordPool = pool_create(35000, sizeof(GedNode));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::scratch_path("input.ged");
  const std::string copy = fuzz::scratch_path("INPUT.GE1");
  const std::string again = fuzz::scratch_path("AGAIN.GE1");
  fuzz::write_file(input, data, size);

  check_scanner(input, data, size);

  std::vector<std::string> reported;
  int16_t result = run_pass(input, copy, &reported);
  fuzz::check(result == 0 || result == 1, "the syntax pass answers 0 or 1");
  fuzz::check((result == 1) == !reported.empty(), "the pass answers 1 exactly when it reported");
  fuzz::check((access(copy.c_str(), F_OK) == 0) == (result == 1),
              "the copy is kept exactly when errors were found");
  long last = 0;
  const long lines = 1 + static_cast<long>(countLineEnds(data, size));
  for (const std::string& line : reported) {
    long number = 0;
    fuzz::check(std::sscanf(line.c_str(), "Syntax error: line %ld", &number) == 1,
                "the pass reports only syntax errors");
    fuzz::check(number > last && number <= lines, "reported lines rise and lie within the file");
    last = number;
  }

  if (result == 1) {
    std::vector<std::string> second;
    int16_t secondResult = run_pass(copy, again, &second);
    fuzz::check(second.empty() && secondResult == 0, "a second pass over the copy finds nothing");
    unlink(again.c_str());
    check_reader_reads_cleanly(copy);
    unlink(copy.c_str());
  } else {
    check_reader_reads_cleanly(input);
  }
  return 0;
}
