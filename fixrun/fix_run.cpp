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
// passes after it while it is the latest. The structure pass runs ahead on
// a second thread while the syntax pass writes its copy (structure_ahead.h),
// writing a copy of its own, when the disk has room for both copies at
// once (else the passes run in turn); when it cannot finish there, the structure
// step runs it again in turn into a second copy. Every thread a run starts
// is joined before the steps' owners go, on every path. Every one of these is made fresh
// and given its name only when whole (fixrun/run_files.h): no file that was
// there before is opened, no link is followed, and an earlier NAME.TXT or
// NAME.GE2 stays as it was until the new one replaces it whole. A file the
// run made and did not name is removed when its owner goes, on every path:
// the end of the run, an abandoned or stopped run, and a fatal error's
// unwinding. So the run deletes nothing it did not make.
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
// Owners. Everything a run makes has one owner in this file: the report
// (RunReport), the input's descriptor (RunInput), the table (RunTable), the
// copies (RunFile) and every stream (OwnedStream, which a pass it is handed
// to may close first: stream_hold). The owners of what only the steps use
// live in the steps' object, inside the try block of fixGedcomFile; the
// report and the input live outside it. So when a fatal error (FatalError,
// gedlib/fatal_error.h) or the user's stop (RunStopped) unwinds the steps,
// the copies are removed, the streams closed and the table destroyed before
// the handler writes the report's last lines: a full disk has the copies'
// room back by then. One clean-up, the owners' destructors, on every path.
//
// Invariants between runs: noErrorsFound is 1, inputPath is empty,
// reportFile, refOutputFile and xrefTable are null,
// the router has no words, files or report name set, and no file of the
// run is open (RunStateReset puts them back however the run ends).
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
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "context/run_context.h"
#include "fixrun/front_end.h"
#include "fixrun/input_text.h"
#include "fixrun/interrupt.h"
#include "fixrun/report.h"
#include "fixrun/router_sink.h"
#include "fixrun/run_files.h"
#include "fixrun/run_state.h"
#include "fixrun/structure_ahead.h"
#include "gedlib/fatal_error.h"
#include "gedlib/ged_error.h"
#include "gedlib/gedcom_version.h"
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

// How much of the copy the repair walk has read goes back to the file
// system at a time: large steps, few holes; a file smaller than this keeps
// its pages, as its writing is not held back by the disk.
constexpr int64_t kCopyGiveBackStep = 64 << 20;

// Whether the file system holding fd has room for two copies of `bytes`
// bytes and a margin: the structure pass run ahead writes its copy while
// the syntax pass still writes its own, where the passes one after the
// other hold one copy at a time when the syntax pass mends nothing. On a
// disk with room for one copy only, the stage run ahead would fill it under
// the syntax pass's copy. True when the room cannot be told.
bool roomForTwoCopies(int fd, int64_t bytes) {
  constexpr uint64_t kMargin = 1u << 20;
  struct statvfs fs;
  if (fd < 0 || bytes < 0 || ::fstatvfs(fd, &fs) != 0) return true;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t need = 2 * static_cast<uint64_t>(bytes) + kMargin;
  return fs.f_bavail >= need / unit + 1;
}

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
  setFatalReason(nullptr);
  throw FatalError{number, words, "", 255};
}

// Ends the run with text and, on a line of its own, words.
[[noreturn]] void fatalText(const char* text, const std::string& words) {
  setFatalReason(nullptr);
  throw FatalError{0, text, words == text ? std::string() : words, 255};
}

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

// The names of one run: the input's path (its name completed), NAME and
// the extension as the report shows it.
struct RunNames {
  std::string path;
  std::string name;
  std::string ext;

  std::string file(const char* extension) const { return name + extension; }
};

// Completes the name the user gave. The input keeps its own spelling; NAME
// and the extension shown in the report are upper-cased.
RunNames nameRun(const std::string& userPath) {
  PathParts parts = splitPath(userPath);
  RunNames names;
  names.path = userPath;
  if (parts.ext.empty() || parts.ext == ".") {
    std::string stem = parts.dir + parts.name;
    names.path = stem + ".GED";
    parts.ext = ".GED";
    if (!isOrdinaryFile(names.path) && isOrdinaryFile(stem + ".ged")) {
      names.path = stem + ".ged";
      parts.ext = ".ged";
    }
  }
  names.name = upperCase(parts.name);
  names.ext = upperCase(parts.ext);
  return names;
}

