// The message router, the report file's line format, and the program's
// error hook. See report.h for the routing table.
//
// The router keeps only the words of the next fatal message and what the
// run told it for them; it writes the report through the run state
// (run_state.h) and reaches the screen through the installed front end. A
// fatal message leaves as a FatalError (gedlib/fatal_error.h).
#include "fixrun/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "fixrun/front_end.h"
#include "fixrun/run_state.h"
#include "gedlib/decimal.h"
#include "gedlib/fatal_error.h"
#include "gedlib/ged_error.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"

namespace {

// The words of the next fatal message, and the run's files for the words of
// an input and output error; empty when unset.
std::string fatalReason;
std::string readingFile;
std::string writingFile;
std::function<int64_t(int64_t)> lineFinder;
std::string reportFileName;

// Puts text and CR LF in the report file as they are.
void putReportLine(const char* text) {
  stream_puts(reportFile, text);
  stream_write(reportFile, "\r\n", 2);
}

// A report line. A line that does not fit the buffer's room goes after a
// flush, so a full disk stops the report at the end of a line, and the
// bytes it could not write stay buffered; the run then ends with a fatal
// message, and the run driver, once the run's copies are gone, writes them
// with the fatal lines.
void writeReportLine(const char* text) {
  if (reportFile == nullptr) return;
  size_t n = std::strlen(text);
  if (!stream_error(reportFile) && n + 2 > kStreamBufferSize - reportFile->pos) {
    stream_flush(reportFile);
  }
  if (stream_error(reportFile)) {
    int why = reportFile->failure != 0 ? reportFile->failure : EIO;
    fatalReason = writeFailureText(reportFileName.empty() ? "the report" : reportFileName, why);
    ged_error(109, nullptr);
    return;
  }
  putReportLine(text);
}

// Throws the fatal message text (number: the error's, or 0) with the words
// set for it, which it clears.
[[noreturn]] void throwFatal(int16_t number, const char* text) {
  FatalError fatal;
  fatal.number = number;
  fatal.text = text;
  fatal.words.swap(fatalReason);
  if (fatal.words == fatal.text) fatal.words.clear();
  throw fatal;
}

}  // namespace

void reportMessage(const char* text, uint16_t kind) {
  if (text == nullptr) text = "";
  switch (kind) {
    case msgFatal:
      throwFatal(0, text);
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

void setReportName(const std::string& name) { reportFileName = name; }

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

int16_t errorAnswerThatGoesOn(int16_t number) {
  if (number == 301 || number == 413) return 1;
  return number >= 500 ? 201 : 0;
}

int16_t gedErrorHandler(int16_t number, GedNode* /*node*/) {
  const int why = errno;
  if (int16_t answer = errorAnswerThatGoesOn(number)) return answer;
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
  } else if (number < 400) {
    format = "GEDCOM ERROR:  GEDPROC Error Number %d has  occurred";
  } else if (number == 412) {
    throwFatal(number, "Kinmend does not support GEDCOM files that span multiple disks.");
  } else {
    format = "GEDCOM ERROR:  GEDHASH Error Number %d has occurred";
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
  throwFatal(number, formatMessage(buffer, sizeof buffer, format, number));
}
