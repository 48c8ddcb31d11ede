// The message router: where each kind goes, the report file's bytes, the
// centring, and the library error handler's texts. What a fatal error does
// to a run is the run driver's (fatal_run_test.cpp).
#include "fixrun/report.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <string>

#include "fixrun/run_state.h"
#include "gedlib/fatal_error.h"
#include "gedlib/stream.h"
#include "tests/support/files.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

using testsupport::RecordingFrontEnd;
using testsupport::TempDir;
using testsupport::readFile;

namespace {

// Installs a recording front end and an open report file in a fresh
// directory; puts the run state back afterwards.
class RouterTest : public ::testing::Test {
 protected:
  // The run state is reset before anything is routed, so noErrorsFound starts at 1 and each case
  // can check whether a message cleared it. The report is opened in binary mode, so the expected
  // bytes below are exactly what the router wrote, CR LF included.
  void SetUp() override {
    resetRunState();
    setFrontEnd(&fe_);
    reportPath_ = dir_ / "FAMILY.TXT";
    reportFile = stream_open(reportPath_.c_str(), "wb");
    ASSERT_NE(reportFile, nullptr);
  }
  void TearDown() override {
    // The report is closed only when still open, because reportBytes closes it and sets it to
    // nullptr; this lets TearDown run after reportBytes, or twice in a row, without closing the
    // stream twice.
    if (reportFile != nullptr) stream_close(reportFile);
    resetRunState();
    setFrontEnd(nullptr);
  }
  // Closes the report file and returns its bytes.
  std::string reportBytes() {
    // Closing flushes the buffered bytes before the file is read back.
    stream_close(reportFile);
    reportFile = nullptr;
    return readFile(reportPath_);
  }

