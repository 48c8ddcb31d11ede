// Fault injection, end to end: the built program run in a fresh directory
// per case while something around it fails, checking that the run still
// keeps its promises. Every case also checks that the input is byte for
// byte as it was and that no file is left but those named.
//
//   * the current directory cannot be written: the report file cannot be
//     opened, so the run ends at once and creates nothing;
//   * the disk fills (a file size limit, with SIGXFSZ ignored, in the
//     child) while NAME.GE1, NAME.GEA, NAME.GE2 or the temporary table file
//     is written: a fatal message, the partial and intermediate files
//     deleted, the report ending with the fatal line;
//   * the input is a directory, a FIFO, or gone: the not-found message,
//     and no hang;
//   * SIGINT or SIGTERM in the middle of a batch run: the run stops at once
//     with 130 or 143, deleting its partial, intermediate and temporary
//     files.
//
// A case whose fault cannot be made (for instance a directory that stays
// writable because the tests run as root and no unprivileged user can be
// had) fails; it never passes untested.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

using testsupport::dirNames;

std::string show(const std::set<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A fresh directory, removed with its contents afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "kinmend_fault_XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path = made;
  }
  ~TempDir() {
    ::chmod(path.c_str(), 0700);
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
      // A directory left behind is no failure of the program.
    }
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A file of n individuals, each the husband of a family of his own. With
// fams the individuals name their families (the file is clean), without
// it every FAMS line is missing and the repair adds one per individual.
// With syntaxError the file begins with a blank line.
std::string families(int n, bool fams, bool syntaxError) {
  std::string s = syntaxError ? "\r\n" : "";
  s += "0 HEAD\r\n1 CHAR ASCII\r\n";
  for (int k = 1; k <= n; ++k) {
    std::string i = std::to_string(k);
    s += "0 @I" + i + "@ INDI\r\n1 NAME Person " + i + " /Surname/\r\n1 SEX M\r\n";
    if (fams) s += "1 FAMS @F" + i + "@\r\n";
    s += "0 @F" + i + "@ FAM\r\n1 HUSB @I" + i + "@\r\n";
  }
  s += "0 TRLR\r\n";
  return s;
}

// How the program is started.
struct Launch {
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, SIGXFSZ ignored
  bool unprivileged = false;  // as nobody (when root), the directory unwritable
  bool asNobody = false;      // as nobody (when root), whatever the directory
  bool closedPipe = false;    // standard output a pipe nobody reads
  bool ignorePipe = false;    // SIGPIPE ignored (the write fails with EPIPE)
  std::string binary = KINMEND_BINARY;
  std::string input = "FAMILY.GED";
  // The run's memory budget: the least there is, so that a table that
  // outgrows its small memory form moves to its file, as the faults in the
  // table file need.
  std::string memory = "1M";
};

// Exit codes of the child before exec; they mean the fault could not be made.
constexpr int kCannotDrop = 120;
constexpr int kStillWritable = 121;
constexpr int kCannotStart = 122;

// Starts the program in cwd on FAMILY.GED (or how.input) in batch mode; its standard
// output and error go to files of errDir.
pid_t start(const std::string& cwd, const Launch& how, const std::string& errDir) {
  std::string out = errDir + "/stdout";
  std::string err = errDir + "/stderr";
  std::string binary = how.binary;
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int in = ::open("/dev/null", O_RDONLY);
  int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || o < 0 || e < 0) ::_exit(kCannotStart);
  ::dup2(in, 0);
  ::dup2(o, 1);
  ::dup2(e, 2);
  if (how.closedPipe) {
    int p[2];
    if (::pipe(p) != 0) ::_exit(kCannotStart);
    ::close(p[0]);
    ::dup2(p[1], 1);
  }
  std::signal(SIGPIPE, how.ignorePipe ? SIG_IGN : SIG_DFL);  // kept across exec
  if (::chdir(cwd.c_str()) != 0) ::_exit(kCannotStart);
  if (how.unprivileged) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(kCannotDrop);
      }
    }
    if (::access(".", W_OK) == 0) ::_exit(kStillWritable);
  }
  if (how.asNobody && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(kCannotDrop);
    }
  }
  if (how.fileSizeLimit != RLIM_INFINITY) {
    std::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
    struct rlimit lim = {how.fileSizeLimit, how.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(kCannotStart);
  }
  const char* argv[] = {binary.c_str(), "--batch", "--memory", how.memory.c_str(),
                        how.input.c_str(), nullptr};
  ::execv(binary.c_str(), const_cast<char* const*>(argv));
  ::_exit(kCannotStart);
}

