// The line scanner: token sequences for given bytes, line numbers, and the
// buffer's overflow.
#include "syntax/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "syntax_test_support.h"
#include "tests/support/files.h"

namespace {

using syntax_test::show;

struct Tok {
  int code;
  std::string text;
  bool operator==(const Tok& o) const { return code == o.code && text == o.text; }
};

void PrintTo(const Tok& t, std::ostream* os) { *os << t.code << " '" << show(t.text) << "'"; }

std::string describe(const std::vector<Tok>& toks) {
  std::string out;
  for (const Tok& t : toks) out += std::to_string(t.code) + " '" + show(t.text) + "'  ";
  return out;
}

class ScannerTest : public syntax_test::SyntaxFixture {
 protected:
  // Scans bytes from a file; returns the tokens and, in lines, the line
  // number each token begins on.
  std::vector<Tok> scan(const std::string& bytes, std::vector<uint32_t>* lines = nullptr) {
    std::string file = path("in.ged");
    std::filesystem::remove(file);  // a fresh file: see the pass tests
    testsupport::writeFile(file, bytes);
    GedStream* in = stream_open(file.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    resetScanner(in);
    std::vector<Tok> toks;
    for (int16_t code; (code = nextToken()) != TOK_END;) {
      toks.push_back({code, std::string(reinterpret_cast<const char*>(tokenText()), tokenLength())});
      if (lines) lines->push_back(lineCounter);
      if (toks.size() > 100000) break;  // a scanner that makes no progress
    }
    EXPECT_EQ(nextToken(), TOK_END);  // and it stays there
    stream_close(in);
    return toks;
  }
};

struct ScanCase {
  const char* name;
  std::string input;
  std::vector<Tok> tokens;
};

const std::string kBom = "\xEF\xBB\xBF";

// Token sequences: the well-known shapes, then each mended behaviour.
TEST_F(ScannerTest, TokenSequences) {
  const ScanCase cases[] = {
      // Lines, line ends and blank lines.
      {"crlf lines", "0 HEAD\r\n1 SOUR X\r\n", {{300, "0 HEAD"}, {303, "\r\n"}, {300, "1 SOUR X"}, {303, "\r\n"}}},
      {"lf lines", "0 HEAD\n1 SOUR X\n", {{300, "0 HEAD"}, {303, "\n"}, {300, "1 SOUR X"}, {303, "\n"}}},
      {"cr lines", "0 HEAD\r1 SOUR X\r", {{300, "0 HEAD"}, {303, "\r"}, {300, "1 SOUR X"}, {303, "\r"}}},
      {"lf cr lines", "0 HEAD\n\r1 SOUR X\n\r", {{300, "0 HEAD"}, {303, "\n\r"}, {300, "1 SOUR X"}, {303, "\n\r"}}},
      {"lf then crlf", "1 X\n2 Y\r\n", {{300, "1 X"}, {303, "\n"}, {300, "2 Y"}, {303, "\r\n"}}},
      {"crlf crlf", "\r\n\r\n", {{304, "\r\n\r\n"}}},
      {"cr crlf", "\r\r\n", {{304, "\r\r\n"}}},
      {"lf crlf", "\n\r\n", {{304, "\n\r\n"}}},
      {"lf lf", "\n\n", {{304, "\n\n"}}},
      {"lone cr", "\r", {{303, "\r"}}},
      {"lone lf", "\n", {{303, "\n"}}},
      {"stray crlf", "x\r\n", {{301, "x\r\n"}}},
      {"stray lf", "x\n", {{301, "x\n"}}},
      {"stray lf cr", "x\n\r", {{301, "x\n\r"}}},
      {"level alone", "1\r\n", {{301, "1\r\n"}}},
      {"blank alone", " \n", {{301, " \n"}}},
      {"stray then blank line", "x\r\n\r\n", {{301, "x\r\n"}, {303, "\r\n"}}},
      {"empty input", "", {}},
      {"ctrl-z at the end", "\x1A", {{256, "\x1A"}}},
      // What stays an error.
      {"lone at", "1 NOTE a@b\r\n", {{300, "1 NOTE a"}, {256, "@b"}, {303, "\r\n"}}},
      {"tab in text", "1 NOTE a\tb\r\n", {{300, "1 NOTE a"}, {256, "\tb"}, {303, "\r\n"}}},
      {"vertical tab", "1 NOTE a\x0B" "b\n", {{300, "1 NOTE a"}, {256, "\x0B" "b"}, {303, "\n"}}},
      {"level 13", "13 X\r\n", {{256, "13"}, {256, " X"}, {303, "\r\n"}}},
      {"level 12", "12 X\r\n", {{300, "12 X"}, {303, "\r\n"}}},
      {"punctuation after a tag", "1 NAME/x/\r\n", {{300, "1 NAME"}, {256, "/x"}, {301, "/\r\n"}}},
      {"text after a pointer", "1 FAMS @F1@ x\r\n", {{300, "1 FAMS @F1@ "}, {301, "x\r\n"}}},
      {"digit after an identifier", "0 @I1@ 1X\r\n", {{256, "0 @I1@ 1"}, {301, "X\r\n"}}},
      {"no tag after the level", "1 \r\n0 TRLR\r\n", {{256, "1 "}, {303, "\r\n"}, {300, "0 TRLR"}, {303, "\r\n"}}},
      {"unclosed identifier", "0 @I1 INDI\n", {{256, "0 @I1 "}, {256, "IN"}, {256, "DI"}, {303, "\n"}}},
      {"identifier at the end of input", "0 @I1@INDI", {{300, "0 @I1@INDI"}}},
      {"8-bit byte in a tag", "1 NAM\xC9 x\n", {{300, "1 NAM"}, {256, "\xC9 "}, {301, "x\n"}}},
      {"8-bit byte in an identifier", "0 @I\xE9@ INDI\n", {{256, "0 @I\xE9"}, {256, "@ "}, {256, "IN"}, {256, "DI"}, {303, "\n"}}},
      {"8-bit byte right after an identifier", "0 @I1@INDI\xE9\n", {{300, "0 @I1@INDI"}, {301, "\xE9\n"}}},
      // Eight-bit text.
      {"utf-8 text", "1 NAME Jos\xC3\xA9 /N\xC3\xBA\xC3\xB1" "ez/\n", {{300, "1 NAME Jos\xC3\xA9 /N\xC3\xBA\xC3\xB1" "ez/"}, {303, "\n"}}},
      {"ansel text", "1 NAME Jos\xE2" "e\r", {{300, "1 NAME Jos\xE2" "e"}, {303, "\r"}}},
      {"8-bit byte first in a value", "2 PLAC \xC3\x96rebro\r\n", {{300, "2 PLAC \xC3\x96rebro"}, {303, "\r\n"}}},
      {"8-bit text after an identifier and a blank", "0 @N1@ NOTE caf\xE9\n", {{300, "0 @N1@ NOTE caf\xE9"}, {303, "\n"}}},
      // The byte-order mark.
      {"bom", kBom + "0 HEAD\n", {{300, kBom}, {300, "0 HEAD"}, {303, "\n"}}},
      {"bom alone", kBom, {{300, kBom}}},
      {"bom then blank line", kBom + "\r\n0 HEAD", {{300, kBom}, {303, "\r\n"}, {300, "0 HEAD"}}},
      {"bom later is junk", "0 HEAD\n" + kBom + "1 X\n", {{300, "0 HEAD"}, {303, "\n"}, {256, "\xEF\xBB"}, {256, "\xBF" "1"}, {256, " X"}, {303, "\n"}}},
      {"half a bom", "\xEF\xBB\n", {{256, "\xEF\xBB"}, {303, "\n"}}},
      // Indentation.
      {"indented with spaces", "  1 NAME x\n", {{300, "  1 NAME x"}, {303, "\n"}}},
      {"indented with a tab", "\t2 DATE 1900\n", {{300, "\t2 DATE 1900"}, {303, "\n"}}},
      {"indented level 10", "    10 NOTE x\n", {{300, "    10 NOTE x"}, {303, "\n"}}},
      {"blanks after the level", "1     SOUR PAF\n", {{300, "1     SOUR PAF"}, {303, "\n"}}},
      {"indentation alone", "  \n", {{256, "  "}, {303, "\n"}}},
      {"indented digit alone", " 1\n", {{256, " 1"}, {303, "\n"}}},
      // The escaped at sign.
      {"@@ in an address", "1 EMAIL ann@@example.com\n", {{300, "1 EMAIL ann@@example.com"}, {303, "\n"}}},
      {"@@ first in a value", "1 NOTE @@home\n", {{300, "1 NOTE @@home"}, {303, "\n"}}},
      {"@@ then a lone @", "1 NOTE a@@@b\n", {{300, "1 NOTE a@@"}, {256, "@b"}, {303, "\n"}}},
      {"lone @ as the whole value", "1 NOTE @\n", {{300, "1 NOTE "}, {301, "@\n"}}},
      // User-defined tags.
      {"level 0 custom record", "0 _PUBLISH\n", {{300, "0 _PUBLISH"}, {303, "\n"}}},
      {"level 0 custom record with identifier", "0 @U1@ _USER\n", {{300, "0 @U1@ _USER"}, {303, "\n"}}},
      {"custom tag right after an identifier", "0 @U1@_USER x\n", {{300, "0 @U1@_USER x"}, {303, "\n"}}},
      {"level 1 custom tag", "1 _UID 0123ABC\n", {{300, "1 _UID 0123ABC"}, {303, "\n"}}},
      {"level 2 custom tag", "2 _MARNM Smith\n", {{300, "2 _MARNM Smith"}, {303, "\n"}}},
      {"underscore inside a tag", "3 A_B_ c\n", {{300, "3 A_B_ c"}, {303, "\n"}}},
      {"custom tag with a pointer", "1 _FREL @I1@\n", {{300, "1 _FREL @I1@"}, {303, "\n"}}},
      // Calendar escapes.
      {"julian date", "2 DATE @#DJULIAN@ 1 JAN 1700\n", {{300, "2 DATE @#DJULIAN@ 1 JAN 1700"}, {303, "\n"}}},
      {"escape with a blank inside", "2 DATE @#DFRENCH R@ 1 VEND 1\r\n", {{300, "2 DATE @#DFRENCH R@ 1 VEND 1"}, {303, "\r\n"}}},
      {"escape alone", "2 DATE @#DHEBREW@\n", {{300, "2 DATE @#DHEBREW@"}, {303, "\n"}}},
      {"escape without a blank after it", "2 DATE @#DJULIAN@1700\n", {{300, "2 DATE @#DJULIAN@"}, {256, "17"}, {256, "00"}, {303, "\n"}}},
      {"empty escape", "2 DATE @#@\n", {{300, "2 DATE "}, {256, "@#"}, {301, "@\n"}}},
      {"escape inside a value", "2 DATE BET 1700 AND @#DJULIAN@ 1710\n", {{300, "2 DATE BET 1700 AND "}, {256, "@#"}, {256, "DJ"}, {256, "UL"}, {256, "IA"}, {256, "N@"}, {256, " 17"}, {256, "10"}, {303, "\n"}}},
  };
  for (const ScanCase& c : cases) {
    std::vector<Tok> got = scan(c.input);
    EXPECT_EQ(got, c.tokens) << c.name << "\n  input: " << show(c.input) << "\n  got:   " << describe(got)
                             << "\n  want:  " << describe(c.tokens);
  }
}

// Tags are counted: the record reader refuses a tag of more than 31 bytes,
// so a longer one is cut after its 31st byte, as any other bad byte would.
TEST_F(ScannerTest, TagsAreAtMost31Bytes) {
  std::string tag31(31, 'A');
  EXPECT_EQ(scan("1 " + tag31 + " x\n"), (std::vector<Tok>{{300, "1 " + tag31 + " x"}, {303, "\n"}}));
  std::vector<Tok> got = scan("1 " + tag31 + "B x\n");
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], (Tok{300, "1 " + tag31}));
  EXPECT_EQ(got[1].code, 256);
  // The bytes right after a line's own identifier, up to the first blank.
  got = scan("0 @I1@" + tag31 + "B\n");
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], (Tok{300, "0 @I1@" + tag31}));
}

