// The syntax repair pass: the mended copy, the report lines and the result
// for given inputs; well-formed files of every common shape copied
// unchanged; and the copy that cannot be written.
#include "syntax/syntax_pass.h"
#include "syntax/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixrun/report.h"
#include "gedlib/ged_error.h"
#include "gedlib/fatal_error.h"
#include "syntax_test_support.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"

namespace {

using syntax_test::show;
using testsupport::fileExists;
using testsupport::raised;
using testsupport::readFile;
using testsupport::recordError;
using testsupport::runInChildWithFileLimit;
using testsupport::writeFile;

std::vector<std::string> reports(std::initializer_list<int> lines) {
  std::vector<std::string> out;
  for (int n : lines) out.push_back("Syntax error: line " + std::to_string(n));
  return out;
}

class SyntaxPassTest : public syntax_test::SyntaxFixture {
 protected:
  // Runs the pass over bytes; returns the result, leaves the copy (or "")
  // in copy.
  int run(const std::string& bytes, std::string* copy) {
    reset();
    // Fresh files each time: rewriting a file in place makes some file
    // systems flush it on close, which is slow.
    std::filesystem::remove(path("IN.GED"));
    std::filesystem::remove(path("IN.GE1"));
    writeFile(path("IN.GED"), bytes);
    int result = syntaxPass(path("IN.GED").c_str(), path("IN.GE1").c_str(), context_.run);
    *copy = fileExists(path("IN.GE1")) ? readFile(path("IN.GE1")) : std::string();
    exists_ = fileExists(path("IN.GE1"));
    return result;
  }
  bool exists_ = false;
};

struct PassCase {
  const char* name;
  std::string input;
  std::string output;
  std::vector<std::string> reports;
};

const std::string kBom = "\xEF\xBB\xBF";

// Damaged inputs: what the copy holds and which lines are reported. Each
// line costs only its faulty bytes.
TEST_F(SyntaxPassTest, MendsAndReportsEachDamagedLineOnce) {
  const PassCase cases[] = {
      // Blank lines and lines with nothing of a GEDCOM line left: dropped.
      {"blank line", "0 HEAD\r\n\r\n1 SOUR X\r\n0 TRLR\r\n", "0 HEAD\r\n1 SOUR X\r\n0 TRLR\r\n", reports({2})},
      {"blank lines, lf", "0 HEAD\n\n\n1 X\n", "0 HEAD\n1 X\n", reports({2, 3})},
      {"blank lines first", "\r\n0 HEAD\r\n", "0 HEAD\r\n", reports({1})},
      {"blank lines first, lf cr then lf", "\n\r\n0 HEAD", "0 HEAD", reports({1, 2})},
      {"blank lines last", "0 TRLR\r\n\r\n\r\n", "0 TRLR\r\n", reports({2, 3})},
      {"blanks only", "0 HEAD\r\n \t \r\n0 TRLR\r\n", "0 HEAD\r\n0 TRLR\r\n", reports({2})},
      {"level alone", "0 HEAD\r\n1\r\n0 TRLR\r\n", "0 HEAD\r\n0 TRLR\r\n", reports({2})},
      {"level and a blank", "0 HEAD\r\n1 \r\n0 TRLR\r\n", "0 HEAD\r\n0 TRLR\r\n", reports({2})},
      {"ctrl-z at the end", "0 TRLR\r\n\x1A", "0 TRLR\r\n", reports({2})},
      // Control bytes: removed, the rest of the line kept.
      {"control byte in text", "0 X\n1 NOTE a\x0B" "b c d\n", "0 X\n1 NOTE ab c d\n", reports({2})},
      {"control bytes all over a line", "1 NO\x01TE a\x02 b\x7F\n", "1 NOTE a b\n", reports({1})},
      {"control byte first", "0 HEAD\r\n\x1A" "0 TRLR\r\n", "0 HEAD\r\n0 TRLR\r\n", reports({2})},
      // A stray character before the level, leading zeros.
      {"stray byte before the level", "0 HEAD\r\nx1 NOTE kept\r\n", "0 HEAD\r\n1 NOTE kept\r\n", reports({2})},
      {"byte-order mark later on", "0 HEAD\n\xEF\xBB\xBF" "1 X\n", "0 HEAD\n1 X\n", reports({2})},
      {"leading zero", "0 HEAD\n01 SOUR X\n", "0 HEAD\n1 SOUR X\n", reports({2})},
      // A lone "@" opening a value: doubled.
      {"lone @ as the value", "0 HEAD\r\n1 NOTE @\r\n", "0 HEAD\r\n1 NOTE @@\r\n", reports({2})},
      {"lone @ then text", "1 NOTE x\n2 CONT @ at\n", "1 NOTE x\n2 CONT @@ at\n", reports({2})},
      {"unclosed pointer", "1 FAMC @F1\n", "1 FAMC @@F1\n", reports({1})},
      {"empty escape", "2 DATE @#@\n", "2 DATE @@#@\n", reports({1})},
      // Text without a level: a continuation of the line before it.
      {"bare lf in a crlf file", "0 @N1@ NOTE <p>a\nb</p>\r\n0 TRLR\r\n", "0 @N1@ NOTE <p>a\n1 CONT b</p>\r\n0 TRLR\r\n",
       reports({2})},
      {"continuation of a CONT line", "1 NOTE a\r\n2 CONT b\nc\r\n", "1 NOTE a\r\n2 CONT b\n2 CONT c\r\n", reports({3})},
      {"two continuations", "1 NOTE a\nb\nc\n", "1 NOTE a\n2 CONT b\n2 CONT c\n", reports({2, 3})},
      {"continuation after a blank line", "1 NOTE a\n\nb\n", "1 NOTE a\n2 CONT b\n", reports({2, 3})},
      {"continuation last, no line end", "0 HEAD\r\n1 NOTE x\r\nabc", "0 HEAD\r\n1 NOTE x\r\n2 CONT abc", reports({3})},
      {"continuation opening with @", "1 NOTE a\n@b\n", "1 NOTE a\n2 CONT @@b\n", reports({2})},
      {"bad level", "0 A\n13 X\n", "0 A\n1 CONT 13 X\n", reports({2})},
      {"punctuation after a tag", "0 A\n1 NAME/x/\n", "0 A\n1 CONT 1 NAME/x/\n", reports({2})},
      {"text first of all", "abc\n0 HEAD\n", "0 HEAD\n", reports({1})},
      // Several faults on one line, and a line whose faults come with blank
      // lines after it.
      {"several faults on one line", "1 NOTE @\x01\tc@d e\x01\n", "1 NOTE @@\tc@d e\n", reports({1})},
      {"bad line then blank lines", "0 A\n1 NOTE a\x01" "b\n\n\n0 B\n", "0 A\n1 NOTE ab\n0 B\n", reports({2, 3, 4})},
      // The byte-order mark stays whatever follows.
      {"bom then a blank line", kBom + "\r\n0 HEAD\r\n", kBom + "0 HEAD\r\n", reports({1})},
      {"bom then text", kBom + "x y\n0 HEAD\n", kBom + "0 HEAD\n", reports({1})},
      {"bom then a control byte", kBom + "0 HEAD\x01\n", kBom + "0 HEAD\n", reports({1})},
  };
  for (const PassCase& c : cases) {
    std::string copy;
    int result = run(c.input, &copy);
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(copy, c.output) << c.name << "\n  input: " << show(c.input) << "\n  got:   " << show(copy)
                              << "\n  want:  " << show(c.output);
    EXPECT_EQ(fe_.lines, c.reports) << c.name;
    EXPECT_EQ(noErrorsFound, 0) << c.name;
  }
}

// Well-formed files in every common shape: nothing reported, result 0, the
// copy deleted. With one damaged line added at the end, the copy is kept and
// must then be the well-formed part byte for byte.
TEST_F(SyntaxPassTest, WellFormedFilesAreCopiedUnchanged) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"crlf", "0 HEAD\r\n1 SOUR X\r\n0 @I1@ INDI\r\n1 NAME John /Smith/\r\n0 TRLR\r\n"},
      {"lf", "0 HEAD\n1 SOUR X\n0 @I1@ INDI\n1 NAME John /Smith/\n0 TRLR\n"},
      {"cr", "0 HEAD\r1 SOUR X\r0 TRLR\r"},
      {"lf cr", "0 HEAD\n\r1 SOUR X\n\r0 TRLR\n\r"},
      {"mixed line ends", "0 HEAD\r\n1 SOUR X\n1 DEST Y\r1 DATE 1 JAN 2000\n\r0 TRLR"},
      {"no final line end", "0 HEAD\n0 TRLR"},
      {"utf-8 with bom", kBom + "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Jos\xC3\xA9 /Mu\xC3\xB1oz/\n2 PLAC K\xC3\xB8" "benhavn\n0 TRLR\n"},
      {"ansel", "0 HEAD\r\n1 CHAR ANSEL\r\n0 @I1@ INDI\r\n1 NAME Jos\xE2" "e\r\n1 NOTE \xE8" "a \xA5 \xB2\r\n0 TRLR\r\n"},
      {"bom alone", kBom},
      {"indented", "0 HEAD\n  1 SOUR X\n    2 VERS 5.5\n\t1 CHAR UTF-8\n 0 TRLR\n"},
      {"blanks after levels", "0 HEAD\n1   SOUR PAF\n2     VERS 2.2\n"},
      {"escaped at signs", "0 @I1@ INDI\n1 EMAIL ann@@example.com\n1 NOTE @@home @@ work\n"},
      {"at signs in text", "1 EMAIL me@example.com\n2 CONT mailto:name@dept.ac.uk\n2 FILE mailto:support@x\n"
                           "1 NOTE single@internal @@@@@\n2 DATE FROM @#DJULIAN@ 1700 TO @#DJULIAN@ 1710\n"},
      {"tabs in text", "1 NOTE Birthdate:\t987\n2 CONT \tindented\t\n2 CONC a\tb\r\n"},
      {"custom tags", "0 _PUBLISH\n1 _X y\n0 @U1@ _USER\n1 _UID 12AB\n2 _MARNM Smith\n3 A_B\n1 _FREL @F1@\n"},
      {"calendar escapes", "1 BIRT\n2 DATE @#DJULIAN@ 1 JAN 1700\n2 DATE @#DFRENCH R@ 1 VEND 1\n2 DATE @#DHEBREW@\n"},
      {"trailing blanks", "0 @SUB1@ SUBM \n1 NOTE text \n1 CONC more  \n1 FAMS @F1@  \n"},
      {"identifiers and pointers", "0 @I6000000047602801251@ INDI\n1 FAMC @F-1_x!@\n0 @N1@ NOTE a note\n0 @I2@INDI\n"},
      {"levels 10 to 12", "10 A\n11 B\n12 C x\n"},
      {"long lines", "1 NOTE " + std::string(300, 'y') + "\r\n1 NOTE " + std::string(100000, 'z') + "\r\n0 TRLR\r\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::string copy;
    EXPECT_EQ(run(c.input, &copy), 0) << c.name;
    EXPECT_FALSE(exists_) << c.name;
    EXPECT_TRUE(fe_.lines.empty()) << c.name << ": " << (fe_.lines.empty() ? "" : fe_.lines[0]);
    EXPECT_EQ(noErrorsFound, 1) << c.name;

    // Count the input's lines: the damaged line gets the next number.
    int lines = 1;
    for (size_t i = 0; i < c.input.size(); ++i) {
      char ch = c.input[i];
      if (ch != '\r' && ch != '\n') continue;
      ++lines;
      if (i + 1 < c.input.size() && (c.input[i + 1] == '\r' || c.input[i + 1] == '\n') && c.input[i + 1] != ch) ++i;
    }
    bool endsInLineEnd = !c.input.empty() && (c.input.back() == '\r' || c.input.back() == '\n');
    bool bomOnly = c.input == kBom;
    std::string bad = endsInLineEnd || c.input.empty() || bomOnly ? "1 NOTE x\x01y\n" : "\n1 NOTE x\x01y\n";
    if (!endsInLineEnd && !c.input.empty() && !bomOnly) ++lines;
    // The damaged line is reported and loses its control byte alone.
    EXPECT_EQ(run(c.input + bad, &copy), 1) << c.name;
    EXPECT_EQ(copy, c.input + (bad[0] == '\n' ? "\n" : "") + "1 NOTE xy\n") << c.name << ": " << show(copy);
    EXPECT_EQ(fe_.lines, reports({lines})) << c.name;
  }
}

