// The windows end to end: the real program in a tmux pane of 80x25 with
// TERM=xterm-256color, driven by keys and read back from the screen.
//
// Every wait polls the screen (every 20 ms, up to a generous bound) for the
// text that shows the program has got there; nothing sleeps blindly. Keys
// that open a menu or move the focus are sent one at a time, each after the
// screen has shown the effect of the one before: the program drops keys
// that arrive in a burst behind such a key.
//
// Each test has its own tmux server (its own socket), its own temporary
// directory and its own GEDCOM files, and is skipped when tmux is absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runProgram;

bool haveTmux() { return runProgram({"tmux", "-V"}).status == 0; }

// A GEDCOM file with one blank line (a syntax error) and a clean one.
const char kBadGedcom[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n\r\n0 @I1@ INDI\r\n1 NAME John /Smith/\r\n1 SEX M\r\n0 TRLR\r\n";
const char kGoodGedcom[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NAME John /Smith/\r\n1 SEX M\r\n0 TRLR\r\n";

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string& dir = dir_.path();
    socket_ = "kinmend-test-" + std::to_string(getpid()) + "-" + dir.substr(dir.size() - 6);
  }

  void TearDown() override {
    if (started_) runProgram({"tmux", "-L", socket_, "kill-server"});
  }

  void writeFile(const std::string& name, const std::string& text) {
    testsupport::writeFile(dir_ / name, text);
  }

  // Starts program with args in the test's directory. The pane's shell keeps
  // the terminal settings from before and after, and the exit status;
  // stty.after appears whole (renamed into place), so a test that sees it
  // may read both files.
  void start(const std::string& program, const std::string& args) {
    std::string script = "stty -g > stty.before; TERM=xterm-256color '" + program + "' " + args +
                         "; echo $? > status.txt; stty -g > stty.tmp; mv stty.tmp stty.after; exec sleep 600";
    testsupport::RunResult tmux = runProgram({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d",
                                              "-s", "main", "-x", "80", "-y", "25", "-c", dir_.path(), script});
    ASSERT_EQ(tmux.status, 0) << "tmux did not start";
    started_ = true;
  }

  std::string screen() { return runProgram({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "main"}).out; }

  // Polls the screen until it shows text (or, with gone, no longer shows
  // it); false after the bound.
  bool waitFor(const std::string& text, bool gone = false) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      bool shown = screen().find(text) != std::string::npos;
      if (shown != gone) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void key(const std::string& k) { runProgram({"tmux", "-L", socket_, "send-keys", "-t", "main", k}); }
  void type(const std::string& text) { runProgram({"tmux", "-L", socket_, "send-keys", "-t", "main", "-l", text}); }

  // Waits for the program to end and returns its exit status (-1 when it
  // did not end).
  int exitStatus() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (fileExists(dir_ / "stty.after")) return std::stoi(readFile(dir_ / "status.txt"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // The terminal as the program left it: the line settings it found, the
  // normal screen, a visible cursor and no mouse reports.
  void expectTerminalRestored() {
    EXPECT_EQ(readFile(dir_ / "stty.before"), readFile(dir_ / "stty.after"));
    std::string flags = runProgram({"tmux", "-L", socket_, "display-message", "-p", "-t", "main",
                                    "#{alternate_on} #{cursor_flag} #{mouse_any_flag}"})
                            .out;
    EXPECT_EQ(flags, "0 1 0\n");
  }

  testsupport::TempDir dir_{"kinmend_tmux"};
  std::string socket_;
  bool started_ = false;
};

TEST_F(Tmux, NamedFileRunsAtOnceAndEscAtTheSyntaxQuestionGoesOn) {
  writeFile("bad.ged", kBadGedcom);
  start(KINMEND_BINARY, "bad.ged");
  // The run stops at the question with the Status box showing pass 1.
  ASSERT_TRUE(waitFor("Do you wish to manually edit your GEDCOM file now?")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("Syntax Errors"), std::string::npos);
  EXPECT_NE(s.find("Pass:  1"), std::string::npos) << s;
  EXPECT_NE(s.find("Percent Completed:"), std::string::npos);
  EXPECT_NE(s.find("Processing Record:"), std::string::npos);
  key("Escape");
  // The run goes on to its end: the Status box goes, the report window
  // stays, scrolled back to the header.
  ASSERT_TRUE(waitFor("Processing Record:", true)) << screen();
  s = screen();
  EXPECT_NE(s.find("Kinmend Report"), std::string::npos);
  EXPECT_NE(s.find("Error Report For BAD.GED"), std::string::npos) << s;
  EXPECT_NE(s.find("This Report Will Be Saved To BAD.TXT"), std::string::npos);
  // Zoomed, the window shows the outcome too.
  key("F5");
  ASSERT_TRUE(waitFor("Kinmend completed.")) << screen();
  EXPECT_NE(screen().find("A new GEDCOM file called BAD.GE2 has been created."), std::string::npos);
  EXPECT_TRUE(fileExists(dir_ / "BAD.GE2"));
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalRestored();
}

TEST_F(Tmux, YesAtTheSyntaxQuestionShowsTheErrorAndEndsWith255) {
  writeFile("bad.ged", kBadGedcom);
  start(KINMEND_BINARY, "bad.ged");
  ASSERT_TRUE(waitFor("Do you wish to manually edit your GEDCOM file now?")) << screen();
  type("y");
  ASSERT_TRUE(waitFor("Kinmend is now aborting to allow you to edit your GEDCOM file.")) << screen();
  EXPECT_NE(screen().find("Error"), std::string::npos);
  key("Enter");
  EXPECT_EQ(exitStatus(), 255);
  expectTerminalRestored();
  EXPECT_FALSE(fileExists(dir_ / "BAD.GE2"));
}

TEST_F(Tmux, FileDialogListsGedcomFilesInEitherCaseCancelsAndPicks) {
  writeFile("good.ged", kGoodGedcom);
  writeFile("OTHER.GED", kGoodGedcom);
  writeFile("notes.txt", "not a GEDCOM file\n");
  start(KINMEND_BINARY, "");
  ASSERT_TRUE(waitFor("About")) << screen();
  key("F3");
  ASSERT_TRUE(waitFor("Open a GEDCOM File")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("good.ged"), std::string::npos) << s;
  EXPECT_NE(s.find("OTHER.GED"), std::string::npos);
  EXPECT_EQ(s.find("notes.txt"), std::string::npos);
  // Cancelled, the dialog runs nothing.
  key("Escape");
  ASSERT_TRUE(waitFor("Open a GEDCOM File", true)) << screen();
  EXPECT_EQ(screen().find("Kinmend Report"), std::string::npos);
  EXPECT_FALSE(fileExists(dir_ / "GOOD.TXT"));
  // Picked by name, the file is fixed.
  key("F3");
  ASSERT_TRUE(waitFor("Open a GEDCOM File")) << screen();
  for (int i = 0; i < 20; ++i) key("BSpace");
  ASSERT_TRUE(waitFor("[gG]", true)) << screen();
  type("good.ged");
  ASSERT_TRUE(waitFor("Name  good.ged")) << screen();
  key("Enter");
  ASSERT_TRUE(waitFor("Error Report For GOOD.GED")) << screen();
  ASSERT_TRUE(waitFor("There are no errors found in this gedcom file!")) << screen();
  EXPECT_TRUE(fileExists(dir_ / "GOOD.TXT"));
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(Tmux, F1ShowsTheTopicOfTheHighlightedMenuItem) {
  start(KINMEND_BINARY, "");
  ASSERT_TRUE(waitFor("About")) << screen();
  key("M-k");
  ASSERT_TRUE(waitFor("Change Dir...")) << screen();
  // The menu opens on its first item, Open & Fix GEDCOM.
  key("F1");
  ASSERT_TRUE(waitFor("Opens the file dialog on the GEDCOM files")) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Opens the file dialog on the GEDCOM files", true)) << screen();
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalRestored();
}

TEST_F(Tmux, F1WithoutAHelpFileSaysSo) {
  // A copy of the program with no help file beside it or in the current
  // directory.
  std::string copy = dir_ / "kinmend";
  runProgram({"cp", KINMEND_BINARY, copy});
  ASSERT_TRUE(fileExists(copy));
  start(copy, "");
  ASSERT_TRUE(waitFor("About")) << screen();
  key("F1");
  ASSERT_TRUE(waitFor("Could not open help file")) << screen();
  key("Enter");
  ASSERT_TRUE(waitFor("Could not open help file", true)) << screen();
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
}

}  // namespace
