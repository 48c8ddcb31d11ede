// Fuzz target: a whole fix run, in a child process.
//
// The input is the bytes of FAMILY.GED. Each input runs fixGedcomFile in a
// fresh directory in a forked child, so that every input starts from a
// fresh process; the child checks the outcome itself and ends with 0 when
// every promise held. It also hands its coverage counters back to the parent, so
// that libFuzzer's feedback sees what the run reached. About one input in
// eight answers the Syntax Errors question with "edit by hand".
//
// Invariants (the run's promises):
//  1. The run ends (within 10 s) and touches no memory it does not own.
//  2. FAMILY.GED is byte for byte as it was.
//  3. Status 0: exactly FAMILY.GED and FAMILY.TXT are left, and the report
//     ends with the no-errors line. Status 1: FAMILY.GE2 is left besides
//     them and the report ends with the line naming it. Status 255 (a fatal
//     message): only FAMILY.GED and FAMILY.TXT are left, the report ends
//     with the fatal text (and its line in words, when it has one), and the
//     text is one the program promises for a file beyond repair (no GEDCOM
//     record line at the start, an identifier longer than 255 bytes, or the
//     user's choice to edit by
//     hand). No temporary table file is ever left, and no run is abandoned.
//  4. The repaired copy runs clean: FAMILY.GE2, taken as AGAIN.GED and run
//     in the same process, ends with status 0. Pending lists have no fixed
//     length, so a family with any number of pointers waiting for it runs.
//  5. Reading the collection walk on a second thread, and copying the
//     repair walk's plain records as they stand, change nothing: the same
//     input run with the collection walk on one thread and every record
//     read and walked by the repair walk, in a directory of its own, ends
//     with the same status, report and repaired copy.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <initializer_list>
#include <sanitizer/common_interface_defs.h>
#include <set>
#include <csignal>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixrun/fix_run.h"
#include "fixrun/run_state.h"
#include "reference/collect_ahead.h"
#include "reference/reference_pass.h"
#include "fuzz/coverage_counters.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kFatalRoom = 512;

// Shared with the child: its counters at the end and the fatal text.
struct Shared {
  int knownFault;  // index into kKnownFaults, or -1
  char fatal[kFatalRoom];
  uint8_t counters[1];  // really counterBytes()
};

Shared* shared = nullptr;

uint8_t* counters = nullptr;
size_t counterCount = 0;

size_t counterBytes() { return counterCount; }

const char* const kPromisedFatals[] = {
    "Kinmend does not support GEDCOM files that span multiple disks.",
    "GEDCOM ERROR:  Bad GEDCOM Error Number 202 has occurred",
};
const char kEditFatal[] = "Kinmend is now aborting to allow you to edit your GEDCOM file.";
// The refusal of a file with no GEDCOM text; the file's name comes first.
const char kNotGedcomFatal[] =
    " is not a GEDCOM file: none of its lines begins a record as \"0 HEAD\" does.";

