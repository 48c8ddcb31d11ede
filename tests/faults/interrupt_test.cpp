// The terminating-signal handler: which names it keeps, and that a signal
// deletes them, lets the front end restore the terminal, says which file
// was not repaired and ends the program with 128 + the signal number; and
// that no table file is left, also while the table is still making it. Each signal is raised in a child process, in a
// directory of its own.
#include "fixrun/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <iterator>
#include <vector>

#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "xref/xref_table.h"

namespace {

TEST(Interrupt, NotesNamesInSlotsWithinTheirRoom) {
  forgetRunFiles();
  EXPECT_EQ(noteRunFile(nullptr), -1);
  EXPECT_EQ(noteRunFile(""), -1);
  EXPECT_EQ(noteRunFile(std::string(kMaxRunFileName, 'x').c_str()), -1);
  std::vector<int> slots;
  for (int i = 0; i < kMaxRunFiles; ++i) {
    slots.push_back(noteRunFile(("F" + std::to_string(i)).c_str()));
    ASSERT_NE(slots.back(), -1);
  }
  EXPECT_EQ(noteRunFile("ONE.MORE"), -1);  // every slot is taken
  forgetRunFile(slots[2]);
  EXPECT_EQ(notedRunFile(slots[2]), nullptr);
  EXPECT_STREQ(notedRunFile(slots[3]), "F3");
  EXPECT_EQ(noteRunFile("AGAIN"), slots[2]);  // a forgotten slot is used again
  forgetRunFiles();
  for (int i = 0; i < kMaxRunFiles; ++i) EXPECT_EQ(notedRunFile(i), nullptr);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The terminal restorer a front end registered runs before the end.
void restoreTerminal() {
  static const char kSaid[] = "restored\n";
  ssize_t ignored = ::write(2, kSaid, sizeof kSaid - 1);
  (void)ignored;
}

TEST(Interrupt, ASignalDeletesTheNotedFilesRestoresTheTerminalAndEnds) {
  struct Case {
    int signo;
    bool forget;  // the run is over: nothing noted any more
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGUSR1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    std::string tmpl = ::testing::TempDir() + "kinmend_interrupt_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const char* names[] = {".FAMILY.GE2.kinmend-abcdef", ".FAMILY.TXT.kinmend-abcdef",
                           "FAMILY.TXT", "FAMILY.GED"};
    for (const char* n : names) std::ofstream(dir + "/" + n) << "x";
    std::string err = dir + "/stderr";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(1);
      int e = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (e < 0 || ::dup2(e, 2) < 0) ::_exit(1);
      installInterruptHandlers(false);
      setTerminalRestorer(restoreTerminal);
      noteRunInput("FAMILY.GED");
      noteRunFile(".FAMILY.GE2.kinmend-abcdef");
      noteRunFile(".FAMILY.TXT.kinmend-abcdef");
      if (c.forget) {
        forgetRunFiles();
        noteRunInput(nullptr);
      }
      std::raise(c.signo);
      ::_exit(2);  // not reached
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + c.signo);
    EXPECT_NE(exists(dir + "/.FAMILY.GE2.kinmend-abcdef"), !c.forget);
    EXPECT_NE(exists(dir + "/.FAMILY.TXT.kinmend-abcdef"), !c.forget);
    EXPECT_TRUE(exists(dir + "/FAMILY.TXT"));  // an earlier report stays
    EXPECT_TRUE(exists(dir + "/FAMILY.GED"));  // the user's file is never touched
    std::ifstream in(err);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, c.forget ? "restored\n"
                             : "restored\nInterrupted: FAMILY.GED was not repaired.\n");
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
}

// The names in dir that begin with "GDH": table files.
int tableFiles(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += std::strncmp(e->d_name, "GDH", 3) == 0;
    ::closedir(d);
  }
  return n;
}

// An error hook that interrupts the program at the moment of the error.
int16_t interruptAtError(int16_t, GedNode*) {
  std::raise(SIGINT);
  return 1;
}

// The interrupt lands while the new table file is made ready, before any
// table the run holds names it: a file size limit makes the file's first
// sizing fail, and the error hook raises SIGINT right then. The moving
// table's copy of the record, or a table still inside table_create, is all
// that knows the file; the handler must delete it all the same.
TEST(Interrupt, ASignalWhileTheTableFileIsMadeDeletesIt) {
  struct Case {
    const char* what;
    bool spill;  // moves from memory to disk; else made on disk at once
  } cases[] = {{"the move to disk", true}, {"a table made on disk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tmpl = ::testing::TempDir() + "kinmend_interrupt_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(1);
      installInterruptHandlers(false);
      set_error_hook(interruptAtError);
      // Below the smallest table file (101 blocks of 1000 bytes).
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {50000, 50000};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
      static XrefTable table{};
      if (c.spill) {
        if (table_create(&table, nullptr, 101, kTableMemoryCap) == nullptr) ::_exit(1);
        xrefTable = &table;
        for (int k = 0; k < 100000; ++k) {
          std::string key = "I" + std::to_string(k);
          table_insert(&table, key.c_str(), 0, "some value", 0);
        }
      } else {
        table_create(&table, nullptr, 101, 0);
      }
      ::_exit(2);  // the error did not come: the moment was not made
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGINT);
    EXPECT_EQ(tableFiles(dir), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
}

}  // namespace