// Waits for pid up to seconds; kills it after that. Returns its exit
// status, 1000 + the signal that ended it, or -1 when it had to be killed.
int finish(pid_t pid, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int wstatus = 0;
    pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    if (got < 0) return -2;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Fails the test unless status says the fault was made and the program ran.
::testing::AssertionResult faultWasMade(int status) {
  switch (status) {
    case kCannotDrop:
      return ::testing::AssertionFailure()
             << "could not make the fault: no unprivileged user (setuid 65534 failed)";
    case kStillWritable:
      return ::testing::AssertionFailure()
             << "could not make the fault: the directory is still writable";
    case kCannotStart:
      return ::testing::AssertionFailure() << "could not start the program";
    case -1:
      return ::testing::AssertionFailure() << "the program hung and was killed";
    default:
      return ::testing::AssertionSuccess();
  }
}

// The report's last line (without its CR LF).
std::string lastReportLine(const std::string& report) {
  std::string r = report;
  if (endsWith(r, "\r\n")) r.resize(r.size() - 2);
  size_t at = r.rfind("\r\n");
  return at == std::string::npos ? r : r.substr(at + 2);
}

const char kIoError109[] = "GEDCOM ERROR:  IO Error Number 109 has  occurred";
const char kTableError408[] = "GEDCOM ERROR:  GEDHASH Error Number 408 has occurred";
const char kNotFound[] = "GEDCOM file, FAMILY.GED, does not exist.";

TEST(Faults, AnUnwritableDirectoryEndsTheRunAndCreatesNothing) {
  TempDir work, capture, bin;
  const std::string input = families(3, true, false);
  writeFile(work / "FAMILY.GED", input);
  // The program is copied where any user may run it, and the directories
  // are opened to others: only writing is refused.
  std::string binary = bin / "kinmend";
  writeFile(binary, readFile(KINMEND_BINARY));
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  for (const std::string* d : {&work.path, &capture.path, &bin.path}) {
    ASSERT_EQ(::chmod(d->c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(capture.path.c_str(), 0777), 0);  // the captured output
  ASSERT_EQ(::chmod((work / "FAMILY.GED").c_str(), 0644), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(work.path.c_str(), 0555), 0);
  }

  Launch how;
  how.unprivileged = true;
  how.binary = binary;
  int status = finish(start(work.path, how, capture.path), 60);
  ASSERT_TRUE(faultWasMade(status));
  EXPECT_EQ(status, 255) << readFile(capture / "stderr");
  EXPECT_NE(readFile(capture / "stderr").find("Could not open report file"), std::string::npos)
      << readFile(capture / "stderr");
  EXPECT_EQ(dirNames(work.path), std::set<std::string>{"FAMILY.GED"});
  EXPECT_EQ(readFile(work / "FAMILY.GED"), input);
}

// The report's line before its last.
std::string secondLastReportLine(const std::string& report) {
  std::string r = report;
  if (endsWith(r, "\r\n")) r.resize(r.size() - 2);
  size_t at = r.rfind("\r\n");
  if (at == std::string::npos) return "";
  return lastReportLine(r.substr(0, at + 2));
}

// Runs FAMILY.GED (input) with a file size limit; checks the fatal end: the
// number text, then the words saying which file the disk filled on.
void expectDiskFullEnd(const std::string& input, rlim_t limit, const char* fatalText,
                       const std::string& words) {
  TempDir work, capture;
  writeFile(work / "FAMILY.GED", input);
  Launch how;
  how.fileSizeLimit = limit;
  int status = finish(start(work.path, how, capture.path), 120);
  ASSERT_TRUE(faultWasMade(status));
  EXPECT_EQ(status, 255) << readFile(capture / "stderr");
  EXPECT_EQ(dirNames(work.path), (std::set<std::string>{"FAMILY.GED", "FAMILY.TXT"}))
      << "left: " << show(dirNames(work.path));
  EXPECT_EQ(secondLastReportLine(readFile(work / "FAMILY.TXT")), fatalText);
  EXPECT_EQ(lastReportLine(readFile(work / "FAMILY.TXT")), words);
  EXPECT_EQ(readFile(work / "FAMILY.GED"), input);
}

// The limit lies below the copy being written and above every file written
// before it.
TEST(Faults, TheDiskFillsWhileACopyIsWritten) {
  // The syntax pass's copy is written first, as large as the input: the
  // disk fills there whether it is to be kept or not.
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"a blank first line: the copy is kept", families(400, true, true)},
      {"a clean file: the copy is dropped", families(400, true, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.input.size(), 30000u);
    expectDiskFullEnd(c.input, 8192, kIoError109, "Disk full while writing FAMILY.GE1");
  }
}

TEST(Faults, TheDiskFillsWhileTheRepairedFileIsWritten) {
  // Every FAMS line is missing: NAME.GE2 is larger than the input (and so
  // than NAME.GEA) by one line per individual. A free run tells the sizes.
  const std::string input = families(300, false, false);
  size_t repaired = 0, report = 0;
  {
    TempDir work, capture;
    writeFile(work / "FAMILY.GED", input);
    ASSERT_EQ(finish(start(work.path, Launch{}, capture.path), 120), 1);
    repaired = readFile(work / "FAMILY.GE2").size();
    report = readFile(work / "FAMILY.TXT").size();
  }
  size_t before = std::max(input.size(), report);
  ASSERT_GT(repaired, before + 2000) << "could not make the fault: NAME.GE2 is not the largest file";
  expectDiskFullEnd(input, (before + repaired) / 2, kIoError109,
                    "Disk full while writing FAMILY.GE2");
}

// 3000 records outgrow the table's memory, and it moves to a table file of
// 397 blocks of 1000 bytes, made at once: more than the limit, which the
// input and the structure pass's copy stay below.
TEST(Faults, TheDiskFillsWhenTheTableMovesToItsFile) {
  const std::string input = families(1500, true, false);
  ASSERT_LT(input.size(), 200000u);
  expectDiskFullEnd(input, 250000, kTableError408, "Disk full while writing the table file");
}

TEST(Faults, AnInputThatIsNoFileIsNotFoundAndNothingHangs) {
  struct Case {
    const char* name;
    int (*make)(const std::string& path);
  } cases[] = {
      {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755); }},
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644); }},
      {"link to a file that is gone",
       [](const std::string& p) { return ::symlink("GONE.GED", p.c_str()); }},
      {"no file", [](const std::string&) { return 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, capture;
    ASSERT_EQ(c.make(work / "FAMILY.GED"), 0);
    std::set<std::string> before = dirNames(work.path);
    struct stat was;
    bool existed = ::lstat((work / "FAMILY.GED").c_str(), &was) == 0;
    int status = finish(start(work.path, Launch{}, capture.path), 30);
    ASSERT_TRUE(faultWasMade(status));
    EXPECT_EQ(status, 255);
    std::set<std::string> want = before;
    want.insert("FAMILY.TXT");
    EXPECT_EQ(dirNames(work.path), want) << "left: " << show(dirNames(work.path));
    EXPECT_EQ(lastReportLine(readFile(work / "FAMILY.TXT")), kNotFound);
    struct stat is;
    if (existed) {
      ASSERT_EQ(::lstat((work / "FAMILY.GED").c_str(), &is), 0);
      EXPECT_EQ(is.st_mode, was.st_mode);
      EXPECT_EQ(is.st_ino, was.st_ino);
      EXPECT_EQ(is.st_size, was.st_size);
    }
  }
}

