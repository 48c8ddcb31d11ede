// The pieces of the reference pass that a whole run cannot isolate: the
// bounded copy, the record identifier, the removed-line report, the pending
// lists' byte layout, the hook registration and the grammar texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "pass_harness.h"
#include "records/bounded_copy.h"
#include "records/record_id.h"
#include "records/record_progress.h"
#include "records/remove_line.h"
#include "reference/pending.h"
#include "reference/reference_pass.h"
#include "tests/support/files.h"
#include "tests/support/router_context.h"
#include "xref/xref_table.h"

namespace {

using testsupport::readFile;

// A record pool, a report file R.TXT and a table in memory, in a fresh
// directory.
class HookTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    pool = pool_create(35000, sizeof(GedNode));
    ASSERT_NE(pool, nullptr);
    set_current_pool(pool);
    ASSERT_NE(table_create(&table, nullptr, 101, kTableMemoryCap), nullptr);
    context_.run.table = &table;
    reportFile = stream_open("R.TXT", "wb");
  }
  // The grammar and report file are released before the table and pool. The pool is made current
  // again before pool_destroy, which takes no argument and so acts on whichever pool is current.
  void TearDown() override {
    forget_grammar(nullptr);
    stream_close(reportFile);
    table_destroy(&table);
    resetRunState();
    set_current_pool(pool);
    pool_destroy();
    set_current_pool(nullptr);
    PassTest::TearDown();
  }

  // A record tree from LF-separated lines, in the record pool.
  GedNode* tree(const char* text) {
    // The text is copied, with its NUL, into the current pool so the tree is parsed from pool
    // memory rather than the caller's literal. The parse status is not checked, so a malformed
    // text shows up only in the assertions that follow.
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(n + 1)));
    std::memcpy(copy, text, n + 1);
    int16_t status = 0;
    return ged_to_tree(&copy, &status);
  }

  std::string reportText() {
    // Without the flush, lines still buffered in the stream would be missing from the file that
    // readFile reads.
    stream_flush(reportFile);
    return readFile("R.TXT");
  }

  MemPool* pool = nullptr;
  XrefTable table;
  // The hooks report through the router (R.TXT, noErrorsFound) and keep
  // their state in walk_, as the pass's walks would.
  testsupport::RouterContext context_;
  ReferenceWalk walk_{context_.run};
};

// Each part starts from eight 'x' bytes, so the bytes left untouched show how far copyBounded
// wrote. For "abc" with n 5, the unused bytes up to n are filled with NULs and byte 5 stays 'x'.
TEST_F(HookTest, CopyBoundedFillsCutsAndWarns) {
  char d[8];
  std::memset(d, 'x', sizeof d);
  copyBounded(context_.sink, d, "abc", 5);
  EXPECT_EQ(std::string(d, 6), std::string("abc\0\0x", 6));

  std::memset(d, 'x', sizeof d);
  copyBounded(context_.sink, d, "abcde", 5);  // exactly n: no NUL behind
  EXPECT_EQ(std::string(d, 6), "abcdex");
  // A source that fits, even at exactly n, prints no warning.
  EXPECT_EQ(front.transcript, "");

  std::memset(d, 'x', sizeof d);
  copyBounded(context_.sink, d, "ab%sdefgh", 5);
  // A longer source gets its first n bytes and a NUL at index n, so the destination needs n + 1
  // bytes.
  EXPECT_EQ(std::string(d, 6), std::string("ab%sd\0", 6));
  // The warning quotes the whole source, and "%s" comes out literally rather than being expanded.
  EXPECT_EQ(front.transcript, "WARNING: ab%sdefgh is greater than 5\n");
  EXPECT_EQ(noErrorsFound, 1);  // a warning, not an error

  // In the warning, the 100-character source is quoted only up to its first 60 characters.
  std::string longText(100, 'y');
  char big[11];
  copyBounded(context_.sink, big, longText.c_str(), 10);
  // The report file holds the same warnings as the transcript, each ending in CRLF instead of LF.
  EXPECT_EQ(reportText(), crlfLines({"WARNING: ab%sdefgh is greater than 5",
                                     ("WARNING: " + std::string(60, 'y') + " is greater than 10")
                                         .c_str()}));
}

