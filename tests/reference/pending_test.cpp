// Pending lists of any length, in both forms of the table: against a plain
// model of a list (a vector), and for identifiers of up to 255 characters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixrun/run_state.h"
#include "pass_harness.h"
#include "tests/support/router_context.h"
#include "reference/pending.h"
#include "xref/xref_table.h"

namespace {

struct Element {
  std::string id;
  uint8_t kind;
  uint8_t resolved;
};

// What a list must hold, operation by operation: a new element takes the
// first resolved (not refused) element but the last, else goes last; a
// list of one element goes when it is resolved, whatever is named.
struct ModelList {
  std::vector<Element> elements;
  bool present = false;

  int find(const Element& e) const {
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].resolved == 0 && elements[i].id == e.id && elements[i].kind == e.kind) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  void add(const Element& e) {
    present = true;
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
      if (elements[i].resolved == 1) {
        elements[i] = {e.id, e.kind, 0};
        return;
      }
    }
    elements.push_back({e.id, e.kind, 0});
  }
  int mark(const Element& e, uint8_t value, bool dropSingle) {
    if (!present) return -1;
    if (dropSingle && elements.size() == 1) {
      elements.clear();
      present = false;
      return 1;
    }
    int i = find(e);
    if (i < 0) return -1;
    elements[i].resolved = value;
    return 1;
  }
};

PendingRef refOf(const Element& e) {
  PendingRef r{};
  copyId(r.id, e.id.c_str());
  r.kind = e.kind;
  return r;
}

std::vector<Element> stored(RunContext& run, const char* id) {
  XrefKey key;
  makeKey(&key, id, KEY_PENDING);
  std::vector<PendingRef> list;
  std::vector<Element> out;
  if (loadPending(run, &key, list) != 1) return out;
  for (const PendingRef& r : list) out.push_back({r.id, r.kind, r.resolved});
  return out;
}

bool operator==(const Element& a, const Element& b) {
  return a.id == b.id && a.kind == b.kind && a.resolved == b.resolved;
}

class PendingLists : public PassTest {
 protected:
  void make(int32_t allowance) {
    ASSERT_NE(table_create(&table, nullptr, 101, allowance), nullptr);
    context_.run.table = &table;
  }
  void TearDown() override {
    table_destroy(&table);
    resetRunState();
    PassTest::TearDown();
  }
  XrefTable table{};
  testsupport::RouterContext context_;
};

// Random adds, finds, resolutions and refusals on three lists that grow to
// thousands of elements, with identifiers named twice and more; every
// result and, now and then, every list is compared with the model. The
// table starts in memory and moves to its file on the way, or starts there.
TEST_F(PendingLists, BehaveLikeTheModelAtAnyLength) {
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    SCOPED_TRACE(allowance);
    make(allowance);
    std::mt19937 rng(12);
    const char* lists[] = {"F1", "I22", "LIST3"};
    ModelList model[3];
    for (int step = 0; step < 24000; ++step) {
      int which = static_cast<int>(rng() % 3);
      Element e{"X" + std::to_string(rng() % 4000), static_cast<uint8_t>(rng() % 5), 0};
      XrefKey key;
      makeKey(&key, lists[which], KEY_PENDING);
      PendingRef r = refOf(e);
      int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        ASSERT_EQ(addPending(context_.run, &key, &r), 1);
        model[which].add(e);
      } else if (op < 7) {
        ASSERT_EQ(findPending(context_.run, &key, &r), model[which].find(e) >= 0 ? 1 : -1) << step;
      } else if (op < 9) {
        // Mostly an element that is there, so that lists also shrink.
        if (!model[which].elements.empty() && rng() % 4 != 0) {
          const Element& pick = model[which].elements[rng() % model[which].elements.size()];
          e = {pick.id, pick.kind, 0};
          r = refOf(e);
        }
        ASSERT_EQ(resolvePending(context_.run, &key, &r), model[which].mark(e, 1, true)) << step;
      } else {
        ASSERT_EQ(refusePending(context_.run, &key, &r), model[which].mark(e, kRefused, false))
            << step;
      }
      if (step % 4000 == 3999) {
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(stored(context_.run, lists[k]), model[k].elements) << step;
        }
      }
    }
    size_t longest = 0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(stored(context_.run, lists[k]), model[k].elements);
      longest = std::max(longest, model[k].elements.size());
    }
    EXPECT_GT(longest, 2000u);
    EXPECT_NE(table.fd, 0);
    table_destroy(&table);
  }
}