// The distinct files without a name in dir that pid holds open: the run's
// files while they are written (each is made unnamed, or under a hidden name
// on a file system without O_TMPFILE, which counts too).
int unnamedRunFiles(pid_t pid, const std::string& dir) {
  std::set<std::string> targets;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char link[4096];
      ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      std::string target(link, static_cast<size_t>(n));
      if (target.compare(0, dir.size() + 1, dir + "/") != 0) continue;
      std::string base = target.substr(dir.size() + 1);
      if (endsWith(base, " (deleted)") || base.compare(0, 1, ".") == 0) targets.insert(base);
    }
    ::closedir(d);
  }
  return static_cast<int>(targets.size());
}

// Waits until pid holds at least files unnamed files of dir, and stops it
// there. Returns false when pid ended first or did not get there in time.
bool stopAtFiles(pid_t pid, const std::string& dir, int files) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int wstatus = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (unnamedRunFiles(pid, dir) >= files) {
      ::kill(pid, SIGSTOP);
      return ::waitpid(pid, &wstatus, WUNTRACED) == pid && WIFSTOPPED(wstatus);
    }
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// A run started in dir and stopped once files of its own are open (see
// stopAtFiles); -1, with nothing left running, when it could not be made
// or ended first.
pid_t startStoppedAtFiles(const std::string& dir, const std::string& capture, int files) {
  pid_t pid = start(dir, Launch{}, capture);
  if (pid <= 0) return -1;
  if (stopAtFiles(pid, dir, files)) return pid;
  ::kill(pid, SIGKILL);
  finish(pid, 10);
  return -1;
}

