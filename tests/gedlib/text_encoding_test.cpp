// The text encodings: telling UTF-16 from bytes, finding a record line, and
// the UTF-16 codec in both directions, as tables of byte sequences. Every
// conversion is also run cut into pieces at every point, since files reach
// the codec in chunks and a character may straddle two of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "gedlib/text_encoding.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

// Hands a string's bytes to the codec and detection functions as unsigned bytes, with no copy.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// UTF-16LE code units as bytes.
std::string le(std::initializer_list<uint16_t> units) {
  // Each 16-bit unit becomes two bytes, low byte first; for example 0x20AC pushes 0xAC and then
  // 0x20.
  std::string s;
  for (uint16_t u : units) {
    s.push_back(static_cast<char>(u & 0xFF));
    s.push_back(static_cast<char>(u >> 8));
  }
  return s;
}

// The same bytes with every pair swapped (a trailing odd byte stays).
std::string swapPairs(std::string s) {
  // The loop stops when fewer than two bytes remain, so an odd last byte keeps its place; the
  // tables, written low byte first, become big-endian input this way.
  for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return s;
}

// Holds what one decode run yields: the UTF-8 text, the line numbers the decoder reported through
// noteLine, and its count of replacements.
struct Decoded {
  std::string text;
  std::vector<uint32_t> lines;
  uint64_t replaced = 0;
};

// Serves as the callback handed to the decoder with a vector as its context; it appends each
// reported line in the order it arrives.
void noteLine(uint32_t line, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(line);
}

// Decodes in pieces of at most piece bytes.
Decoded decode(const std::string& in, TextForm form, size_t piece) {
  Decoded d;
  Utf16Decoder decoder(form, noteLine, &d.lines);
  // The buffer is sized for a whole piece plus 8 spare bytes and is reused for every piece and for
  // finish, so each piece's output is appended before the next call overwrites it.
  std::vector<unsigned char> out(Utf16Decoder::outputRoom(piece) + 8);
  // With 10 input bytes and piece 3 the pieces are 3, 3, 3 and 1, the last one cut by the min.
  for (size_t at = 0; at < in.size(); at += piece) {
    size_t n = std::min(piece, in.size() - at);
    size_t w = decoder.decode(bytesOf(in) + at, n, out.data());
    // Each call must stay within outputRoom for its own piece length, not just for the buffer's
    // size, so a caller can size its buffer by outputRoom alone.
    EXPECT_LE(w, Utf16Decoder::outputRoom(n));
    d.text.append(reinterpret_cast<char*>(out.data()), w);
  }
  // finish writes what the decoder still holds at the end, such as a high surrogate or an odd
  // byte, which the cases expect as replacement text.
  d.text.append(reinterpret_cast<char*>(out.data()), decoder.finish(out.data()));
  d.replaced = decoder.replacements();
  return d;
}

// Encodes in pieces of at most piece bytes; *replaced gets the count.
std::string encode(const std::string& in, TextForm form, size_t piece, uint64_t* replaced) {
  std::string text;
  Utf16Encoder encoder(form);
  // Unlike decode there is no spare room here, so any output past outputRoom(piece) would overrun.
  std::vector<unsigned char> out(Utf16Encoder::outputRoom(piece));
  for (size_t at = 0; at < in.size(); at += piece) {
    size_t n = std::min(piece, in.size() - at);
    size_t w = encoder.encode(bytesOf(in) + at, n, out.data());
    EXPECT_LE(w, Utf16Encoder::outputRoom(n));
    text.append(reinterpret_cast<char*>(out.data()), w);
  }
  text.append(reinterpret_cast<char*>(out.data()), encoder.finish(out.data()));
  *replaced = encoder.replacements();
  return text;
}

// The replacement character as UTF-8, expected wherever decoding meets a unit that is no
// character.
const char kFFFD[] = "\xEF\xBF\xBD";

