// The line scanner: the lines and line ends cut from given bytes, their
// numbers, the byte-order mark, and lines of any length wherever the
// stream's buffer ends.
#include "syntax/scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "syntax_test_support.h"
#include "tests/support/files.h"

namespace {

using syntax_test::show;

struct Line {
  std::string text;
  std::string end;
  bool operator==(const Line& o) const { return text == o.text && end == o.end; }
};

void PrintTo(const Line& l, std::ostream* os) { *os << "'" << show(l.text) << "' '" << show(l.end) << "'"; }

class ScannerTest : public syntax_test::SyntaxFixture {
 protected:
  // Scans bytes from a file; returns the lines and, in numbers, lineCounter
  // after each. With bom, scanByteOrderMark is asked first and its answer
  // left in *bom.
  std::vector<Line> scan(const std::string& bytes, std::vector<uint32_t>* numbers = nullptr,
                         bool* bom = nullptr) {
    std::string file = path("in.ged");
    std::filesystem::remove(file);  // a fresh file: see the pass tests
    testsupport::writeFile(file, bytes);
    GedStream* in = stream_open(file.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    resetScanner(in);
    EXPECT_EQ(lineCounter, 0u);
    if (bom != nullptr) *bom = scanByteOrderMark();
    std::vector<Line> lines;
    while (nextLine()) {
      std::string text(reinterpret_cast<const char*>(lineText()), lineLength());
      pieces_ = 1;
      while (moreOfLine()) {
        EXPECT_EQ(lineLength(), kLinePieceSize);
        if (!nextLinePiece()) break;
        text.append(reinterpret_cast<const char*>(lineText()), lineLength());
        ++pieces_;
      }
      lines.push_back({text, std::string(reinterpret_cast<const char*>(lineEnd()), lineEndLength())});
      if (numbers) numbers->push_back(lineCounter);
      if (lines.size() > 100000) break;  // a scanner that makes no progress
    }
    EXPECT_FALSE(nextLine());  // and it stays at the end
    stream_close(in);
    return lines;
  }
  size_t pieces_ = 0;  // pieces of the last line scanned
};

// Lines and line ends: pairs of unlike CR and LF are one line end, taken
// from the left; the text holds every other byte as it stands.
TEST_F(ScannerTest, LinesAndLineEnds) {
  const struct {
    const char* name;
    std::string input;
    std::vector<Line> lines;
  } cases[] = {
      {"crlf", "0 HEAD\r\n1 SOUR X\r\n", {{"0 HEAD", "\r\n"}, {"1 SOUR X", "\r\n"}}},
      {"lf", "0 HEAD\n1 SOUR X\n", {{"0 HEAD", "\n"}, {"1 SOUR X", "\n"}}},
      {"cr", "0 HEAD\r1 SOUR X\r", {{"0 HEAD", "\r"}, {"1 SOUR X", "\r"}}},
      {"lf cr", "0 HEAD\n\r1 X\n\r", {{"0 HEAD", "\n\r"}, {"1 X", "\n\r"}}},
      {"bare lf inside crlf", "1 NOTE a\nb\r\n", {{"1 NOTE a", "\n"}, {"b", "\r\n"}}},
      {"crlf crlf", "\r\n\r\n", {{"", "\r\n"}, {"", "\r\n"}}},
      {"cr crlf", "\r\r\n", {{"", "\r"}, {"", "\r\n"}}},
      {"lf crlf", "\n\r\n", {{"", "\n\r"}, {"", "\n"}}},
      {"lf lf", "\n\n", {{"", "\n"}, {"", "\n"}}},
      {"no final line end", "0 HEAD\n0 TRLR", {{"0 HEAD", "\n"}, {"0 TRLR", ""}}},
      {"one byte", "x", {{"x", ""}}},
      {"empty input", "", {}},
      {"control bytes and tabs", "1 NOTE a\tb\x01\x7F\x1A\r\n", {{"1 NOTE a\tb\x01\x7F\x1A", "\r\n"}}},
      {"nul", std::string("a\0b\n", 4), {{std::string("a\0b", 3), "\n"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.input), c.lines) << c.name;
  }
}

// Each line carries its number, as an editor counts lines.
TEST_F(ScannerTest, LineNumbersCountEveryLineEnd) {
  std::vector<uint32_t> numbers;
  scan("0 A\n1 B\r2 C\r\n3 D\n\r\n4 E", &numbers);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

// A byte-order mark is passed over only at the very start of the input.
TEST_F(ScannerTest, ByteOrderMarkAtTheStart) {
  const std::string bom = "\xEF\xBB\xBF";
  bool found = false;
  EXPECT_EQ(scan(bom + "0 HEAD\n", nullptr, &found), (std::vector<Line>{{"0 HEAD", "\n"}}));
  EXPECT_TRUE(found);
  EXPECT_EQ(scan(bom, nullptr, &found), std::vector<Line>{});
  EXPECT_TRUE(found);
  EXPECT_EQ(scan("\xEF\xBB\n0 HEAD", nullptr, &found), (std::vector<Line>{{"\xEF\xBB", "\n"}, {"0 HEAD", ""}}));
  EXPECT_FALSE(found);
  EXPECT_EQ(scan("0 HEAD\n" + bom + "1 X\n", nullptr, &found),
            (std::vector<Line>{{"0 HEAD", "\n"}, {bom + "1 X", "\n"}}));
  EXPECT_FALSE(found);
}

// Lines of any length come back whole, however many times the stream's
// buffer is refilled under them, and so do the lines around them. A line
// longer than a piece comes in pieces of kLinePieceSize bytes.
TEST_F(ScannerTest, LinesOfAnyLengthComeBackWhole) {
  for (size_t length : {299u, 300u, 65535u, 65536u, 100000u, 300000u}) {
    std::string line = "1 NOTE " + std::string(length - 7, 'x');
    std::vector<uint32_t> numbers;
    EXPECT_EQ(scan("0 HEAD\r\n" + line + "\r\n0 TRLR", &numbers),
              (std::vector<Line>{{"0 HEAD", "\r\n"}, {line, "\r\n"}, {"0 TRLR", ""}}))
        << length;
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3})) << length;
  }
  for (size_t length : {kLinePieceSize, kLinePieceSize + 1, 2 * kLinePieceSize + 7}) {
    std::string line = "1 NOTE " + std::string(length - 7, 'x');
    std::vector<uint32_t> numbers;
    EXPECT_EQ(scan(line + "\n0 TRLR\n", &numbers), (std::vector<Line>{{line, "\n"}, {"0 TRLR", "\n"}})) << length;
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2})) << length;
    EXPECT_EQ(scan(line), (std::vector<Line>{{line, ""}})) << length;
    EXPECT_EQ(pieces_, (length + kLinePieceSize - 1) / kLinePieceSize) << length;
  }
}