TEST_F(HookTest, TakeRecordIdAcceptsUpToTwoHundredFiftyFiveCharacters) {
  const std::string id255(255, 'R');
  const std::string line255 = "@" + id255 + "@ INDI";
  const std::string line256 = "@" + id255 + "S@ INDI";
  const std::string shown256 = "RIN length greater than 256 (" + id255 + "S)\n";
  const std::string line300 = "@" + id255 + std::string(45, 'T') + "@ INDI";
  const std::string shown300 = "RIN length greater than 256 (" + id255 + "T)\n";
  struct Case {
    const char* line;
    const char* id;  // null: refused
    const char* shown;
  };
  const Case cases[] = {
      {"@I1@ INDI", "I1", ""},
      {"@@ INDI", "", ""},
      {"@ABCDEFGHIJKLMNOPQRSTU@ INDI", "ABCDEFGHIJKLMNOPQRSTU", ""},
      {line255.c_str(), id255.c_str(), ""},
      {line256.c_str(), nullptr, shown256.c_str()},
      {line300.c_str(), nullptr, shown300.c_str()},
      {"INDI", nullptr, ""},
      // The closing "@" must come before a blank or the end.
      {"@I1 x@ INDI", nullptr, ""},
      {"@I1", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // "BEFORE" is stored first so a refused line can be seen to leave the previous identifier in
    // place.
    std::strcpy(context_.run.recordId, "BEFORE");
    front.transcript.clear();
    // A level number is put in front because tree() parses level-numbered lines.
    std::string text = std::string("0 ") + c.line;
    const char* id = takeRecordId(context_.run, tree(text.c_str()));
    if (c.id == nullptr) {
      EXPECT_EQ(id, nullptr);
      EXPECT_STREQ(context_.run.recordId, "BEFORE");  // the last identifier stays
    } else {
      ASSERT_NE(id, nullptr);
      EXPECT_STREQ(id, c.id);
      EXPECT_STREQ(context_.run.recordId, c.id);
    }
    EXPECT_EQ(front.transcript, c.shown);
  }
}

// BIRT is removed while it still has a child, to show that the report names only the removed line
// and that the node keeps its links.
TEST_F(HookTest, RemoveLineReportsThePathAndKeepsTheWalkGoing) {
  GedNode* record = tree("0 @I1@ INDI\n1 BIRT\n2 PLAC %s%n%d\n1 NAME x");
  GedNode* birt = record->child;
  GedNode* name = birt->next;
  GedNode* plac = birt->child;

  printLinePath(context_.sink, plac);
  // The path runs from the record line down, joined by "-->" with no newline, and "%s%n%d" is
  // printed as plain text.
  EXPECT_EQ(front.transcript, "@I1@ INDI-->BIRT-->PLAC %s%n%d");
  front.transcript.clear();

  removeLine(context_.sink, birt);
  // Only the path up to the removed line is reported, closed by ".".
  EXPECT_EQ(front.transcript, "Line removed: \n@I1@ INDI-->BIRT.\n");
  EXPECT_EQ(reportText(), std::string("@I1@ INDI-->BIRT-->PLAC %s%n%d") +
                              crlfLines({"Line removed: ", "@I1@ INDI-->BIRT.", ""}));
  // noErrorsFound drops from 1 to 0, so a removal counts as an error, unlike a copyBounded
  // warning.
  EXPECT_EQ(noErrorsFound, 0);
  EXPECT_EQ(record->child, name);  // gone from the record
  EXPECT_EQ(birt->parent, nullptr);
  // The removed node is unlinked from its parent but keeps next and child, so a walk standing on
  // it can still step to its sibling.
  EXPECT_EQ(birt->next, name);     // but still leads on
  EXPECT_EQ(birt->child, plac);
}

// A 5000-character value is printed in full, unlike the 60-character cut in copyBounded's warning.
TEST_F(HookTest, PrintLinePathPrintsALongLineWhole) {
  std::string value(5000, 'v');
  std::string text = "0 @I1@ INDI\n1 NOTE " + value;
  printLinePath(context_.sink, tree(text.c_str())->child);
  EXPECT_EQ(front.transcript, "@I1@ INDI-->NOTE " + value);
  EXPECT_EQ(reportText(), "@I1@ INDI-->NOTE " + value);
}

// The raw value stored under a key.
std::string rawValue(XrefTable* t, const XrefKey& key) {
  // The key is encoded to its stored bytes before the lookup. Status 1 means found; any other
  // status yields the text "absent".
  char out[2000];
  uint16_t length = 0;
  int status = 0;
  unsigned char stored[kMaxKeyBytes];
  uint16_t kl = encodeKey(&key, stored);
  table_lookup(t, stored, kl, out, sizeof out, &length, &status);
  return status == 1 ? std::string(out, length) : std::string("absent");
}

PendingRef ref(const char* id, uint8_t kind, uint8_t hint = 0) {
  // The element is zeroed first so unused id bytes and the resolved byte are zero, matching
  // element().
  PendingRef r;
  std::memset(&r, 0, sizeof r);
  copyId(r.id, id);
  r.kind = kind;
  r.sexHint = hint;
  return r;
}

// The 26 bytes of an element as stored.
std::string element(const char* id, uint8_t kind, uint8_t next, uint8_t previous,
                    uint8_t resolved, uint8_t hint) {
  // An element holds the id NUL-padded to 21 bytes, then kind, next, previous, resolved and hint.
  // next and previous are 1-based positions within the list, with 0 meaning none.
  std::string e(21, '\0');
  std::memcpy(e.data(), id, std::strlen(id));
  e += static_cast<char>(kind);
  e += static_cast<char>(next);
  e += static_cast<char>(previous);
  e += static_cast<char>(resolved);
  e += static_cast<char>(hint);
  return e;
}

// A record key's value is one element, zero but for its kind byte, which
// tells an individual (1) from a family (2).
TEST_F(HookTest, RecordKeysHoldOneElementNamingTheRecordKind) {
  // The 20-character id is the longest that still leaves room for its NUL in the 21-byte id field.
  EXPECT_EQ(store_xref(tree("0 @ABCDEFGHIJKLMNOPQRST@ INDI"), "store_xref", &walk_),
            WalkResult::kContinue);
  EXPECT_EQ(store_xref(tree("0 @F1@ FAM"), "store_xref", &walk_), WalkResult::kContinue);
  EXPECT_EQ(walk_.recordsCollected, 2);
  std::string indiKey("ABCDEFGHIJKLMNOPQRST\0\0\0", 23);  // id, NUL, kind 0 little-endian
  std::string famKey("F1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 23);
  std::string zeros(26, '\0');
  // Each record key is looked up by its raw 23 bytes.
  for (const auto& [key, kind] : {std::pair{indiKey, '\1'}, std::pair{famKey, '\2'}}) {
    char out[100];
    uint16_t length = 0;
    int status = 0;
    table_lookup(&table, key.data(), 23, out, sizeof out, &length, &status);
    ASSERT_EQ(status, 1);
    std::string want = zeros;
    // Byte 21, just after the id field, is the kind byte. Every other byte of the value is zero.
    want[21] = kind;
    EXPECT_EQ(std::string(out, length), want);
  }

  // A known id is refused even under another record type. It is counted as a duplicate and not
  // collected again.
  EXPECT_EQ(store_xref(tree("0 @ABCDEFGHIJKLMNOPQRST@ FAM"), "store_xref", &walk_),
            WalkResult::kSkipDuplicate);
  EXPECT_EQ(walk_.duplicatesFound, 1);
  EXPECT_EQ(walk_.recordsCollected, 2);
  // A record line with no identifier is skipped.
  EXPECT_EQ(store_xref(tree("0 FAM"), "store_xref", &walk_), WalkResult::kSkipRecord);
}

TEST_F(HookTest, PendingListsLinkReuseAndSettle) {
  XrefKey key;
  makeKey(&key, "I1", KEY_PENDING);
  unsigned char stored[kMaxKeyBytes];
  // A pending key ends in kind 1, little-endian, where a record key ends in kind 0.
  ASSERT_EQ(encodeKey(&key, stored), 23);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), 23),
            std::string("I1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0", 23));

  PendingRef a = ref("F1", LINK_FAMC), b = ref("F2", LINK_FAMC), c = ref("F3", LINK_FAMS, 2);
  ASSERT_EQ(addPending(context_.run, &key, &a), 1);
  EXPECT_EQ(rawValue(&table, key), element("F1", 1, 0, 0, 0, 0));
  ASSERT_EQ(addPending(context_.run, &key, &b), 1);
  ASSERT_EQ(addPending(context_.run, &key, &c), 1);
  // Appending links in both directions. F1 points on to 2, F2 back to 1 and on to 3, F3 back to 2.
  // The stored kind is 1 for LINK_FAMC and 0 for LINK_FAMS, and the hint lands in the last byte.
  EXPECT_EQ(rawValue(&table, key), element("F1", 1, 2, 0, 0, 0) + element("F2", 1, 3, 1, 0, 0) +
                                       element("F3", 0, 0, 2, 0, 2));

  PendingRef f2 = ref("F2", LINK_FAMC), f2AsChild = ref("F2", LINK_CHIL);
  EXPECT_EQ(findPending(context_.run, &key, &f2), 1);
  // A match needs both the id and the kind, so F2 expected as a child is not found.
  EXPECT_EQ(findPending(context_.run, &key, &f2AsChild), -1);
  EXPECT_EQ(resolvePending(context_.run, &key, &f2), 1);
  EXPECT_EQ(findPending(context_.run, &key, &f2), -1);
  // Once resolved, an element is neither found nor resolved again.
  EXPECT_EQ(resolvePending(context_.run, &key, &f2), -1);

  // A resolved element other than the last is taken over, links kept.
  PendingRef d = ref("F4", LINK_FAMS, 1);
  ASSERT_EQ(addPending(context_.run, &key, &d), 1);
  // F4 takes F2's resolved slot at position 2, keeping links 3 and 1 and clearing the resolved
  // byte.
  EXPECT_EQ(rawValue(&table, key), element("F1", 1, 2, 0, 0, 0) + element("F4", 0, 3, 1, 0, 1) +
                                       element("F3", 0, 0, 2, 0, 2));

  // A resolved last element is not: the list grows.
  PendingRef f3 = ref("F3", LINK_FAMS);
  ASSERT_EQ(resolvePending(context_.run, &key, &f3), 1);
  PendingRef e = ref("F5", LINK_FAMC);
  ASSERT_EQ(addPending(context_.run, &key, &e), 1);
  EXPECT_EQ(rawValue(&table, key), element("F1", 1, 2, 0, 0, 0) + element("F4", 0, 3, 1, 0, 1) +
                                       element("F3", 0, 4, 2, 1, 2) +
                                       element("F5", 1, 0, 3, 0, 0));
  std::vector<PendingRef> list;
  // loadPending returns every element, resolved ones included.
  EXPECT_EQ(loadPending(context_.run, &key, list), 1);
  EXPECT_EQ(list.size(), 4u);

  // A list of one goes with its key, whatever element is named.
  XrefKey single;
  makeKey(&single, "I2", KEY_PENDING);
  PendingRef g = ref("F1", LINK_FAMS);
  ASSERT_EQ(addPending(context_.run, &single, &g), 1);
  int32_t before = table.entryCount;
  PendingRef other = ref("ZZ", LINK_WIFE);
  // A one-element list is removed with its key even though "ZZ" as a wife is not in it. entryCount
  // falls by one.
  EXPECT_EQ(resolvePending(context_.run, &single, &other), 1);
  EXPECT_EQ(table.entryCount, before - 1);
  EXPECT_EQ(loadPending(context_.run, &single, list), -1);
  EXPECT_EQ(findPending(context_.run, &single, &g), -1);

  // A refused element keeps its key even alone, is found and refused no
  // more, and is not taken over by a later element.
  XrefKey third;
  makeKey(&third, "I3", KEY_PENDING);
  PendingRef h = ref("F1", LINK_HUSB), i = ref("F2", LINK_WIFE), j = ref("F3", LINK_CHIL);
  ASSERT_EQ(addPending(context_.run, &third, &h), 1);
  EXPECT_EQ(refusePending(context_.run, &third, &h), 1);
  // The refused mark sits in the resolved byte.
  EXPECT_EQ(rawValue(&table, third), element("F1", LINK_HUSB, 0, 0, kRefused, 0));
  EXPECT_EQ(findPending(context_.run, &third, &h), -1);
  EXPECT_EQ(refusePending(context_.run, &third, &h), -1);
  ASSERT_EQ(addPending(context_.run, &third, &i), 1);
  ASSERT_EQ(addPending(context_.run, &third, &j), 1);
  // New elements are appended after the refused one rather than taking its slot.
  EXPECT_EQ(rawValue(&table, third), element("F1", LINK_HUSB, 2, 0, kRefused, 0) +
                                         element("F2", LINK_WIFE, 3, 1, 0, 0) +
                                         element("F3", LINK_CHIL, 0, 2, 0, 0));
}