// Every signal that ends the program, at a few moments: while the syntax
// pass writes (the report and its copy open), while the structure pass
// writes (three files), and in the reference pass (the repaired copy and
// the table file too). The run ends with 128 + the signal, says so on
// standard error, and leaves nothing of its own: an earlier complete report
// stays as it was, and where there was none, none is left.
TEST(Faults, EverySignalStopsTheRunAndLeavesNothingOfIt) {
  // Large enough for each pass to take a good while: a blank first line
  // (the syntax pass's copy becomes the input), every FAMS line missing
  // (NAME.GE2 is written), and 300000 records (the table moves to its file).
  const std::string input = families(150000, false, true);
  const std::string earlier = "An earlier report, complete.\r\n";
  struct Case {
    int signo;
    int files;           // the moment: this many of the run's files open
    bool earlierReport;  // a complete NAME.TXT stood there before the run
  } cases[] = {
      {SIGINT, 2, false}, {SIGTERM, 3, true},  {SIGHUP, 4, true},  {SIGPIPE, 2, true},
      {SIGQUIT, 3, false}, {SIGUSR1, 4, false}, {SIGUSR2, 2, true}, {SIGALRM, 4, true},
  };
  for (const Case& c : cases) {
    std::string what = std::string(strsignal(c.signo)) + " with " + std::to_string(c.files) +
                       " files open";
    SCOPED_TRACE(what);
    TempDir work, capture;
    writeFile(work / "FAMILY.GED", input);
    if (c.earlierReport) writeFile(work / "FAMILY.TXT", earlier);
    pid_t pid = startStoppedAtFiles(work.path, capture.path, c.files);
    ASSERT_GT(pid, 0) << "could not make the fault: the run did not reach the moment (or ended first)";
    ::kill(pid, c.signo);
    ::kill(pid, SIGCONT);
    int status = finish(pid, 60);
    EXPECT_EQ(status, 128 + c.signo) << readFile(capture / "stderr");
    EXPECT_NE(readFile(capture / "stderr").find("Interrupted: FAMILY.GED was not repaired.\n"),
              std::string::npos)
        << readFile(capture / "stderr");
    std::set<std::string> want = {"FAMILY.GED"};
    if (c.earlierReport) want.insert("FAMILY.TXT");
    EXPECT_EQ(dirNames(work.path), want) << "left: " << show(dirNames(work.path));
    if (c.earlierReport) {
      EXPECT_EQ(readFile(work / "FAMILY.TXT"), earlier);
    }
    EXPECT_EQ(readFile(work / "FAMILY.GED"), input);
  }
}

