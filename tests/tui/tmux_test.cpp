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

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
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

// A clean GEDCOM file of n individuals, large enough that a run on it takes
// a while in the windows (200000 individuals take a second or two, 1000000
// several).
std::string manyIndividuals(int n) {
  std::string text = "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n";
  text.reserve(static_cast<std::size_t>(n) * 80 + 64);
  for (int i = 1; i <= n; ++i) {
    text += "0 @I" + std::to_string(i) + "@ INDI\r\n1 NAME Person" + std::to_string(i) +
            " /Smith/\r\n1 SEX M\r\n1 BIRT\r\n2 DATE 1 JAN 1900\r\n";
  }
  text += "0 TRLR\r\n";
  return text;
}

// A GEDCOM file whose report (a line for each family the run creates) is
// longer than the report window holds.
std::string manyMissingFamilies() {
  std::string text = "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n";
  for (int i = 1; i <= 400; ++i) {
    text += "0 @I" + std::to_string(i) + "@ INDI\r\n1 NAME A /B/\r\n1 FAMS @F" + std::to_string(i) + "@\r\n";
  }
  return text + "0 TRLR\r\n";
}

// The row of the screen that holds text, or -1.
int rowOf(const std::string& screen, const std::string& text) {
  std::size_t at = screen.find(text);
  if (at == std::string::npos) return -1;
  return static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The Status box's percentage on the screen, or -1 when it shows none.
int percentShown(const std::string& screen) {
  std::size_t at = screen.find("Percent Completed: ");
  if (at == std::string::npos) return -1;
  at += 19;
  while (at < screen.size() && screen[at] == ' ') ++at;
  int value = -1;
  while (at < screen.size() && screen[at] >= '0' && screen[at] <= '9') {
    value = (value < 0 ? 0 : value * 10) + (screen[at++] - '0');
  }
  return value;
}

// The length in characters (not bytes) of the screen's first row.
std::size_t firstRowWidth(const std::string& screen) {
  std::size_t n = 0;
  for (char c : screen.substr(0, screen.find('\n'))) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string& dir = dir_.path();
    socketBase_ = "kinmend-test-" + std::to_string(getpid()) + "-" + dir.substr(dir.size() - 6);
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
  // A second start ends the first pane's server first; env is put before
  // the program's name (VAR=value ...); cwd is the directory to start in
  // (the test's directory when empty).
  void start(const std::string& program, const std::string& args, const std::string& env = "",
             const std::string& cwd = "") {
    // A new server for each start: one that is still going away would
    // refuse the new session.
    if (started_) runProgram({"tmux", "-L", socket_, "kill-server"});
    socket_ = socketBase_ + "-" + std::to_string(++starts_);
    std::string where = cwd.empty() ? dir_.path() : cwd;
    std::remove((where + "/stty.after").c_str());
    std::remove((where + "/status.txt").c_str());
    where_ = where;
    std::string script = "stty -g > stty.before; " + env + " TERM=xterm-256color '" + program + "' " + args +
                         "; echo $? > status.txt; stty -g > stty.tmp; mv stty.tmp stty.after; exec sleep 600";
    testsupport::RunResult tmux = runProgram({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d",
                                              "-s", "main", "-x", "80", "-y", "25", "-c", where, script});
    ASSERT_EQ(tmux.status, 0) << "tmux did not start";
    started_ = true;
  }

  std::string screen() { return runProgram({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "main"}).out; }

  // Polls the screen until it shows text (or, with gone, no longer shows
  // it); false after the bound (generous: the machine may be busy, and the
  // program may run under a sanitizer).
  bool waitFor(const std::string& text, bool gone = false) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
  int exitStatus(int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (ended()) return std::stoi(readFile(where_ + "/status.txt"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // True once the program has ended (the pane's shell has written what
  // follows it).
  bool ended() { return fileExists(where_ + "/stty.after"); }

  // Sends sig to the program (the child of the pane's shell).
  void signalProgram(int sig) {
    std::string shell =
        runProgram({"tmux", "-L", socket_, "display-message", "-p", "-t", "main", "#{pane_pid}"}).out;
    while (!shell.empty() && shell.back() == '\n') shell.pop_back();
    std::string children = readFile("/proc/" + shell + "/task/" + shell + "/children");
    ASSERT_FALSE(children.empty()) << "the program is not running";
    pid_t child = static_cast<pid_t>(std::stol(children));
    ASSERT_EQ(::kill(child, sig), 0);
  }

  void resize(int columns, int rows) {
    runProgram({"tmux", "-L", socket_, "resize-window", "-t", "main", "-x", std::to_string(columns), "-y",
                std::to_string(rows)});
  }

  // The terminal as the program left it: the line settings it found, the
  // normal screen, a visible cursor and no mouse reports.
  void expectTerminalRestored() {
    EXPECT_EQ(readFile(where_ + "/stty.before"), readFile(where_ + "/stty.after"));
    std::string flags = runProgram({"tmux", "-L", socket_, "display-message", "-p", "-t", "main",
                                    "#{alternate_on} #{cursor_flag} #{mouse_any_flag}"})
                            .out;
    EXPECT_EQ(flags, "0 1 0\n");
  }

  // Polls the screen until pred holds; false after the bound.
  template <typename Pred>
  bool waitUntil(Pred pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (pred(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testsupport::TempDir dir_{"kinmend_tmux"};
  std::string socketBase_;
  std::string socket_;
  int starts_ = 0;
  std::string where_;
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

TEST_F(Tmux, ClosingFromTheWindowMenuThenMoveSizeAndClosedMenusLeaveEveryKeyWorking) {
  writeFile("good.ged", kGoodGedcom);
  start(KINMEND_BINARY, "good.ged");
  ASSERT_TRUE(waitFor("There are no errors found in this gedcom file!")) << screen();
  // The report window's window menu (the "-" at the left of its title),
  // then Close and Move/Size typed at once: the second key reaches the
  // menu of a window that is already going, and Down then moved it.
  type("\x1b[<0;5;3M\x1b[<0;5;3m");
  ASSERT_TRUE(waitFor("Move/Size")) << screen();
  type("cm");
  ASSERT_TRUE(waitFor("Kinmend Report", true)) << screen();
  key("Down");
  key("Down");
  ASSERT_TRUE(waitFor("Move/Size", true)) << screen();
  EXPECT_FALSE(ended()) << screen();
  // The About box underneath: Esc closes it. A menu opened and closed
  // again leaves the hot keys and F1 working: F1 shows the desktop's topic,
  // not that of the menu's first item.
  key("Escape");
  ASSERT_TRUE(waitFor("Version 1.1", true)) << screen();
  key("M-k");
  ASSERT_TRUE(waitFor("Change Dir...")) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Change Dir...", true)) << screen();
  key("F3");
  ASSERT_TRUE(waitFor("Open a GEDCOM File")) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Open a GEDCOM File", true)) << screen();
  key("F1");
  ASSERT_TRUE(waitFor("Kinmend checks and repairs GEDCOM")) << screen();
  EXPECT_EQ(screen().find("Opens the file dialog on the GEDCOM files"), std::string::npos);
  key("Escape");
  ASSERT_TRUE(waitFor("Kinmend checks and repairs GEDCOM", true)) << screen();
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalRestored();
}

TEST_F(Tmux, ALongRunFollowsAResizeAndCtrlCAsksBeforeItStopsTheRun) {
  writeFile("big.ged", manyIndividuals(1000000));
  start(KINMEND_BINARY, "big.ged");
  ASSERT_TRUE(waitUntil([](const std::string& s) { return percentShown(s) >= 0; })) << screen();
  // A wider terminal during the run: the clock moves to the new right edge
  // while the run goes on, and the Status box keeps counting.
  resize(100, 30);
  ASSERT_TRUE(waitUntil([](const std::string& s) { return firstRowWidth(s) > 90; })) << screen();
  std::string s = screen();
  ASSERT_NE(s.find("Processing Record:"), std::string::npos) << "the run ended before the test could look";
  int before = percentShown(s);
  ASSERT_TRUE(waitUntil([before](const std::string& t) { return percentShown(t) != before; })) << screen();
  // Ctrl-C asks; No lets the run go on.
  key("C-c");
  ASSERT_TRUE(waitFor("Stop the check of big.ged?")) << screen();
  type("n");
  ASSERT_TRUE(waitFor("Stop the check of big.ged?", true)) << screen();
  // Esc asks too; Yes stops it as an interrupt does: the copies are
  // deleted, the report ends with a line saying so, the program stays.
  key("Escape");
  ASSERT_TRUE(waitFor("Stop the check of big.ged?")) << screen();
  type("y");
  ASSERT_TRUE(waitFor("The check was stopped before it was complete.")) << screen();
  ASSERT_TRUE(waitFor("Processing Record:", true)) << screen();
  for (const char* copy : {"BIG.GE1", "BIG.GEA", "BIG.GE2"}) EXPECT_FALSE(fileExists(dir_ / copy)) << copy;
  std::string report = readFile(dir_ / "BIG.TXT");
  EXPECT_NE(report.find("Error Report For BIG.GED"), std::string::npos);
  EXPECT_NE(report.find("The check was stopped before it was complete.\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Kinmend completed."), std::string::npos);
  // The keys work after the stopped run.
  key("F3");
  ASSERT_TRUE(waitFor("Open a GEDCOM File")) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Open a GEDCOM File", true)) << screen();
  EXPECT_FALSE(ended());
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalRestored();
}

TEST_F(Tmux, SignalsRestoreTheTerminalDeleteTheRunsCopiesAndEndWith128PlusTheSignal) {
  // TERM during a run: the copies made so far go too. The file is large
  // enough that the run is still going when the signal comes after the
  // second pass shows (a run of 200,000 such individuals could end first
  // on a loaded machine, and leave its report).
  writeFile("big.ged", manyIndividuals(1000000));
  start(KINMEND_BINARY, "big.ged");
  ASSERT_TRUE(waitFor("Pass:  2")) << screen();
  signalProgram(SIGTERM);
  EXPECT_EQ(exitStatus(), 143);
  expectTerminalRestored();
  // Nothing of the interrupted run is left: no copy, and no report (there
  // was no earlier one to keep).
  for (const char* copy : {"BIG.GE1", "BIG.GEA", "BIG.GE2", "BIG.TXT"}) {
    EXPECT_FALSE(fileExists(dir_ / copy)) << copy;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    std::string n = e.path().filename();
    EXPECT_TRUE(n.find("BIG") == std::string::npos) << n << " was left";  // hidden copies too
  }
  // The others while the program waits for keys.
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGHUP, 129}, {SIGINT, 130}, {SIGQUIT, 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    start(KINMEND_BINARY, "");
    ASSERT_TRUE(waitFor("About")) << screen();
    signalProgram(c.signal);
    EXPECT_EQ(exitStatus(), c.status);
    expectTerminalRestored();
  }
}

// A storm of random keys and mouse events from a fixed seed, across the
// menus, the dialogs, the windows and runs: the program must never crash
// or hang. It may end by itself (Exit, or Yes at a syntax question on a
// file the file dialog reached): then it must have ended cleanly, with the
// terminal restored, and it is started again. KINMEND_STORM_EVENTS and
// KINMEND_STORM_SEED change the number of events (1500) and the seed (16);
// built with AddressSanitizer, the same test looks for memory faults.
//
// The shell item does nothing (SHELL is empty), and the program starts
// eight directories down in the test's directory, so Change Dir cannot
// easily lead a run to write its report outside it.
TEST_F(Tmux, KeyStormFromAFixedSeedNeitherCrashesNorHangs) {
  const char* eventsText = std::getenv("KINMEND_STORM_EVENTS");
  const char* seedText = std::getenv("KINMEND_STORM_SEED");
  const long events = eventsText != nullptr ? std::atol(eventsText) : 1500;
  const unsigned long seed = seedText != nullptr ? std::strtoul(seedText, nullptr, 10) : 16;
  std::string deep = dir_.path();
  for (int i = 0; i < 8; ++i) {
    deep += "/d";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  testsupport::writeFile(deep + "/good.ged", kGoodGedcom);
  testsupport::writeFile(deep + "/bad.ged", kBadGedcom);
  testsupport::writeFile(deep + "/many.ged", manyIndividuals(20000));
  static const char* const kKeys[] = {
      "Enter", "Escape", "Tab",     "BTab",    "Up",     "Down",   "Left",  "Right", "PPage",  "NPage",
      "Home",  "End",    "F1",      "F3",      "F5",     "F10",    "C-F5",  "M-F3",  "S-Up",   "S-Down",
      "S-Left", "S-Right", "M-k",   "M-w",     "M-o",    "M-v",    "C-c",   "BSpace", "Space", "DC",
      "c",     "m",      "y",       "n",       "o",      "z",      "r",     "d",     "x",      "a",
      "1",     "Escape", "Enter",   "Down",    "Tab",    "C-Home", "C-End", "C-PPage", "C-NPage", "M-1",
  };
  const std::size_t keyCount = sizeof kKeys / sizeof kKeys[0];
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };

  int starts = 0;
  auto startProgram = [&] {
    start(KINMEND_BINARY, "", "SHELL=", deep);
    ++starts;
    ASSERT_TRUE(waitFor("About")) << screen();
  };
  ASSERT_NO_FATAL_FAILURE(startProgram());
  long sent = 0;
  for (long batch = 0; sent < events; ++batch) {
    std::vector<std::string> args{"tmux", "-L", socket_, "send-keys", "-t", "main"};
    unsigned n = 1 + pick(4);
    for (unsigned i = 0; i < n && sent < events; ++i, ++sent) {
      unsigned kind = pick(100);
      if (kind < 80) {
        args.push_back(kKeys[pick(static_cast<unsigned>(keyCount))]);
      } else if (kind < 97) {
        // A left click (press and release) or a drag, anywhere.
        int x = 1 + static_cast<int>(pick(80)), y = 1 + static_cast<int>(pick(25));
        int x2 = 1 + static_cast<int>(pick(80)), y2 = 1 + static_cast<int>(pick(25));
        std::string press = "\x1b[<0;" + std::to_string(x) + ";" + std::to_string(y) + "M";
        std::string drag = kind < 90 ? "" : "\x1b[<32;" + std::to_string(x2) + ";" + std::to_string(y2) + "M";
        std::string release = "\x1b[<0;" + std::to_string(kind < 90 ? x : x2) + ";" +
                              std::to_string(kind < 90 ? y : y2) + "m";
        runProgram({"tmux", "-L", socket_, "send-keys", "-t", "main", "-l", press + drag + release});
      } else {
        // A right click or a wheel turn.
        static const int kButtons[] = {2, 64, 65};
        int b = kButtons[pick(3)];
        std::string at = std::to_string(1 + pick(80)) + ";" + std::to_string(1 + pick(25));
        runProgram({"tmux", "-L", socket_, "send-keys", "-t", "main", "-l",
                    "\x1b[<" + std::to_string(b) + ";" + at + "M\x1b[<" + std::to_string(b) + ";" + at + "m"});
      }
    }
    if (args.size() > 6) runProgram(args);
    // An Esc at the end of a batch is let stand alone (the program waits a
    // little after an Esc for more of a key's sequence); within a batch it
    // makes an Alt key of the next.
    if (args.size() > 6 && args.back() == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(90));
    // Now and then, let the program catch up, and look whether it ended.
    if (batch % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (ended()) {
      int status = exitStatus();
      SCOPED_TRACE("exit status " + std::to_string(status) + " after " + std::to_string(sent) + " events\n" +
                   screen());
      ASSERT_TRUE(status == 0 || status == 255);
      expectTerminalRestored();
      ASSERT_NO_FATAL_FAILURE(startProgram());
    }
  }
  // Still alive and not stuck: the clock goes on (its timer needs the
  // event loop, or a run's redraws); then a signal ends it the usual way.
  auto clock = [](const std::string& s) { return s.substr(0, s.find('\n')).substr(s.find(':') - 2, 8); };
  std::string first = screen();
  if (!ended()) {
    ASSERT_NE(first.find(':'), std::string::npos) << first;
    ASSERT_TRUE(waitUntil([&](const std::string& s) { return ended() || clock(s) != clock(first); }))
        << "the clock stopped\n" << screen();
  }
  if (!ended()) signalProgram(SIGTERM);
  int status = exitStatus();
  EXPECT_TRUE(status == 143 || status == 0 || status == 255) << "exit status " << status << "\n" << screen();
  expectTerminalRestored();
  std::printf("%ld events, %d starts of the program\n", sent, starts);
}

TEST_F(Tmux, TheReportAndHelpWindowsMenusFileDialogShellAndTypeAheadKeepTheirWord) {
  writeFile("refs.ged", manyMissingFamilies());
  // A shell that waits for one line, so its message can be read.
  writeFile("shell.sh", "#!/bin/sh\nread line\n");
  ASSERT_EQ(::chmod((dir_ / "shell.sh").c_str(), 0755), 0);
  start(KINMEND_BINARY, "refs.ged", "SHELL=./shell.sh");
  ASSERT_TRUE(waitFor("Error Report For REFS.GED")) << screen();
  ASSERT_TRUE(waitFor("Processing Record:", true)) << screen();
  // The full window ends with where the rest is; End and Home (as xterm
  // sends them) go to the last and the first line.
  type("\x1bOF");
  ASSERT_TRUE(waitFor("The rest of this report is in REFS.TXT.")) << screen();
  type("\x1bOH");
  ASSERT_TRUE(waitFor("Kinmend Version 1.1")) << screen();
  // Ctrl-F5: Down moves the window a row; Esc puts it back.
  int titleRow = rowOf(screen(), "Kinmend Report");
  key("C-F5");
  key("Down");
  ASSERT_TRUE(waitUntil([titleRow](const std::string& s) { return rowOf(s, "Kinmend Report") == titleRow + 1; }))
      << screen();
  key("Escape");
  ASSERT_TRUE(waitUntil([titleRow](const std::string& s) { return rowOf(s, "Kinmend Report") == titleRow; }))
      << screen();
  // The menus write the keys as the status line does.
  key("M-w");
  ASSERT_TRUE(waitFor("Ctrl-F5")) << screen();
  EXPECT_NE(screen().find("Alt-F3"), std::string::npos);
  EXPECT_EQ(screen().find("Meta"), std::string::npos) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Ctrl-F5", true)) << screen();
  // Help on the report window: each blank line of the help file once.
  key("F1");
  ASSERT_TRUE(waitFor("report window in front of the first.")) << screen();
  {
    std::string s = screen();
    int row = rowOf(s, "report window in front of the first.");
    EXPECT_EQ(rowOf(s, "The window holds about 8 KB"), row + 2) << s;
  }
  key("Escape");
  ASSERT_TRUE(waitFor("report window in front of the first.", true)) << screen();
  // Alt-K and C in one burst: the C reaches the menu.
  runProgram({"tmux", "-L", socket_, "send-keys", "-t", "main", "M-k", "c"});
  ASSERT_TRUE(waitFor("Change Directory")) << screen();
  key("Escape");
  ASSERT_TRUE(waitFor("Change Directory", true)) << screen();
  // The file dialog: the pattern as shown, replaced by the first key; a
  // name that names no file is answered and the dialog stays.
  key("F3");
  ASSERT_TRUE(waitFor("Name  *.ged ")) << screen();
  type("nope");
  ASSERT_TRUE(waitFor("Name  nope ")) << screen();
  key("Enter");
  ASSERT_TRUE(waitFor("No such file: nope")) << screen();
  key("Enter");
  ASSERT_TRUE(waitFor("No such file: nope", true)) << screen();
  EXPECT_NE(screen().find("Open a GEDCOM File"), std::string::npos) << screen();
  EXPECT_FALSE(ended());
  key("Escape");
  ASSERT_TRUE(waitFor("Open a GEDCOM File", true)) << screen();
  // The shell's message, and back.
  key("M-k");
  ASSERT_TRUE(waitFor("DOS Shell")) << screen();
  type("d");
  ASSERT_TRUE(waitFor("Type exit to return to Kinmend.")) << screen();
  key("Enter");
  ASSERT_TRUE(waitFor("Kinmend Report")) << screen();
  key("M-x");
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalRestored();
}

}  // namespace
