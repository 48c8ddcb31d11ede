// One fix run: the user's GEDCOM file through the syntax, structure and
// reference passes, with the report header and outcome around them.
//
// Files. NAME is the input's base name without its extension, upper-cased
// (family.ged gives FAMILY). Every file the run creates is named from NAME
// alone and so lies in the current directory, wherever the input is:
//
//   NAME.TXT  the report                       kept (after a fatal message too)
//   NAME.GE2  the repaired file                kept only when errors were found
//
// and two intermediate copies that never get a name: the syntax pass's
// mended copy and the structure pass's copy, each the current input of the
// passes after it while it is the latest. Every one of these is made fresh
// and given its name only when whole (fixrun/run_files.h): no file that was
// there before is opened, no link is followed, and an earlier NAME.TXT or
// NAME.GE2 stays as it was until the new one replaces it whole. A file the
// run made and did not name is removed when its owner goes, on every path:
// the end of the run, an abandoned run, and the fatal path's unwinding. So
// the run deletes nothing it did not make.
//
// Text encodings (input_text.h): a file whose start holds no GEDCOM record
// line is refused before the passes. A UTF-16 input is decoded into a third
// copy without a name, which the passes read; NAME.GE2 is encoded back
// into the input's form before it is named. A byte-order mark that began
// the input begins NAME.GE2.
//
// GEDCOM version (gedcom_version.h): the header of the text the structure
// pass reads tells it, after the syntax pass; a 7.0 file's report says
// "Checked as GEDCOM 7.0." once, after the report's header block and the
// lines of the syntax pass (and of a UTF-16 input's decoding).
//
// A run that the reference pass abandons (a result of 200 or more) writes
// no outcome line and leaves only the report.
//
// The input is opened once, by the path the user gave (names are
// case-sensitive), and that one descriptor serves every pass: renaming or
// replacing the file by name during the run changes nothing the run reads.
// Its size and modification time are checked again before the outcome: a
// file that changed while it was read gives a fatal message and no repaired
// copy. A name without an extension, or ending in ".", is completed with
// ".GED", or with ".ged" when only that file exists. The user's file is only
// ever read.
//
// One run of a NAME at a time writes in a directory: the run holds the
// NAME's run lock (run_files.h) from before its first file is made until its
// files are named or gone, and a second run of that NAME waits for it.
//
// Invariants between runs: noErrorsFound is 1, partialOutputPath,
// intermediatePath and inputPath are empty (the run no longer sets the
// first two: its files go with their owners), checkedVersion is 5.x,
// reportOutput and xrefTable are null, and no file of the run is open.
// While a run is under way xrefTable points at the run's table from its
// creation on, so a fatal message destroys it, and reportOutput at the
// report, so a fatal message names it with the fatal line as its last.
//
// Success is reported only for output that reached the disk: NAME.GE2 is
// closed (close_output, which raises error 109 on any failed write), the
// input checked, the table destroyed (which cannot fail the run) and
// NAME.GE2 named before the outcome line is written. Nothing after the
// outcome line changes the run's result: a report that cannot be completed
// then is left unnamed (an earlier one stays) and the screen says so.
#include "fixrun/fix_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "fixrun/front_end.h"
#include "fixrun/input_text.h"
#include "fixrun/interrupt.h"
#include "fixrun/report.h"
#include "fixrun/run_files.h"
#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "gedlib/gedcom_version.h"
#include "gedlib/program_exit.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"
#include "reference/reference_pass.h"
#include "structure/structure_pass.h"
#include "syntax/syntax_pass.h"
#include "xref/xref_table.h"

namespace {

// What the memory figure is lessened by: a record pool block, a little
// slack, and a grammar pool.
constexpr int64_t kAllowanceReserve = 35000 + 500 + 5000;

// The parts of a path as the run uses them: dir keeps its trailing "/"
// (empty for a bare name); ext keeps its leading "." (empty when none).
struct PathParts {
  std::string dir;
  std::string name;
  std::string ext;
};

PathParts splitPath(const std::string& path) {
  PathParts p;
  size_t slash = path.rfind('/');
  size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  p.dir = path.substr(0, baseStart);
  std::string base = path.substr(baseStart);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) {
    p.name = base;
  } else {
    p.name = base.substr(0, dot);
    p.ext = base.substr(dot);
  }
  return p;
}