TEST_F(HookTest, StorePointerNotesAndResolves) {
  // The individual's FAMS with a SEX line that begins with "M".
  GedNode* indi = tree("0 @I1@ INDI\n1 FAMS @F1@\n1 SEX Male");
  // The current identifier must be I1 before storePointer runs, since the element it notes carries
  // that id.
  ASSERT_NE(takeRecordId(context_.run, indi), nullptr);
  EXPECT_EQ(storePointer(indi->child, "storePointer 0", &walk_), WalkResult::kContinue);
  XrefKey f1;
  makeKey(&f1, "F1", KEY_PENDING);
  // A FAMS line of a male individual is noted under F1 as an expected HUSB pointing back to I1.
  EXPECT_EQ(rawValue(&table, f1), element("I1", LINK_HUSB, 0, 0, 0, 0));

  // The family's HUSB finds it and the list is gone.
  GedNode* fam = tree("0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@");
  ASSERT_NE(takeRecordId(context_.run, fam), nullptr);
  EXPECT_EQ(storePointer(fam->child, "storePointer 3", &walk_), WalkResult::kContinue);
  // The matching HUSB resolves the only element, so the whole list goes.
  EXPECT_EQ(rawValue(&table, f1), "absent");

  // CHIL notes a FAMC expected of the child.
  EXPECT_EQ(storePointer(fam->child->next, "storePointer 2", &walk_), WalkResult::kContinue);
  XrefKey i2;
  makeKey(&i2, "I2", KEY_PENDING);
  // The expected FAMC is noted under the child's key and carries the family's id.
  EXPECT_EQ(rawValue(&table, i2), element("F1", LINK_FAMC, 0, 0, 0, 0));
  EXPECT_EQ(front.transcript, "");
}

