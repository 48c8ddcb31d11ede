// The message router, the report file's line format, and the program's
// error hook. See report.h for the routing table.
//
// The router keeps no state of its own: it reads and writes the run state
// (run_state.h) and reaches the screen through the installed front end.
#include "fixrun/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <utility>
#include <unistd.h>

#include "fixrun/front_end.h"
#include "fixrun/run_files.h"
#include "fixrun/run_state.h"
#include "gedlib/decimal.h"
#include "gedlib/ged_error.h"
#include "gedlib/program_exit.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"
#include "xref/xref_table.h"

namespace {

// Set while the fatal clean-up runs. Destroying the table may itself raise an
// error, whose handler sends a second fatal message; that one is shown and
// written like any line, and the clean-up already under way goes on and ends
// the program with the first message in the box.
bool inFatalCleanup = false;

// The words of the next fatal message, and the run's files for the words of
// an input and output error; empty when unset.
std::string fatalReason;
std::string readingFile;
std::string writingFile;
std::function<bool()> inputChanged;
std::function<int64_t(int64_t)> lineFinder;
std::string checkedFile;

// Puts text and CR LF in the report file as they are.
void putReportLine(const char* text) {
  stream_puts(reportFile, text);
  stream_write(reportFile, "\r\n", 2);
}

std::string reportName() {
  return reportOutput != nullptr ? reportOutput->name() : std::string("the report");
}

// A report line. A line that does not fit the buffer's room goes after a
// flush, so a full disk stops the report at the end of a line, and the
// bytes it could not write stay buffered; the run then ends with a fatal
// message, whose clean-up makes room and writes them with the fatal lines.
void writeReportLine(const char* text) {
  if (reportFile == nullptr) return;
  if (!inFatalCleanup) {
    size_t n = std::strlen(text);
    if (!stream_error(reportFile) && n + 2 > kStreamBufferSize - reportFile->pos) {
      stream_flush(reportFile);
    }
    if (stream_error(reportFile)) {
      int why = reportFile->failure != 0 ? reportFile->failure : EIO;
      fatalReason = writeFailureText(reportName(), why);
      ged_error(109, nullptr);
      return;
    }
  }
  putReportLine(text);
}


// The fatal clean-up; ends the program with status 255. lines are the
// fatal lines the report still needs (none when they are in it already).
[[noreturn]] void fatalCleanup(const char* text, const std::vector<std::string>& lines) {
  inFatalCleanup = true;
  if (xrefTable != nullptr) {
    XrefTable* table = xrefTable;
    xrefTable = nullptr;
    table_destroy(table);
  }
  // The copies go first, so the space they held is free for the report's
  // last lines when the disk is full; the report keeps the fatal lines as
  // its last and is named when it was written whole, else an earlier one
  // stays.
  GedStream* report = reportFile;
  stream_close_all_but(report);
  discardRunFilesBut(reportOutput);
  if (report != nullptr) {
    stream_clear_error(report);
    for (const std::string& line : lines) putReportLine(line.c_str());
  }
  reportFile = nullptr;
  bool reportWhole = report != nullptr && stream_close(report) == 0;
  refOutputFile = nullptr;
  if (reportOutput != nullptr && reportWhole) reportOutput->commit();
  reportOutput = nullptr;
  if (!partialOutputPath.empty()) ::unlink(partialOutputPath.c_str());
  if (!intermediatePath.empty()) ::unlink(intermediatePath.c_str());
  if (FrontEnd* fe = frontEnd()) fe->showFatal(text);
  inFatalCleanup = false;
  end_program(255);
}

}  // namespace

void reportMessage(const char* text, uint16_t kind) {
  if (text == nullptr) text = "";
  switch (kind) {
    case msgFatal: {
      // The text may live in a buffer the clean-up frees (a pool); keep a copy.
      std::string copy(text);
      std::string words;
      words.swap(fatalReason);
      if (inputChanged && !inFatalCleanup && inputChanged()) {
        words = checkedFile + " changed while it was being checked";
      }
      std::vector<std::string> lines{copy};
      if (!words.empty() && words != copy) lines.push_back(words);
      for (const std::string& line : lines) showReportLine(line.c_str());
      // The report takes the lines now when it can, else the clean-up
      // writes them once it has made room.
      if (reportFile != nullptr && (inFatalCleanup || !stream_error(reportFile))) {
        for (const std::string& line : lines) putReportLine(line.c_str());
        lines.clear();
      }
      // A second fatal message inside the clean-up is shown and written like
      // any line; the clean-up under way ends the program.
      if (inFatalCleanup) break;
      std::string box = copy;
      if (!words.empty() && words != copy) box += "\n" + words;
      fatalCleanup(box.c_str(), lines);
    }
    case msgScreen:
      showReportLine(text);
      break;
    case msgError:
      noErrorsFound = 0;
      showReportLine(text);
      writeReportLine(text);
      break;
    case msgPartial:
      showReportText(text);
      writeReportLine(text);
      break;
    case msgReport:
    case msgNote:
      showReportLine(text);
      writeReportLine(text);
      break;
    case msgPass:
    case msgPercent:
    case msgRecord:
      setStatusField(kind, text);
      break;
    default:
      break;
  }
}