// Each token carries the number of the line it begins on; the line ends of
// a blank-line run move the count on by as many lines.
TEST_F(ScannerTest, LineNumbersCountEveryLineEnd) {
  std::vector<uint32_t> lines;
  std::vector<Tok> toks = scan("0 HEAD\r\n\r\n1 X\r\n", &lines);
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[1].code, 304);
  EXPECT_EQ(lines, (std::vector<uint32_t>{1, 1, 3, 3}));

  lines.clear();
  // Mixed line ends, and a pair that a greedy reading splits as LF CR, LF.
  toks = scan("0 A\n1 B\r2 C\r\n3 D\n\r\n4 E", &lines);
  ASSERT_EQ(toks.size(), 9u);
  EXPECT_EQ(toks[7].code, 304);
  EXPECT_EQ(lines, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4, 6}));
}

// Over-long lines: 299 bytes fit, 300 and more are cut to 298 bytes and
// CR LF with one report, and nothing after the line is lost.
TEST_F(ScannerTest, OverflowAt299And300And301Bytes) {
  for (size_t length : {299u, 300u, 301u, 700u}) {
    reset();
    std::string line = "1 NOTE " + std::string(length - 7, 'x');
    ASSERT_EQ(line.size(), length);
    std::vector<uint32_t> lines;
    std::vector<Tok> toks = scan(line + "\r\n0 TRLR\r\n", &lines);
    ASSERT_GE(toks.size(), 4u) << length;
    if (length < 300) {
      EXPECT_EQ(toks, (std::vector<Tok>{{300, line}, {303, "\r\n"}, {300, "0 TRLR"}, {303, "\r\n"}}));
      EXPECT_TRUE(fe_.lines.empty());
      continue;
    }
    EXPECT_EQ(toks[0], (Tok{300, line.substr(0, 298) + "\r\n"})) << length;
    // The rest of the line comes back as tokens of line 1 ending in its own
    // line end (the overflow's CR LF is no line end), then the next line.
    size_t n = toks.size();
    EXPECT_EQ(toks[n - 2], (Tok{300, "0 TRLR"})) << length;
    EXPECT_EQ(lines[n - 2], 2u) << length;
    std::string rest;
    for (size_t i = 1; i + 2 < n; ++i) {
      EXPECT_EQ(lines[i], 1u);
      rest += toks[i].text;
    }
    EXPECT_EQ(rest, line.substr(300) + "\r\n") << length;
    EXPECT_EQ(fe_.lines, std::vector<std::string>{"Syntax error: line 1"}) << length;
  }
}

