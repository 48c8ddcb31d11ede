// The structure grammar text: its exact size and form, the record types
// beneath TOP, the lines whose wording matters, what the walk makes of the
// entries that repeat a tag, and which lines of GEDCOM 5.5.1 records it
// accepts and which it still removes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "structure/structure_pass.h"

namespace {

std::vector<std::string> textLines() {
  std::vector<std::string> lines;
  std::string text = structureGrammarText;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Index of the first line equal to line at or after from, or -1.
int find(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == line) return i;
  }
  return -1;
}

TEST(StructureGrammar, TextHasItsExactSizeAndForm) {
  const std::string text = structureGrammarText;
  EXPECT_EQ(text.size(), 10066u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  const std::vector<std::string> lines = textLines();
  ASSERT_EQ(lines.size(), 856u);
  EXPECT_EQ(lines.front(), "0 TOP");

  // Every line is "level text" with the level one deeper at most than the
  // line before; hook lines name the pass's hooks, countCheck with 1. Each
  // group is defined once beneath TOP, used somewhere, and every use names
  // a defined group.
  int previous = -1;
  std::map<std::string, int> defined;
  std::map<std::string, int> used;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 3u) << line;
    int level = line[0] - '0';
    EXPECT_TRUE(level >= 0 && level <= 5 && line[1] == ' ' && line[2] != ' ') << line;
    EXPECT_LE(level, previous + 1) << line;
    previous = level;
    if (line[2] == '-' || line[2] == '+') {
      const std::string hook = line.substr(4);
      EXPECT_TRUE(hook == "headCheck" || hook == "headCheck " || hook == "stuffXref" ||
                  hook == "killTree" || hook == "trlr_gram" || hook == "countCheck 1" ||
                  hook == "indiRecord" || hook == "famRecord")
          << line;
      // The pass walks with its own hook set: every hook named is in it.
      EXPECT_LT(structureHooks().find(hook.c_str()), structureHooks().size()) << line;
      EXPECT_EQ(line[2], '-') << line;
    }
    if (line[2] == '=') {
      ASSERT_GE(line.size(), 5u) << line;
      (level == 1 ? defined : used)[line.substr(4)]++;
    }
  }
  for (const auto& [group, count] : defined) {
    EXPECT_EQ(count, 1) << group;
    EXPECT_GT(used.count(group), 0u) << group << " is never used";
  }
  for (const auto& [group, count] : used) EXPECT_EQ(defined.count(group), 1u) << group;

  // The free words and blanks the walk passes over, which the lines keep.
  EXPECT_EQ(lines[1], "1 HEAD");
  EXPECT_EQ(lines[2], "2 - headCheck ");
  int indi = find(lines, "1 INDI individual here");
  ASSERT_GT(indi, 0);
  EXPECT_EQ(lines[indi + 1], "2 - headCheck");
  EXPECT_EQ(lines[indi + 2], "2 - stuffXref");
  EXPECT_GT(find(lines, "2 BIRT should I take off?"), 0);
  EXPECT_GT(find(lines, "2 FAMC Should I take off?"), 0);
  int fam = find(lines, "1 FAM fam record");
  ASSERT_GT(fam, 0);
  EXPECT_EQ(lines[fam + 1], "2 - headCheck");
  EXPECT_EQ(lines[fam + 2], "2 - stuffXref");
  EXPECT_EQ(lines[fam + 3], "2 - famRecord");
  int adop = find(lines, "2 ADOP  indi's that shouldn't be here.");
  ASSERT_GT(adop, fam);
  EXPECT_EQ(lines[adop + 1], "3 - killTree");

  // In a family's ANUL and DIV, ACTU stands beneath the countCheck line.
  for (const char* event : {"2 ANUL", "2 DIV"}) {
    int at = find(lines, event, fam);
    ASSERT_GT(at, fam) << event;
    EXPECT_EQ(lines[at + 1], "3 DATE");
    EXPECT_EQ(lines[at + 2], "4 - countCheck 1");
    EXPECT_EQ(lines[at + 3], "5 ACTU");
    EXPECT_EQ(lines[at + 4], "3 PLAC");
  }
  // Beneath an individual's NAME the Processing Record hook comes first.
  int name = find(lines, "2 NAME");
  ASSERT_GT(name, 0);
  EXPECT_EQ(lines[name + 1], "3 - indiRecord");
  EXPECT_EQ(lines[name + 2], "3 AFN");
  EXPECT_EQ(lines[name + 3], "3 - countCheck 1");
}