// A PendingMatch kept for each of many short lists, mostly of one piece,
// some of several, through searches and resolutions given it, and let go
// (held = false) when its list changes otherwise: every result and every
// list is as without it. A match of another list passed by mistake is
// neither used nor spoilt.
TEST_F(PendingLists, AKeptMatchGivesTheResultsOfAFreshRead) {
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    SCOPED_TRACE(allowance);
    make(allowance);
    std::mt19937 rng(7);
    constexpr int kLists = 40;
    ModelList model[kLists];
    std::vector<PendingMatch> matches(kLists);
    auto element = [&] {
      return Element{"X" + std::to_string(rng() % 24), static_cast<uint8_t>(rng() % 5), 0};
    };
    for (int step = 0; step < 20000; ++step) {
      int which = static_cast<int>(rng() % kLists);
      std::string name = "L" + std::to_string(which);
      XrefKey key;
      makeKey(&key, name.c_str(), KEY_PENDING);
      Element e = element();
      PendingRef r = refOf(e);
      PendingMatch& match = matches[which];
      int op = static_cast<int>(rng() % 12);
      if (op < 4) {
        // An add lets go of its list's match; op 0 adds to the next list,
        // and this list's match stays held.
        int to = op == 0 ? (which + 1) % kLists : which;
        makeKey(&key, ("L" + std::to_string(to)).c_str(), KEY_PENDING);
        ASSERT_EQ(addPending(context_.run, &key, &r), 1);
        model[to].add(e);
        matches[to].held = false;
        continue;
      }
      if (op == 11) {
        match.held = false;
        ASSERT_EQ(refusePending(context_.run, &key, &r), model[which].mark(e, kRefused, false))
            << step;
        continue;
      }
      if (op < 8 && !model[which].elements.empty()) {
        const Element& pick = model[which].elements[rng() % model[which].elements.size()];
        e = {pick.id, pick.kind, 0};
        r = refOf(e);
      }
      int found = findPending(context_.run, &key, &r, &match);
      ASSERT_EQ(found, model[which].find(e) >= 0 ? 1 : -1) << step;
      if (found != 1 && op % 2 == 0) {
        // The second search of the collection walk: the same list, another kind.
        e.kind = static_cast<uint8_t>((e.kind + 1) % 5);
        r.kind = e.kind;
        found = findPending(context_.run, &key, &r, &match);
        ASSERT_EQ(found, model[which].find(e) >= 0 ? 1 : -1) << step;
      }
      if (op == 8) {
        // Another list's match: not this list's bytes, and still its own after.
        ASSERT_EQ(resolvePending(context_.run, &key, &r, &matches[(which + 1) % kLists]),
                  model[which].mark(e, 1, true))
            << step;
        match.held = false;
      } else if (op == 9) {
        // An element other than the one found, through the kept list.
        Element other = element();
        PendingRef o = refOf(other);
        ASSERT_EQ(resolvePending(context_.run, &key, &o, &match), model[which].mark(other, 1, true))
            << step;
      } else if (found == 1) {
        ASSERT_EQ(resolvePending(context_.run, &key, &r, &match), model[which].mark(e, 1, true))
            << step;
      }
      if (step % 2000 == 1999) {
        for (int k = 0; k < kLists; ++k) {
          ASSERT_EQ(stored(context_.run, ("L" + std::to_string(k)).c_str()), model[k].elements)
              << step << " L" << k;
        }
      }
    }
    size_t longest = 0;
    for (const ModelList& m : model) longest = std::max(longest, m.elements.size());
    EXPECT_GT(longest, 36u);  // some list has more than one piece
    table_destroy(&table);
  }
}