// SIGKILL cannot be caught: the run's files must be such that nothing of
// them outlives the process, and a second run then works as if none had
// been before.
TEST(Faults, AfterSigkillNothingIsLeftAndASecondRunWorks) {
  const std::string input = families(150000, false, true);
  TempDir work, capture;
  writeFile(work / "FAMILY.GED", input);
  pid_t pid = start(work.path, Launch{}, capture.path);
  ASSERT_GT(pid, 0);
  if (!stopAtFiles(pid, work.path, 4)) {
    ::kill(pid, SIGKILL);
    finish(pid, 10);
    FAIL() << "could not make the fault: the run did not reach the reference pass";
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid, 60), 1000 + SIGKILL);
  EXPECT_EQ(dirNames(work.path), std::set<std::string>{"FAMILY.GED"})
      << "left: " << show(dirNames(work.path));
  EXPECT_EQ(finish(start(work.path, Launch{}, capture.path), 300), 1);
  EXPECT_EQ(dirNames(work.path), (std::set<std::string>{"FAMILY.GED", "FAMILY.GE2", "FAMILY.TXT"}));
}

// The files of a free run of input in a fresh directory: name to bytes.
std::map<std::string, std::string> freeRun(const std::string& input, int* status) {
  TempDir work, capture;
  writeFile(work / "FAMILY.GED", input);
  *status = finish(start(work.path, Launch{}, capture.path), 300);
  std::map<std::string, std::string> files;
  for (const std::string& n : dirNames(work.path)) files[n] = readFile(work / n);
  return files;
}

// A link at each output name, to a file elsewhere (or to a name where no
// file is): the run writes through none of them. NAME.TXT and NAME.GE2
// become the run's own files in the links' place; the intermediate copies
// have no names, so their links stay as they were.
TEST(Faults, ALinkAtAnOutputNameNeverLeadsElsewhere) {
  const std::string input = families(50, false, true);  // every pass writes
  int freeStatus = 0;
  std::map<std::string, std::string> want = freeRun(input, &freeStatus);
  ASSERT_EQ(freeStatus, 1);
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "links to no file" : "links to files");
    TempDir work, capture, elsewhere;
    writeFile(work / "FAMILY.GED", input);
    const char* outputs[] = {"FAMILY.TXT", "FAMILY.GE1", "FAMILY.GEA", "FAMILY.GE2"};
    for (const char* o : outputs) {
      std::string target = elsewhere / (std::string("target-") + o);
      if (!dangling) writeFile(target, "bystander\n");
      ASSERT_EQ(::symlink(target.c_str(), (work / o).c_str()), 0);
    }
    EXPECT_EQ(finish(start(work.path, Launch{}, capture.path), 120), 1)
        << readFile(capture / "stderr");
    for (const char* o : outputs) {
      std::string target = elsewhere / (std::string("target-") + o);
      struct stat st;
      if (dangling) EXPECT_NE(::lstat(target.c_str(), &st), 0) << o << " made its target";
      else EXPECT_EQ(readFile(target), "bystander\n") << o << " wrote its target";
      ASSERT_EQ(::lstat((work / o).c_str(), &st), 0);
      bool named = std::string(o) == "FAMILY.TXT" || std::string(o) == "FAMILY.GE2";
      EXPECT_EQ(S_ISREG(st.st_mode), named) << o;
      EXPECT_EQ(S_ISLNK(st.st_mode), !named) << o;
      if (named) {
        EXPECT_EQ(readFile(work / o), want[o]) << o;
      }
    }
    EXPECT_EQ(readFile(work / "FAMILY.GED"), input);
  }
}

