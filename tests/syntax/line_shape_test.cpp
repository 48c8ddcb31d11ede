// The shape of one line: which lines are well-formed, and what mending
// makes of the others.
#include "syntax/line_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax_test_support.h"

namespace {

using syntax_test::show;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// wellFormedLine's answer; a line without control bytes also goes through
// wellFormedEndedText, followed by each line end, which must agree (the
// syntax pass's copy takes that path; the cases here cover its edges: a
// tag, identifier or level that runs up to the line end, tags of 31 and 32
// bytes, blanks before the end).
bool wellFormed(const std::string& line, LineHead* head = nullptr) {
  LineHead seen;
  bool answer = wellFormedLine(bytes(line), line.size(), &seen);
  if (findControlByte(bytes(line), line.size()) == line.size()) {
    for (const char* end : {"\n", "\r"}) {
      std::string ended = line + end;
      LineHead endedHead;
      bool endedAnswer = wellFormedEndedText(bytes(ended), line.size(), &endedHead);
      EXPECT_EQ(endedAnswer, answer) << show(line.substr(0, 80));
      if (answer && endedAnswer) {
        EXPECT_EQ(endedHead.level, seen.level) << show(line.substr(0, 80));
        EXPECT_EQ(endedHead.continues, seen.continues) << show(line.substr(0, 80));
      }
    }
  }
  if (answer && head != nullptr) *head = seen;
  return answer;
}

// Lines copied as they stand: the well-known shapes, and the text that
// readers take as it is (tabs, "@" inside text, lines of any length).
TEST(LineShape, WellFormedLines) {
  const std::string lines[] = {
      "0 HEAD", "1 SOUR X", "12 C x", "10 A", "0 @I1@ INDI", "0 @I1@INDI", "0 @U1@_USER x",
      "0 @N1@ NOTE caf\xE9", "1 NAME Jos\xC3\xA9 /N\xC3\xBA\xC3\xB1" "ez/", "2 PLAC \xC3\x96rebro",
      "  1 NAME x", "\t2 DATE 1900", "1     SOUR PAF", "1 BIRT ", "1 FAMS @F1@  ", "1 _UID 0123ABC",
      "3 A_B_ c", "1 _FREL @I1@", "0 @I6000000047602801251@ INDI", "1 FAMC @F-1_x!@",
      // "@@" and calendar escapes at the start of a value.
      "1 EMAIL ann@@example.com", "1 NOTE @@home", "2 DATE @#DJULIAN@ 1 JAN 1700", "2 DATE @#DFRENCH R@ 1 VEND 1",
      "2 DATE @#DHEBREW@", "2 DATE @#DJULIAN@1700",
      // Tabs are text.
      "1 NOTE Birthdate:\t987", "1 NOTE \tindented text", "2 CONT a\t\tb\t", "1 BIRT\t", "1 NOTE\ttext",
      "0 @I1@INDI\t",
      // "@" inside text is text.
      "1 EMAIL me@example.com", "2 CONT mailto:name@dept.ac.uk", "2 FILE mailto:support@x", "1 NOTE single@internal",
      "1 NOTE @@@@@", "1 NOTE a@@@b", "2 DATE FROM @#DJULIAN@ 1700 TO 1710", "2 DATE BET 1700 AND @#DJULIAN@ 1710",
      "1 NOTE trailing @", "0 @N1@ NOTE a@b", "1 FAMS @F1@ x",
      // Any length.
      "1 NOTE " + std::string(300, 'x'), "1 NOTE " + std::string(70000, 'y'),
      "1 " + std::string(31, 'T') + " x", "1 " + std::string(31, 'T'), "12 NAME",
  };
  for (const std::string& line : lines) EXPECT_TRUE(wellFormed(line)) << show(line.substr(0, 80));

  LineHead head;
  ASSERT_TRUE(wellFormed("  3 CONC more", &head));
  EXPECT_EQ(head.level, 3);
  EXPECT_TRUE(head.continues);
  ASSERT_TRUE(wellFormed("11 CONTACT x", &head));
  EXPECT_EQ(head.level, 11);
  EXPECT_FALSE(head.continues);
}

struct MendCase {
  const char* name;
  std::string line;
  Mend mend;
  std::string out;
};

// Lines that are not well-formed, after a level-1 NOTE line: each keeps
// every byte but its faulty ones.
TEST(LineShape, MendingCostsOnlyTheFaultyBytes) {
  const MendCase cases[] = {
      // Control bytes.
      {"control byte in text", "1 NOTE a\x0B" "b c d", Mend::kMended, "1 NOTE ab c d"},
      {"several control bytes", "1 NOTE a\x01\x02 b\x7F" "c\x1A", Mend::kMended, "1 NOTE a bc"},
      {"control byte in a tag", "1 NA\x01ME x", Mend::kMended, "1 NAME x"},
      {"control byte before the level", "\x1A" "0 TRLR", Mend::kMended, "0 TRLR"},
      {"nul bytes", std::string("1 NOTE a\0b", 10), Mend::kMended, "1 NOTE ab"},
      // A stray character before the level, a level with leading zeros.
      {"stray letter", "x1 NOTE stray", Mend::kMended, "1 NOTE stray"},
      {"stray after indentation", "  #2 DATE 1900", Mend::kMended, "  2 DATE 1900"},
      {"byte-order mark inside the file", "\xEF\xBB\xBF" "1 NOTE x", Mend::kMended, "1 NOTE x"},
      {"stray 8-bit character", "\xC3\xA9" "1 NOTE x", Mend::kMended, "1 NOTE x"},
      {"leading zeros", "01 NAME A /B/", Mend::kMended, "1 NAME A /B/"},
      {"level 00", "00 HEAD", Mend::kMended, "0 HEAD"},
      {"level 012", "012 X y", Mend::kMended, "12 X y"},
      {"punctuation after the level", "1. NAME A /B/", Mend::kMended, "1 NAME A /B/"},
      {"punctuation after level 12", "  12) DATE 1900", Mend::kMended, "  12 DATE 1900"},
      {"leading zero and punctuation", "02: PLAC York", Mend::kMended, "2 PLAC York"},
      // A value that opens with a lone "@".
      {"lone @ alone", "1 NOTE @", Mend::kMended, "1 NOTE @@"},
      {"lone @ then a blank", "2 CONT @ home", Mend::kMended, "2 CONT @@ home"},
      {"unclosed pointer", "1 FAMC @F1", Mend::kMended, "1 FAMC @@F1"},
      {"empty escape", "2 DATE @#@", Mend::kMended, "2 DATE @@#@"},
      {"unclosed escape", "2 DATE @#DJULIAN 1700", Mend::kMended, "2 DATE @@#DJULIAN 1700"},
      {"pointer with a colon", "1 NOTE @N:1@ x", Mend::kMended, "1 NOTE @@N:1@ x"},
      {"after an identifier", "0 @N1@ NOTE @ x", Mend::kMended, "0 @N1@ NOTE @@ x"},
      {"with a control byte", "1 NOTE \x01@x", Mend::kMended, "1 NOTE @@x"},
      // Nothing of a line left.
      {"empty", "", Mend::kDropped, ""},
      {"blanks", " \t ", Mend::kDropped, ""},
      {"control bytes only", "\x1A\x01", Mend::kDropped, ""},
      {"level alone", "1", Mend::kDropped, ""},
      {"level and a blank", "1 ", Mend::kDropped, ""},
      {"indented level", " 1", Mend::kDropped, ""},
      // Text without a level: a CONT line one below the NOTE line.
      {"text", "after break", Mend::kContinuation, "2 CONT after break"},
      {"text with a tab", "Birthdate:\t987</p>", Mend::kContinuation, "2 CONT Birthdate:\t987</p>"},
      {"indented text", "  more", Mend::kContinuation, "2 CONT   more"},
      {"number", "1850 in Ohio", Mend::kContinuation, "2 CONT 1850 in Ohio"},
      {"level 13", "13 X", Mend::kContinuation, "2 CONT 13 X"},
      {"no blank after the level", "1NAME x", Mend::kContinuation, "2 CONT 1NAME x"},
      {"tab after the level", "1\tNAME x", Mend::kContinuation, "2 CONT 1\tNAME x"},
      {"no tag", "1 /x/", Mend::kContinuation, "2 CONT 1 /x/"},
      {"punctuation after a tag", "1 NAME/x/", Mend::kContinuation, "2 CONT 1 NAME/x/"},
      {"8-bit byte in a tag", "1 NAM\xC9 x", Mend::kContinuation, "2 CONT 1 NAM\xC9 x"},
      {"tag too long", "1 " + std::string(32, 'T'), Mend::kContinuation, "2 CONT 1 " + std::string(32, 'T')},
      {"unclosed identifier", "0 @I1 INDI", Mend::kContinuation, "2 CONT 0 @I1 INDI"},
      {"nothing after an identifier", "0 @I1@ 1X", Mend::kContinuation, "2 CONT 0 @I1@ 1X"},
      {"text opening with @", "@home", Mend::kContinuation, "2 CONT @@home"},
      {"text opening with a pointer", "@I1@ x", Mend::kContinuation, "2 CONT @I1@ x"},
      {"text with a control byte", "a\x01" "b", Mend::kContinuation, "2 CONT ab"},
  };
  const LineHead note{1, false};
  for (const MendCase& c : cases) {
    ASSERT_FALSE(wellFormed(c.line)) << c.name;
    std::vector<unsigned char> out;
    LineHead head;
    Mend got = mendLine(bytes(c.line), c.line.size(), &note, &out, &head);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.mend)) << c.name;
    if (got == Mend::kDropped) continue;
    std::string text(out.begin(), out.end());
    EXPECT_EQ(text, c.out) << c.name << ": " << show(text);
    // What mending makes is well-formed and described by the head.
    LineHead again;
    EXPECT_TRUE(wellFormed(text, &again)) << c.name;
    EXPECT_EQ(again.level, head.level) << c.name;
    EXPECT_EQ(again.continues, head.continues) << c.name;
  }
}

