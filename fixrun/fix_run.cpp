// One fix run: the user's GEDCOM file through the syntax, structure and
// reference passes, with the report header and outcome around them.
//
// Files. NAME is the input's base name without its extension, upper-cased
// (family.ged gives FAMILY). Every file the run creates is named from NAME
// alone and so lies in the current directory, wherever the input is:
//
//   NAME.TXT  the report                       always kept
//   NAME.GE1  the syntax pass's mended copy    current input until superseded
//   NAME.GEA  the structure pass's copy        deleted at once when unchanged
//   NAME.GE2  the repaired file                kept only when errors were found
//   NAME.GEU  UTF-8 copy of a UTF-16 input     current input until superseded
//   NAME.GEW  NAME.GE2 encoded back to UTF-16  renamed to NAME.GE2 at once
//
// Text encodings (input_text.h): a file whose start holds no GEDCOM record
// line is refused before the passes. UTF-16 input is decoded to NAME.GEU,
// which the passes read; NAME.GE2 is encoded back into the input's form
// before the outcome line. A byte-order mark that began the input begins
// NAME.GE2.
//
// A run that the reference pass abandons (a result of 200 or more) writes
// no outcome line and leaves only the report: NAME.GE2 is incomplete and is
// deleted with the intermediate copy.
//
// The input is opened by the path the user gave (names are case-sensitive);
// only NAME and the extension shown in the report are upper-cased. A name
// without an extension, or ending in ".", is completed with ".GED", or with
// ".ged" when only that file exists. The user's file is only ever read.
//
// GEDCOM version (gedcom_version.h): the header of the input the passes read
// tells it, before the first pass; a 7.0 file's report says "Checked as
// GEDCOM 7.0." once, after the report's header block (and after the lines a
// UTF-16 input's decoding reported, since the header is read from the UTF-8
// copy).
//
// Invariants between runs: noErrorsFound is 1, partialOutputPath and
// intermediatePath are empty, xrefTable is null, checkedVersion is 5.x and
// no file of the run is open. While a run is under way:
//   * intermediatePath names the copy that is the current input (NAME.GEU,
//     NAME.GE1 or NAME.GEA) whenever the current input is not the user's
//     file, so a fatal message deletes it; a copy that takes over from
//     another deletes that one;
//   * partialOutputPath names the output a pass is writing (NAME.GE1 during
//     the syntax pass, NAME.GEA during the structure pass, NAME.GE2 from the
//     reference pass on), so a fatal message never leaves a truncated copy;
//   * xrefTable points at the run's table from its creation on, so a fatal
//     message destroys it (and its temporary file, when it went to disk).
//
// Success is reported only for output that reached the disk: NAME.GE2 is
// closed (close_output, which raises error 109 on any failed write), and for
// a UTF-16 input encoded back and renamed into place, before the outcome
// line is written.
#include "fixrun/fix_run.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "fixrun/front_end.h"
#include "fixrun/input_text.h"
#include "fixrun/interrupt.h"
#include "fixrun/report.h"
#include "fixrun/run_state.h"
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

void closeStream(GedStream*& s) {
  if (s != nullptr) stream_close(s);
  s = nullptr;
}

// Deletes the intermediate copy that is the current input, if there is one;
// the window says so when it cannot.
void removeIntermediate() {
  if (!intermediatePath.empty() && ::unlink(intermediatePath.c_str()) != 0) {
    std::string text = "Could not remove " + intermediatePath;
    reportMessage(text.c_str(), msgScreen);
  }
}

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
  xrefTable = nullptr;
  hash_destroy(&table);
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