// The scanner takes runs straight from the stream's buffer and refills it
// byte by byte at its end: lines of every shape put across the buffer's end
// at every offset must come back as they do alone.
TEST_F(ScannerTest, LinesAreTheSameWhereverTheStreamBufferEnds) {
  const std::string pattern =
      "0 @I1@ INDI\r\n1 NAME John /Smith/\n\r2 NOTE a@b\tc\r1 NOTE bad\x01tail\r\n\r\n\n"
      "text\n1 NOTE " + std::string(310, 'y') + "\r\n\r";
  std::vector<Line> want = scan(pattern);
  const std::string head = "0 HEAD\r\n1 NOTE ";
  const size_t buffer = 65536;
  for (size_t shift = 0; shift <= pattern.size(); ++shift) {
    std::string filler = head + std::string(buffer - pattern.size() - head.size() + shift, 'f') + "\r\n";
    std::vector<uint32_t> numbers;
    std::vector<Line> got = scan(filler + pattern, &numbers);
    ASSERT_EQ(got.size(), want.size() + 2) << "shift " << shift;
    ASSERT_EQ(std::vector<Line>(got.begin() + 2, got.end()), want) << "shift " << shift;
    ASSERT_EQ(numbers.back(), want.size() + 2) << "shift " << shift;
  }
}

}  // namespace