// A stream the run opened, closed when the owner goes unless it was closed
// first, by the owner or by a pass it was handed to (stream_hold clears the
// slot either way). Must not move while it holds a stream.
class OwnedStream {
 public:
  OwnedStream() = default;
  ~OwnedStream() { close(); }
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;

  // Takes s (which may be null) and returns it; the owner holds nothing yet.
  GedStream* hold(GedStream* s) {
    stream_ = s;
    stream_hold(s, &stream_);
    return s;
  }
  GedStream* get() const { return stream_; }
  // Closes the stream now: stream_close's result, -1 when none is held.
  int close() { return stream_ != nullptr ? stream_close(stream_) : -1; }

 private:
  GedStream* stream_ = nullptr;
};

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

  // From now on a fatal message is explained by a change of the file
  // (changedWhileWatched), which explains it better than its own words.
  void watch() { watched_ = true; }
  bool changedWhileWatched() const { return watched_ && !unchanged(); }

  int64_t size() const { return at_.st_size; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  struct stat at_ {};
  bool watched_ = false;
};

// The report NAME.TXT: its fresh file and the stream the router writes it
// through (reportFile while it is open). Named only by keep(); otherwise
// the file goes with the owner.
class RunReport {
 public:
  RunReport() = default;
  ~RunReport() { reportFile = nullptr; }
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Makes the file for name and opens the router's stream to it. Returns
  // false with errno set.
  bool open(const std::string& name) {
    GedStream* s = nullptr;
    if (!file_.create(name) || (s = file_.writer()) == nullptr) return false;
    reportFile = stream_.hold(s);
    setReportName(name);
    return true;
  }

  bool isOpen() const { return stream_.get() != nullptr; }

  // Ends the report with lines after what it holds (the bytes a full disk
  // held back go first), once the run's other files have made room.
  void endWith(const std::vector<std::string>& lines) {
    GedStream* s = stream_.get();
    if (s == nullptr) return;
    stream_clear_error(s);
    for (const std::string& line : lines) {
      stream_puts(s, line.c_str());
      stream_write(s, "\r\n", 2);
    }
  }

  // Closes the report and names it when every byte reached the file.
  // Returns false when it could not (the file stays unnamed, so an earlier
  // report stays), with *why (when given) the errno value of the failure;
  // false without a reason when no report is open.
  bool keep(int* why = nullptr) {
    if (stream_.get() == nullptr) return false;
    reportFile = nullptr;
    const int closed = stream_.close();
    if (why != nullptr) *why = errno;
    if (closed != 0) return false;
    if (file_.commit()) return true;
    if (why != nullptr) *why = errno;
    return false;
  }

 private:
  RunFile file_;
  OwnedStream stream_;  // closed before file_ goes
};

// Destroys a table with every error ignored: on unwinding the run is over,
// and the table's file has no name, so nothing is lost.
int16_t ignoreErrors(int16_t, GedNode*) { return 1; }

// The run's cross-reference table (xrefTable while it exists). destroy()
// on the way to the outcome; the owner destroys it on every other path.
class RunTable {
 public:
  RunTable() = default;
  ~RunTable() {
    if (!made_) return;
    ErrorHook hook = error_hook();
    set_error_hook(ignoreErrors);
    destroy();
    set_error_hook(hook);
  }
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // Makes the table with allowance bytes of memory (error 404 when it
  // cannot be made). Whatever a failed make leaves, destroy() takes.
  // Beyond its small memory form the table may hold budget bytes in
  // memory before it moves to its file.
  void create(int32_t allowance, uint64_t budget) {
    made_ = true;
    xrefTable = &table_;
    if (table_create(&table_, nullptr, 101, allowance) == nullptr) ged_error(404, nullptr);
    table_set_budget(&table_, budget);
  }
  XrefTable* get() { return &table_; }
  // Destroys the table now; an error it raises is the run's.
  void destroy() {
    if (!made_) return;
    made_ = false;
    xrefTable = nullptr;
    table_destroy(&table_);
  }

 private:
  XrefTable table_{};
  bool made_ = false;
};