// A clean file stays clean whatever the length of its lines, and a damaged
// long line loses its faulty bytes alone.
TEST_F(SyntaxPassTest, LinesOfAnyLengthAreKeptWhole) {
  for (size_t length : {299u, 300u, 301u, 1000u, 65536u, 100000u}) {
    for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
      std::string line = "1 NOTE " + std::string(length - 7 - 8, 'x') + "@@ a@b\t";
      std::string copy;
      std::string input = "0 HEAD" + std::string(end) + line + end + "0 TRLR" + end;
      EXPECT_EQ(run(input, &copy), 0) << length << show(end);
      EXPECT_TRUE(fe_.lines.empty()) << length;
      EXPECT_EQ(run(input + "\x01", &copy), 1) << length;
      EXPECT_EQ(copy, input) << length << show(end);
      EXPECT_EQ(fe_.lines, reports({4})) << length;
    }
  }
  std::string copy;
  std::string text(200000, 't');
  EXPECT_EQ(run("1 NOTE a\x01" + text + "\r\n" + text + "\r\n", &copy), 1);
  EXPECT_EQ(copy, "1 NOTE a" + text + "\r\n2 CONT " + text + "\r\n");
  EXPECT_EQ(fe_.lines, reports({1, 2}));

  // Lines longer than a piece of the scanner: the pieces after the first
  // are the rest of the value and lose their control bytes alone.
  std::string huge = "1 NOTE " + std::string(2 * kLinePieceSize + 100, 'h');
  EXPECT_EQ(run("0 HEAD\n" + huge + "\n0 TRLR\n", &copy), 0);
  EXPECT_TRUE(fe_.lines.empty());
  std::string damaged = huge;
  damaged.insert(kLinePieceSize + 10, "\x01");
  damaged.insert(2 * kLinePieceSize + 50, "\x01");
  EXPECT_EQ(run("0 HEAD\n" + damaged + "\n0 TRLR\n", &copy), 1);
  EXPECT_TRUE(copy == "0 HEAD\n" + huge + "\n0 TRLR\n");
  EXPECT_EQ(fe_.lines, reports({2}));
  // A first piece of blanks alone is dropped; the line's text begins with
  // the next piece, here text without a level.
  std::string blanks(kLinePieceSize + 5, ' ');
  EXPECT_EQ(run("0 HEAD\n" + blanks + "text\n0 TRLR\n", &copy), 1);
  EXPECT_EQ(copy, "0 HEAD\n1 CONT      text\n0 TRLR\n");
  EXPECT_EQ(fe_.lines, reports({2}));
}