// A run of line ends longer than the buffer is split between two line ends
// and loses none of them, whatever the line end.
TEST_F(ScannerTest, LongBlankRunsAreSplitBetweenLineEnds) {
  for (const std::string unit : {"\n", "\r\n", "\n\r", "\r"}) {
    for (size_t count : {149u, 150u, 151u, 299u, 300u, 301u, 1000u}) {
      std::string input;
      for (size_t i = 0; i < count; ++i) input += unit;
      input += "0 TRLR";
      std::vector<uint32_t> lines;
      std::vector<Tok> toks = scan(input, &lines);
      std::string joined;
      for (size_t i = 0; i + 1 < toks.size(); ++i) {
        EXPECT_TRUE(toks[i].code == 303 || toks[i].code == 304) << toks[i].code;
        EXPECT_EQ(toks[i].text.size() % unit.size(), 0u) << show(unit) << count;
        joined += toks[i].text;
      }
      EXPECT_EQ(joined + "0 TRLR", input);
      ASSERT_FALSE(toks.empty());
      EXPECT_EQ(toks.back(), (Tok{300, "0 TRLR"}));
      EXPECT_EQ(lines.back(), count + 1) << show(unit) << count;
    }
  }
  EXPECT_TRUE(fe_.lines.empty());
}

// Every byte comes back in some token (the one exception is the overflow's
// CR LF), whatever the input: a mixed sample of good and bad lines.
TEST_F(ScannerTest, TokensCoverTheInput) {
  std::string input = kBom + "0 HEAD\r\n  1 SOUR X\n\n\r\n1 NOTE a@b\t\x01\r2 _X @#DJ@ y@@z\n\r";
  input += "junk line\n0 @I1@ INDI\n1 NAME Jos\xC3\xA9\r\n\x1A";
  std::string joined;
  for (const Tok& t : scan(input)) joined += t.text;
  EXPECT_EQ(joined, input);
}