  TempDir dir_;
  RecordingFrontEnd fe_;
  std::string reportPath_;
};

// From the cases: kinds 2, 3, 4 and 8 are written to the report, 1 and 5 to 7 are not; only kind 2
// clears the flag; 5, 6 and 7 reach a status field named by their number; 9 and 65535 reach
// neither the window nor the report.
TEST_F(RouterTest, EachKindGoesWhereItBelongs) {
  struct Case {
    uint16_t kind;
    std::vector<std::string> calls;  // what the front end saw
    std::string report;              // what the report file holds
    int16_t flagAfter;               // noErrorsFound afterwards
  };
  const Case cases[] = {
      {1, {"line:msg"}, "", 1},
      {2, {"line:msg"}, "msg\r\n", 0},
      {3, {"text:msg"}, "msg\r\n", 1},
      {4, {"line:msg"}, "msg\r\n", 1},
      {5, {"status5:msg"}, "", 1},
      {6, {"status6:msg"}, "", 1},
      {7, {"status7:msg"}, "", 1},
      {8, {"line:msg"}, "msg\r\n", 1},
      {9, {}, "", 1},
      {65535, {}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    // TearDown then SetUp gives each case a reset run state and a report reopened with "wb" in the
    // same directory, which truncates FAMILY.TXT, so each case sees only its own bytes.
    TearDown();
    SetUp();
    fe_.calls.clear();
    reportMessage("msg", c.kind);
    EXPECT_EQ(fe_.calls, c.calls);
    EXPECT_EQ(noErrorsFound, c.flagAfter);
    EXPECT_EQ(reportBytes(), c.report);
  }
}

// With dropLines the front end records no call, yet the report still gets the line and the flag is
// still cleared.
TEST_F(RouterTest, ErrorClearsTheFlagEvenWhenTheWindowHasNoRoom) {
  fe_.dropLines = true;
  reportMessage("Syntax error: line 3", msgError);
  EXPECT_EQ(noErrorsFound, 0);
  EXPECT_TRUE(fe_.calls.empty());
  EXPECT_EQ(reportBytes(), "Syntax error: line 3\r\n");
}

TEST_F(RouterTest, NotesAndReportsAreTheSameAndLeaveTheFlag) {
  reportMessage("Warning: x", msgReport);
  reportMessage("Warning: x", msgNote);
  EXPECT_EQ(fe_.calls, (std::vector<std::string>{"line:Warning: x", "line:Warning: x"}));
  EXPECT_EQ(noErrorsFound, 1);
  EXPECT_EQ(reportBytes(), "Warning: x\r\nWarning: x\r\n");
}

TEST_F(RouterTest, ReportLinesAreTextAndCrLfAndNothingElse) {
  // The router appends CR LF without stripping what the text ends with: "a\r" becomes "a\r\r\n",
  // and an empty text still gives a bare CR LF.
  reportMessage("Removed syntax errors.  Remember to check your records.\n", msgReport);
  reportMessage(" ", msgReport);
  reportMessage("", msgReport);
  reportMessage("a\r", msgError);
  EXPECT_EQ(reportBytes(),
            "Removed syntax errors.  Remember to check your records.\n\r\n"
            " \r\n"
            "\r\n"
            "a\r\r\n");
}

// The blanks are (77 - length) / 2 with integer division: "Kinmend Version 1.1" has 19 characters,
// so (77 - 19) / 2 = 29; 76 characters give 1 / 2 = 0, 75 give 1, an empty text gives 38.
TEST_F(RouterTest, CentresOverSeventySevenColumns) {
  struct Case {
    std::string text;
    size_t blanks;
  };
  const Case cases[] = {
      {"Kinmend Version 1.1", 29},
      {"This Report Will Be Saved To FAMILY.TXT", 19},
      {"Error Report For FAMILY.GED", 25},
      {std::string(77, 'x'), 0},
      {std::string(76, 'x'), 0},
      {std::string(75, 'x'), 1},
      {"", 38},
  };
  std::string expected;
  for (const Case& c : cases) {
    reportCentered(c.text.c_str(), msgReport);
    expected += std::string(c.blanks, ' ') + c.text + "\r\n";
  }
  EXPECT_EQ(reportBytes(), expected);
  // Each centred line makes exactly one front-end call, and the window gets the same padded text
  // as the report.
  ASSERT_EQ(fe_.calls.size(), std::size(cases));
  EXPECT_EQ(fe_.calls[0], "line:" + std::string(29, ' ') + "Kinmend Version 1.1");
}

TEST_F(RouterTest, CentredWindowOnlyLineStaysOutOfTheReport) {
  // A window-only kind is padded the same way but writes nothing to the report.
  reportCentered("This Report Will Be Saved To FAMILY.TXT", msgScreen);
  EXPECT_EQ(fe_.calls,
            (std::vector<std::string>{"line:" + std::string(19, ' ') +
                                      "This Report Will Be Saved To FAMILY.TXT"}));
  EXPECT_EQ(reportBytes(), "");
}

// The percentage goes to the Status field as "%" PRId64 would write it,
// whether or not it changed since the last one.
TEST_F(RouterTest, PercentagesGoOutAsDecimalTextEveryTime) {
  // Repeated values (0, 0 and 7, 7) show that nothing is skipped when a value repeats;
  // std::to_string of an int64_t gives the same digits as PRId64, including the sign of INT64_MIN.
  const int64_t values[] = {0, 0, 7, 7, 100, -3, 123456789012345, INT64_MIN, 0};
  std::vector<std::string> want;
  for (int64_t v : values) {
    reportPercent(v);
    want.push_back("status6:" + std::to_string(v));
  }
  EXPECT_EQ(fe_.calls, want);
  EXPECT_EQ(reportBytes(), "");
}

TEST(FormatMessage, FormatsIntoTheCallersBufferWithinItsSize) {
  char buffer[16];
  EXPECT_EQ(formatMessage(buffer, sizeof buffer, "line %d", 42), buffer);
  EXPECT_STREQ(buffer, "line 42");
  // The text is cut to fit: 15 characters plus the terminating zero in a 16-byte buffer.
  formatMessage(buffer, sizeof buffer, "%s", "a text much longer than sixteen bytes");
  EXPECT_EQ(std::strlen(buffer), 15u);
}

TEST(GedErrorHandler, AnswersWithoutAMessageWhereNoneIsDue) {
  RecordingFrontEnd fe;
  setFrontEnd(&fe);
  resetRunState();
  const struct {
    int16_t number;
    int16_t result;
  } cases[] = {{301, 1}, {413, 1}, {500, 201}, {501, 201}, {32767, 201}};
  for (const auto& c : cases) {
    EXPECT_EQ(gedErrorHandler(c.number, nullptr), c.result) << c.number;
  }
  EXPECT_TRUE(fe.calls.empty());
  EXPECT_EQ(noErrorsFound, 1);
  setFrontEnd(nullptr);
}

// Runs gedErrorHandler(number) and returns the text of the fatal error it
// throws ("<no error>" when it throws none); *status gets the error's status
// and *words (when given) its line in words, if any.
std::string fatalTextFor(int16_t number, int* status, std::string* words = nullptr) {
  RecordingFrontEnd fe;
  setFrontEnd(&fe);
  resetRunState();
  std::string text = "<no error>";
  *status = 0;
  try {
    gedErrorHandler(number, nullptr);
  } catch (const FatalError& e) {
    text = e.text;
    *status = e.status;
    if (words != nullptr) *words = e.words;
  }
  // The fatal reason is set back to nullptr so the next number tried does not see what this call
  // left.
  setFatalReason(nullptr);
  setFrontEnd(nullptr);
  return text;
}

// The ranges are: below 100 memory, 100 to 199 IO, 200 to 299 bad GEDCOM, 300 to 399 GEDPROC, 400
// to 499 GEDHASH, with 412 having its own text. The IO and GEDPROC texts hold two blanks before
// "occurred", and the comparison is byte for byte.
TEST(GedErrorHandler, TurnsEveryOtherNumberIntoAFatalMessage) {
  const struct {
    int16_t number;
    const char* text;
  } cases[] = {
      {-3, "GEDCOM ERROR:  Memory Error Number -3 has occurred"},
      {0, "GEDCOM ERROR:  Memory Error Number 0 has occurred"},
      {3, "GEDCOM ERROR:  Memory Error Number 3 has occurred"},
      {99, "GEDCOM ERROR:  Memory Error Number 99 has occurred"},
      {100, "GEDCOM ERROR:  IO Error Number 100 has  occurred"},
      {109, "GEDCOM ERROR:  IO Error Number 109 has  occurred"},
      {199, "GEDCOM ERROR:  IO Error Number 199 has  occurred"},
      {200, "GEDCOM ERROR:  Bad GEDCOM Error Number 200 has occurred"},
      {206, "GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred"},
      {300, "GEDCOM ERROR:  GEDPROC Error Number 300 has  occurred"},
      {302, "GEDCOM ERROR:  GEDPROC Error Number 302 has  occurred"},
      {304, "GEDCOM ERROR:  GEDPROC Error Number 304 has  occurred"},
      {399, "GEDCOM ERROR:  GEDPROC Error Number 399 has  occurred"},
      {400, "GEDCOM ERROR:  GEDHASH Error Number 400 has occurred"},
      {404, "GEDCOM ERROR:  GEDHASH Error Number 404 has occurred"},
      {410, "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred"},
      {412, "Kinmend does not support GEDCOM files that span multiple disks."},
      {414, "GEDCOM ERROR:  GEDHASH Error Number 414 has occurred"},
      {499, "GEDCOM ERROR:  GEDHASH Error Number 499 has occurred"},
  };
  for (const auto& c : cases) {
    int status = 0;
    std::string words;
    EXPECT_EQ(fatalTextFor(c.number, &status, &words), c.text) << c.number;
    // Every fatal error from the handler carries status 255.
    EXPECT_EQ(status, 255) << c.number;
    // Only a record too large has words without a run around it.
    EXPECT_EQ(words, c.number == 304 ? "A record is larger than 16 MB" : "") << c.number;
  }
}

}  // namespace