// A NAME.GE1 left by something else, read-only: the run has no use for the
// name and leaves the file as it was, on success and after a fatal message.
TEST(Faults, AFileAtAnIntermediateNameIsLeftAlone) {
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "a fatal message" : "a repair");
    TempDir work, capture;
    // An identifier longer than the reader takes ends the run with a fatal
    // message.
    std::string input = families(20, false, true);
    if (fatal) {
      input.insert(input.size() - std::strlen("0 TRLR\r\n"), "0 @" + std::string(300, 'X') + "@ INDI\r\n");
    }
    writeFile(work / "FAMILY.GED", input);
    writeFile(work / "FAMILY.GE1", "someone else's\n");
    ASSERT_EQ(::chmod((work / "FAMILY.GE1").c_str(), 0444), 0);
    int status = finish(start(work.path, Launch{}, capture.path), 60);
    EXPECT_EQ(status, fatal ? 255 : 1) << readFile(capture / "stderr");
    EXPECT_EQ(readFile(work / "FAMILY.GE1"), "someone else's\n");
  }
}

// The input cut or replaced while the run reads it. Cut: the run ends with a
// fatal message saying so, and no repaired copy. Replaced by a rename: the
// run reads the file it opened to the end, so its repair is the repair of
// that file, whatever now has its name.
TEST(Faults, AnInputChangedMidRun) {
  const std::string input = families(150000, false, true);
  int freeStatus = 0;
  std::map<std::string, std::string> want = freeRun(input, &freeStatus);
  ASSERT_EQ(freeStatus, 1);
  struct Case {
    const char* what;
    int files;  // the moment
    bool cut;   // else replaced
  } cases[] = {
      {"cut in the syntax pass", 2, true},
      {"cut in the reference pass", 4, true},
      {"replaced in the syntax pass", 2, false},
      {"replaced in the reference pass", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work, capture;
    writeFile(work / "FAMILY.GED", input);
    pid_t pid = startStoppedAtFiles(work.path, capture.path, c.files);
    ASSERT_GT(pid, 0) << "could not make the fault: the run did not reach the moment (or ended first)";
    const std::string other = families(3, true, false);
    if (c.cut) {
      ASSERT_EQ(::truncate((work / "FAMILY.GED").c_str(), input.size() / 2), 0);
    } else {
      writeFile(work / "NEW.GED", other);
      ASSERT_EQ(::rename((work / "NEW.GED").c_str(), (work / "FAMILY.GED").c_str()), 0);
    }
    ::kill(pid, SIGCONT);
    int status = finish(pid, 300);
    if (c.cut) {
      EXPECT_EQ(status, 255) << readFile(capture / "stderr");
      EXPECT_EQ(dirNames(work.path), (std::set<std::string>{"FAMILY.GED", "FAMILY.TXT"}));
      EXPECT_EQ(lastReportLine(readFile(work / "FAMILY.TXT")),
                "FAMILY.GED changed while it was being checked");
    } else {
      EXPECT_EQ(status, 1) << readFile(capture / "stderr");
      EXPECT_EQ(readFile(work / "FAMILY.GE2"), want["FAMILY.GE2"]);
      EXPECT_EQ(readFile(work / "FAMILY.TXT"), want["FAMILY.TXT"]);
      EXPECT_EQ(readFile(work / "FAMILY.GED"), other);
    }
  }
}

// Two runs of one NAME in one directory at once, from the same input and
// from two inputs of one name in other directories: the second waits for
// the first, so each writes whole files and the last one's stand.
TEST(Faults, TwoRunsOfOneNameNeverWriteAtOnce) {
  const std::string input = families(100000, false, true);
  const std::string second = families(60000, false, false);
  int freeStatus = 0;
  std::map<std::string, std::string> wantFirst = freeRun(input, &freeStatus);
  ASSERT_EQ(freeStatus, 1);
  std::map<std::string, std::string> wantSecond = freeRun(second, &freeStatus);
  ASSERT_EQ(freeStatus, 1);
  for (bool sameInput : {true, false}) {
    SCOPED_TRACE(sameInput ? "one input" : "a/FAMILY.GED and b/FAMILY.GED");
    TempDir work, capture1, capture2;
    ASSERT_EQ(::mkdir((work / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((work / "b").c_str(), 0755), 0);
    writeFile(work / "a/FAMILY.GED", input);
    writeFile(work / "b/FAMILY.GED", sameInput ? input : second);
    Launch first, next;
    first.input = "a/FAMILY.GED";
    next.input = sameInput ? "a/FAMILY.GED" : "b/FAMILY.GED";
    pid_t one = start(work.path, first, capture1.path);
    ASSERT_TRUE(stopAtFiles(one, work.path, 2)) << "could not make the fault";
    pid_t two = start(work.path, next, capture2.path);
    ::kill(one, SIGCONT);
    EXPECT_EQ(finish(one, 300), 1) << readFile(capture1 / "stderr");
    EXPECT_EQ(finish(two, 300), 1) << readFile(capture2 / "stderr");
    EXPECT_NE(readFile(capture2 / "stdout").find("Waiting for another check"), std::string::npos);
    const std::map<std::string, std::string>& want = sameInput ? wantFirst : wantSecond;
    EXPECT_EQ(dirNames(work.path),
              (std::set<std::string>{"a", "b", "FAMILY.GE2", "FAMILY.TXT"}));
    EXPECT_TRUE(readFile(work / "FAMILY.GE2") == want.at("FAMILY.GE2"));
    EXPECT_TRUE(readFile(work / "FAMILY.TXT") == want.at("FAMILY.TXT"));
  }
}

// Standard output a pipe whose reader is gone (kinmend ... | head): the
// run ends as on SIGPIPE, whether the signal comes or, ignored, the write
// fails; nothing of the run is left.
TEST(Faults, AClosedPipeOnStandardOutputEndsTheRunCleanly) {
  // One blank line in every record: a report line each, far more than the
  // output's buffer, so the run writes to the pipe while it works.
  std::string input = "0 HEAD\r\n1 CHAR ASCII\r\n";
  for (int k = 1; k <= 20000; ++k) {
    input += "0 @I" + std::to_string(k) + "@ INDI\r\n\r\n1 NAME P " + std::to_string(k) + "\r\n";
  }
  input += "0 TRLR\r\n";
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
    TempDir work, capture;
    writeFile(work / "FAMILY.GED", input);
    Launch how;
    how.closedPipe = true;
    how.ignorePipe = ignored;
    int status = finish(start(work.path, how, capture.path), 120);
    ASSERT_TRUE(faultWasMade(status));
    EXPECT_EQ(status, 128 + SIGPIPE) << readFile(capture / "stderr");
    EXPECT_EQ(dirNames(work.path), std::set<std::string>{"FAMILY.GED"});
    EXPECT_NE(readFile(capture / "stderr").find("Interrupted: FAMILY.GED was not repaired.\n"),
              std::string::npos);
  }
}

// A fatal message keeps its number text (or its own text) and adds one
// line in words: what was being done, the file, and the system's reason.
TEST(Faults, AFatalMessageSaysWhatHappenedInWords) {
  std::string huge = "0 HEAD\r\n1 CHAR ASCII\r\n0 @N1@ NOTE start\r\n";
  for (int i = 0; i < 700000; ++i) huge += "1 CONT abcdefghijklmnopqrstuvwxyz\r\n";
  huge += "0 TRLR\r\n";
  struct Case {
    const char* what;
    std::string input;
    bool unreadable;  // mode 000, the program run as nobody
    const char* text;
    const char* words;
  } cases[] = {
      {"an empty file", "", false,
       "Kinmend does not support GEDCOM files that span multiple disks.", "FAMILY.GED is empty"},
      {"a record over 16 MB", huge, false, "GEDCOM ERROR:  GEDPROC Error Number 304 has  occurred",
       "Record at line 3 is larger than 16 MB"},
      {"an input the user may not read", families(3, true, false), true,
       "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred",
       "Cannot read FAMILY.GED: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work, capture;
    writeFile(work / "FAMILY.GED", c.input);
    Launch how;
    if (c.unreadable) {
      ASSERT_EQ(::chmod((work / "FAMILY.GED").c_str(), 0), 0);
      ASSERT_EQ(::chmod(work.path.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(capture.path.c_str(), 0777), 0);
      how.asNobody = true;
      // The program is copied where nobody may run it.
      TempDir bin;
      how.binary = bin / "kinmend";
      writeFile(how.binary, readFile(KINMEND_BINARY));
      ASSERT_EQ(::chmod(how.binary.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(bin.path.c_str(), 0755), 0);
      int status = finish(start(work.path, how, capture.path), 60);
      ASSERT_TRUE(faultWasMade(status));
      EXPECT_EQ(status, 255) << readFile(capture / "stderr");
    } else {
      EXPECT_EQ(finish(start(work.path, how, capture.path), 120), 255);
    }
    std::string report = readFile(work / "FAMILY.TXT");
    EXPECT_EQ(secondLastReportLine(report), c.text);
    EXPECT_EQ(lastReportLine(report), c.words);
    // Each line once on standard output, and the box (standard error) the same.
    std::string out = readFile(capture / "stdout");
    EXPECT_EQ(out.find(c.text), out.rfind(c.text));
    EXPECT_NE(out.find(std::string(c.text) + "\n" + c.words + "\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(capture / "stderr"), std::string(c.text) + "\n" + c.words + "\n");
    EXPECT_EQ(dirNames(work.path), (std::set<std::string>{"FAMILY.GED", "FAMILY.TXT"}));
  }
}

// A file system of its own, of a given size (a tmpfs mounted on a fresh
// directory, unmounted when the object goes). made says whether it could be.
struct SmallDisk {
  TempDir dir;
  bool made = false;
  explicit SmallDisk(size_t bytes) {
    std::string options = "size=" + std::to_string((bytes + 4095) / 4096 * 4096);
    made = ::mount("kinmend-small", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (made) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// A real full disk (a small tmpfs), so every file of the run shares the
// lack of room: the run ends with a fatal message naming the file the disk
// filled on, the copies are gone and the report has its last lines (the
// room the copies held is given back first); a disk with room enough ends
// as the run should, and nothing after the outcome line fails it.
TEST(Faults, ASmallDiskFillsOnEachOutput) {
  const std::string clean = families(3000, true, false);
  const std::string repair = families(3000, false, false);  // NAME.GE2 is written
  struct Case {
    const char* what;
    const std::string* input;
    size_t room;  // the file system's size
    int status;
    std::set<std::string> last;  // the report's last line, one of these
  } cases[] = {
      {"no room for the syntax pass's copy", &clean, clean.size() * 3 / 2, 255,
       {"Disk full while writing FAMILY.GE1"}},
      // The repair walk writes NAME.GE2 and the report's lines together:
      // either may meet the full disk first.
      {"no room for the repaired copy", &repair, repair.size() * 2 + 24 * 1024, 255,
       {"Disk full while writing FAMILY.GE2", "Disk full while writing FAMILY.TXT"}},
      {"room for a clean file", &clean, clean.size() * 4, 0,
       {"There are no errors found in this gedcom file!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(c.room);
    ASSERT_TRUE(disk.made) << "could not make the fault: no tmpfs could be mounted ("
                           << std::strerror(errno) << ")";
    TempDir capture;
    writeFile(disk.dir / "FAMILY.GED", *c.input);
    int status = finish(start(disk.dir.path, Launch{}, capture.path), 120);
    EXPECT_EQ(status, c.status) << readFile(capture / "stderr");
    EXPECT_EQ(dirNames(disk.dir.path), (std::set<std::string>{"FAMILY.GED", "FAMILY.TXT"}))
        << "left: " << show(dirNames(disk.dir.path));
    const std::string report = readFile(disk.dir / "FAMILY.TXT");
    EXPECT_EQ(c.last.count(lastReportLine(report)), 1u) << lastReportLine(report);
    if (c.status == 255) {
      EXPECT_EQ(secondLastReportLine(report), kIoError109);
    }
    // Whole lines only: every line ends with CR LF, the last one too.
    EXPECT_TRUE(endsWith(report, "\r\n"));
    if (c.status == 0) {
      EXPECT_EQ(readFile(capture / "stderr"), "");
      std::string out = readFile(capture / "stdout");
      EXPECT_TRUE(endsWith(out, "Kinmend completed.\nFAMILY.GED: no errors found\n")) << out;
    }
    EXPECT_EQ(readFile(disk.dir / "FAMILY.GED"), *c.input);
  }
}

}  // namespace