class StructureGrammarTree : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = set_current_pool(pool_create(7000, sizeof(GedNode)));
    ASSERT_NE(pool_, nullptr);
    top_ = loadStructureGrammar();
    ASSERT_NE(top_, nullptr);
  }
  void TearDown() override {
    forget_grammar(top_);
    set_current_pool(pool_);
    pool_destroy();
  }

  // The grammar line a record line of tag matches beneath the record type,
  // and the hook names beneath it, joined by blanks.
  std::string hooksFor(const char* recordType, const char* tag) {
    GedNode* type = match_grammar(node_create_copy(recordType, nullptr, nullptr), top_);
    if (type == nullptr) return "no type";
    GedNode* m = match_grammar(node_create_copy(tag, nullptr, nullptr), type);
    if (m == nullptr) return "no match";
    std::string hooks = m->text;
    for (GedNode* c = m->child; c != nullptr; c = c->next) {
      if (c->text[0] == '-') hooks += std::string(" [") + node_value(c) + "]";
    }
    return hooks;
  }

  MemPool* pool_ = nullptr;
  GedNode* top_ = nullptr;
};

TEST_F(StructureGrammarTree, RecordTypesBeneathTop) {
  std::vector<std::string> types;
  for (GedNode* c = top_->child; c != nullptr; c = c->next) {
    std::string tag = node_tag(c);
    tag = tag.substr(0, tag.find(' '));
    if (tag != "=") types.push_back(tag);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"HEAD", "INDI", "FAM", "NOTE", "SOUR", "REPO",
                                             "SUBM", "OBJE", "SUBN", "EOF", "TRLR", "_*"}));
}

// The first entry of a tag is the one the walk uses.
TEST_F(StructureGrammarTree, FirstEntriesDecideWhatIsKeptAndCounted) {
  struct Case {
    const char* type;
    const char* tag;
    const char* expected;
  };
  const Case cases[] = {
      {"INDI", "SUBN", "SUBN"},            // not the later killTree entry
      {"INDI", "ALIA", "ALIA"},
      {"INDI", "DIV", "DIV [killTree]"},
      {"INDI", "HUSB", "HUSB [killTree]"},
      {"INDI", "NAME", "NAME [indiRecord] [countCheck 1]"},
      {"INDI", "BIRT", "BIRT should I take off? [countCheck 1]"},
      {"INDI", "birt", "*"},
      {"INDI", "_CUSTOM", "_* user-defined records, and user-defined lines wherever they stand"},
      {"FAM", "FORM", "FORM"},
      {"FAM", "SUBN", "SUBN"},
      {"FAM", "CHAN", "CHAN"},
      {"FAM", "ADOP", "ADOP  indi's that shouldn't be here. [killTree]"},
      {"FAM", "BIRT", "BIRT [killTree]"},
      {"FAM", "NCHI", "NCHI [countCheck 1]"},
      {"FAM", "CENS", "CENS"},  // not the killTree entries that once stood for them
      {"FAM", "REFN", "REFN"},
      {"FAM", "RESI", "RESI"},
      {"NOTE", "CONT", "CONT"},
      {"NOTE", "XYZ", "*"},
      {"HEAD", "SOUR", "SOUR"},
      {"HEAD", "XYZ", "no match"},
      {"OBJE", "FILE", "FILE"},
      {"XYZ", "FILE", "no type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hooksFor(c.type, c.tag), c.expected) << c.type << " " << c.tag;
  }
}

}  // namespace

namespace {

// Walks record against the grammar by matching alone (no hooks run) and
// lists what a line of a record that GEDCOM 5.5.1 allows must not meet: a
// line that matches nothing, one matched only by a "*" line (a standard tag
// the grammar does not name there), and one whose entry removes it.
class StructureGrammarRecords : public StructureGrammarTree {
 protected:
  GedNode* parse(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();  // none after the last line
    char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    int16_t status = 0;
    GedNode* record = ged_to_tree(&copy, &status);
    return status == 2 ? record : nullptr;  // read to its end
  }