// Random inputs from fragments that matter to the pass. Whatever the bytes,
// the copy must be the input line by line: an unreported line unchanged
// with its own line end; a reported line either dropped (when nothing of a
// GEDCOM line is left, or no line came before it to continue) or kept with
// its own line end, having lost its control bytes and at most one stray
// character or leading zeros, or gained a doubled "@" or the head of a CONT
// line. Reports come once per line, in order, and a second pass over the
// copy finds nothing.
TEST_F(SyntaxPassTest, RandomInputsKeepEveryLineButItsFaultyBytes) {
  const std::vector<std::string> pieces = {
      "0 ", "1 ", "2 ", "12 ", "13 ", "00 ", " ", "  ", "\t", "@", "@@", "@I1@", "@#DJULIAN@", "@#", "HEAD", "NOTE",
      "_UID", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", "x", "a b", "/", ":", "#", "\xC3\xA9", "\xE9", "\x01", "\x1A",
      "\x7F", "\xEF\xBB\xBF", "\r", "\n"};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r", "\n\r"};
  auto isControl = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; };
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    int lineCount = static_cast<int>(rng() % 6);
    for (int l = 0; l < lineCount; ++l) {
      if (rng() % 3 != 0) input += pieces[rng() % 4];  // most lines begin with a level
      int n = static_cast<int>(rng() % 6);
      if (rng() % 40 == 0) n = 150 + static_cast<int>(rng() % 200);  // sometimes long
      for (int k = 0; k < n; ++k) input += pieces[rng() % pieces.size()];
      if (l + 1 < lineCount || rng() % 2) input += ends[rng() % ends.size()];
    }
    std::string copy;
    int result = run(input, &copy);
    std::string where = "input: " + show(input) + "\n  copy: " + show(copy);

    // The input's lines and line ends.
    std::vector<std::pair<std::string, std::string>> lines;
    std::string text;
    for (size_t i = 0; i < input.size(); ++i) {
      char c = input[i];
      if (c != '\r' && c != '\n') {
        text += c;
        continue;
      }
      std::string end(1, c);
      if (i + 1 < input.size() && (input[i + 1] == '\r' || input[i + 1] == '\n') && input[i + 1] != c) end += input[++i];
      lines.emplace_back(text, end);
      text.clear();
    }
    if (!text.empty()) lines.emplace_back(text, "");

    std::vector<bool> reported(lines.size() + 2, false);
    size_t previous = 0;
    for (const std::string& r : fe_.lines) {
      size_t n = std::stoul(r.substr(std::string("Syntax error: line ").size()));
      ASSERT_GT(n, previous) << where;
      ASSERT_LE(n, lines.size()) << where;
      reported[n] = true;
      previous = n;
    }
    ASSERT_EQ(result, fe_.lines.empty() ? 0 : 1) << where;
    ASSERT_EQ(syntax_test::readerShapeErrors(result == 1 ? path("IN.GE1") : path("IN.GED")), std::vector<int>{})
        << where;
    if (result == 0) continue;

    // The copy's lines, matched one by one against the input's.
    size_t at = 0;
    if (!lines.empty() && lines[0].first.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      ASSERT_EQ(copy.compare(0, 3, "\xEF\xBB\xBF"), 0) << where;
      lines[0].first.erase(0, 3);
      at = 3;
    }
    // Whether the copy from at on matches the input's lines from n on;
    // wrote tells whether a line was written before.
    std::function<bool(size_t, size_t, bool)> matches = [&](size_t n, size_t at, bool wrote) -> bool {
      if (n > lines.size()) return at == copy.size();
      const auto& [line, end] = lines[n - 1];
      if (!reported[n]) {
        return copy.compare(at, line.size() + end.size(), line + end) == 0 &&
               matches(n + 1, at + line.size() + end.size(), true);
      }
      std::string clean;
      for (unsigned char c : line) {
        if (!isControl(c)) clean += static_cast<char>(c);
      }
      bool nothingLeft = clean.find_first_not_of(" \t") == std::string::npos ||
                         clean.find_first_not_of(" 0123456789") == std::string::npos || !wrote;
      if (nothingLeft && matches(n + 1, at, wrote)) return true;
      size_t stop = copy.find_first_of("\r\n", at);
      std::string kept = copy.substr(at, (stop == std::string::npos ? copy.size() : stop) - at);
      if (copy.compare(at + kept.size(), end.size(), end) != 0) return false;
      // Undo the additions: a CONT head, one doubled "@".
      std::vector<std::string> undone = {kept};
      size_t cont = kept.find(" CONT ");
      if (cont != std::string::npos && cont <= 2) undone.push_back(kept.substr(cont + 6));
      for (size_t u = 0, count = undone.size(); u < count; ++u) {
        for (size_t k = undone[u].find("@@"); k != std::string::npos; k = undone[u].find("@@", k + 1)) {
          undone.push_back(undone[u].substr(0, k) + undone[u].substr(k + 1));
        }
      }
      // Then the losses: one run of a few bytes (a stray character, zeros).
      bool keeps = false;
      for (const std::string& u : undone) {
        if (u.size() > clean.size() || clean.size() - u.size() > 6) continue;
        size_t lost = clean.size() - u.size();
        for (size_t k = 0; k + lost <= clean.size() && !keeps; ++k) {
          keeps = clean.compare(0, k, u, 0, k) == 0 && clean.compare(k + lost, std::string::npos, u, k) == 0;
        }
      }
      return keeps && matches(n + 1, at + kept.size() + end.size(), true);
    };
    ASSERT_TRUE(matches(1, at, false)) << where;

    // The copy is clean.
    std::filesystem::rename(path("IN.GE1"), path("COPY.GED"));
    reset();
    EXPECT_EQ(syntaxPass(path("COPY.GED").c_str(), path("COPY.GE1").c_str(), context_.run), 0)
        << where;
    ASSERT_TRUE(fe_.lines.empty()) << fe_.lines[0] << "\n  " << where;
  }
}