TEST_F(HookTest, HooksAreRegisteredOnceInOrder) {
  // referenceHooks hands out the same set on every call.
  EXPECT_EQ(&referenceHooks(), &referenceHooks());
  const HookSet& hooks = referenceHooks();
  const char* names[] = {"storePointer", "store_xref", "trlr_hook",    "stub",
                         "dupCheck",     "pntrCheck",  "pntSyntax",    "make_records",
                         "recWrite",     "indiRecord", "famRecord"};
  // find returns each name's position in registration order.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(hooks.find(names[i]), i) << names[i];
  EXPECT_EQ(hooks.size(), 11);
  // Unknown names, including other passes' hooks, give size(), here 11.
  EXPECT_EQ(hooks.find("nosuchhook"), 11);
  EXPECT_EQ(hooks.find("killTree"), 11);  // the structure pass's own
}

int lineCount(const char* text) {
  // Counting starts at 1 so that a text without a final newline counts its last line. An empty
  // text gives 1.
  int n = 1;
  for (const char* p = text; *p; ++p) n += *p == '\n';
  return n;
}

// The tags of the children of a grammar node, blank-separated.
std::string childTags(GedNode* node) {
  std::string tags;
  for (GedNode* c = node->child; c != nullptr; c = c->next) {
    if (!tags.empty()) tags += ' ';
    std::string t = node_tag(c);
    // Only the first word of each child's tag is kept.
    tags += t.substr(0, t.find(' '));
  }
  return tags;
}