std::set<std::string> list_dir() {
  std::set<std::string> names;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string show(const std::set<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// Runs one fix of name (NAME.GED in the current directory) and checks the
// promises; returns the status.
int run_and_check(const std::string& name, const std::string& bytes, int editAnswer) {
  fuzz::QuietFrontEnd screen;
  screen.editAnswer = editAnswer;
  setFrontEnd(&screen);
  const std::string input = name + ".GED";
  const std::set<std::string> before = list_dir();
  const int status = fixGedcomFile(input);
  setFrontEnd(nullptr);

  fuzz::check(fuzz::read_file(input) == bytes, "the input is unchanged");
  std::set<std::string> want = before;
  want.insert(name + ".TXT");
  if (status == 1) want.insert(name + ".GE2");
  std::set<std::string> left = list_dir();
  if (left != want) {
    std::string text = "exactly the promised files are left: got " + show(left);
    fuzz::check(false, text.c_str());
  }
  const std::string report = fuzz::read_file(name + ".TXT");
  switch (status) {
    case 0:
      fuzz::check(ends_with(report, "There are no errors found in this gedcom file!\n\r\n"),
                  "a clean run's report ends with the no-errors line");
      break;
    case 1:
      fuzz::check(ends_with(report, "A new GEDCOM file called " + name + ".GE2 has been created.\r\n"),
                  "a repairing run's report names the new file last");
      break;
    case 255: {
      // The box shows the fatal text and, after a line end, the words line
      // when there is one; the report has each as a line of its own.
      std::string text = screen.fatal;
      std::string lines = screen.fatal + "\r\n";
      bool promised = false;
      std::vector<std::string> known(std::begin(kPromisedFatals), std::end(kPromisedFatals));
      if (editAnswer == 1) known.push_back(kEditFatal);
      known.push_back(input + kNotGedcomFatal);
      for (const std::string& k : known) {
        if (screen.fatal == k) promised = true;
        if (screen.fatal.size() > k.size() + 1 && screen.fatal.compare(0, k.size() + 1, k + "\n") == 0) {
          promised = true;
          text = k;
          lines = k + "\r\n" + screen.fatal.substr(k.size() + 1) + "\r\n";
        }
      }
      fuzz::check(ends_with(report, lines), "the report ends with the fatal lines");
      std::snprintf(shared->fatal, kFatalRoom, "%s", text.c_str());
      if (!promised) {
        std::fprintf(stderr, "fatal message: %s\n", screen.fatal.c_str());
        fuzz::check(false, "a fatal message is one the program promises for a file beyond repair");
      }
      break;
    }
    default:
      fuzz::check(false, "a run ends with status 0, 1 or 255, never abandoned");
  }
  return status;
}

// Faults found and reported but not mended yet, each told apart by what it
// leaves behind; fuzz/known/fuzz_fixrun/ holds an input for each. An input that shows one is counted, not failed, unless
// FUZZ_STRICT is set; delete an entry once its fault is mended.
struct KnownFault {
  const char* what;
  // Told by the repaired copy and the fatal text of its run (or "").
  bool (*seen)(const std::string& repaired, const std::string& fatal);
};

const std::vector<KnownFault> kKnownFaults = {};

// The index of the known fault the repaired copy shows, or -1.
int known_fault(const std::string& repaired, const std::string& fatal) {
  const char* strict = std::getenv("FUZZ_STRICT");
  if (strict != nullptr && strict[0] != '\0') return -1;
  for (size_t i = 0; i < kKnownFaults.size(); ++i) {
    if (kKnownFaults[i].seen(repaired, fatal)) return static_cast<int>(i);
  }
  return -1;
}

// A child of libFuzzer inherits its crash handlers; the parent reports.
void plain_signals() {
  for (int sig : {SIGABRT, SIGALRM, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGUSR1,
                  SIGUSR2, SIGXFSZ}) {
    signal(sig, SIG_DFL);
  }
  __sanitizer_set_death_callback(nullptr);
}

[[noreturn]] void child(const std::string& dir, const uint8_t* data, size_t size, int editAnswer) {
  plain_signals();
  alarm(10);
  if (chdir(dir.c_str()) != 0) _exit(3);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::write_file("FAMILY.GED", data, size);
  int status = run_and_check("FAMILY", bytes, editAnswer);
  {
    // The same run with the collection walk on the run's thread alone and
    // no record copied past the repair walk's reader.
    if (mkdir("one", 0700) != 0 || chdir("one") != 0) _exit(3);
    fuzz::write_file("FAMILY.GED", data, size);
    fuzz::QuietFrontEnd screen;
    screen.editAnswer = editAnswer;
    setFrontEnd(&screen);
    setCollectAhead(false);
    setPlainRecordRepair(false);
    const int oneThread = fixGedcomFile("FAMILY.GED");
    setPlainRecordRepair(true);
    setCollectAhead(true);
    setFrontEnd(nullptr);
    fuzz::check(oneThread == status, "one thread, every record walked, ends with the same status");
    fuzz::check(fuzz::read_file("FAMILY.TXT") == fuzz::read_file("../FAMILY.TXT"),
                "one thread, every record walked, writes the same report");
    fuzz::check(fuzz::read_file("FAMILY.GE2") == fuzz::read_file("../FAMILY.GE2"),
                "one thread, every record walked, writes the same repaired copy");
    if (chdir("..") != 0) _exit(3);
    std::error_code ec;
    std::filesystem::remove_all("one", ec);
  }
  if (status == 1) {
    // The repaired copy, as a file of its own, in the same program.
    const std::string repaired = fuzz::read_file("FAMILY.GE2");
    fuzz::write_file("AGAIN.GED", repaired.data(), repaired.size());
    int again = run_and_check("AGAIN", repaired, 0);
    if (again != 0) {
      shared->knownFault = known_fault(repaired, again == 255 ? shared->fatal : "");
      fuzz::check(shared->knownFault >= 0, "the repaired copy runs clean");
    }
  }
  if (counters != nullptr) std::memcpy(shared->counters, counters, counterBytes());
  _exit(0);
}

std::vector<bool> reported(kKnownFaults.size());

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  counters = fuzz::coverage_counters(&counterCount);
  size_t bytes = sizeof(Shared) + counterBytes();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  fuzz::check(p != MAP_FAILED, "the shared page is mapped");
  shared = static_cast<Shared*>(p);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::scratch_path("run");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  int editAnswer = (h & 7) == 0 ? 1 : 0;
  shared->fatal[0] = '\0';
  shared->knownFault = -1;
  std::memset(shared->counters, 0, counterBytes());

  std::fflush(nullptr);
  pid_t pid = fork();
  fuzz::check(pid >= 0, "the child is forked");
  if (pid == 0) child(dir, data, size, editAnswer);
  int wstatus = 0;
  pid_t got;
  // libFuzzer's own timer signals may interrupt the wait.
  while ((got = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  fuzz::check(got == pid, "the child is waited for");
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM) {
      fuzz::check(false, "the run ends within 10 seconds");
    }
    fuzz::check(false, "the child keeps every promise of the run (see its message above)");
  }
  if (shared->knownFault >= 0 && !reported[shared->knownFault]) {
    reported[shared->knownFault] = true;
    std::fprintf(stderr, "fuzz: known fault seen (not failed): %s\n",
                 kKnownFaults[shared->knownFault].what);
    // FUZZ_KNOWN_DIR keeps the first input that showed each known fault.
    const char* keep = std::getenv("FUZZ_KNOWN_DIR");
    if (keep != nullptr && keep[0] != '\0') {
      fuzz::write_file(std::string(keep) + "/known-fault-" + std::to_string(shared->knownFault),
                       data, size);
    }
  }
  // The child's counters hold the parent's up to the fork and the run's.
  size_t n = counterBytes();
  for (size_t i = 0; i < n; ++i) {
    if (shared->counters[i] > counters[i]) counters[i] = shared->counters[i];
  }
  return 0;
}