// Well-formed lines go to the copy straight from the stream's buffer, others
// through the scanner's own; where the buffer ends must not matter. Lines of every
// kind are put across the buffer's end at every offset (by 700 filler
// lines a byte longer each, one at a time) and must be copied and reported
// as they are alone.
TEST_F(SyntaxPassTest, TheCopyIsTheSameWhereverTheStreamBufferEnds) {
  const std::string pattern =
      "0 @I1@ INDI\r\n1 NAME John /Smith/\n\r2 NOTE a@@b @#DJULIAN@ x\r1 FAMS @F1@ \n"
      "1 NOTE bad\x01tail\r\n\r\n\n  1 _TAG " + std::string(80, 't') + "\n1 NOTE \xC3\xA9t\x7F\r\n"
      "x\n1 NOTE " + std::string(310, 'y') + "\r\n2 CONT @ at\r\n1 NOTE a\tb@c\r\n1 " + std::string(290, 'z') +
      "\r\n1 NOTE last\r\n";
  std::string alone;
  ASSERT_EQ(run(pattern + pattern, &alone), 1);
  const std::vector<std::string> aloneReports = fe_.lines;
  ASSERT_FALSE(aloneReports.empty());
  const size_t fillers = 700;
  const std::string head = "0 HEAD\r\n";
  const size_t lineBytes = (65536 - head.size() - pattern.size()) / fillers;  // 9 of them "1 NOTE " and CR LF
  for (size_t shift = 0; shift <= fillers; shift += 1) {
    std::string input = head;
    for (size_t i = 0; i < fillers; ++i) {
      input += "1 NOTE " + std::string(lineBytes - 9 + (i < shift ? 1 : 0), 'f') + "\r\n";
    }
    const size_t front = input.size();
    std::string copy;
    ASSERT_EQ(run(input + pattern + pattern, &copy), 1) << "shift " << shift;
    ASSERT_EQ(copy.substr(0, front), input) << "shift " << shift;
    ASSERT_EQ(copy.substr(front), alone) << "shift " << shift;
    ASSERT_EQ(fe_.lines.size(), aloneReports.size()) << "shift " << shift;
    for (size_t i = 0; i < aloneReports.size(); ++i) {
      size_t n = std::stoul(aloneReports[i].substr(std::string("Syntax error: line ").size()));
      EXPECT_EQ(fe_.lines[i], "Syntax error: line " + std::to_string(n + fillers + 1)) << "shift " << shift;
    }
  }
}