TEST_F(HookTest, GrammarTexts) {
  // The exact line and byte counts pin down each grammar text as a whole.
  EXPECT_EQ(lineCount(collectGrammarText), 39);
  EXPECT_EQ(std::strlen(collectGrammarText), 427u);
  EXPECT_EQ(lineCount(repairGrammarText), 46);
  EXPECT_EQ(std::strlen(repairGrammarText), 513u);
  EXPECT_NE(std::strstr(repairGrammarText, "1 HEAD\n2 + recWrite\n"), nullptr);
  EXPECT_NE(std::strstr(repairGrammarText, "1 SOUR\n2 + recWrite\n"), nullptr);
  // The texts have no blank lines and no final newline.
  EXPECT_EQ(std::strstr(collectGrammarText, "\n\n"), nullptr);
  EXPECT_NE(collectGrammarText[std::strlen(collectGrammarText) - 1], '\n');
  EXPECT_NE(repairGrammarText[std::strlen(repairGrammarText) - 1], '\n');

  GedNode* collect = loadCollectGrammar();
  ASSERT_NE(collect, nullptr);
  // Both grammars list the same top-level records in the same order.
  EXPECT_EQ(childTags(collect), "HEAD SOUR INDI FAM * EOF TRLR");
  // The collect grammar is dropped before the repair grammar is loaded.
  forget_grammar(collect);
  GedNode* repair = loadRepairGrammar();
  ASSERT_NE(repair, nullptr);
  EXPECT_EQ(childTags(repair), "HEAD SOUR INDI FAM * EOF TRLR");
  // Loading either grammar reports nothing.
  EXPECT_EQ(front.transcript, "");
}

}  // namespace
