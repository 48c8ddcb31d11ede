// The help file: its format, the topics of the shipped file, and where the
// program looks for it.
#include "app/tui_help.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::writeFile;

TEST(HelpFile, ParsesTopicsCommentsAndMalformedLines) {
  HelpFile file = parseHelpFile(
      "text before any topic\n"
      "; a comment\n"
      ".topic 5 Open & Fix GEDCOM\r\n"
      "First line.\r\n"
      "; comments are not text\n"
      "  indented stays indented\n"
      ".topicx 7 not a topic line\n"
      ".topic x not a number\n"
      "\n"
      "\n"
      ".topic 5 Second topic for 5\n"
      "ignored\n"
      ".topic  11   Zoom\n"
      "Zoom text");
  ASSERT_EQ(file.topics.size(), 2u);
  const HelpTopic& open = helpTopicFor(file, 5);
  EXPECT_EQ(open.title, "Open & Fix GEDCOM");
  EXPECT_EQ(open.lines, (std::vector<std::string>{"First line.", "  indented stays indented",
                                                  ".topicx 7 not a topic line", ".topic x not a number"}));
  const HelpTopic& zoom = helpTopicFor(file, 11);
  EXPECT_EQ(zoom.title, "Zoom");
  EXPECT_EQ(zoom.lines, std::vector<std::string>{"Zoom text"});
  // A context without a topic gets a short text rather than nothing.
  const HelpTopic& none = helpTopicFor(file, 3);
  ASSERT_FALSE(none.lines.empty());
  EXPECT_EQ(parseHelpFile("").topics.size(), 0u);
}

TEST(HelpFile, TheShippedFileHasATopicForEveryHelpContext) {
  std::string text;
  ASSERT_TRUE(readHelpFile({std::string(KINMEND_SOURCE_DIR) + "/app/KINMDHLP.HLP"}, &text));
  HelpFile file = parseHelpFile(text);
  for (int context : {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 20}) {
    auto it = file.topics.find(context);
    ASSERT_NE(it, file.topics.end()) << "context " << context;
    EXPECT_FALSE(it->second.title.empty()) << "context " << context;
    EXPECT_FALSE(it->second.lines.empty()) << "context " << context;
    // The help window is 74 columns wide inside.
    for (const std::string& line : it->second.lines) EXPECT_LE(line.size(), 74u) << line;
  }
}

// A fresh directory with the folders cwd (the current directory while the
// test runs), bin (where the program is taken to live) and share/kinmend.
class HelpLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "cwd").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "share").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "share/kinmend").c_str(), 0700), 0);
    here_.emplace(dir_ / "cwd");
  }
  testsupport::TempDir dir_{"kinmend_help"};
  std::optional<testsupport::CurrentDir> here_;
};

TEST_F(HelpLookup, CurrentDirectoryFirstThenBesideTheProgramThenItsShareFolder) {
  std::vector<std::string> places = helpFileCandidates(dir_ / "bin");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0], "KINMDHLP.HLP");
  std::string text;
  EXPECT_FALSE(readHelpFile(places, &text));
  writeFile(dir_ / "share/kinmend/KINMDHLP.HLP", "installed");
  ASSERT_TRUE(readHelpFile(places, &text));
  EXPECT_EQ(text, "installed");
  writeFile(dir_ / "bin/KINMDHLP.HLP", "beside");
  ASSERT_TRUE(readHelpFile(places, &text));
  EXPECT_EQ(text, "beside");
  writeFile(dir_ / "cwd/KINMDHLP.HLP", "here");
  ASSERT_TRUE(readHelpFile(places, &text));
  EXPECT_EQ(text, "here");
  // A program in the current directory is looked for there once.
  std::vector<std::string> fromHere = helpFileCandidates(dir_ / "cwd");
  EXPECT_EQ(std::count(fromHere.begin(), fromHere.end(), "KINMDHLP.HLP"), 1);
  EXPECT_EQ(fromHere.size(), 2u);
  EXPECT_EQ(helpFileCandidates("").size(), 1u);
}

TEST(ProgramDirectory, IsWhereTheTestProgramLives) {
  std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(access((dir + "/KINMDHLP.HLP").c_str(), R_OK), 0)
      << "the build copies the help file beside the programs";
}

}  // namespace