// Puts the run state (run_state.h) and the router's settings back to their
// between-runs values when the run ends, however it ends.
struct RunStateReset {
  ~RunStateReset() {
    noErrorsFound = 1;
    reportFile = nullptr;
    refOutputFile = nullptr;
    xrefTable = nullptr;
    inputPath.clear();
    setFatalReason(nullptr);
    setRunFiles(nullptr, nullptr);
    setLineFinder(nullptr);
    setReportName("");
    noteRunInput(nullptr);
    forgetRunFiles();
  }
};

// The steps of one run after the lock is taken, in the order fixGedcomFile
// calls them. Owns what only the steps use: the table, the copies, the
// passes' streams. Lives inside the run's try block, so that all of it is
// gone when a fatal error or a stop reaches the handler.
class FixSteps {
 public:
  FixSteps(const RunNames& names, const RunOptions& options, RunReport& report, RunInput& input)
      : names_(names), options_(options), report_(report), input_(input) {}
  ~FixSteps() { setLineFinder(nullptr); }  // it reads the copies
  FixSteps(const FixSteps&) = delete;
  FixSteps& operator=(const FixSteps&) = delete;

  void openReport();
  void openInput();
  void syntaxStep();
  void versionStep();
  void structureStep();
  bool referenceStep();
  int abandoned();
  int outcome();

 private:
  GedStream* currentInput();
  GedStream* makeCopy(RunFile& copy, const std::string& copyName);
  void startStructureAhead(GedStream* syntaxOut);
  void structureOutcome(int16_t structureChanged, RunFile& copy);

  const RunNames& names_;
  const RunOptions& options_;
  RunReport& report_;
  RunInput& input_;
  RunTable table_;
  // What the passes get: the router as their sink, and the run's version,
  // table and output as the steps learn and make them.
  RouterSink sink_;
  RunContext run_{sink_};
  TextEncoding encoding_{};
  RunFile utf8Copy_;
  RunFile syntaxCopy_;
  RunFile structureCopy_;
  RunFile repaired_;
  // The current input: the user's file (or its UTF-8 copy) until a pass's
  // copy replaces it.
  const RunFile* currentCopy_ = nullptr;
  OwnedStream referenceInput_;
  OwnedStream repairedOut_;
  // The structure pass run ahead and its copy; the stage goes first (its
  // thread stopped and joined) when the steps go.
  RunFile aheadCopy_;
  StructureAhead ahead_;
};

// The report opened, its header written, the input's name checked. When
// NAME.TXT is the user's own file (kinmend FAMILY.TXT in the current
// directory, or a link to it), naming the report would put it in that
// file's place: the run then makes no report file and ends at the extension
// test, or at the report file's message.
void FixSteps::openReport() {
  const std::string reportPath = names_.file(".TXT");
  const bool reportIsInput = sameFile(reportPath, names_.path);
  if (!reportIsInput) {
    if (isDirectory(reportPath)) {
      fatalText("Could not open report file\n",
                "Cannot create " + reportPath + ": " + std::strerror(EISDIR));
    }
    if (!report_.open(reportPath)) {
      fatalText("Could not open report file\n",
                "Cannot create " + reportPath + ": " + std::strerror(errno));
    }
  }

  reportMessage(" ", msgReport);
  reportCentered("Kinmend Version 1.1", msgReport);
  reportMessage(" ", msgReport);
  std::string title = "Error Report For " + names_.name + names_.ext;
  reportCentered(title.c_str(), msgReport);
  std::string savedTo = "This Report Will Be Saved To " + reportPath;
  reportCentered(savedTo.c_str(), msgScreen);
  reportMessage(" ", msgReport);

  if (names_.ext != ".GED") {
    reportMessage(
        "Your GEDCOM file name must have a GED extention.\n"
        " Please rename it with the \".GED\" extention.",
        msgFatal);
  }
  if (reportIsInput) reportMessage("Could not open report file\n", msgFatal);
}

