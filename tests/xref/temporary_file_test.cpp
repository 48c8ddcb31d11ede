// The temporary table file has no name: a table on disk leaves no file in
// the directory at any moment a caller can see, its contents are still
// there through its descriptor, and destroying it needs no deletion (and so
// reports none, not even when its writes fail).
#include "xref/temporary_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "gedlib/fatal_error.h"

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/xref/table_test_support.h"

namespace {

using testsupport::raised;
using xreftest::TableTest;

class TemporaryFileTest : public TableTest {};

TEST_F(TemporaryFileTest, ATableOnDiskLeavesNoFileInTheDirectory) {
  struct Case {
    const char* what;
    int32_t allowance;  // 0: on disk from the start
    int inserts;        // enough to move a memory table to disk
  } cases[] = {{"moved to disk", 3000, 100}, {"on disk from the start", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XrefTable table{};
    ASSERT_EQ(table_create(&table, nullptr, 101, c.allowance), &table);
    for (int i = 0; i < c.inserts; ++i) {
      std::string key = "I" + std::to_string(i);
      ASSERT_NE(table_insert(&table, key.c_str(), 0, "a value of some length", 0), 0);
    }
    ASSERT_NE(table.fd, 0);
    EXPECT_TRUE(files().empty());
    char value[64];
    uint16_t vl = 0;
    int status = 0;
    if (c.inserts > 0) {
      ASSERT_NE(table_lookup(&table, "I7", 0, value, sizeof value, &vl, &status), nullptr);
      EXPECT_EQ(std::string(value, vl), std::string("a value of some length") + '\0');
    }
    EXPECT_EQ(table_destroy(&table), 1);
    EXPECT_TRUE(files().empty());
  }
  EXPECT_TRUE(raised.empty());
}

// A full disk when the table is destroyed loses nothing anyone needs: no
// error is raised, so a run that has written its outcome stays a success.
TEST_F(TemporaryFileTest, DestroyingATableOnAFullDiskRaisesNothing) {
  int status = testsupport::runInChild([&] {
    XrefTable table{};
    if (table_create(&table, nullptr, 101, 0) == nullptr) return 3;
    for (int i = 0; i < 50; ++i) {
      std::string key = "I" + std::to_string(i);
      table_insert(&table, key.c_str(), 0, "value", 0);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = {1, 1};  // every write past the first byte fails
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 4;
    raised.clear();
    table_destroy(&table);
    return raised.empty() ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

// The program's error hook throws: an error while a memory table moves to
// disk unwinds the move, and the new file, which only the move's copy of
// the table knew, is closed on the way; the table itself is left whole for
// its owner to destroy. The file is made too large for the file size limit.
TEST_F(TemporaryFileTest, AnErrorThatUnwindsTheMoveToDiskLeavesNoFileOpen) {
  int status = testsupport::runInChild([&] {
    static XrefTable table{};
    if (table_create(&table, nullptr, 101, 3000) == nullptr || table.fd != 0) return 3;
    const size_t before = testsupport::openDescriptors();
    set_error_hook([](int16_t number, GedNode*) -> int16_t {
      FatalError fatal;
      fatal.number = number;
      throw fatal;
    });
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {50000, 50000};  // below the smallest table file
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    try {
      for (int i = 0; i < 100; ++i) {
        std::string key = "I" + std::to_string(i);
        table_insert(&table, key.c_str(), 0, "a value of some length", 0);
      }
      return 5;  // the move never failed
    } catch (const FatalError& e) {
      if (e.number != 408) return 6;
    }
    if (testsupport::openDescriptors() != before || table.fd != 0) return 7;
    set_error_hook(nullptr);
    table_destroy(&table);
    return testsupport::openDescriptors() == before && files().empty() ? 0 : 8;
  });
  EXPECT_EQ(status, 0);
}

// With standard input closed the new file gets descriptor 0, which the
// table must move (0 means the memory form); when it cannot, error 409 is
// raised and nothing is left.
TEST_F(TemporaryFileTest, AFileThatCannotBeMovedOffDescriptorZeroLeavesNothing) {
  int status = testsupport::runInChild([&] {
    ::close(0);
    struct rlimit few = {3, 3};  // descriptors 0..2 only: no copy at 3 or above
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 3;
    XrefTable table{};
    table_create(&table, nullptr, 101, 0);
    if (raised.empty() || raised.front() != 409) return 4;
    return files().empty() ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