// The table expects UTF-16 either from a byte order mark or from a first unit that is a digit,
// blank or line end beside a zero byte; a letter unit or two zero bytes stay bytes.
TEST(TextEncoding, TellsUtf16FromBytesByTheFirstCodeUnit) {
  struct Case {
    const char* what;
    std::string head;
    TextForm form;
    bool mark;
  };
  // Only a complete mark sets mark; half a UTF-8 mark gives plain bytes with no mark.
  const Case cases[] = {
      {"empty", "", TextForm::kBytes, false},
      {"one byte", "0", TextForm::kBytes, false},
      {"plain", "0 HEAD\r\n", TextForm::kBytes, false},
      {"utf-8 mark", "\xEF\xBB\xBF" "0 HEAD", TextForm::kBytes, true},
      {"half a utf-8 mark", "\xEF\xBB", TextForm::kBytes, false},
      {"le mark", std::string("\xFF\xFE" "0\0", 4), TextForm::kUtf16LE, true},
      {"be mark", std::string("\xFE\xFF\0" "0", 4), TextForm::kUtf16BE, true},
      {"le mark alone", "\xFF\xFE", TextForm::kUtf16LE, true},
      {"le level", std::string("0\0 \0", 4), TextForm::kUtf16LE, false},
      {"be level", std::string("\0" "0\0 ", 4), TextForm::kUtf16BE, false},
      {"le line end first", std::string("\n\0" "0\0", 4), TextForm::kUtf16LE, false},
      {"be blank first", std::string("\0 \0" "0", 4), TextForm::kUtf16BE, false},
      {"le letter first", std::string("H\0", 2), TextForm::kBytes, false},
      {"zero bytes", std::string("\0\0", 2), TextForm::kBytes, false},
  };
  for (const Case& c : cases) {
    TextEncoding e = detect_text_encoding(bytesOf(c.head), c.head.size());
    EXPECT_EQ(e.form, c.form) << c.what;
    EXPECT_EQ(e.mark, c.mark) << c.what;
  }
}

// Per the table, a line counts only when it starts, after any blanks or tabs, with level 0, a
// blank and a word such as HEAD or an identifier; a bare level, level 1 or 10, a zero inside a
// line, or punctuation after the blank all fail.
TEST(TextEncoding, FindsALineThatBeginsARecord) {
  struct Case {
    const char* what;
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"header", "0 HEAD\r\n1 CHAR UTF-8\r\n", true},
      {"after a mark", "\xEF\xBB\xBF" "0 HEAD\n", true},
      {"with identifier", "0 @I1@ INDI\n", true},
      {"indented, tab", "  \t0\tHEAD\n", true},
      {"after junk lines", "garbage\r\n\r\nmore\n0 HEAD\n", true},
      {"after LF CR", "x\n\r0 HEAD", true},
      {"html", "\n<!DOCTYPE html>\n<html>\n<head>\n  <title>0 HEAD</title>\n", false},
      {"empty", "", false},
      {"level alone", "0\n0 \n0  \r\n", false},
      {"level 1 only", "1 NAME A /B/\n2 GIVN A\n", false},
      {"level 10", "10 HEAD\n", false},
      {"zero inside a line", "x 0 HEAD\n", false},
      {"blank then punctuation", "0 <HEAD>\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_record_line(bytesOf(c.text), c.text.size()), c.found) << c.what;
  }
}