// Line numbers past the 16-bit range, counted as an editor counts them.
TEST_F(SyntaxPassTest, LineNumbersPast32767) {
  std::string input;
  for (int i = 0; i < 70000; ++i) input += i % 2 ? "1 NOTE x\r\n" : "1 NOTE y\n";
  input += "1 NOTE a\x01" "b\n";
  for (int i = 0; i < 30000; ++i) input += "1 NOTE z\r";
  input += "\r";
  std::string copy;
  EXPECT_EQ(run(input, &copy), 1);
  EXPECT_EQ(fe_.lines, reports({70001, 100002}));
}

// A copy that cannot be written: deleted, error 109, never a result that
// claims a copy. Run in a child with a file size limit (a full disk).
TEST_F(SyntaxPassTest, AFailedWriteOfTheCopyRaises109) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "1 NOTE x\n\n";  // many errors
  writeFile(path("IN.GED"), input);
  int status = runInChildWithFileLimit(1000, [&] {
    raised.clear();
    set_error_hook(recordError);
    setFrontEnd(nullptr);
    int16_t result = syntaxPass(path("IN.GED").c_str(), path("IN.GE1").c_str(), context_.run);
    bool last109 = !raised.empty() && raised.back() == 109;
    return result == -1 && last109 && !fileExists(path("IN.GE1")) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fileExists(path("IN.GE1")));
}

