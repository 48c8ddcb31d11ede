// The syntax repair pass: the mended copy, the report lines and the result
// for given inputs; well-formed files of every common shape copied
// unchanged; and the copy that cannot be written.
#include "syntax/syntax_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixrun/report.h"
#include "gedlib/ged_error.h"
#include "gedlib/program_exit.h"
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
    int result = syntaxPass(path("IN.GED").c_str(), path("IN.GE1").c_str());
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

// Damaged inputs: what the copy holds and which lines are reported.
TEST_F(SyntaxPassTest, MendsAndReportsEachDamagedLineOnce) {
  const PassCase cases[] = {
      {"blank line", "0 HEAD\r\n\r\n1 SOUR X\r\n0 TRLR\r\n", "0 HEAD\r\n1 SOUR X\r\n0 TRLR\r\n", reports({2})},
      {"blank lines, lf", "0 HEAD\n\n\n1 X\n", "0 HEAD\n1 X\n", reports({2, 3})},
      {"blank lines first", "\r\n0 HEAD\r\n", "0 HEAD\r\n", reports({1})},
      {"blank lines first, lf cr then lf", "\n\r\n0 HEAD", "0 HEAD", reports({1, 2})},
      {"blank lines last", "0 TRLR\r\n\r\n\r\n", "0 TRLR\r\n", reports({2, 3})},
      {"lone @ then one byte", "0 HEAD\r\n1 NOTE a@b\r\n", "0 HEAD\r\n1 NOTE a\r\n", reports({2})},
      {"lone @ then two bytes", "0 HEAD\r\n1 NOTE a@bc\r\n", "0 HEAD\r\n1 NOTE a\r\n", reports({2})},
      {"lone @, lf kept", "0 HEAD\n1 NOTE a@bc\n0 TRLR\n", "0 HEAD\n1 NOTE a\n0 TRLR\n", reports({2})},
      {"text after a pointer", "0 HEAD\r\n1 FAMS @F1@ x\r\n", "0 HEAD\r\n1 FAMS @F1@ \r\n", reports({2})},
      {"tab in text", "1 NOTE a\tb\r\n", "1 NOTE a\r\n", reports({1})},
      {"control byte in text", "0 X\n1 NOTE a\x0B" "b c d\n", "0 X\n1 NOTE a\n", reports({2})},
      {"level alone", "0 HEAD\r\n1\r\n0 TRLR\r\n", "0 HEAD\r\n0 TRLR\r\n", reports({2})},
      {"level and a blank", "0 HEAD\r\n1 \r\n0 TRLR\r\n", "0 HEAD\r\n\r\n0 TRLR\r\n", reports({2})},
      {"no level, crlf", "0 HEAD\r\nabc def\r\n0 TRLR\r\n", "0 HEAD\r\n\r\n0 TRLR\r\n", reports({2})},
      {"no level, lf", "0 HEAD\nabc\n0 TRLR\n", "0 HEAD\n\n0 TRLR\n", reports({2})},
      {"stray last byte, lf", "1 NAME/x/\n0 TRLR\n", "1 NAME\n0 TRLR\n", reports({1})},
      {"ctrl-z at the end", "0 TRLR\r\n\x1A", "0 TRLR\r\n", reports({2})},
      {"line ends without text", "0 HEAD\r\n1 NOTE a@b", "0 HEAD\r\n1 NOTE a", reports({2})},
      {"bad line then blank lines", "0 A\n1 NOTE a@b\n\n\n0 B\n", "0 A\n1 NOTE a\n0 B\n", reports({2, 3, 4})},
      {"several faults on one line", "1 NOTE a@b\tc@d e\x01\n", "1 NOTE a\n", reports({1})},
      {"level 13", "0 A\n13 X\n", "0 A\n\n", reports({2})},
      {"bom then a blank line", kBom + "\r\n0 HEAD\r\n", kBom + "0 HEAD\r\n", reports({1})},
      {"bom then junk", kBom + "x y\n0 HEAD\n", kBom + "\n0 HEAD\n", reports({1})},
      {"bom then a stray line", kBom + "x\n0 HEAD\n", kBom + "0 HEAD\n", reports({1})},
      {"escape inside a value", "2 DATE FROM @#DJULIAN@ 1700\n", "2 DATE FROM \n", reports({1})},
      {"unclosed pointer", "1 FAMC @F1\n", "1 FAMC \n", reports({1})},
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
// copy deleted. With one bad line added at the end, the copy is kept and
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
      {"custom tags", "0 _PUBLISH\n1 _X y\n0 @U1@ _USER\n1 _UID 12AB\n2 _MARNM Smith\n3 A_B\n1 _FREL @F1@\n"},
      {"calendar escapes", "1 BIRT\n2 DATE @#DJULIAN@ 1 JAN 1700\n2 DATE @#DFRENCH R@ 1 VEND 1\n2 DATE @#DHEBREW@\n"},
      {"trailing blanks", "0 @SUB1@ SUBM \n1 NOTE text \n1 CONC more  \n1 FAMS @F1@  \n"},
      {"identifiers and pointers", "0 @I6000000047602801251@ INDI\n1 FAMC @F-1_x!@\n0 @N1@ NOTE a note\n0 @I2@INDI\n"},
      {"levels 10 to 12", "10 A\n11 B\n12 C x\n"},
      {"299 bytes", "1 NOTE " + std::string(292, 'y') + "\r\n0 TRLR\r\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::string copy;
    EXPECT_EQ(run(c.input, &copy), 0) << c.name;
    EXPECT_FALSE(exists_) << c.name;
    EXPECT_TRUE(fe_.lines.empty()) << c.name << ": " << (fe_.lines.empty() ? "" : fe_.lines[0]);
    EXPECT_EQ(noErrorsFound, 1) << c.name;

    // Count the input's lines: the bad line gets the next number.
    int lines = 1;
    for (size_t i = 0; i < c.input.size(); ++i) {
      char ch = c.input[i];
      if (ch != '\r' && ch != '\n') continue;
      ++lines;
      if (i + 1 < c.input.size() && (c.input[i + 1] == '\r' || c.input[i + 1] == '\n') && c.input[i + 1] != ch) ++i;
    }
    bool endsInLineEnd = !c.input.empty() && (c.input.back() == '\r' || c.input.back() == '\n');
    bool bomOnly = c.input == kBom;
    std::string bad = endsInLineEnd || c.input.empty() || bomOnly ? "x y\x01\n" : "\nx y\x01\n";
    if (!endsInLineEnd && !c.input.empty() && !bomOnly) ++lines;
    // The bad line is reported and leaves its own line end as an empty line.
    EXPECT_EQ(run(c.input + bad, &copy), 1) << c.name;
    EXPECT_EQ(copy, c.input + (bad[0] == '\n' ? "\n\n" : "\n")) << c.name << ": " << show(copy);
    EXPECT_EQ(fe_.lines, reports({lines})) << c.name;
  }
}

// Over-long lines: cut to 298 bytes and CR LF, reported once, and the next
// line survives whatever its line end.
TEST_F(SyntaxPassTest, OverLongLinesAreCutOnce) {
  struct {
    size_t length;
    const char* end;
  } cases[] = {{300, "\r\n"}, {301, "\r\n"}, {300, "\n"}, {301, "\r"}, {302, "\n\r"}, {1000, "\n"}, {5000, "\r\n"}};
  for (const auto& c : cases) {
    std::string line = "1 NOTE " + std::string(c.length - 7, 'x');
    std::string copy;
    EXPECT_EQ(run("0 HEAD" + std::string(c.end) + line + c.end + "0 TRLR" + c.end, &copy), 1);
    EXPECT_EQ(copy, "0 HEAD" + std::string(c.end) + line.substr(0, 298) + "\r\n0 TRLR" + c.end)
        << c.length << show(c.end);
    EXPECT_EQ(fe_.lines, reports({2})) << c.length;
  }
  // A line whose rest looks like lines of its own, and a cut inside a
  // pointer (no accepting state at the 300th byte): still one report.
  std::string rest;
  for (int i = 0; i < 40; ++i) rest += " 1 NOTE abcdefghij";
  std::string copy;
  EXPECT_EQ(run("1 NOTE " + std::string(300, 'a') + rest + "\n0 TRLR\n", &copy), 1);
  EXPECT_EQ(copy, "1 NOTE " + std::string(291, 'a') + "\r\n0 TRLR\n");
  EXPECT_EQ(fe_.lines, reports({1}));
  EXPECT_EQ(run("1 NOTE @" + std::string(400, 'p') + "@\n0 TRLR\n", &copy), 1);
  EXPECT_EQ(copy, "1 NOTE \n0 TRLR\n");
  EXPECT_EQ(fe_.lines, reports({1}));
  // The cut never leaves half of an "@@" or an unclosed escape behind.
  EXPECT_EQ(run("1 NOTE " + std::string(290, 'a') + "@@" + std::string(10, 'b') + "\n", &copy), 1);
  EXPECT_EQ(copy, "1 NOTE " + std::string(290, 'a') + "\r\n");
  EXPECT_EQ(run("2 DATE @#" + std::string(290, 'X') + "@ 1700\n", &copy), 1);
  EXPECT_EQ(copy, "2 DATE \r\n");
  EXPECT_EQ(fe_.lines, reports({1}));
}

// Random inputs from fragments that matter to the scanner. Whatever the
// bytes, the copy must be the input line by line: an unreported line
// unchanged with its own line end; a reported blank or one-byte line gone;
// any other reported line a beginning of itself followed by its own line end
// (or by CR LF when it was too long). Reports come once per line, in order.
TEST_F(SyntaxPassTest, RandomInputsKeepEveryUnreportedLineUnchanged) {
  const std::vector<std::string> pieces = {
      "0 ", "1 ", "2 ", "12 ", "13 ", " ", "  ", "\t", "@", "@@", "@I1@", "@#DJULIAN@", "@#", "HEAD", "NOTE",
      "_UID", "ABCDEFGHIJKLMNOPQRSTU", "x", "a b", "/", ":", "#", "\xC3\xA9", "\xE9", "\x01", "\x1A", "\xEF\xBB\xBF", "\r", "\n"};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r", "\n\r"};
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    int lineCount = static_cast<int>(rng() % 6);
    for (int l = 0; l < lineCount; ++l) {
      if (rng() % 3 != 0) input += pieces[rng() % 4];  // most lines begin with a level
      int n = static_cast<int>(rng() % 6);
      if (rng() % 40 == 0) n = 150 + static_cast<int>(rng() % 200);  // sometimes too long
      for (int k = 0; k < n; ++k) {
        size_t pick = rng() % pieces.size();
        input += pieces[pick];
      }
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

    // Match the copy against the lines. A reported line of 300 bytes or more
    // may end in its own line end or in the cut's CR LF: try both.
    size_t begin = 0;
    if (!lines.empty() && lines[0].first.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      ASSERT_EQ(copy.compare(0, 3, "\xEF\xBB\xBF"), 0) << where;
      lines[0].first.erase(0, 3);
      begin = 3;
    }
    std::function<bool(size_t, size_t)> matches = [&](size_t n, size_t at) -> bool {
      if (n > lines.size()) return at == copy.size();
      const auto& [line, end] = lines[n - 1];
      if (!reported[n]) {
        return copy.compare(at, line.size() + end.size(), line + end) == 0 &&
               matches(n + 1, at + line.size() + end.size());
      }
      if (line.empty() || (line.size() == 1 && !end.empty())) return matches(n + 1, at);  // dropped
      size_t stop = copy.find_first_of("\r\n", at);
      size_t kept = (stop == std::string::npos ? copy.size() : stop) - at;
      if (kept > line.size() || line.compare(0, kept, copy, at, kept) != 0) return false;
      size_t after = at + kept;
      if (copy.compare(after, end.size(), end) == 0 && matches(n + 1, after + end.size())) return true;
      return line.size() >= 300 && kept <= 298 && copy.compare(after, 2, "\r\n") == 0 && matches(n + 1, after + 2);
    };
    ASSERT_TRUE(matches(1, begin)) << where;
  }
}

// Well-formed lines go to the copy whole from the stream's buffer, others
// token by token; where the buffer ends must not matter. Lines of every
// kind are put across the buffer's end at every offset (by 700 filler
// lines a byte longer each, one at a time) and must be copied and reported
// as they are alone.
TEST_F(SyntaxPassTest, TheCopyIsTheSameWhereverTheStreamBufferEnds) {
  const std::string pattern =
      "0 @I1@ INDI\r\n1 NAME John /Smith/\n\r2 NOTE a@@b @#DJULIAN@ x\r1 FAMS @F1@ \n"
      "1 NOTE bad\x01tail\r\n\r\n\n  1 _TAG " + std::string(80, 't') + "\n1 NOTE \xC3\xA9t\x7F\r\n"
      "x\n1 NOTE " + std::string(310, 'y') + "\r\n2 CONT @ at\r\n1 " + std::string(290, 'z') +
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
  input += "1 NOTE a@b\n";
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
    int16_t result = syntaxPass(path("IN.GED").c_str(), path("IN.GE1").c_str());
    bool last109 = !raised.empty() && raised.back() == 109;
    return result == -1 && last109 && !fileExists(path("IN.GE1")) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fileExists(path("IN.GE1")));
}

// Under the program's own error hook the failed copy ends the program.
TEST_F(SyntaxPassTest, AFailedWriteIsFatalUnderTheProgramsHook) {
  std::string input = path("IN.GED");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "1 NOTE x\n";
  writeFile(input, text + "x\n");  // one error, and too long to be written
  int status = runInChildWithFileLimit(1000, [&] {
    set_error_hook(gedErrorHandler);
    try {
      syntaxPass(input.c_str(), path("IN.GE1").c_str());
    } catch (const ProgramExit& e) {
      bool ok = e.status == 255 && fe_.fatal == "GEDCOM ERROR:  IO Error Number 109 has  occurred" &&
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
  EXPECT_EQ(syntaxPass(path("MISSING.GED").c_str(), path("OUT.GE1").c_str()), -1);
  EXPECT_FALSE(fileExists(path("OUT.GE1")));
  writeFile(path("IN.GED"), "0 HEAD\n");
  EXPECT_EQ(syntaxPass(path("IN.GED").c_str(), path("no/such/dir/OUT.GE1").c_str()), -1);
  set_error_hook(nullptr);
  EXPECT_EQ(raised, (std::vector<int>{410, 109}));
}

}  // namespace
