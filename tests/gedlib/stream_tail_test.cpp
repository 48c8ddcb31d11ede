// A stream that follows a file another thread is writing reads every byte
// the writer wrote, in order, whatever the sizes of the writes and of the
// reads, seeks back into what it read, and sees the end only once the
// writer has finished; a cancel ends its reading with an error. The writer
// and the reader share one open file (dups of one descriptor), as a run's
// copies do.
#include "gedlib/stream_tail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "gedlib/stream.h"
#include "tests/support/temp_dir.h"

using testsupport::TempDir;

namespace {

// A writing stream over a new file open for reading too (as a run's copies
// are), so that a dup of its descriptor can read.
GedStream* newCopy(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 ? stream_adopt(fd, true) : nullptr;
}

// Text of n bytes that shows where each byte stands.
std::string pattern(size_t n) {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(StreamTail, AFollowerReadsWhatTheWriterWritesAndEndsWhenItFinishes) {
  struct Case {
    size_t total;
    size_t piece;  // bytes of each write; the writer flushes after each
  };
  const Case cases[] = {{0, 1}, {10, 3}, {200000, 1}, {300000, 70001}, {kStreamBufferSize * 3, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    TempDir dir("kinmend_tail");
    const std::string path = dir / "copy";
    GedStream* out = newCopy(path);
    ASSERT_NE(out, nullptr);
    int readFd = ::fcntl(out->fd, F_DUPFD_CLOEXEC, 3);
    GedStream* in = stream_adopt(readFd, false);
    ASSERT_NE(in, nullptr);
    StreamTail tail;
    stream_follow(out, &tail);
    stream_follow(in, &tail);
    const std::string text = pattern(c.total);

    std::string read;
    bool seekBackHeld = true;
    std::thread reader([&] {
      for (int ch; (ch = stream_getc(in)) >= 0;) {
        read.push_back(static_cast<char>(ch));
        if (read.size() % 100000 == 0) {
          // Back to a position a buffer or more behind, then on again.
          const int64_t here = stream_tell(in);
          seekBackHeld = seekBackHeld && stream_seek(in, here - 70000) == 0 &&
                         stream_getc(in) == static_cast<unsigned char>(text[here - 70000]) &&
                         stream_seek(in, here) == 0;
        }
      }
    });
    for (size_t at = 0; at < text.size(); at += c.piece) {
      stream_write(out, text.data() + at, std::min(c.piece, text.size() - at));
      stream_flush(out);
    }
    EXPECT_EQ(stream_close(out), 0);
    tail.finish();
    reader.join();
    EXPECT_EQ(read, text);
    EXPECT_TRUE(seekBackHeld);
    EXPECT_FALSE(stream_error(in));
    stream_close(in);
  }
}

TEST(StreamTail, ACancelEndsAWaitingFollowerWithAnError) {
  TempDir dir("kinmend_tail");
  const std::string path = dir / "copy";
  GedStream* out = newCopy(path);
  ASSERT_NE(out, nullptr);
  GedStream* in = stream_adopt(::fcntl(out->fd, F_DUPFD_CLOEXEC, 3), false);
  ASSERT_NE(in, nullptr);
  StreamTail tail;
  stream_follow(out, &tail);
  stream_follow(in, &tail);
  stream_write(out, "0 HEAD\r\n", 8);
  stream_flush(out);
  std::string read;
  std::thread reader([&] {
    for (int ch; (ch = stream_getc(in)) >= 0;) read.push_back(static_cast<char>(ch));
  });
  tail.cancel();  // the reader is waiting for more, or will be
  reader.join();
  EXPECT_EQ(read, std::string("0 HEAD\r\n").substr(0, read.size()));
  EXPECT_TRUE(stream_error(in));
  stream_close(in);
  stream_close(out);
}

}  // namespace
