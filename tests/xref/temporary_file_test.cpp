// The noted name of the temporary table file: it names the file from the
// moment the table makes it until the table deletes it, and a named table
// file (the caller's, never deleted by the table) is never noted.
#include "xref/temporary_file.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/xref/table_test_support.h"

namespace {

using testsupport::raised;
using xreftest::TableTest;

class TemporaryFileTest : public TableTest {};

TEST_F(TemporaryFileTest, NamesTheTableFileForExactlyAsLongAsItExists) {
  struct Case {
    const char* what;
    int32_t allowance;  // 0: on disk from the start
    int inserts;        // enough to move a memory table to disk
  } cases[] = {{"moved to disk", 3000, 100}, {"on disk from the start", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XrefTable table{};
    ASSERT_EQ(hash_create(&table, nullptr, 101, c.allowance), &table);
    for (int i = 0; i < c.inserts; ++i) {
      std::string key = "I" + std::to_string(i);
      ASSERT_NE(hash_insert(&table, key.c_str(), 0, "a value of some length", 0), 0);
    }
    ASSERT_NE(table.fd, 0);
    ASSERT_NE(temporary_table_file(), nullptr);
    EXPECT_STREQ(temporary_table_file(), table.fileName);
    EXPECT_TRUE(testsupport::fileExists(table.fileName));
    EXPECT_EQ(hash_destroy(&table), 1);
    EXPECT_EQ(temporary_table_file(), nullptr);
  }
  EXPECT_TRUE(raised.empty());
}

TEST_F(TemporaryFileTest, OnlyTheNotedFileIsForgottenAndANamedOneIsNeverNoted) {
  XrefTable older{}, newer{};
  ASSERT_EQ(hash_create(&older, nullptr, 101, 0), &older);
  ASSERT_EQ(hash_create(&newer, nullptr, 101, 0), &newer);
  ASSERT_STRNE(older.fileName, newer.fileName);
  EXPECT_STREQ(temporary_table_file(), newer.fileName);
  // Deleting the older file leaves the newer one noted.
  EXPECT_EQ(hash_destroy(&older), 1);
  EXPECT_STREQ(temporary_table_file(), newer.fileName);
  XrefTable named{};
  ASSERT_EQ(hash_create(&named, "TABLE.TAB", 101, 0), &named);
  EXPECT_STREQ(temporary_table_file(), newer.fileName);
  EXPECT_EQ(hash_destroy(&named), 1);
  EXPECT_EQ(hash_destroy(&newer), 1);
  EXPECT_EQ(temporary_table_file(), nullptr);
  EXPECT_TRUE(raised.empty());
}

// With standard input closed the new file gets descriptor 0, which the
// table must move (0 means the memory form); when it cannot, the file is
// gone again along with error 409.
TEST_F(TemporaryFileTest, AFileThatCannotBeMovedOffDescriptorZeroIsDeleted) {
  int status = testsupport::runInChild([&] {
    ::close(0);
    struct rlimit few = {3, 3};  // descriptors 0..2 only: no copy at 3 or above
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 3;
    XrefTable table{};
    hash_create(&table, nullptr, 101, 0);
    if (raised.empty() || raised.front() != 409) return 4;
    if (!files().empty()) return 5;
    return temporary_table_file() == nullptr ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
