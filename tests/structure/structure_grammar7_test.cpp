// The GEDCOM 7.0 structure grammar: its text is a well-formed grammar, and
// walking it tells, for a path of tags in a 7.0 record, whether 7.0 allows
// the line there (named, walked on), whether the record type does not hold
// it (removed), or whether the grammar does not name it (kept unexamined:
// extension tags, CONT, and lines out of their place below level 1).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "grammar/grammar.h"
#include "structure/structure_grammar7.h"
#include "structure/structure_pass.h"

namespace {

// The lines of text, split at LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StructureGrammar7, TextIsAWellFormedGrammar) {
  const std::string& text = structureGrammar7Text();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines = linesOf(text);
  EXPECT_EQ(lines.front(), "0 TOP");
  int previous = -1;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos);
    int level = std::stoi(line.substr(0, blank));
    EXPECT_LE(level, previous + 1);  // never deeper than one below the line before
    EXPECT_EQ(line.find("<<"), std::string::npos);  // every piece written out
    std::string body = line.substr(blank + 1);
    EXPECT_FALSE(body.empty());
    if (body[0] == '-') {
      EXPECT_TRUE(body == "- headCheck" || body == "- stuffXref" || body == "- famRecord" ||
                  body == "- indiRecord" || body == "- trlr_gram" || body == "- killTree" ||
                  body == "- countCheck 1");
      EXPECT_LT(structureHooks().find(body.c_str() + 2), structureHooks().size());
    }
    previous = level;
  }
}

TEST(StructureGrammar7, PiecesAreWrittenOutWithTheirLevelsRaised) {
  EXPECT_EQ(expandGrammar7("0 TOP\n1 X\n2 <<CREATION_DATE>>\n1 <<NOPE>>"),
            "0 TOP\n1 X\n2 CREA\n3 - countCheck 1\n3 DATE\n4 TIME\n1 <<NOPE>>");
  // A note holds a citation, which holds no note again along that path.
  std::string note = expandGrammar7("0 <<NOTE_STRUCTURE>>");
  std::vector<std::string> lines = linesOf(note);
  EXPECT_EQ(lines.front(), "0 NOTE");
  EXPECT_EQ(lines.back(), "0 SNOTE");
  int notes = 0;
  for (const std::string& line : lines) notes += line.substr(line.find(' ') + 1) == "NOTE";
  EXPECT_EQ(notes, 1);
}

class StructureGrammar7Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = set_current_pool(pool_create(60000, sizeof(GedNode)));
    ASSERT_NE(pool_, nullptr);
    top_ = loadStructureGrammar7();
    ASSERT_NE(top_, nullptr);
  }
  void TearDown() override {
    forget_grammar(top_);
    set_current_pool(pool_);
    pool_destroy();
  }

  // What the walk does with the last line of path ("INDI/BIRT/DATE"): "named"
  // when every line matches a grammar line, "removed" when the last one
  // matches a killTree line, "kept" when a line matches nothing (it is kept
  // with its subtree unexamined).
  std::string fate(const std::string& path) {
    GedNode* g = top_;
    std::istringstream in(path);
    for (std::string tag; std::getline(in, tag, '/');) {
      g = match_grammar(node_create_copy(tag.c_str(), nullptr, nullptr), g);
      if (g == nullptr) return "kept";
      for (GedNode* c = g->child; c != nullptr; c = c->next) {
        if (std::string(c->text) == "- killTree") return "removed";
      }
    }
    return "named";
  }

  MemPool* pool_ = nullptr;
  GedNode* top_ = nullptr;
};

TEST_F(StructureGrammar7Tree, RecordTypesBeneathTopEachCheckedForTheHeader) {
  std::vector<std::string> types;
  for (GedNode* c = top_->child; c != nullptr; c = c->next) {
    types.push_back(node_tag(c));
    ASSERT_NE(c->child, nullptr);
    EXPECT_STREQ(c->child->text, "- headCheck") << node_tag(c);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"HEAD", "INDI", "FAM", "OBJE", "REPO", "SNOTE",
                                             "SOUR", "SUBM", "EOF", "TRLR"}));
}

