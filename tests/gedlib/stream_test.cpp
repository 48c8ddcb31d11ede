// The buffered stream: reading with push-back, tell and seek inside and
// outside the buffer, buffered writing that never hides a failed write.
#include "gedlib/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "gedlib/ged_error.h"

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::runInChildWithFileLimit;
using testsupport::writeFile;

TEST(Stream, ReadsPushesBackTellsAndSeeks) {
  TempDir dir("kinmend_stream");
  std::string path = dir / "read";
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  writeFile(path, data);
  GedStream* s = stream_open(path.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_length(s), 200000);
  EXPECT_EQ(stream_getc(s), 'a');
  EXPECT_EQ(stream_tell(s), 1);
  int c = stream_getc(s);
  stream_ungetc(s, c);
  EXPECT_EQ(stream_tell(s), 1);
  EXPECT_EQ(stream_getc(s), 'b');
  // A byte pushed back that differs from the one read still comes back.
  stream_ungetc(s, 'Z');
  EXPECT_EQ(stream_tell(s), 1);
  EXPECT_EQ(stream_getc(s), 'Z');
  // Far away (outside the buffer) and back again.
  ASSERT_EQ(stream_seek(s, 150001), 0);
  EXPECT_EQ(stream_getc(s), data[150001]);
  ASSERT_EQ(stream_seek(s, 2), 0);
  EXPECT_EQ(stream_getc(s), 'c');
  long n = 3;
  while (stream_getc(s) >= 0) ++n;
  EXPECT_EQ(n, 200000);
  EXPECT_FALSE(stream_error(s));
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_EQ(stream_close(s), 0);
}

// A stream gives back what its reader is done with only in steps, only
// below the offset (to a page), only from a descriptor that may write, and
// its reading goes on unchanged either way.
TEST(Stream, GivesBackOnlyWhatItsReaderIsDoneWith) {
  TempDir dir("kinmend_stream");
  const std::string path = dir / "copy";
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "read-write descriptor" : "read-only descriptor");
    writeFile(path, data);
    GedStream* s = stream_adopt(::open(path.c_str(), writable ? O_RDWR : O_RDONLY), false);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 100000; ++i) stream_getc(s);
    stream_give_back(s, 100000, 200000);  // not a whole step yet
    EXPECT_EQ(testsupport::readFile(path), data);
    stream_give_back(s, 100000, 50000);
    std::string expected = data;
    if (writable) expected.replace(0, 98304, 98304, '\0');  // 100000 down to a page
    const std::string after = testsupport::readFile(path);
    EXPECT_EQ(after.size(), data.size());
    EXPECT_EQ(after, expected);
    // The reading goes on, across buffers, with the bytes above the hole.
    std::string rest;
    for (int c = stream_getc(s); c >= 0; c = stream_getc(s)) rest.push_back(static_cast<char>(c));
    EXPECT_EQ(rest, data.substr(100000));
    EXPECT_FALSE(stream_error(s));
    EXPECT_EQ(stream_close(s), 0);
  }
}

TEST(Stream, RefusesWhatIsNotARegularFile) {
  EXPECT_EQ(stream_open(::testing::TempDir().c_str(), "rb"), nullptr);
  EXPECT_EQ(stream_open("/nonexistent/x.ged", "rb"), nullptr);
  EXPECT_EQ(stream_open("", "rb"), nullptr);
}

TEST(Stream, OpenStreamRaises410WhenTheStreamCannotBeHad) {
  set_error_hook(testsupport::recordError);
  struct Case {
    const char* path;
    const char* mode;
  } cases[] = {{"/nonexistent/x.ged", "rb"}, {nullptr, "rb"}, {"", "rb"}, {"x.ged", nullptr}};
  for (const Case& c : cases) {
    testsupport::raised.clear();
    EXPECT_EQ(open_stream(c.path, c.mode), nullptr);
    EXPECT_EQ(testsupport::raised, std::vector<int>{410});
  }
  set_error_hook(nullptr);
}

TEST(Stream, WritesEverythingItWasGiven) {
  TempDir dir("kinmend_stream");
  std::string path = dir / "write";
  GedStream* s = stream_open(path.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  std::string line = "1 NOTE some text\r\n";
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(stream_write(s, line.data(), line.size()), line.size());
  EXPECT_EQ(stream_tell(s), static_cast<int64_t>(10000 * line.size()));
  EXPECT_EQ(stream_close(s), 0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), static_cast<long>(10000 * line.size()));
  std::fclose(f);
}

// Whoever closes a held stream first, its owner or another (a pass it was
// handed to), empties the owner's slot, so the owner never closes it twice;
// a released slot is left alone.
TEST(Stream, ClosingAHeldStreamEmptiesItsHoldersSlot) {
  TempDir dir("kinmend_stream");
  const std::string path = dir / "held";
  for (bool release : {false, true}) {
    GedStream* slot = stream_open(path.c_str(), "wb");
    ASSERT_NE(slot, nullptr);
    GedStream* other = slot;  // the pass's copy of the pointer
    stream_hold(slot, &slot);
    if (release) stream_hold(other, nullptr);
    EXPECT_EQ(stream_close(other), 0);
    EXPECT_EQ(slot == nullptr, !release) << "released " << release;
  }
}

// A full disk, made with a file size limit in a child process: the failed
// write must surface as an error at the latest on close.
TEST(Stream, AFullDiskIsReportedOnClose) {
  TempDir dir("kinmend_stream");
  std::string path = dir / "full";
  int status = runInChildWithFileLimit(1000, [&] {
    GedStream* s = stream_open(path.c_str(), "wb");
    if (s == nullptr) return 3;
    std::string line(100, 'x');
    for (int i = 0; i < 50; ++i) stream_write(s, line.data(), line.size());
    int closed = stream_close(s);
    return closed == -1 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace

namespace {

// A flush that fails for lack of room keeps what it could not write: once
// room is made and the error cleared, the next flush writes it, so the file
// holds every byte given before the failure, in order.
TEST(Stream, AFailedFlushKeepsItsBytesForARetry) {
  TempDir dir;
  const std::string path = dir.path() + "/OUT";
  int status = testsupport::runInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {5000, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 1;
    GedStream* s = stream_open(path.c_str(), "wb");
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    stream_write(s, bytes.data(), bytes.size());
    if (stream_flush(s) == 0 || !stream_error(s) || s->failure != EFBIG) return 2;
    struct rlimit room = {RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &room) != 0) return 3;
    stream_clear_error(s);
    if (stream_close(s) != 0) return 4;
    return testsupport::readFile(path) == bytes ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