// The table made, the input opened and its text sniffed: a file that holds
// no GEDCOM text is refused; a UTF-16 file is read through a UTF-8 copy,
// which has the input's lines.
void FixSteps::openInput() {
  table_.create(hashMemoryAllowance(), tableBudget(options_.memoryBudget));

  // No ordinary file by that name (or it went before it could be opened):
  // the not-found message; any other failure to open it: its reason.
  const std::string& path = names_.path;
  const bool found = isOrdinaryFile(path);
  if (!found || !input_.open(path)) {
    const int why = found ? errno : ENOENT;
    if (why == ENOENT || why == EISDIR || why == ENOTDIR || why == ELOOP) {
      std::string text = "GEDCOM file, " + path + ", does not exist.";
      reportMessage(text.c_str(), msgFatal);
    }
    fatalWithReason(410, "Cannot read " + path + ": " + std::strerror(why));
  }
  if (input_.size() == 0) {
    fatalText("Kinmend does not support GEDCOM files that span multiple disks.",
              path + " is empty");
  }
  setRunFiles(path.c_str(), nullptr);
  input_.watch();

  encoding_ = sniffInputText(input_.fd(), path);
  if (encoding_.form != TextForm::kBytes) {
    decodeInputText(input_.fd(), encoding_, utf8Copy_, names_.file(".GEU"));
  }
  currentCopy_ = utf8Copy_.exists() ? &utf8Copy_ : nullptr;

  // A record too large to read is named by its line in the user's file;
  // a mended copy's lines are not the user's, so then no line is given.
  setLineFinder([this](int64_t offset) -> int64_t {
    if (currentCopy_ == &utf8Copy_) return lineAtOffset(utf8Copy_.fd(), offset);
    return currentCopy_ != nullptr ? -1 : lineAtOffset(input_.fd(), offset);
  });
}

// A stream reading the current input, or the fatal message that it cannot
// be had.
GedStream* FixSteps::currentInput() {
  GedStream* s = currentCopy_ != nullptr ? currentCopy_->reader() : input_.reader();
  if (s == nullptr) fatalWithReason(107, "Cannot read " + names_.path + ": " + std::strerror(errno));
  return s;
}

// A new copy's stream, or the fatal message that it cannot be made.
GedStream* FixSteps::makeCopy(RunFile& copy, const std::string& copyName) {
  GedStream* s = nullptr;
  if (!copy.create(copyName) || (s = copy.writer()) == nullptr) {
    fatalWithReason(109, "Cannot create " + copyName + ": " + std::strerror(errno));
  }
  setRunFiles(names_.path.c_str(), copyName.c_str());
  return s;
}

// Pass 1: syntax repair into the mended copy, which becomes the current
// input when a line was mended. The structure pass starts ahead on its own
// thread over the copy while the syntax pass writes it (structure_ahead.h); when the user
// stops the run here, it is dropped with its lines.
void FixSteps::syntaxStep() {
  sendPass(1);
  OwnedStream out, in;  // the pass closes both; these only if it unwinds
  out.hold(makeCopy(syntaxCopy_, names_.file(".GE1")));
  in.hold(currentInput());
  if (structureAheadOn() && roomForTwoCopies(syntaxCopy_.fd(), stream_length(in.get()))) {
    startStructureAhead(out.get());
  }
  int16_t syntaxFound = syntaxPassOnStreams(in.get(), out.get(), run_);
  ahead_.copyEnded();
  setRunFiles(names_.path.c_str(), nullptr);
  if (syntaxFound == 1) {
    if (askManualEdit() == 1) {
      reportMessage("Kinmend is now aborting to allow you to edit your GEDCOM file.", msgFatal);
    }
    reportMessage("Removed syntax errors.  Remember to check your records.\n", msgReport);
    currentCopy_ = &syntaxCopy_;
    utf8Copy_.discard();  // superseded
    noErrorsFound = 0;
  } else {
    syntaxCopy_.discard();  // the stage ahead reads it through a descriptor of its own
  }
}

// Starts the structure pass ahead over the syntax pass's copy, which
// syntaxOut writes. Where its streams or copy cannot be had, nothing starts
// and the structure step runs the pass itself.
void FixSteps::startStructureAhead(GedStream* syntaxOut) {
  GedStream* follower = syntaxCopy_.reader();
  if (follower == nullptr) return;
  GedStream* aheadOut = nullptr;
  if (!aheadCopy_.create(names_.file(".GEA")) || (aheadOut = aheadCopy_.writer()) == nullptr) {
    stream_close(follower);
    aheadCopy_.discard();
    return;
  }
  if (!ahead_.start(follower, aheadOut, run_.recordId)) {
    aheadCopy_.discard();
    return;
  }
  stream_follow(syntaxOut, ahead_.tail());  // before the pass writes a byte
}