std::string upperCase(std::string s) {
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
  }
  return s;
}

// A GEDCOM file the run can read: a regular file (or a link to one).
// Directories, devices, FIFOs and sockets count as not existing.
bool isOrdinaryFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when path is a directory (not through a link): no file can be
// given its name.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when a and b name the same existing file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sendPass(int pass) {
  char buffer[8];
  reportMessage(formatMessage(buffer, sizeof buffer, "%d", pass), msgPass);
}

// Ends the run with the number text of error number and, on a line of its
// own, words: what was being done, the file, and the system's reason.
[[noreturn]] void fatalWithReason(int16_t number, const std::string& words) {
  setFatalReason(words.c_str());
  ged_error(number, nullptr);
  // Only under a hook that returns (never the program's own).
  reportMessage(words.c_str(), msgFatal);
  end_program(255);
}

// Ends the run with text and, on a line of its own, words.
[[noreturn]] void fatalText(const char* text, const std::string& words) {
  setFatalReason(words.c_str());
  reportMessage(text, msgFatal);
  end_program(255);
}

// The user's file, opened once for the whole run. Owns the descriptor; the
// passes read it through streams over copies of it.
class RunInput {
 public:
  RunInput() = default;
  ~RunInput() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunInput(const RunInput&) = delete;
  RunInput& operator=(const RunInput&) = delete;

  // Opens path for reading, as a regular file only (a FIFO or device never
  // blocks the open). Returns false with errno set (EISDIR: not a file).
  bool open(const std::string& path) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (::fstat(fd, &at_) != 0 || !S_ISREG(at_.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return false;
    }
    fd_ = fd;
    return true;
  }

  // A stream reading the file from its start (its own descriptor), or null.
  GedStream* reader() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    GedStream* s = stream_adopt(fd, false);
    if (s == nullptr) ::close(fd);
    return s;
  }

  // True while the file's size and modification time are as when opened.
  bool unchanged() const {
    struct stat now;
    return ::fstat(fd_, &now) == 0 && now.st_size == at_.st_size &&
           now.st_mtim.tv_sec == at_.st_mtim.tv_sec && now.st_mtim.tv_nsec == at_.st_mtim.tv_nsec;
  }

  int64_t size() const { return at_.st_size; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  struct stat at_ {};
};

// The number of the line that holds byte offset of the file fd (1 for the
// first line), counting line feeds before it; -1 when it cannot be read.
int64_t lineAtOffset(int fd, int64_t offset) {
  char buffer[64 * 1024];
  int64_t line = 1;
  for (int64_t at = 0; at < offset;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(offset - at, sizeof buffer));
    ssize_t n = ::pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (ssize_t i = 0; i < n; ++i) line += buffer[i] == '\n';
    at += n;
  }
  return line;
}

// Clears the run's state when the run ends, however it ends (unwinding
// from a fatal message included).
struct RunStateReset {
  ~RunStateReset() {
    reportOutput = nullptr;
    setRunFiles(nullptr, nullptr);
    setInputChangedCheck(nullptr, "");
    setLineFinder(nullptr);
    noteRunInput(nullptr);
    inputPath.clear();
    checkedVersion = GedcomVersion::k5;
  }
};

// Back to the between-runs state after a completed or abandoned run: the
// files are closed, the table is destroyed.
void endRun(XrefTable& table) {
  noErrorsFound = 1;
  intermediatePath.clear();
  inputPath.clear();
  partialOutputPath.clear();
  checkedVersion = GedcomVersion::k5;
  forgetRunFiles();
  endReferenceRun();
  if (xrefTable != nullptr) {
    xrefTable = nullptr;
    table_destroy(&table);
  }
}

}  // namespace