int fixGedcomFile(const std::string& userPath) {
  // Fresh run state; the hook routes every library error to the handler.
  resetReferenceRun();
  partialOutputPath.clear();
  intermediatePath.clear();
  checkedVersion = GedcomVersion::k5;
  forgetRunFiles();
  set_error_hook(gedErrorHandler);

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
  inputPath = path;
  const std::string name = upperCase(parts.name);
  const std::string ext = upperCase(parts.ext);
  const std::string syntaxOutput = name + ".GE1";
  const std::string structureOutput = name + ".GEA";
  const std::string repairedOutput = name + ".GE2";
  const std::string reportPath = name + ".TXT";

  // The report file. When NAME.TXT is the user's own file (kinmend
  // FAMILY.TXT in the current directory, or a link), opening it would empty
  // that file before the extension test refuses it: the run then opens no
  // report file and ends at that test, or at the report file's message.
  const bool reportIsInput = sameFile(reportPath, path);
  if (!reportIsInput) {
    reportFile = stream_open(reportPath.c_str(), "wb");
    if (reportFile == nullptr) reportMessage("Could not open report file\n", msgFatal);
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

  // A copy's name that already names the user's file (a symbolic or hard
  // link left in the current directory) would have the copy written into
  // that file. The name is the run's own: it is removed first, so the copy
  // becomes a file of its own and the user's file stays as it is.
  for (const std::string* output : {&syntaxOutput, &structureOutput, &repairedOutput}) {
    if (sameFile(*output, path) && ::unlink(output->c_str()) != 0) ged_error(410, nullptr);
  }

  XrefTable table{};
  if (hash_create(&table, nullptr, 101, hashMemoryAllowance()) == nullptr) {
    ged_error(404, nullptr);
  }
  xrefTable = &table;

  if (!isOrdinaryFile(path)) {
    std::string text = "GEDCOM file, " + path + ", does not exist.";
    reportMessage(text.c_str(), msgFatal);
  }

  // Text encodings: a file that holds no GEDCOM text is refused; UTF-16 is
  // read through a UTF-8 copy (the intermediate copy NAME.GEU).
  const TextEncoding encoding = prepareInputText(path, name);

  // The version the file is checked as, from its header in the bytes the
  // passes read (the user's file or its UTF-8 copy). Only a 7.0 file's
  // report says so, so that the reports of 5.x files stay as they were.
  checkedVersion = gedcomVersionOfFile(path.c_str());
  if (checkedVersion == GedcomVersion::k7) reportMessage("Checked as GEDCOM 7.0.", msgReport);

  // Pass 1: syntax repair into NAME.GE1.
  sendPass(1);
  noteRunFile(syntaxOutput.c_str());
  partialOutputPath = syntaxOutput;
  int16_t syntaxFound = syntaxPass(path.c_str(), syntaxOutput.c_str());
  partialOutputPath.clear();
  if (syntaxFound == 1) {
    if (askManualEdit() == 1) {
      partialOutputPath = syntaxOutput;
      reportMessage("Kinmend is now aborting to allow you to edit your GEDCOM file.", msgFatal);
    }
    reportMessage("Removed syntax errors.  Remember to check your records.\n", msgReport);
    removeIntermediate();  // the UTF-8 copy of a UTF-16 input, superseded
    path = syntaxOutput;
    intermediatePath = path;
    noErrorsFound = 0;
  }

  registerHooks();

  // Pass 2: structure check into NAME.GEA.
  sendPass(2);
  noteRunFile(structureOutput.c_str());
  partialOutputPath = structureOutput;
  int16_t structureChanged = structurePass(path.c_str(), structureOutput.c_str());
  partialOutputPath.clear();
  if (structureChanged != 0) {
    noErrorsFound = 0;
    if (!intermediatePath.empty()) ::unlink(intermediatePath.c_str());
    path = structureOutput;
    intermediatePath = path;
  } else if (::unlink(structureOutput.c_str()) != 0) {
    reportMessage("Could not remove output file", msgReport);
  }

  // Passes 3 and 4: reference collection and repair into NAME.GE2.
  hash_attach(&table, path.c_str(), "rb");
  noteRunFile(repairedOutput.c_str());
  refOutputFile = open_stream(repairedOutput.c_str(), "wb");
  startRepairedText(refOutputFile, encoding);  // the input's byte-order mark
  partialOutputPath = repairedOutput;
  int16_t result = referencePass();

  if (result >= 200) {
    // Abandoned: no outcome line, and the report is all the run leaves.
    // NAME.GE2 stopped part way, so it is no repaired file, and the
    // intermediate copy is nobody's input any more; nothing stays open or
    // referenced.
    closeStream(reportFile);
    closeStream(refOutputFile);
    closeStream(table.gedStream);
    ::unlink(repairedOutput.c_str());
    removeIntermediate();
    endRun(table);
    return 2;
  }

  // The repaired file must be on disk before the outcome says so; a failed
  // write ends the run here with error 109 and NAME.GE2 deleted.
  GedStream* repaired = refOutputFile;
  refOutputFile = nullptr;
  close_output(repaired);

  const bool clean = noErrorsFound != 0;
  if (!clean) finishRepairedText(repairedOutput, name, encoding);  // back to UTF-16
  if (clean) {
    reportMessage("There are no errors found in this gedcom file!\n", msgReport);
  } else {
    std::string text = "A new GEDCOM file called " + repairedOutput + " has been created.";
    reportMessage(text.c_str(), msgReport);
  }
  reportMessage(" ", msgScreen);
  reportMessage("Kinmend completed.", msgScreen);

  closeStream(reportFile);
  closeStream(table.gedStream);
  if (clean) ::unlink(repairedOutput.c_str());
  removeIntermediate();
  endRun(table);
  return clean ? 0 : 1;
}