// A continuation's level follows the line before it: one below it, at its
// level under CONT and CONC, never deeper than 12; with no line before it, the
// text is dropped.
TEST(LineShape, ContinuationLevels) {
  const struct {
    LineHead previous;
    std::string out;
  } cases[] = {
      {{0, false}, "1 CONT text"},  {{1, false}, "2 CONT text"},  {{2, true}, "2 CONT text"},
      {{11, false}, "12 CONT text"}, {{12, false}, "12 CONT text"}, {{12, true}, "12 CONT text"},
  };
  const std::string line = "text";
  for (const auto& c : cases) {
    std::vector<unsigned char> out;
    LineHead head;
    ASSERT_EQ(mendLine(bytes(line), line.size(), &c.previous, &out, &head), Mend::kContinuation);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    EXPECT_TRUE(head.continues);
  }
  std::vector<unsigned char> out;
  LineHead head;
  EXPECT_EQ(mendLine(bytes(line), line.size(), nullptr, &out, &head), Mend::kDropped);
}

// The control-byte search looks at sixteen bytes at a time: every position
// and every byte value must give what a byte-by-byte search gives.
TEST(LineShape, ControlBytesAreFoundAtEveryPosition) {
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {0u, 1u, 15u, 16u, 17u, 31u, 40u}) {
      std::string s(48, 'a');
      s[at] = static_cast<char>(c);
      bool control = (c < 0x20 && c != '\t') || c == 0x7F;
      EXPECT_EQ(findControlByte(bytes(s), s.size()), control ? at : s.size()) << c << " at " << at;
    }
  }
}

}  // namespace