void reportCentered(const char* text, uint16_t kind) {
  if (text == nullptr) return;
  int n = static_cast<int>(std::strlen(text));
  if (n >= 77) {
    // Nothing to pad; a longer text than any caller sends goes out whole.
    reportMessage(text, kind);
    return;
  }
  char buffer[278];
  std::snprintf(buffer, sizeof buffer, "%*s", (77 - n) / 2 + n, text);
  reportMessage(buffer, kind);
}

void reportPercent(int64_t percent) {
  // The last number sent and its text; the text of 0 to begin with.
  static int64_t lastPercent = 0;
  static char lastText[24] = "0";
  if (percent != lastPercent) {
    lastText[format_decimal(percent, lastText)] = '\0';
    lastPercent = percent;
  }
  reportMessage(lastText, msgPercent);
}

void setFatalReason(const char* words) {
  if (words == nullptr) fatalReason.clear();
  else fatalReason = words;
}

void setInputChangedCheck(std::function<bool()> changed, const std::string& file) {
  inputChanged = std::move(changed);
  checkedFile = file;
}

void setLineFinder(std::function<int64_t(int64_t offset)> lineAt) {
  lineFinder = std::move(lineAt);
}

void setRunFiles(const char* reading, const char* writing) {
  readingFile = reading != nullptr ? reading : "";
  writingFile = writing != nullptr ? writing : "";
}

std::string writeFailureText(const std::string& file, int why) {
  if (why == ENOSPC || why == EFBIG || why == EDQUOT) return "Disk full while writing " + file;
  return "Cannot write " + file + ": " + std::strerror(why);
}

int16_t gedErrorHandler(int16_t number, GedNode* /*node*/) {
  const int why = errno;
  // Words for an input or output error that the run has none for.
  if (fatalReason.empty()) {
    if (number == 109 && !writingFile.empty() && why != 0) {
      fatalReason = writeFailureText(writingFile, why);
    } else if (number == 408 && why != 0) {
      fatalReason = writeFailureText("the table file", why);
    } else if (number >= 100 && number < 109 && !readingFile.empty() && why != 0) {
      fatalReason = "Cannot read " + readingFile + ": " + std::strerror(why);
    } else if (number == 304) {
      int64_t line = lineFinder && last_record_start() >= 0 ? lineFinder(last_record_start()) : -1;
      fatalReason = line > 0 ? "Record at line " + std::to_string(line) + " is larger than 16 MB"
                             : std::string("A record is larger than 16 MB");
    }
  }
  const char* format;
  if (number < 100) {
    format = "GEDCOM ERROR:  Memory Error Number %d has occurred";
  } else if (number < 200) {
    format = "GEDCOM ERROR:  IO Error Number %d has  occurred";
  } else if (number < 300) {
    format = "GEDCOM ERROR:  Bad GEDCOM Error Number %d has occurred";
  } else if (number == 301) {
    return 1;
  } else if (number < 400) {
    format = "GEDCOM ERROR:  GEDPROC Error Number %d has  occurred";
  } else if (number == 412) {
    reportMessage("Kinmend does not support GEDCOM files that span multiple disks.", msgFatal);
    return 201;
  } else if (number == 413) {
    return 1;
  } else if (number < 500) {
    format = "GEDCOM ERROR:  GEDHASH Error Number %d has occurred";
  } else {
    return 201;
  }
  if (number == 202) {
    // The number alone does not tell the user what to look for, or where.
    // The line is the user's: a copy that the syntax pass made may lack
    // lines (blank ones) before it, so the user's file is searched (a
    // UTF-16 file is not: the line in the copy, which has its lines, counts).
    int64_t line = 0;
    if (!inputPath.empty()) line = find_long_xref_line(inputPath.c_str());
    if (line == 0) line = read_error_line();
    if (line > 0) {
      char words[100];
      reportMessage(formatMessage(words, sizeof words,
                                  "Identifier longer than %d characters at line %lld",
                                  kMaxXrefBytes, static_cast<long long>(line)),
                    msgReport);
    }
  }
  char buffer[276];
  reportMessage(formatMessage(buffer, sizeof buffer, format, number), msgFatal);
  return 201;
}
