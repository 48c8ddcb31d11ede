// The interrupt handler of the batch command line: which names it keeps,
// and that a signal deletes them and the table's temporary file and ends
// the program with 128 + the signal number. Each signal is raised in a
// child process, in a directory of its own.
#include "fixrun/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixrun/run_state.h"
#include "xref/xref_table.h"

namespace {

TEST(Interrupt, NotesEachNameOnceAndWithinItsRoom) {
  forgetRunFiles();
  EXPECT_FALSE(noteRunFile(nullptr));
  EXPECT_FALSE(noteRunFile(""));
  EXPECT_FALSE(noteRunFile(std::string(kMaxRunFileName, 'x').c_str()));
  EXPECT_TRUE(noteRunFile(std::string(kMaxRunFileName - 1, 'x').c_str()));
  EXPECT_TRUE(noteRunFile("FAMILY.GE1"));
  EXPECT_TRUE(noteRunFile("FAMILY.GE1"));  // once is enough
  EXPECT_TRUE(noteRunFile("FAMILY.GEA"));
  EXPECT_TRUE(noteRunFile("FAMILY.GE2"));
  EXPECT_FALSE(noteRunFile("ONE.MORE"));  // the list is full
  EXPECT_STREQ(notedRunFile(1), "FAMILY.GE1");
  EXPECT_STREQ(notedRunFile(3), "FAMILY.GE2");
  EXPECT_EQ(notedRunFile(4), nullptr);
  forgetRunFiles();
  EXPECT_EQ(notedRunFile(0), nullptr);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(Interrupt, ASignalDeletesTheNotedFilesAndTheTableFileAndEnds) {
  struct Case {
    int signo;
    bool forget;  // the run is over: nothing noted any more
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    std::string tmpl = ::testing::TempDir() + "kinmend_interrupt_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const char* names[] = {"FAMILY.GE1", "FAMILY.GE2", "GDHabcdef", "FAMILY.TXT", "FAMILY.GED"};
    for (const char* n : names) std::ofstream(dir + "/" + n) << "x";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(1);
      installInterruptHandlers(false);
      static XrefTable table{};
      table.fd = 99;  // any descriptor: the disk form
      table.deleteOnClose = 1;
      std::strcpy(table.fileName, "GDHabcdef");
      noteRunFile("FAMILY.GE1");
      noteRunFile("FAMILY.GE2");
      if (!c.forget) xrefTable = &table;
      if (c.forget) forgetRunFiles();
      std::raise(c.signo);
      ::_exit(2);  // not reached
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + c.signo);
    EXPECT_NE(exists(dir + "/FAMILY.GE1"), !c.forget);
    EXPECT_NE(exists(dir + "/FAMILY.GE2"), !c.forget);
    EXPECT_NE(exists(dir + "/GDHabcdef"), !c.forget);
    EXPECT_TRUE(exists(dir + "/FAMILY.TXT"));  // the report stays
    EXPECT_TRUE(exists(dir + "/FAMILY.GED"));  // the user's file is never touched
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
}

}  // namespace