// The version the file is checked as, from its header in the text the
// structure pass reads: the mended lines, so that the repaired copy is
// checked as the same version when it is run again. Only a 7.0 file's
// report says so, so that the reports of 5.x files stay as they were.
void FixSteps::versionStep() {
  run_.version = gedcomVersionOfDescriptor(currentCopy_ != nullptr ? currentCopy_->fd() : input_.fd());
  if (run_.version == GedcomVersion::k7) reportMessage("Checked as GEDCOM 7.0.", msgReport);
}

// Pass 2: structure check into the structure pass's copy, which becomes the
// current input when a record changed. The stage run ahead is used when it
// ran to its end and checked the file as the version the run tells: its
// lines are shown now, after the syntax pass's. Otherwise the pass runs
// here.
void FixSteps::structureStep() {
  if (ahead_.running()) {
    // The pass is under way: its progress shows while the run waits for
    // it, and the front end keeps answering (a stop, a resize).
    sendPass(2);
    const int64_t length = ahead_.tail()->published();
    while (!ahead_.waitFor(50)) {
      if (length > 0) reportPercent(100 * (ahead_.tail()->readTo() + length) / (4 * length));
    }
  }
  if (ahead_.finish() && ahead_.version() == run_.version) {
    ahead_.sink().replay(sink_);
    std::memcpy(run_.recordId, ahead_.context().recordId, sizeof run_.recordId);
    structureOutcome(ahead_.result(), aheadCopy_);
    return;
  }
  aheadCopy_.discard();
  sendPass(2);
  OwnedStream out, in;  // the pass closes both; these only if it unwinds
  out.hold(makeCopy(structureCopy_, names_.file(".GEA")));
  in.hold(currentInput());
  int16_t structureChanged = structurePassOnStreams(in.get(), out.get(), run_);
  setRunFiles(names_.path.c_str(), nullptr);
  structureOutcome(structureChanged, structureCopy_);
}

// The structure pass's copy becomes the current input when a record
// changed; otherwise it goes.
void FixSteps::structureOutcome(int16_t structureChanged, RunFile& copy) {
  if (structureChanged != 0) {
    noErrorsFound = 0;
    currentCopy_ = &copy;
    syntaxCopy_.discard();
    utf8Copy_.discard();
  } else {
    copy.discard();
  }
}

// Passes 3 and 4: reference collection and repair into NAME.GE2. Returns
// false when the pass abandoned the run (a result of 200 or more).
bool FixSteps::referenceStep() {
  // The table sizes its buckets from the length of the input it indexes.
  GedStream* input = referenceInput_.hold(currentInput());
  table_size_hint(table_.get(), names_.path.c_str(), stream_length(input));
  const std::string repairedName = names_.file(".GE2");
  if (isDirectory(repairedName)) {
    fatalWithReason(410, "Cannot create " + repairedName + ": " + std::strerror(EISDIR));
  }
  refOutputFile = repairedOut_.hold(makeCopy(repaired_, repairedName));
  startRepairedText(refOutputFile, encoding_);  // the input's byte-order mark
  run_.table = table_.get();
  run_.output = refOutputFile;
  // A copy of the run's own is read last by the repair walk, which gives it
  // back as it goes; the user's file is only ever read.
  run_.inputGiveBackStep = currentCopy_ != nullptr ? kCopyGiveBackStep : 0;
  run_.quietErrorAnswer = errorAnswerThatGoesOn;
  return referencePass(input, run_) < 200;
}

// An abandoned run: no outcome line, and the report is all the run leaves.
// NAME.GE2 stopped part way, so it is no repaired file.
int FixSteps::abandoned() {
  setRunFiles(names_.path.c_str(), nullptr);
  refOutputFile = nullptr;
  repairedOut_.close();
  report_.keep();
  return 2;
}