TEST_F(StructureGrammar7Tree, LinesSevenAllowsAreNamed) {
  const char* const allowed[] = {
      // Header
      "HEAD/GEDC/VERS", "HEAD/SCHMA/TAG", "HEAD/SOUR/CORP/ADDR/CITY", "HEAD/SOUR/CORP/EMAIL",
      "HEAD/SOUR/DATA/DATE/TIME", "HEAD/LANG", "HEAD/PLAC/FORM", "HEAD/SNOTE", "HEAD/NOTE/TRAN",
      // Individuals
      "INDI/RESN", "INDI/NAME/TYPE/PHRASE", "INDI/NAME/TRAN/LANG", "INDI/NAME/TRAN/GIVN",
      "INDI/NAME/SURN", "INDI/SEX", "INDI/FACT/TYPE", "INDI/IDNO/TYPE", "INDI/NCHI",
      "INDI/RESI/DATE", "INDI/CENS/AGE/PHRASE", "INDI/BIRT/FAMC", "INDI/CHRA/DATE",
      "INDI/ADOP/FAMC/ADOP/PHRASE", "INDI/DEAT/CAUS", "INDI/BURI/PLAC/MAP/LATI",
      "INDI/BURI/PLAC/EXID/TYPE", "INDI/BURI/PLAC/TRAN/LANG", "INDI/BIRT/DATE/PHRASE",
      "INDI/BIRT/SDATE/TIME", "INDI/BIRT/ASSO/ROLE/PHRASE", "INDI/BIRT/ADDR/CTRY",
      "INDI/BIRT/EMAIL", "INDI/BIRT/UID", "INDI/BIRT/OBJE/CROP/WIDTH", "INDI/EVEN/TYPE",
      "INDI/NO/DATE/PHRASE", "INDI/NO/SOUR/PAGE", "INDI/BAPL/STAT/DATE/TIME",
      "INDI/CONL/TEMP", "INDI/ENDL/PLAC", "INDI/INIL/SOUR", "INDI/SLGC/FAMC",
      "INDI/FAMC/PEDI/PHRASE", "INDI/FAMC/STAT/PHRASE", "INDI/FAMC/NOTE", "INDI/FAMS/SNOTE",
      "INDI/SUBM", "INDI/ASSO/PHRASE", "INDI/ASSO/ROLE", "INDI/ALIA/PHRASE", "INDI/ANCI",
      "INDI/DESI", "INDI/REFN/TYPE", "INDI/UID", "INDI/EXID/TYPE", "INDI/NOTE/MIME",
      "INDI/NOTE/SOUR/DATA/TEXT/LANG", "INDI/SOUR/EVEN/ROLE/PHRASE", "INDI/SOUR/QUAY",
      "INDI/SOUR/NOTE/TRAN/MIME", "INDI/OBJE/TITL", "INDI/CHAN/DATE/TIME",
      "INDI/CHAN/NOTE", "INDI/CREA/DATE/TIME",
      // Families
      "FAM/RESN", "FAM/NCHI/TYPE", "FAM/RESI", "FAM/FACT/TYPE", "FAM/CENS/WIFE/AGE/PHRASE",
      "FAM/MARR/HUSB/AGE", "FAM/MARR/PLAC", "FAM/DIV/ASSO/ROLE", "FAM/EVEN/TYPE",
      "FAM/NO/DATE", "FAM/HUSB/PHRASE", "FAM/WIFE", "FAM/CHIL/PHRASE", "FAM/ASSO/ROLE",
      "FAM/SUBM", "FAM/SLGS/STAT/DATE", "FAM/REFN", "FAM/EXID", "FAM/UID", "FAM/SNOTE",
      "FAM/SOUR/PAGE", "FAM/OBJE", "FAM/CHAN/DATE", "FAM/CREA/DATE",
      // The other records
      "OBJE/RESN", "OBJE/FILE/FORM/MEDI/PHRASE", "OBJE/FILE/TITL", "OBJE/FILE/TRAN/FORM",
      "OBJE/SOUR/PAGE", "REPO/NAME", "REPO/ADDR/POST", "REPO/PHON", "REPO/FAX", "REPO/WWW",
      "SNOTE/MIME", "SNOTE/LANG", "SNOTE/TRAN/LANG", "SNOTE/SOUR/PAGE", "SNOTE/EXID/TYPE",
      "SOUR/DATA/EVEN/DATE/PHRASE", "SOUR/DATA/EVEN/PLAC/FORM", "SOUR/DATA/AGNC",
      "SOUR/AUTH", "SOUR/ABBR", "SOUR/TEXT/MIME", "SOUR/REPO/CALN/MEDI/PHRASE",
      "SOUR/REPO/NOTE", "SOUR/OBJE/CROP/TOP", "SUBM/NAME", "SUBM/ADDR", "SUBM/EMAIL",
      "SUBM/OBJE", "SUBM/LANG", "SUBM/CREA",
  };
  for (const char* path : allowed) EXPECT_EQ(fate(path), "named") << path;
}

TEST_F(StructureGrammar7Tree, LinesOfTheOtherRecordKindAreRemovedAtLevelOne) {
  const char* const removed[] = {
      "INDI/HUSB", "INDI/WIFE", "INDI/CHIL", "INDI/MARR", "INDI/DIV", "INDI/ANUL", "INDI/SLGS",
      "FAM/NAME",  "FAM/SEX",   "FAM/FAMC",  "FAM/FAMS",  "FAM/ALIA", "FAM/BIRT",  "FAM/DEAT",
      "FAM/CHRA",  "FAM/OCCU",  "FAM/IDNO",  "FAM/RELI",  "FAM/BAPL", "FAM/INIL",  "FAM/SLGC",
  };
  for (const char* path : removed) EXPECT_EQ(fate(path), "removed") << path;
}

TEST_F(StructureGrammar7Tree, LinesTheGrammarDoesNotNameAreKept) {
  const char* const kept[] = {
      "INDI/_EXT",            // extension tags, at any level
      "INDI/BIRT/_EXT",
      "_REC",                 // an extension record
      "INDI/NOTE/CONT",       // a continuation, not a structure
      "SNOTE/CONT",
      "INDI/AFN",             // 5.x tags 7.0 does not have
      "NOTE",
      "HEAD/CHAR",
      "INDI/BIRT/FAMC/ADOP",  // ADOP is held by the FAMC of an adoption only
      "INDI/NAME/DATE",       // standard tags out of their place below level 1
      "FAM/HUSB/AGE",
      "INDI/NOTE/SOUR/NOTE",  // beyond the depth the shared pieces are written out
      "inDI",
  };
  for (const char* path : kept) EXPECT_EQ(fate(path), "kept") << path;
}

}  // namespace
