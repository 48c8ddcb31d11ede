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

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs argv and returns what it wrote to standard output; empty when it
// could not be started.
std::string runCommand(const std::vector<std::string>& argv, int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = st;
  return text;
}

bool haveTmux() {
  int status = 0;
  runCommand({"tmux", "-V"}, &status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A GEDCOM file with one blank line (a syntax error) and a clean one.
const char kBadGedcom[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n\r\n0 @I1@ INDI\r\n1 NAME John /Smith/\r\n1 SEX M\r\n0 TRLR\r\n";
const char kGoodGedcom[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NAME John /Smith/\r\n1 SEX M\r\n0 TRLR\r\n";

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    std::string tmpl = ::testing::TempDir() + "kinmend_tmux_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    socket_ = "kinmend-test-" + std::to_string(getpid()) + "-" + dir_.substr(dir_.size() - 6);
  }

  void TearDown() override {
    if (started_) runCommand({"tmux", "-L", socket_, "kill-server"});
    runCommand({"rm", "-rf", dir_});
  }

  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  // Starts program with args in the test's directory. The pane's shell keeps
  // the terminal settings from before and after, and the exit status;
  // stty.after appears whole (renamed into place), so a test that sees it
  // may read both files.
  void start(const std::string& program, const std::string& args) {
    std::string script = "stty -g > stty.before; TERM=xterm-256color '" + program + "' " + args +
                         "; echo $? > status.txt; stty -g > stty.tmp; mv stty.tmp stty.after; exec sleep 600";
    int status = 0;
    runCommand({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "80", "-y",
                "25", "-c", dir_, script},
               &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tmux did not start";
    started_ = true;
  }

  std::string screen() { return runCommand({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "main"}); }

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

  void key(const std::string& k) { runCommand({"tmux", "-L", socket_, "send-keys", "-t", "main", k}); }
  void type(const std::string& text) { runCommand({"tmux", "-L", socket_, "send-keys", "-t", "main", "-l", text}); }

  // Waits for the program to end and returns its exit status (-1 when it
  // did not end).
  int exitStatus() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (exists(dir_ + "/stty.after")) return std::stoi(readFile(dir_ + "/status.txt"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // The terminal as the program left it: the line settings it found, the
  // normal screen, a visible cursor and no mouse reports.
  void expectTerminalRestored() {
    EXPECT_EQ(readFile(dir_ + "/stty.before"), readFile(dir_ + "/stty.after"));
    std::string flags = runCommand({"tmux", "-L", socket_, "display-message", "-p", "-t", "main",
                                    "#{alternate_on} #{cursor_flag} #{mouse_any_flag}"});
    EXPECT_EQ(flags, "0 1 0\n");
  }

  std::string dir_;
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
  EXPECT_TRUE(exists(dir_ + "/BAD.GE2"));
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
  EXPECT_FALSE(exists(dir_ + "/BAD.GE2"));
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
  EXPECT_FALSE(exists(dir_ + "/GOOD.TXT"));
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
  EXPECT_TRUE(exists(dir_ + "/GOOD.TXT"));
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
  std::string copy = dir_ + "/kinmend";
  runCommand({"cp", KINMEND_BINARY, copy});
  ASSERT_TRUE(exists(copy));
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