// The outcome: NAME.GE2 on disk and named when errors were found, the
// outcome line, the report named.
int FixSteps::outcome() {
  // The repaired file must be on disk before the outcome says so; a failed
  // write ends the run here with error 109 and no NAME.GE2.
  GedStream* repairedStream = repairedOut_.get();
  refOutputFile = nullptr;
  close_output(repairedStream);
  setRunFiles(names_.path.c_str(), nullptr);

  // Every pass read the file as it was when the run began, or the repair
  // describes no file at all.
  const bool readFailed = stream_error(referenceInput_.get());
  referenceInput_.close();
  if (!input_.unchanged()) {
    fatalWithReason(107, names_.path + " changed while it was being checked");
  }
  if (readFailed) fatalWithReason(107, "Cannot read " + names_.path + ": " + std::strerror(EIO));

  // The table goes now; destroying it cannot fail the run.
  table_.destroy();

  const std::string repairedName = names_.file(".GE2");
  const bool clean = noErrorsFound != 0;
  if (!clean) {
    // A UTF-16 input's copy goes back to UTF-16 before it is named.
    RunFile encoded;
    if (encoding_.form != TextForm::kBytes) encodeRepairedText(repaired_, encoded, encoding_);
    RunFile& saved = encoded.exists() ? encoded : repaired_;
    if (!saved.commit()) {
      fatalWithReason(109, "Cannot save " + repairedName + ": " + std::strerror(errno));
    }
  }
  if (clean) {
    reportMessage("There are no errors found in this gedcom file!\n", msgReport);
  } else {
    std::string text = "A new GEDCOM file called " + repairedName + " has been created.";
    reportMessage(text.c_str(), msgReport);
  }

  // The report is named only when whole; otherwise an earlier one stays
  // and the screen says why. The run's result stands either way.
  int why = 0;
  if (report_.isOpen() && !report_.keep(&why)) {
    std::string text = "The report could not be saved: " + writeFailureText(names_.file(".TXT"), why);
    reportMessage(text.c_str(), msgScreen);
  }
  reportMessage(" ", msgScreen);
  reportMessage("Kinmend completed.", msgScreen);
  return clean ? 0 : 1;
}

// The end of a run that a fatal error unwound: its lines written as the
// report's last and the report named when whole, then the lines and the
// fatal box shown. A run ended without a message keeps no report and shows
// nothing.
int endFatally(const FatalError& fatal, RunReport& report, const RunInput& input,
               const std::string& path) {
  if (fatal.text.empty()) return fatal.status;
  std::string words = fatal.words;
  if (input.changedWhileWatched()) words = path + " changed while it was being checked";
  std::vector<std::string> lines{fatal.text};
  if (!words.empty() && words != fatal.text) lines.push_back(words);
  report.endWith(lines);
  report.keep();
  try {
    for (const std::string& line : lines) showReportLine(line.c_str());
  } catch (const RunStopped&) {
    // The run is over; a stop the user asks for now changes nothing.
  }
  std::string box = lines[0];
  if (lines.size() > 1) box += "\n" + lines[1];
  if (FrontEnd* fe = frontEnd()) fe->showFatal(box.c_str());
  return fatal.status;
}

}  // namespace

int32_t hashMemoryAllowance() {
  int64_t allowance = static_cast<int64_t>(std::min<uint64_t>(availableMemory(), INT64_MAX)) -
                      kAllowanceReserve;
  if (allowance > INT32_MAX) allowance = INT32_MAX;
  return static_cast<int32_t>(allowance);
}

int fixGedcomFile(const std::string& userPath, const RunOptions& options) {
  // Fresh run state; the hook routes every library error to the handler.
  forgetRunFiles();
  set_error_hook(gedErrorHandler);
  RunStateReset resetAtEnd;

  const RunNames names = nameRun(userPath);
  noteRunInput(names.path.c_str());
  inputPath = names.path;

  // The lock outlives the report, which is named last.
  RunLock lock;
  RunReport report;
  RunInput input;
  try {
    // One run at a time in this directory; then what a killed run of this
    // NAME may have left is nobody's and goes.
    lock.take(names.name, [&names] {
      std::string text = "Waiting for another check of " + names.name + " in this directory to end.";
      reportMessage(text.c_str(), msgScreen);
    });
    removeLeftRunFiles(names.name);

    FixSteps run(names, options, report, input);
    run.openReport();
    run.openInput();
    run.syntaxStep();
    run.versionStep();
    run.structureStep();
    if (!run.referenceStep()) return run.abandoned();
    return run.outcome();
  } catch (const FatalError& fatal) {
    return endFatally(fatal, report, input, names.path);
  } catch (const RunStopped&) {
    // The user's stop: the report keeps what was found, without an outcome.
    report.keep();
    return 2;
  }
}
