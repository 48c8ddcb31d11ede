// Which version a file is checked as, from its header: only a GEDC.VERS of
// 7.0 or 7.0.x in the first HEAD record makes a 7.0 file; everything else,
// a damaged or missing header included, is checked as 5.x.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gedlib/gedcom_version.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Short names for the two results the cases expect.
constexpr GedcomVersion k5 = GedcomVersion::k5;
constexpr GedcomVersion k7 = GedcomVersion::k7;

TEST(GedcomVersion, FromTheHeaderText) {
  struct Case {
    const char* name;
    std::string text;
    GedcomVersion expected;
  };
  // The level-jump cases follow the reader's placement. A line more than one level below the line
  // before it becomes that line's child, so "3 VERS" after "1 GEDC" counts and "4 VERS" after "2
  // FORM" does not. A GEDC at level 10 keeps its own level: a later level-2 line closes it, while
  // a level-11 line falls under it.
  const Case cases[] = {
      {"7.0", "0 HEAD\n1 GEDC\n2 VERS 7.0\n0 TRLR\n", k7},
      {"7.0.x", "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0.14\r\n0 TRLR\r\n", k7},
      {"GEDC after other header lines, CR line ends, trailing blank",
       "0 HEAD\r1 SOUR X\r2 VERS 2.0\r1 GEDC\r2 FORM LINEAGE-LINKED\r2 VERS 7.0 \r", k7},
      {"byte-order mark and blanks before the levels",
       "\xEF\xBB\xBF  0 HEAD\n  1 GEDC\n  2 VERS 7.0\n", k7},
      {"a HEAD after another record still names the file's version",
       "0 @I1@ INDI\n1 NAME A\n0 HEAD\n1 GEDC\n2 VERS 7.0\n", k7},
      {"5.5.1", "0 HEAD\n1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n", k5},
      {"7.1 is not 7.0", "0 HEAD\n1 GEDC\n2 VERS 7.1\n", k5},
      {"7.0 with a letter after it", "0 HEAD\n1 GEDC\n2 VERS 7.0a\n", k5},
      {"7.0. with nothing after the dot", "0 HEAD\n1 GEDC\n2 VERS 7.0.\n", k5},
      {"70", "0 HEAD\n1 GEDC\n2 VERS 70\n", k5},
      {"the software's version is not the file's", "0 HEAD\n1 SOUR X\n2 VERS 7.0\n", k5},
      {"VERS too deep", "0 HEAD\n1 GEDC\n2 FORM X\n3 VERS 7.0\n", k5},
      {"a VERS that jumps a level stands where the reader moves it, under GEDC",
       "0 HEAD\n1 GEDC\n3 VERS 7.0\n", k7},
      {"... or under the line before it", "0 HEAD\n1 GEDC\n2 FORM X\n4 VERS 7.0\n", k5},
      {"a GEDC that jumps levels keeps a VERS of a level below its own out of it",
       "0 HEAD\n10 GEDC\n2 VERS 7.0\n", k5},
      {"... and takes one of a level above its own",
       "0 HEAD\n10 GEDC\n11 VERS 7.0\n", k7},
      {"deeper lines between GEDC and VERS leave VERS under GEDC",
       "0 HEAD\n1 GEDC\n2 FORM X\n3 _X Y\n2 VERS 7.0\n", k7},
      {"GEDC outside HEAD", "0 HEAD\n1 SOUR X\n0 @X@ _REC\n1 GEDC\n2 VERS 7.0\n", k5},
      {"only the first HEAD counts",
       "0 HEAD\n1 GEDC\n2 VERS 5.5.1\n0 HEAD\n1 GEDC\n2 VERS 7.0\n", k5},
      {"a first HEAD without a version ends the search",
       "0 HEAD\n1 SOUR X\n0 HEAD\n1 GEDC\n2 VERS 7.0\n", k5},
      {"tags are compared exactly", "0 head\n1 gedc\n2 vers 7.0\n", k5},
      {"no header", "0 @I1@ INDI\n1 NAME A\n0 TRLR\n", k5},
      {"empty", "", k5},
      {"a line without its value", "0 HEAD\n1 GEDC\n2 VERS", k5},
  };
  // The text form takes a pointer and a length, so the last case is read only up to its end. "2
  // VERS" with no value there gives 5.x, not a read past the data.
  for (const Case& c : cases) {
    EXPECT_EQ(gedcomVersionOfText(c.text.data(), c.text.size()), c.expected) << c.name;
  }
}

// The file form reads only the start: a header that begins beyond the
// scanned bytes is not seen, and an unreadable file is 5.x.
TEST(GedcomVersion, FromTheStartOfAFile) {
  testsupport::TempDir dir("kinmend_version");
  const std::string header = "0 HEAD\n1 GEDC\n2 VERS 7.0\n";
  testsupport::writeFile(dir.path() + "/seven.ged", header + "0 TRLR\n");
  EXPECT_EQ(gedcomVersionOfFile((dir.path() + "/seven.ged").c_str()), k7);

  // Filling exactly kVersionScanBytes with newlines puts the whole header after the part the file
  // form reads. The file is then judged 5.x even though it holds a 7.0 header.
  std::string late(kVersionScanBytes, '\n');
  testsupport::writeFile(dir.path() + "/late.ged", late + header);
  EXPECT_EQ(gedcomVersionOfFile((dir.path() + "/late.ged").c_str()), k5);

  // A missing file and a null path both give 5.x instead of an error.
  EXPECT_EQ(gedcomVersionOfFile((dir.path() + "/missing.ged").c_str()), k5);
  EXPECT_EQ(gedcomVersionOfFile(nullptr), k5);
  int fd = ::open((dir.path() + "/seven.ged").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The descriptor form gives the same answer as the file form. The next check shows that the
  // offset is still 0 afterwards, so a caller can go on reading from the start.
  EXPECT_EQ(gedcomVersionOfDescriptor(fd), k7);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's offset moved";
  ::close(fd);
  // An invalid descriptor falls back to 5.x, like an unreadable file.
  EXPECT_EQ(gedcomVersionOfDescriptor(-1), k5);
}

}  // namespace
