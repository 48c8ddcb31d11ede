// The two record passes run as a fix run would run them, but with nothing of
// the fix run: the input and the copies are unnamed memory files, the report
// goes to a recording sink, and the context is the test's own.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "context/run_context.h"
#include "gedlib/ged_error.h"
#include "gedlib/stream.h"
#include "reference/reference_pass.h"
#include "structure/structure_pass.h"
#include "tests/support/raised_errors.h"
#include "tests/support/recording_sink.h"
#include "xref/xref_table.h"

namespace {

using testsupport::RecordingSink;

// A memory file holding bytes, read from its start.
int memoryFile(const std::string& bytes) {
  int fd = ::memfd_create("kinmend-test", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// All the bytes of the memory file fd, which stays open.
std::string contents(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// The structure pass over input, then the reference pass over its copy:
// returns the repaired copy; what both reported is in sink.
std::string runRecordPasses(const std::string& input, RunContext& run) {
  // Pass 2: the streams are the pass's to close; a second descriptor keeps
  // the copy readable.
  int copy = ::memfd_create("kinmend-copy", 0);
  int copyKept = ::dup(copy);
  EXPECT_EQ(structurePassOnStreams(stream_adopt(memoryFile(input), false),
                                   stream_adopt(copy, true), run),
            1);
  ::lseek(copyKept, 0, SEEK_SET);

  // Passes 3 and 4: the input and the output are the caller's.
  XrefTable table{};
  EXPECT_NE(table_create(&table, nullptr, 101, kTableMemoryCap), nullptr);
  int repaired = ::memfd_create("kinmend-repaired", 0);
  int repairedKept = ::dup(repaired);
  GedStream* in = stream_adopt(copyKept, false);
  run.table = &table;
  run.output = stream_adopt(repaired, true);
  EXPECT_EQ(referencePass(in, run), kReadLast);
  stream_close(run.output);
  stream_close(in);
  table_destroy(&table);
  run.table = nullptr;
  run.output = nullptr;
  std::string bytes = contents(repairedKept);
  ::close(repairedKept);
  return bytes;
}

// An individual with a line its record type does not allow and a family
// that is missing: the structure pass removes the line and reports its
// path in pieces, the reference pass makes the family; every line comes to
// the sink as its kind, and the status fields as theirs. A sink whose
// record field no one sees gets no record texts and everything else alike.
TEST(InMemoryRun, RecordPassesReportThroughTheSinkTheyAreGiven) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "record field shown" : "record field not shown");
    testsupport::raised.clear();
    set_error_hook(testsupport::recordError);
    RecordingSink sink;
    sink.showRecords = shown;
    RunContext run(sink);
    const std::string repaired = runRecordPasses(
        "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME Al /Lee/\r\n1 SEX M\r\n1 HUSB @I2@\r\n1 FAMS @F1@\r\n"
        "0 @F2@ FAM\r\n0 TRLR\r\n",
        run);
    set_error_hook(nullptr);

    EXPECT_EQ(repaired,
              "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME Al /Lee/\r\n1 SEX M\r\n1 FAMS @F1@\r\n"
              "0 @F2@ FAM\r\n0 @F1@ FAM\r\n1 HUSB @I1@\r\n0 TRLR\r\n");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "error:Line removed: ", "partial:@I1@ INDI", "partial:-->HUSB @I2@",
                              "error:.", "lineEnd", "error:Creating FAM record (RIN = F1)"}));
    EXPECT_TRUE(sink.errorsFound());
    // The status: the structure pass's progress, the reference pass's two
    // walks, and the record each names.
    std::vector<std::string> passes;
    std::vector<std::string> records;
    for (const std::string& s : sink.status) {
      if (s.rfind("pass:", 0) == 0) passes.push_back(s);
      if (s.rfind("record:", 0) == 0) records.push_back(s);
    }
    EXPECT_EQ(passes, (std::vector<std::string>{"pass:3", "pass:4"}));
    const std::vector<std::string> named = {
        "record:Al /Lee/ (RIN: I1)", "record:MRIN: F2", "record:Al /Lee/ (RIN: I1)",
        "record:MRIN: F2",           "record:Al /Lee/ (RIN: I1)", "record:MRIN: F2"};
    EXPECT_EQ(records, shown ? named : std::vector<std::string>{});
    EXPECT_EQ(sink.status.back(), "percent:100");
    // The identifier taken last stays in the context for the passes after.
    EXPECT_STREQ(run.recordId, "F2");
    // Nothing the program would count as a failure was raised.
    for (int number : testsupport::raised) EXPECT_EQ(number, 301);
  }
}

}  // namespace
