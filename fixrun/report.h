// Message routing: every message of a run goes through reportMessage with a
// kind, and the kind alone decides where it goes.
//
//   kind  window            report file  other
//   0     -                 -            throws FatalError (fatal_error.h)
//   1     line              -
//   2     line              line         clears noErrorsFound first
//   3     text, no line end line
//   4, 8  line              line
//   5,6,7 -                 -            Status field Pass/Percent/Record
//   other: ignored
//
// Report file lines are the text followed by CR LF ("%s\r\n"), nothing else.
// A line that cannot be written (a full disk) raises error 109 with the
// words "Disk full while writing NAME.TXT": the report stops at the end of
// a line, and the bytes it could not write stay buffered for the run
// driver, which writes them and the fatal lines once the run's other files
// are gone and have made room.
//
// A fatal message is the number text (or the run's own text) and, when the
// run knows it, one more line in words (setFatalReason, setRunFiles). The
// router shows and writes neither: it throws them as one FatalError, and the
// run driver, once the run's owners have cleaned up, shows both lines,
// writes them to the report as its last, names the report and shows the
// fatal box (fixrun/fix_run.h).
#ifndef KINMEND_FIXRUN_REPORT_H_
#define KINMEND_FIXRUN_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "gedlib/node.h"
#include "report/format_message.h"  // formatMessage, for reportMessage's texts

enum MessageKind : uint16_t {
  msgFatal = 0,
  msgScreen = 1,
  msgError = 2,
  msgPartial = 3,
  msgReport = 4,
  msgPass = 5,
  msgPercent = 6,
  msgRecord = 7,
  msgNote = 8,
};

// Routes text by kind. For msgFatal it throws FatalError with text and the
// words set for it (which it clears); a words line equal to text is left out.
void reportMessage(const char* text, uint16_t kind);

// Puts (77 - n) / 2 blanks in front of text (n its length) and routes it.
void reportCentered(const char* text, uint16_t kind);

// Routes percent as decimal text (what "%" PRId64 writes) with msgPercent.
// The passes send it after every record, and it changes only every one
// percent, so the text is made only when the number differs from the last
// one sent and is otherwise sent again as it was.
void reportPercent(int64_t percent);

// Words for the next fatal message: a line shown and written right after
// its text, saying what was being done, the file, and the system's reason.
// The text is copied; null clears it. The fatal message takes it.
void setFatalReason(const char* words);

// The files the run reads and writes now, for the words of an input and
// output error that has none set (setFatalReason): "Disk full while writing
// FAMILY.GE2", "Cannot write FAMILY.GE2: ...", "Cannot read family.ged: ...".
// The texts are copied; null clears one.
void setRunFiles(const char* reading, const char* writing);

// The report's name, for the words of a report line that cannot be
// written; empty (the default) says "the report". The run sets it for its
// own life.
void setReportName(const std::string& name);

// How the error hook turns a byte offset of the input the passes read now
// into a line number (1 for the first line; 0 or less when it cannot say),
// for the words of a record too large to read; an empty function (the
// default) gives none.
void setLineFinder(std::function<int64_t(int64_t offset)> lineAt);

// "Disk full while writing file" for a full disk or file size limit (why is
// an errno value), else "Cannot write file: " and the system's reason.
std::string writeFailureText(const std::string& file, int why);

// The program's error hook: turns library error numbers into fatal messages,
// thrown as FatalError with the number (301 and 413 answer 1 silently; 500
// and above answer 201).
int16_t gedErrorHandler(int16_t number, GedNode* node);

// What gedErrorHandler answers for number when the number does not end the
// run (1 or 201), or 0 when it does.
int16_t errorAnswerThatGoesOn(int16_t number);

#endif  // KINMEND_FIXRUN_REPORT_H_