TEST(TextEncoding, DecodesUtf16AndMarksWhatIsNoCharacter) {
  struct Case {
    const char* what;
    std::string le;         // the input, low byte first
    std::string utf8;       // what it decodes to
    // These are the lines the decoder should report, each one at most once, however many
    // replacements it holds.
    std::vector<uint32_t> damagedLines;
  };
  const Case cases[] = {
      {"ascii line", le({'0', ' ', 'H', '\r', '\n'}), "0 H\r\n", {}},
      {"mark", le({0xFEFF, '0'}), "\xEF\xBB\xBF" "0", {}},
      {"two and three bytes", le({0xE9, 0x20AC, 0xFFFD}), "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD", {}},
      {"surrogate pair", le({'a', 0xD83D, 0xDE00, 'b'}), "a\xF0\x9F\x98\x80" "b", {}},
      {"highest pair", le({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF", {}},
      {"nul unit", le({'a', 0, 'b'}), std::string("a\0b", 3), {}},
      {"lone high", le({'a', 0xD800, 'b'}), std::string("a") + kFFFD + "b", {1}},
      {"lone low", le({'a', 0xDC00, 'b'}), std::string("a") + kFFFD + "b", {1}},
      {"high then high then low", le({0xD800, 0xD83D, 0xDE00}),
       std::string(kFFFD) + "\xF0\x9F\x98\x80", {1}},
      {"high before a line end", le({'a', 0xD800, '\n', 'b'}), std::string("a") + kFFFD + "\nb", {1}},
      {"high at the end", le({'a', 0xD800}), std::string("a") + kFFFD, {1}},
      {"odd byte count", le({'a'}) + "b", std::string("a") + kFFFD, {1}},
      {"high then odd byte", le({0xD800}) + "b", std::string(kFFFD) + kFFFD, {1}},
      {"one line reported once", le({0xDC00, 'x', 0xDC00}), std::string(kFFFD) + "x" + kFFFD, {1}},
      {"lines counted like the syntax pass",
       le({'1', '\r', '\n', '2', '\n', '\r', '3', '\n', '\n', 0xDC00, '\r', '\r', 0xDC00, '\r', '\n',
           '\r', '\n', 0xDC00}),
       std::string("1\r\n2\n\r3\n\n") + kFFFD + "\r\r" + kFFFD + "\r\n\r\n" + kFFFD,
       {5, 7, 9}},
  };
  for (const Case& c : cases) {
    for (TextForm form : {TextForm::kUtf16LE, TextForm::kUtf16BE}) {
      // Every case runs in both byte orders, with the big-endian input made by swapping the pairs.
      const std::string in = form == TextForm::kUtf16LE ? c.le : swapPairs(c.le);
      // Piece sizes run from 1 to the whole input, so every possible cut inside a unit or a
      // surrogate pair is tried.
      for (size_t piece = 1; piece <= in.size(); ++piece) {
        SCOPED_TRACE(std::string(c.what) + (form == TextForm::kUtf16LE ? " LE" : " BE") +
                     ", pieces of " + std::to_string(piece));
        Decoded d = decode(in, form, piece);
        EXPECT_EQ(d.text, c.utf8);
        EXPECT_EQ(d.lines, c.damagedLines);
        // The count is checked only as zero or not, because one line can hold several
        // replacements.
        EXPECT_EQ(d.replaced > 0, !c.damagedLines.empty());
      }
    }
  }
}

TEST(TextEncoding, EncodesUtf8AndReplacesEachInvalidSequence) {
  struct Case {
    const char* what;
    std::string utf8;
    std::vector<uint16_t> units;
    uint64_t replaced;
  };
  // An invalid sequence that cannot start a character gets one replacement per byte (2, 3, 4),
  // while a valid start cut short by text, a new lead byte or the end gets a single replacement.
  const Case cases[] = {
      {"ascii line", "0 H\r\n", {'0', ' ', 'H', '\r', '\n'}, 0},
      {"mark", "\xEF\xBB\xBF" "0", {0xFEFF, '0'}, 0},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0xD83D, 0xDE00}, 0},
      {"limits", "\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x80, 0xFFFF, 0xDBFF, 0xDFFF}, 0},
      {"stray continuation", "a\x80" "b", {'a', 0xFFFD, 'b'}, 1},
      {"overlong two bytes", "\xC0\x80", {0xFFFD, 0xFFFD}, 2},
      {"overlong three bytes", "\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}, 3},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, 4},
      {"no such lead byte", "\xF5\xFF", {0xFFFD, 0xFFFD}, 2},
      {"cut short, then text", "\xE2\x82" "A", {0xFFFD, 'A'}, 1},
      {"cut short by a new lead", "\xF0\x9F\xC3\xA9", {0xFFFD, 0xE9}, 1},
      {"cut short at the end", "a\xF0\x9F\x98", {'a', 0xFFFD}, 1},
  };
  for (const Case& c : cases) {
    for (TextForm form : {TextForm::kUtf16LE, TextForm::kUtf16BE}) {
      std::string expected;
      // Expected bytes are built low byte first and then swapped for big-endian.
      for (uint16_t u : c.units) expected += le({u});
      if (form == TextForm::kUtf16BE) expected = swapPairs(expected);
      for (size_t piece = 1; piece <= c.utf8.size(); ++piece) {
        SCOPED_TRACE(std::string(c.what) + (form == TextForm::kUtf16LE ? " LE" : " BE") +
                     ", pieces of " + std::to_string(piece));
        uint64_t replaced = 0;
        EXPECT_EQ(encode(c.utf8, form, piece, &replaced), expected);
        EXPECT_EQ(replaced, c.replaced);
      }
    }
  }
}

// Random text of every length of sequence, line ends among it, through
// whole files several chunks long: encoding and decoding give it back.
TEST(TextEncoding, WholeFilesGoThereAndBackUnchanged) {
  // The fixed seed gives the same text on every run.
  std::mt19937 rng(11);
  std::string text = "\xEF\xBB\xBF";
  // The text grows past three codec chunks, so the file functions must carry sequences across
  // chunk boundaries.
  while (text.size() < 3 * kCodecChunk + 17) {
    // Half the picks are printable ASCII, one in eight is a line end, and the rest are spread
    // evenly over the two-, three- and four-byte ranges.
    uint32_t pick = rng() % 8;
    // The three-byte range tops out at 0x800 + 0xCFFF = 0xD7FF, just below the surrogates; the
    // four-byte range tops out at 0x10000 + 0xFFFFF = 0x10FFFF.
    uint32_t code = pick < 4   ? 0x20 + rng() % 0x5F
                    : pick == 4 ? (rng() % 2 ? '\n' : '\r')
                    : pick == 5 ? 0x80 + rng() % 0x780
                    : pick == 6 ? 0x800 + rng() % 0xD000  // below the surrogates
                                : 0x10000 + rng() % 0x100000;
    std::string utf8;
    // The bits are packed the usual UTF-8 way; for example 0xE9 gives 0xC3 (0xC0 | 3) and then
    // 0xA9 (0x80 | 0x29).
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8 += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      utf8 += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
               static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      utf8 += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    text += utf8;
  }
  TempDir dir("kinmend_codec");
  writeFile(dir / "in.txt", text);
  for (TextForm form : {TextForm::kUtf16LE, TextForm::kUtf16BE}) {
    int in = ::open((dir / "in.txt").c_str(), O_RDONLY);
    int mid = ::open((dir / "mid.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Valid input is expected to encode with a result of 0.
    ASSERT_EQ(encode_utf16_file(in, mid, form), 0);
    ::close(in);
    ::close(mid);
    std::string utf16 = readFile(dir / "mid.txt");
    // The leading UTF-8 mark of the text encodes to the byte order mark of the chosen form.
    EXPECT_EQ(utf16.substr(0, 2), form == TextForm::kUtf16LE ? "\xFF\xFE" : "\xFE\xFF");
    std::vector<uint32_t> lines;
    in = ::open((dir / "mid.txt").c_str(), O_RDONLY);
    int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(decode_utf16_file(in, out, form, noteLine, &lines), 0);
    ::close(in);
    ::close(out);
    // EXPECT_TRUE reports a mismatch without printing both multi-chunk texts.
    EXPECT_TRUE(readFile(dir / "out.txt") == text);
    // A round trip of valid text reports no damaged line.
    EXPECT_TRUE(lines.empty());
  }
}

// A damaged unit in the third chunk of a file is reported on its line.
TEST(TextEncoding, DamageFarIntoAFileIsReportedOnItsLine) {
  std::string utf16;
  const std::string line = le({'1', ' ', 'N', 'O', 'T', 'E', ' ', 'x', 0xE9, '\r', '\n'});
  uint32_t lines = 0;
  // The 22-byte line is repeated until the data passes two chunks, so the damage lands in the
  // third; lines counts the whole lines written.
  while (utf16.size() < 2 * kCodecChunk + 1) {
    utf16 += line;
    ++lines;
  }
  // The lone low surrogate sits on line lines+1, and the odd byte after its CR LF starts line
  // lines+2.
  utf16 += le({'1', ' ', 0xDC00, '\r', '\n'}) + "z";  // a lone low surrogate, an odd last byte
  TempDir dir("kinmend_codec");
  writeFile(dir / "in.txt", utf16);
  int in = ::open((dir / "in.txt").c_str(), O_RDONLY);
  int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<uint32_t> damaged;
  // The result 2 is one replacement for the surrogate and one for the odd byte.
  EXPECT_EQ(decode_utf16_file(in, out, TextForm::kUtf16LE, noteLine, &damaged), 2);
  ::close(in);
  ::close(out);
  EXPECT_EQ(damaged, (std::vector<uint32_t>{lines + 1, lines + 2}));
  std::string text = readFile(dir / "out.txt");
  // The tail holds the last good line's LF, then the damaged line with its replacement, then the
  // odd byte's replacement.
  const std::string tail = std::string("\n1 ") + kFFFD + "\r\n" + kFFFD;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