// The scanner takes bytes (free text as whole runs) straight from the
// stream's buffer and refills it byte by byte at its end; both ways must cut
// the same tokens. Lines of every shape are put across the buffer's end at
// every offset (by a filler line of growing length in front), and each must
// scan as it scans alone.
TEST_F(ScannerTest, TokensAreTheSameWhereverTheStreamBufferEnds) {
  const std::string pattern =
      "0 @I1@ INDI\r\n1 NAME John /Smith/\r\n2 NOTE a@@b @#DJULIAN@ x\n1 FAMS @F1@ \r"
      "1 NOTE bad\x01tail\r\n\r\n\n1 _TAG " + std::string(80, 't') + "\n1 NOTE \xC3\xA9t\x7F\r\n"
      "x\n1 NOTE " + std::string(310, 'y') + "\r\n2 CONT @ at\r\n";
  std::vector<uint32_t> wantLines;
  std::vector<Tok> want = scan(pattern + pattern, &wantLines);
  const std::string head = "0 HEAD\r\n1 NOTE ";
  const size_t buffer = 65536;
  for (size_t shift = 0; shift <= pattern.size(); ++shift) {
    std::string filler = head + std::string(buffer - pattern.size() - head.size() + shift, 'f') + "\r\n";
    std::vector<uint32_t> lines;
    std::vector<Tok> got = scan(filler + pattern + pattern, &lines);
    // The filler comes back as the HEAD line, the NOTE line cut at the
    // token buffer's size and its rest, and their line ends.
    ASSERT_GE(got.size(), want.size()) << "shift " << shift;
    std::vector<Tok> tail(got.end() - static_cast<long>(want.size()), got.end());
    ASSERT_EQ(tail, want) << "shift " << shift << ": " << describe(tail);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(lines[got.size() - want.size() + i], wantLines[i] + 2) << "shift " << shift;
    }
  }
}

}  // namespace