// One family's list of 5,000 children, each found and resolved in an order
// other than the one they were added in, with a few children named twice.
// A list that outgrows one piece works in memory while the budget lasts
// (every rewrite of a piece is charged, so a long list soon moves the table
// to its file) and across the move.
TEST_F(PendingLists, AFamilyOfFiveThousandChildren) {
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    for (int n : {37, 500, 5000}) {
      SCOPED_TRACE(std::to_string(allowance) + " " + std::to_string(n));
      make(allowance);
      XrefKey key;
      makeKey(&key, "F1", KEY_PENDING);
      for (int i = 1; i <= n; ++i) {
        PendingRef r = refOf({"I" + std::to_string(i), LINK_CHIL, 0});
        ASSERT_EQ(addPending(context_.run, &key, &r), 1);
      }
      PendingRef twice = refOf({"I7", LINK_CHIL, 0});
      ASSERT_EQ(addPending(context_.run, &key, &twice), 1);
      if (allowance != 0 && n == 37) {
        EXPECT_EQ(table.fd, 0) << "still in memory";
      }
      std::vector<Element> want;
      for (int i = 1; i <= n; ++i) want.push_back({"I" + std::to_string(i), LINK_CHIL, 0});
      want.push_back({"I7", LINK_CHIL, 0});
      ASSERT_EQ(stored(context_.run, "F1"), want);

      // From the last child to the first: the earlier I7 goes first.
      for (int i = n; i >= 1; --i) {
        PendingRef r = refOf({"I" + std::to_string(i), LINK_CHIL, 0});
        ASSERT_EQ(findPending(context_.run, &key, &r), 1) << i;
        ASSERT_EQ(resolvePending(context_.run, &key, &r), 1) << i;
        want[i - 1].resolved = 1;
      }
      EXPECT_EQ(findPending(context_.run, &key, &twice), 1);
      ASSERT_EQ(stored(context_.run, "F1"), want);

      // New elements take the first resolved ones; the last stays last.
      PendingRef late = refOf({"I9999", LINK_CHIL, 0});
      ASSERT_EQ(addPending(context_.run, &key, &late), 1);
      want[0] = {"I9999", LINK_CHIL, 0};
      ASSERT_EQ(resolvePending(context_.run, &key, &twice), 1);
      want.back().resolved = 1;
      PendingRef later = refOf({"I8888", LINK_FAMS, 0});
      ASSERT_EQ(addPending(context_.run, &key, &later), 1);
      want[1] = {"I8888", LINK_FAMS, 0};
      EXPECT_EQ(stored(context_.run, "F1"), want);
      EXPECT_EQ(pendingOwner(context_.run, &key), RECORD_FAM);
      table_destroy(&table);
    }
  }
}

// Identifiers of up to 255 characters, as list and as element: a piece
// then holds fewer elements, and every element still fits a block.
TEST_F(PendingLists, IdentifiersOfTwoHundredFiftyFiveCharacters) {
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    SCOPED_TRACE(allowance);
    make(allowance);
    const std::string owner(255, 'F');
    XrefKey key;
    makeKey(&key, owner.c_str(), KEY_PENDING);
    std::vector<Element> want;
    for (int i = 0; i < 40; ++i) {
      std::string id = std::to_string(i) + std::string(i % 2 == 0 ? 254 : 3, 'I');
      id.resize(std::min<size_t>(id.size(), 255));
      PendingRef r = refOf({id, LINK_CHIL, 0});
      ASSERT_EQ(addPending(context_.run, &key, &r), 1);
      want.push_back({id, LINK_CHIL, 0});
    }
    ASSERT_EQ(stored(context_.run, owner.c_str()), want);
    // A long element takes a short resolved one's place where its piece
    // has the room, else a later one.
    PendingRef shortOne = refOf(want[1]);
    ASSERT_EQ(resolvePending(context_.run, &key, &shortOne), 1);
    want[1].resolved = 1;
    PendingRef longOne = refOf({std::string(255, 'L'), LINK_HUSB, 0});
    ASSERT_EQ(addPending(context_.run, &key, &longOne), 1);
    std::vector<Element> now = stored(context_.run, owner.c_str());
    ASSERT_EQ(now.size(), want.size() + (now.size() > want.size() ? 1 : 0));
    EXPECT_EQ(findPending(context_.run, &key, &longOne), 1);
    EXPECT_EQ(resolvePending(context_.run, &key, &longOne), 1);
    EXPECT_EQ(findPending(context_.run, &key, &longOne), -1);

    // A record key of a long identifier tells its kind.
    ASSERT_EQ(storeRecordKey(context_.run, owner.c_str(), RECORD_OTHER), 1);
    XrefKey record;
    makeKey(&record, owner.c_str(), KEY_RECORD);
    RecordKind kind = RECORD_FAM;
    EXPECT_TRUE(findRecordKey(context_.run, &record, &kind));
    EXPECT_EQ(kind, RECORD_OTHER);
    table_destroy(&table);
  }
}

}  // namespace
