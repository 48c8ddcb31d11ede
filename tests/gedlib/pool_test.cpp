// Memory pools: even sizes, where each request lands, reset and destroy,
// alignment, and errors 1, 2 and 3.
#include "gedlib/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/node.h"
#include "tests/support/raised_errors.h"

namespace {

using testsupport::raised;
using testsupport::recordError;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raised.clear();
    set_error_hook(recordError);
  }
  void TearDown() override {
    if (current_pool() != nullptr) pool_destroy();
    set_current_pool(nullptr);
    pool_fail_heap_after(-1);
    set_error_hook(nullptr);
  }
  static int blocks(MemPool* p) {
    int n = 0;
    for (PoolBlock* b = p->first; b; b = b->nextBlock) ++n;
    return n;
  }
};

TEST_F(PoolTest, CreationMakesSizesEvenAndDoesNotMakeThePoolCurrent) {
  struct Case {
    uint16_t block, node, wantBlock, wantNode;
  } cases[] = {{35000, 40, 35000, 40}, {101, 33, 102, 34}, {1, 0, 2, 0}, {65535, 65535, 65534, 65534}};
  for (const Case& c : cases) {
    MemPool* p = pool_create(c.block, c.node);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(current_pool(), nullptr);
    EXPECT_EQ(p->blockSize, c.wantBlock);
    EXPECT_EQ(p->nodeSize, c.wantNode);
    EXPECT_EQ(p->first->capacity, c.wantBlock);
    EXPECT_EQ(p->first->free, c.wantBlock);
    EXPECT_EQ(p->first->data, reinterpret_cast<char*>(p->first + 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->first->data) % 16, 0u);
    EXPECT_EQ(p->alloc, &pool_alloc);
    EXPECT_EQ(set_current_pool(p), p);
    pool_destroy();
    EXPECT_EQ(current_pool(), nullptr);
  }
  EXPECT_TRUE(raised.empty());
}

TEST_F(PoolTest, RequestsAreEvenAndLandInTheDocumentedBlockOrder) {
  MemPool* p = set_current_pool(pool_create(35000, sizeof(GedNode)));
  ASSERT_NE(p, nullptr);
  PoolBlock* first = p->first;
  char* a = static_cast<char*>(pool_alloc(5));
  EXPECT_EQ(a, first->data);
  EXPECT_EQ(first->free, 35000u - 6);
  EXPECT_EQ(pool_alloc(0), first->nextFree);
  EXPECT_EQ(first->free, 35000u - 6);

  // 20000 + 20000: the second goes to a new ordinary block, linked second.
  EXPECT_EQ(pool_alloc(20000), a + 6);
  char* second = static_cast<char*>(pool_alloc(20000));
  ASSERT_EQ(blocks(p), 2);
  PoolBlock* b2 = first->nextBlock;
  EXPECT_EQ(second, b2->data);
  EXPECT_EQ(b2->capacity, 35000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b2->data) % 16, 0u);

  // A request above the block size gets a block of exactly its even size,
  // also linked second: first, newest, then older blocks.
  char* big = static_cast<char*>(pool_alloc(40001));
  ASSERT_EQ(blocks(p), 3);
  EXPECT_EQ(first->nextBlock->capacity, 40002u);
  EXPECT_EQ(first->nextBlock->free, 0u);
  EXPECT_EQ(big, first->nextBlock->data);
  EXPECT_EQ(first->nextBlock->nextBlock, b2);

  EXPECT_EQ(pool_alloc(15000), second + 20000);  // first and newest are too full
  EXPECT_EQ(blocks(p), 3);
  EXPECT_TRUE(raised.empty());
}

TEST_F(PoolTest, ResetKeepsOnlyTheFirstBlockAndDestroyLeavesNoCurrentPool) {
  MemPool* p = set_current_pool(pool_create(1000, sizeof(GedNode)));
  ASSERT_NE(p, nullptr);
  pool_alloc(800);
  pool_alloc(800);
  pool_alloc(5000);
  ASSERT_EQ(blocks(p), 3);
  EXPECT_EQ(pool_reset(), 1);
  EXPECT_EQ(blocks(p), 1);
  EXPECT_EQ(p->first->free, p->first->capacity);
  EXPECT_EQ(pool_alloc(10), p->first->data);
  pool_destroy();
  EXPECT_EQ(current_pool(), nullptr);
  // Without a current pool nothing is handed out, and nothing is raised.
  EXPECT_EQ(pool_alloc(10), nullptr);
  EXPECT_EQ(pool_reset(), 0);
  char text[] = "HEAD";
  EXPECT_EQ(node_create(text, nullptr, nullptr), nullptr);
  EXPECT_EQ(node_create_copy("HEAD", nullptr, nullptr), nullptr);
  pool_destroy();
  pool_check();
  EXPECT_TRUE(raised.empty());
}

TEST_F(PoolTest, AlignedRequestsPadTheNextFreeByte) {
  MemPool* p = set_current_pool(pool_create(100, sizeof(GedNode)));
  ASSERT_NE(p, nullptr);
  pool_alloc(1);  // two bytes
  void* x = pool_alloc_aligned(24, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 8, 0u);
  EXPECT_EQ(static_cast<char*>(x), p->first->data + 8);
  EXPECT_EQ(p->first->free, 100u - 32);
  // Too little room left once padded: a new block, whose data is aligned.
  pool_alloc(1);
  void* y = pool_alloc_aligned(64, 16);
  EXPECT_EQ(y, p->first->nextBlock->data);
  EXPECT_EQ(pool_alloc_aligned(8, 3), nullptr);
  EXPECT_EQ(pool_alloc_aligned(8, 32), nullptr);
  // Nodes come out aligned even after odd byte requests.
  for (int i = 0; i < 10; ++i) {
    pool_alloc(static_cast<uint32_t>(i));
    GedNode* n = node_create_copy("NAME x", nullptr, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % alignof(GedNode), 0u);
  }
  pool_check();
  EXPECT_TRUE(raised.empty());
}

TEST_F(PoolTest, HeapFailuresRaiseTwoAndThree) {
  pool_fail_heap_after(0);
  EXPECT_EQ(pool_create(100, 40), nullptr);
  EXPECT_EQ(raised, std::vector<int>{2});

  raised.clear();
  pool_fail_heap_after(-1);
  MemPool* p = set_current_pool(pool_create(100, 40));
  ASSERT_NE(p, nullptr);
  pool_fail_heap_after(0);
  EXPECT_NE(pool_alloc(100), nullptr);  // fits the first block
  EXPECT_EQ(pool_alloc(2), nullptr);
  EXPECT_EQ(raised, std::vector<int>{3});
  EXPECT_EQ(blocks(p), 1);
  EXPECT_EQ(p->first->free, 0u);
}

TEST_F(PoolTest, CheckRaisesOnePerBrokenBlockAndTheOperationGoesOn) {
  MemPool* p = set_current_pool(pool_create(100, 40));
  ASSERT_NE(p, nullptr);
  pool_alloc(200);
  pool_alloc(300);
  ASSERT_EQ(blocks(p), 3);
  p->first->free -= 2;             // nextFree no longer matches free
  p->first->nextBlock->end += 1;   // end no longer matches capacity
  pool_check();
  EXPECT_EQ(raised, (std::vector<int>{1, 1}));
  raised.clear();
  EXPECT_NE(pool_alloc(10), nullptr);
  EXPECT_EQ(raised, (std::vector<int>{1, 1}));
  p->first->free += 2;  // repair
  p->first->nextBlock->end -= 1;
  raised.clear();
  pool_check();
  EXPECT_TRUE(raised.empty());
}

}  // namespace
