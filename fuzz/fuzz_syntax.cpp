// Fuzz target: the line scanner and the syntax repair pass.
//
// The input is the bytes of a GEDCOM file. Invariants:
//
//  1. The scanner's tokens cover the input: laid end to end they give the
//     input back byte for byte, except that a line cut at the buffer's size
//     ends in the CR LF that stands in place of its last two bytes.
//  2. Line ends are counted right: the line ends inside the tokens are the
//     input's line ends (CR LF, LF CR, CR or LF, pairs taken greedily), and
//     each token's line number is 1 plus the line ends before it. Line and
//     junk tokens hold no line end but the CR LF of a cut line.
//  3. syntaxPass on a healthy file raises no error number and answers 0 or
//     1: 0 exactly when it reported nothing (its copy then deleted), 1 when
//     it reported something (its copy kept). Reported line numbers rise
//     strictly and lie within the file's lines.
//  4. The copy is clean: a second syntaxPass over it reports nothing but the
//     empty lines the first pass left where a line began badly, and the
//     record reader reads the copy (or the input itself, when that was
//     clean) without a shape error, save 202, the identifier length, which
//     the reader alone knows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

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

// empty[k] for the copy's line k (1-based): it holds no byte before its
// line end (a byte-order mark at the start does not count).
std::vector<bool> emptyLines(const std::string& bytes) {
  std::vector<bool> empty(1, false);
  bool lineHasBytes = false;
  size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t i = start; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!isLineEndByte(c)) {
      lineHasBytes = true;
      ++i;
      continue;
    }
    empty.push_back(!lineHasBytes);
    lineHasBytes = false;
    unsigned char d = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    i += isLineEndByte(d) && d != c ? 2 : 1;
  }
  empty.push_back(!lineHasBytes);
  return empty;
}

void check_scanner(const std::string& path, const uint8_t* data, size_t size) {
  GedStream* in = stream_open(path.c_str(), "rb");
  fuzz::check(in != nullptr, "the input opens");
  resetScanner(in);
  // secondOfPair[i]: byte i ends a two-byte line end of the input.
  std::vector<bool> secondOfPair(size + 1, false);
  for (size_t i = 0; i < size;) {
    if (isLineEndByte(data[i]) && i + 1 < size && isLineEndByte(data[i + 1]) &&
        data[i + 1] != data[i]) {
      secondOfPair[i + 1] = true;
      i += 2;
    } else {
      ++i;
    }
  }
  size_t at = 0;
  uint32_t endsBefore = 0;
  for (int16_t code; (code = nextToken()) != TOK_END;) {
    const unsigned char* text = tokenText();
    size_t n = tokenLength();
    fuzz::check(n > 0 && n <= kTokenBufferSize, "a token has 1 to 300 bytes");
    fuzz::check(lineCounter == 1 + endsBefore, "a token's line number counts the line ends before it");
    bool cut = tokenOverflowed();
    fuzz::check(!cut || code == TOK_LINE, "only a line token is cut");
    size_t same = cut ? n - 2 : n;
    fuzz::check(at + n <= size && std::memcmp(text, data + at, same) == 0,
                "the tokens give the input back");
    if (cut) fuzz::check(text[n - 2] == '\r' && text[n - 1] == '\n', "a cut line ends in CR LF");
    uint32_t ends = countLineEnds(text, same);
    if (code == TOK_LINE || code == TOK_JUNK) {
      fuzz::check(ends == 0, "line and junk tokens hold no line end");
      fuzz::check(tokenLineEnds() == 0, "line and junk tokens count no line end");
    } else {
      fuzz::check(code == TOK_EOL || code == TOK_STRAY_LINE || code == TOK_BLANK_LINES,
                  "a known token code");
      fuzz::check(tokenLineEnds() == ends, "a token counts the line ends it holds");
      fuzz::check(code != TOK_EOL || ends == 1, "an end-of-line token holds one line end");
      fuzz::check(code != TOK_BLANK_LINES || ends >= 2, "blank lines are two or more line ends");
      fuzz::check(code != TOK_STRAY_LINE || (ends == 1 && !isLineEndByte(text[0])),
                  "a stray line is one byte and a line end");
    }
    fuzz::check(!secondOfPair[at], "a CR LF or LF CR pair is never split between tokens");
    endsBefore += ends;
    at += n;
  }
  fuzz::check(at == size, "the tokens reach the end of the input");
  fuzz::check(endsBefore == countLineEnds(data, size), "every line end is in a token");
  stream_close(in);
}

// Runs syntaxPass and returns its result with the lines it reported.
int16_t run_pass(const std::string& input, const std::string& output,
                 std::vector<std::string>* reported) {
  screen.lines.clear();
  fuzz::clear_errors();
  resetRunState();
  int16_t result = syntaxPass(input.c_str(), output.c_str());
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
    std::vector<bool> empty = emptyLines(fuzz::read_file(copy));
    for (const std::string& line : second) {
      long number = 0;
      fuzz::check(std::sscanf(line.c_str(), "Syntax error: line %ld", &number) == 1 &&
                      number >= 1 && static_cast<size_t>(number) < empty.size() && empty[number],
                  "a second pass over the copy finds nothing but empty lines");
    }
    fuzz::check(secondResult == (second.empty() ? 0 : 1), "the second pass answers as it reported");
    unlink(again.c_str());
    check_reader_reads_cleanly(copy);
    unlink(copy.c_str());
  } else {
    check_reader_reads_cleanly(input);
  }
  return 0;
}