  static bool removes(GedNode* grammarLine) {
    for (GedNode* c = grammarLine->child; c != nullptr; c = c->next) {
      if (std::strcmp(c->text, "- killTree") == 0) return true;
    }
    return false;
  }

  void check(GedNode* line, GedNode* grammarLine, const std::string& path,
             std::vector<std::string>* faults) {
    for (GedNode* r = line; r != nullptr; r = r->next) {
      std::string tag = node_tag(r);
      tag = tag.substr(0, tag.find(' '));
      std::string here = path + " " + tag;
      GedNode* m = match_grammar(r, grammarLine);
      if (m == nullptr) {
        faults->push_back("unmatched:" + here);
        continue;
      }
      std::string mTag = node_tag(m);
      mTag = mTag.substr(0, mTag.find(' '));
      bool user = tag[0] == '_' || path.find(" _") != std::string::npos;
      if (!user && mTag != tag) faults->push_back("only " + mTag + ":" + here);
      if (removes(m)) faults->push_back("removed:" + here);
      check(r->child, m, here, faults);
    }
  }

  std::vector<std::string> faultsOf(const std::string& text) {
    std::vector<std::string> faults;
    GedNode* record = parse(text);
    if (record == nullptr) return {"not parsed"};
    check(record, top_, "", &faults);
    return faults;
  }
};

// Records built of every structure of the 5.5.1 lineage-linked grammar, and
// the 5.5 forms older files carry: every line is named at its place and
// nothing is removed.
TEST_F(StructureGrammarRecords, EveryStructureOf551IsAccepted) {
  const std::string citation =  // SOURCE_CITATION, both forms, at level N
      "N SOUR @S1@\nN+1 PAGE 12\nN+1 EVEN BIRT\nN+2 ROLE CHIL\nN+1 DATA\nN+2 DATE 1 JAN 1900\n"
      "N+2 TEXT line\nN+3 CONC more\nN+3 CONT more\nN+1 OBJE @O1@\nN+1 OBJE\nN+2 FILE a.jpg\n"
      "N+3 FORM jpg\nN+4 MEDI photo\nN+3 TITL t\nN+1 NOTE @N1@\nN+1 NOTE text\nN+2 CONC x\n"
      "N+2 CONT y\nN+1 QUAY 3\nN SOUR free text\nN+1 CONC more\nN+1 CONT more\nN+1 TEXT t\n"
      "N+2 CONC x\nN+2 CONT y\nN+1 NOTE n\nN+1 QUAY 1\n";
  const std::string detail =  // EVENT_DETAIL at level N
      "N TYPE kind\nN DATE 1 JAN 1900\nN PLAC Town, County\nN+1 FORM City, County\n"
      "N+1 FONE Taun\nN+2 TYPE hangul\nN+1 ROMN Town\nN+2 TYPE pinyin\nN+1 MAP\nN+2 LATI N1.5\n"
      "N+2 LONG W2.5\nN+1 NOTE place note\nN ADDR street\nN+1 CONT more\nN+1 ADR1 a\n"
      "N+1 ADR2 b\nN+1 ADR3 c\nN+1 CITY d\nN+1 STAE e\nN+1 POST f\nN+1 CTRY g\nN PHON 1\n"
      "N EMAIL a@b.c\nN FAX 2\nN WWW w.x\nN AGNC agency\nN RELI faith\nN CAUS cause\n"
      "N RESN privacy\nN NOTE @N1@\nN OBJE @O1@\n" + citation;
  const std::string pieces =  // PERSONAL_NAME_PIECES at level N
      "N NPFX Dr\nN GIVN Joe\nN NICK Jo\nN SPFX de\nN SURN Smith\nN NSFX Jr\nN NOTE n\n" +
      citation;
  const std::string lds =  // an LDS ordinance's lines at level N
      "N DATE 1 JAN 1900\nN TEMP SLAKE\nN PLAC Town\nN STAT COMPLETED\nN+1 DATE 2 JAN 1900\n"
      "N NOTE n\n" + citation;
  const std::string change = "1 CHAN\n2 DATE 1 JAN 2000\n3 TIME 12:00\n2 NOTE n\n";
  const std::string refn = "1 REFN 7\n2 TYPE user\n1 RIN 9\n";

  // Lines with "N" levels stand at the level given, the rest as they stand.
  auto at = [](const std::string& block, int n) {
    std::string out;
    size_t start = 0;
    while (start < block.size()) {
      size_t end = block.find('\n', start);
      std::string line = block.substr(start, end - start);
      start = end + 1;
      if (line[0] == 'N') {
        int level = n;
        size_t rest = 1;
        if (line[1] == '+') {
          level += line[2] - '0';
          rest = 3;
        }
        line = std::to_string(level) + line.substr(rest);
      }
      out += line + "\n";
    }
    return out;
  };

  std::string indi = "0 @I1@ INDI\n1 RESN locked\n1 NAME Joe /Smith/\n2 TYPE birth\n" +
                     at(pieces, 2) + "2 FONE Jo\n3 TYPE kana\n" + at(pieces, 3) +
                     "2 ROMN Jo\n3 TYPE romaji\n" + at(pieces, 3) + "1 SEX M\n";
  for (const char* event : {"BIRT", "CHR", "DEAT", "BURI", "CREM", "ADOP", "BAPM", "BARM",
                            "BASM", "BLES", "CHRA", "CONF", "FCOM", "ORDN", "NATU", "EMIG",
                            "IMMI", "CENS", "PROB", "WILL", "GRAD", "RETI", "EVEN"}) {
    indi += std::string("1 ") + event + " Y\n" + at(detail, 2) + "2 AGE 30y\n";
  }
  indi += "1 BIRT\n2 FAMC @F1@\n1 CHR\n2 FAMC @F1@\n1 ADOP\n2 FAMC @F1@\n3 ADOP BOTH\n";
  for (const char* attribute : {"CAST", "DSCR", "EDUC", "IDNO", "NATI", "NCHI", "NMR", "OCCU",
                                "PROP", "RELI", "RESI", "SSN", "TITL", "FACT"}) {
    indi += std::string("1 ") + attribute + " value\n" + at(detail, 2) + "2 AGE 30y\n";
  }
  indi += "1 DSCR tall\n2 CONT and\n2 CONC dark\n";
  for (const char* ordinance : {"BAPL", "CONL", "ENDL", "SLGC"}) {
    indi += std::string("1 ") + ordinance + "\n" + at(lds, 2);
  }
  indi += "1 SLGC\n2 FAMC @F1@\n1 FAMC @F1@\n2 PEDI birth\n2 STAT proven\n2 NOTE n\n"
          "1 FAMS @F2@\n2 NOTE n\n1 SUBM @U1@\n1 ASSO @I2@\n2 RELA godfather\n2 NOTE n\n" +
          at(citation, 2) + "1 ALIA @I3@\n1 ANCI @U1@\n1 DESI @U1@\n1 RFN 5\n1 AFN 6\n" +
          refn + change + "1 NOTE @N1@\n1 NOTE text\n2 CONC x\n2 CONT y\n" + at(citation, 1) +
          "1 OBJE @O1@\n1 OBJE\n2 FILE a.jpg\n3 FORM jpg\n4 TYPE photo\n3 TITL t\n";

  std::string fam = "0 @F1@ FAM\n1 RESN locked\n";
  for (const char* event : {"ANUL", "CENS", "DIV", "DIVF", "ENGA", "MARB", "MARC", "MARR",
                            "MARL", "MARS", "RESI", "EVEN"}) {
    fam += std::string("1 ") + event + "\n2 HUSB\n3 AGE 30y\n2 WIFE\n3 AGE 28y\n" +
           at(detail, 2) + "2 AGE 30y\n";  // as 5.5 allows
  }
  fam += "1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n1 NCHI 1\n1 SUBM @U1@\n1 SLGS\n" + at(lds, 2) +
         refn + change + "1 NOTE n\n" + at(citation, 1) + "1 OBJE @O1@\n";

  const std::string records[] = {
      "0 HEAD\n1 SOUR APP\n2 VERS 1\n2 NAME App\n2 CORP Maker\n3 ADDR street\n4 CITY c\n"
      "3 PHON 1\n3 EMAIL a@b.c\n3 FAX 2\n3 WWW w.x\n2 DATA data\n3 DATE 1 JAN 2000\n"
      "3 COPR c\n4 CONT d\n4 CONC e\n1 DEST X\n1 DATE 1 JAN 2000\n2 TIME 12:00\n1 SUBM @U1@\n"
      "1 SUBN @B1@\n1 FILE f.ged\n1 COPR c\n1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n"
      "1 CHAR UTF-8\n2 VERS 1\n1 LANG English\n1 PLAC\n2 FORM City, County\n1 NOTE n\n"
      "2 CONT m\n2 CONC o",
      indi,
      fam,
      "0 @O1@ OBJE\n1 FILE a.jpg\n2 FORM jpg\n3 TYPE photo\n2 TITL t\n" + refn +
          "1 NOTE n\n" + at(citation, 1) + change,
      "0 @O2@ OBJE\n1 FORM bmp\n1 TITL t\n1 NOTE n\n1 BLOB\n2 CONT data\n1 OBJE @O3@",  // 5.5
      "0 @N1@ NOTE text\n1 CONC x\n1 CONT y\n" + refn + at(citation, 1) + change,
      "0 @R1@ REPO\n1 NAME Archive\n1 ADDR street\n2 CTRY c\n1 PHON 1\n1 EMAIL a@b.c\n"
      "1 FAX 2\n1 WWW w.x\n1 NOTE n\n" + refn + change,
      "0 @S1@ SOUR\n1 DATA\n2 EVEN BIRT\n3 DATE FROM 1800 TO 1900\n3 PLAC Town\n2 AGNC a\n"
      "2 NOTE n\n1 AUTH a\n2 CONT b\n2 CONC c\n1 TITL t\n2 CONT b\n2 CONC c\n1 ABBR a\n"
      "1 PUBL p\n2 CONT b\n2 CONC c\n1 TEXT t\n2 CONT b\n2 CONC c\n1 REPO @R1@\n2 NOTE n\n"
      "2 CALN 12\n3 MEDI book\n" + refn + change + "1 NOTE n\n1 OBJE @O1@",
      "0 @B1@ SUBN\n1 SUBM @U1@\n1 FAMF f\n1 TEMP t\n1 ANCE 1\n1 DESC 2\n1 ORDI yes\n"
      "1 RIN 3\n1 NOTE n\n" + change,
      "0 @U1@ SUBM\n1 NAME Joe\n1 ADDR street\n2 POST 1\n1 PHON 1\n1 EMAIL a@b.c\n1 FAX 2\n"
      "1 WWW w.x\n1 OBJE @O1@\n1 LANG English\n1 RFN 1\n1 RIN 2\n1 NOTE n\n" + change,
      // User-defined lines with subtrees of their own, wherever they stand.
      "0 @X1@ _LOC Place\n1 NAME n\n2 DATE d\n1 _MAP\n2 LATI 1",
      "0 @I9@ INDI\n1 _UID 123\n1 BIRT\n2 _PRIM Y\n2 PLAC Town\n3 _GOV 5\n4 NAME n\n"
      "2 SOUR @S1@\n3 DATA\n4 _QUAL 2\n1 NAME A /B/\n2 GIVN A\n3 _X y",
      "0 TRLR",
      "0 @F9@ FAM\n1 _STAT married\n2 DATE 1900\n1 MARR\n2 _AGE 3",
  };
  for (const std::string& record : records) {
    EXPECT_EQ(faultsOf(record), std::vector<std::string>{})
        << record.substr(0, record.find('\n'));
  }
}

// Lines that neither 5.5 nor 5.5.1 allows in their record stay removed.
TEST_F(StructureGrammarRecords, LinesOfAnotherRecordTypeAreStillRemoved) {
  struct Case {
    const char* record;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"0 @I1@ INDI\n1 HUSB @I2@\n1 MARR\n1 DIV", {"removed: INDI HUSB", "removed: INDI DIV"}},
      {"0 @I1@ INDI\n1 SLGS\n1 CHIL @I3@", {"removed: INDI SLGS", "removed: INDI CHIL"}},
      {"0 @F1@ FAM\n1 BIRT\n2 DATE 1900\n1 NAME A /B/\n1 FAMC @F2@\n1 SEX M",
       {"removed: FAM BIRT", "unmatched: FAM BIRT DATE", "removed: FAM NAME",
        "removed: FAM FAMC", "removed: FAM SEX"}},
      // Not removed, but not 5.5.1 either: kept as they stand.
      {"0 @I1@ INDI\n1 EMAIL a@b.c", {"only *: INDI EMAIL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(faultsOf(c.record), c.faults) << c.record;
}

}  // namespace