// Under the program's own error hook the failed copy is a fatal error.
TEST_F(SyntaxPassTest, AFailedWriteIsFatalUnderTheProgramsHook) {
  std::string input = path("IN.GED");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "1 NOTE x\n";
  writeFile(input, text + "x\n");  // one error, and too long to be written
  int status = runInChildWithFileLimit(1000, [&] {
    set_error_hook(gedErrorHandler);
    try {
      syntaxPass(input.c_str(), path("IN.GE1").c_str(), context_.run);
    } catch (const FatalError& e) {
      bool ok = e.number == 109 && e.text == "GEDCOM ERROR:  IO Error Number 109 has  occurred" &&
                !fileExists(path("IN.GE1"));
      return ok ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
}

// Files that cannot be opened: error numbers, no copy left behind.
TEST_F(SyntaxPassTest, FilesThatCannotBeOpened) {
  raised.clear();
  set_error_hook(recordError);
  EXPECT_EQ(syntaxPass(path("MISSING.GED").c_str(), path("OUT.GE1").c_str(), context_.run), -1);
  EXPECT_FALSE(fileExists(path("OUT.GE1")));
  writeFile(path("IN.GED"), "0 HEAD\n");
  EXPECT_EQ(
      syntaxPass(path("IN.GED").c_str(), path("no/such/dir/OUT.GE1").c_str(), context_.run),
      -1);
  set_error_hook(nullptr);
  EXPECT_EQ(raised, (std::vector<int>{410, 109}));
}

}  // namespace