int32_t hashMemoryAllowance() {
  int64_t available = -1;
  // MemAvailable counts what can be had without swapping; the free figure
  // of sysinfo is the fallback on kernels that do not give it.
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
        available = static_cast<int64_t>(kb) * 1024;
        break;
      }
    }
    std::fclose(f);
  }
  if (available < 0) {
    struct sysinfo info;
    if (::sysinfo(&info) == 0) {
      available = static_cast<int64_t>(info.freeram) * info.mem_unit;
    } else {
      available = 0;
    }
  }
  int64_t allowance = available - kAllowanceReserve;
  if (allowance > INT32_MAX) allowance = INT32_MAX;
  return static_cast<int32_t>(allowance);
}

int fixGedcomFile(const std::string& userPath, const RunOptions& options) {
  // Fresh run state; the hook routes every library error to the handler.
  resetReferenceRun();
  partialOutputPath.clear();
  intermediatePath.clear();
  checkedVersion = GedcomVersion::k5;
  forgetRunFiles();
  set_error_hook(gedErrorHandler);
  RunStateReset resetAtEnd;

  // Complete the name. The input keeps its own spelling; NAME and the
  // extension shown in the report are upper-cased.
  PathParts parts = splitPath(userPath);
  std::string path = userPath;
  if (parts.ext.empty() || parts.ext == ".") {
    std::string stem = parts.dir + parts.name;
    path = stem + ".GED";
    parts.ext = ".GED";
    if (!isOrdinaryFile(path) && isOrdinaryFile(stem + ".ged")) {
      path = stem + ".ged";
      parts.ext = ".ged";
    }
  }
  const std::string name = upperCase(parts.name);
  const std::string ext = upperCase(parts.ext);
  const std::string syntaxOutput = name + ".GE1";
  const std::string structureOutput = name + ".GEA";
  const std::string repairedOutput = name + ".GE2";
  const std::string reportPath = name + ".TXT";
  noteRunInput(path.c_str());
  inputPath = path;

  // One run at a time in this directory; then what a killed run of this
  // NAME may have left is nobody's and goes.
  RunLock lock;
  lock.take(name, [&name] {
    std::string text = "Waiting for another check of " + name + " in this directory to end.";
    reportMessage(text.c_str(), msgScreen);
  });
  removeLeftRunFiles(name);

  // The report file. When NAME.TXT is the user's own file (kinmend
  // FAMILY.TXT in the current directory, or a link to it), naming the report
  // would put it in that file's place: the run then makes no report file
  // and ends at the extension test, or at the report file's message.
  const bool reportIsInput = sameFile(reportPath, path);
  RunFile report;
  if (!reportIsInput) {
    if (isDirectory(reportPath)) {
      fatalText("Could not open report file\n", "Cannot create " + reportPath + ": " +
                                                     std::strerror(EISDIR));
    }
    if (!report.create(reportPath) || (reportFile = report.writer()) == nullptr) {
      fatalText("Could not open report file\n",
                "Cannot create " + reportPath + ": " + std::strerror(errno));
    }
    reportOutput = &report;
  }

  reportMessage(" ", msgReport);
  reportCentered("Kinmend Version 1.1", msgReport);
  reportMessage(" ", msgReport);
  std::string title = "Error Report For " + name + ext;
  reportCentered(title.c_str(), msgReport);
  std::string savedTo = "This Report Will Be Saved To " + name + ".TXT";
  reportCentered(savedTo.c_str(), msgScreen);
  reportMessage(" ", msgReport);

  if (ext != ".GED") {
    reportMessage(
        "Your GEDCOM file name must have a GED extention.\n"
        " Please rename it with the \".GED\" extention.",
        msgFatal);
  }
  if (reportIsInput) reportMessage("Could not open report file\n", msgFatal);

  XrefTable table{};
  if (table_create(&table, nullptr, 101, hashMemoryAllowance()) == nullptr) {
    ged_error(404, nullptr);
  }
  table_set_budget(&table, tableBudget(options.memoryBudget));
  xrefTable = &table;

  // No ordinary file by that name (or it went before it could be opened):
  // the not-found message; any other failure to open it: its reason.
  RunInput input;
  const bool found = isOrdinaryFile(path);
  if (!found || !input.open(path)) {
    const int why = found ? errno : ENOENT;
    if (why == ENOENT || why == EISDIR || why == ENOTDIR || why == ELOOP) {
      std::string text = "GEDCOM file, " + path + ", does not exist.";
      reportMessage(text.c_str(), msgFatal);
    }
    fatalWithReason(410, "Cannot read " + path + ": " + std::strerror(why));
  }
  if (input.size() == 0) {
    fatalText("Kinmend does not support GEDCOM files that span multiple disks.",
              path + " is empty");
  }
  setRunFiles(path.c_str(), nullptr);
  setInputChangedCheck([&input] { return !input.unchanged(); }, path);

  // Text encodings: a file that holds no GEDCOM text is refused; a UTF-16
  // file is read through a UTF-8 copy, which has the input's lines.
  const TextEncoding encoding = sniffInputText(input.fd(), path);
  RunFile utf8Copy;
  if (encoding.form != TextForm::kBytes) decodeInputText(input.fd(), encoding, utf8Copy, name + ".GEU");

  // The current input: the user's file (or its UTF-8 copy) until a pass's
  // copy replaces it.
  const RunFile* currentCopy = utf8Copy.exists() ? &utf8Copy : nullptr;
  auto currentInput = [&]() -> GedStream* {
    GedStream* s = currentCopy != nullptr ? currentCopy->reader() : input.reader();
    if (s == nullptr) fatalWithReason(107, "Cannot read " + path + ": " + std::strerror(errno));
    return s;
  };
  // A record too large to read is named by its line in the user's file;
  // a mended copy's lines are not the user's, so then no line is given.
  setLineFinder([&input, &currentCopy, &utf8Copy](int64_t offset) -> int64_t {
    if (currentCopy == &utf8Copy) return lineAtOffset(utf8Copy.fd(), offset);
    return currentCopy != nullptr ? -1 : lineAtOffset(input.fd(), offset);
  });
  // A new copy's stream, or the fatal message that it cannot be made.
  auto makeCopy = [&](RunFile& copy, const std::string& copyName) -> GedStream* {
    GedStream* s = nullptr;
    if (!copy.create(copyName) || (s = copy.writer()) == nullptr) {
      fatalWithReason(109, "Cannot create " + copyName + ": " + std::strerror(errno));
    }
    setRunFiles(path.c_str(), copyName.c_str());
    return s;
  };

  // Pass 1: syntax repair into the mended copy.
  sendPass(1);
  RunFile syntaxCopy;
  GedStream* syntaxOut = makeCopy(syntaxCopy, syntaxOutput);
  int16_t syntaxFound = syntaxPassOnStreams(currentInput(), syntaxOut);
  setRunFiles(path.c_str(), nullptr);
  if (syntaxFound == 1) {
    if (askManualEdit() == 1) {
      reportMessage("Kinmend is now aborting to allow you to edit your GEDCOM file.", msgFatal);
    }
    reportMessage("Removed syntax errors.  Remember to check your records.\n", msgReport);
    currentCopy = &syntaxCopy;
    utf8Copy.discard();  // superseded
    noErrorsFound = 0;
  } else {
    syntaxCopy.discard();
  }

  // The version the file is checked as, from its header in the text the
  // structure pass reads: the mended lines, so that the repaired copy is
  // checked as the same version when it is run again. Only a 7.0 file's
  // report says so, so that the reports of 5.x files stay as they were.
  checkedVersion = gedcomVersionOfDescriptor(currentCopy != nullptr ? currentCopy->fd() : input.fd());
  if (checkedVersion == GedcomVersion::k7) reportMessage("Checked as GEDCOM 7.0.", msgReport);

  // Pass 2: structure check into the structure pass's copy.
  sendPass(2);
  RunFile structureCopy;
  GedStream* structureOut = makeCopy(structureCopy, structureOutput);
  int16_t structureChanged = structurePassOnStreams(currentInput(), structureOut);
  setRunFiles(path.c_str(), nullptr);
  if (structureChanged != 0) {
    noErrorsFound = 0;
    currentCopy = &structureCopy;
    syntaxCopy.discard();
    utf8Copy.discard();
  } else {
    structureCopy.discard();
  }

  // Passes 3 and 4: reference collection and repair into NAME.GE2.
  // The table sizes its buckets from the length of the input it indexes.
  GedStream* referenceInput = currentInput();
  table_size_hint(&table, path.c_str(), stream_length(referenceInput));
  RunFile repaired;
  if (isDirectory(repairedOutput)) {
    fatalWithReason(410, "Cannot create " + repairedOutput + ": " + std::strerror(EISDIR));
  }
  refOutputFile = makeCopy(repaired, repairedOutput);
  startRepairedText(refOutputFile, encoding);  // the input's byte-order mark
  int16_t result = referencePass(referenceInput);

  if (result >= 200) {
    // Abandoned: no outcome line, and the report is all the run leaves.
    // NAME.GE2 stopped part way, so it is no repaired file; nothing stays
    // open or referenced.
    setRunFiles(path.c_str(), nullptr);
    stream_close(refOutputFile);
    refOutputFile = nullptr;
    if (stream_close(reportFile) == 0) report.commit();
    reportFile = nullptr;
    stream_close(referenceInput);
    endRun(table);
    return 2;
  }

  // The repaired file must be on disk before the outcome says so; a failed
  // write ends the run here with error 109 and no NAME.GE2.
  GedStream* repairedStream = refOutputFile;
  refOutputFile = nullptr;
  close_output(repairedStream);
  setRunFiles(path.c_str(), nullptr);

  // Every pass read the file as it was when the run began, or the repair
  // describes no file at all.
  const bool readFailed = stream_error(referenceInput);
  stream_close(referenceInput);
  if (!input.unchanged()) {
    fatalWithReason(107, path + " changed while it was being checked");
  }
  if (readFailed) fatalWithReason(107, "Cannot read " + path + ": " + std::strerror(EIO));

  // The table goes now; destroying it cannot fail the run.
  xrefTable = nullptr;
  table_destroy(&table);

  const bool clean = noErrorsFound != 0;
  if (!clean) {
    // A UTF-16 input's copy goes back to UTF-16 before it is named.
    RunFile encoded;
    if (encoding.form != TextForm::kBytes) encodeRepairedText(repaired, encoded, encoding);
    RunFile& saved = encoded.exists() ? encoded : repaired;
    if (!saved.commit()) {
      fatalWithReason(109, "Cannot save " + repairedOutput + ": " + std::strerror(errno));
    }
  }
  if (clean) {
    reportMessage("There are no errors found in this gedcom file!\n", msgReport);
  } else {
    std::string text = "A new GEDCOM file called " + repairedOutput + " has been created.";
    reportMessage(text.c_str(), msgReport);
  }

  // The report is named only when whole; otherwise an earlier one stays
  // and the screen says why. The run's result stands either way.
  GedStream* reportStream = reportFile;
  reportFile = nullptr;
  reportOutput = nullptr;
  if (reportStream != nullptr) {
    int closed = stream_close(reportStream);
    int why = errno;
    if (closed != 0 || !report.commit()) {
      if (closed == 0) why = errno;
      std::string text = "The report could not be saved: " + writeFailureText(reportPath, why);
      reportMessage(text.c_str(), msgScreen);
    }
  }
  reportMessage(" ", msgScreen);
  reportMessage("Kinmend completed.", msgScreen);

  endRun(table);
  return clean ? 0 : 1;
}
