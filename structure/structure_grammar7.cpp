// The structure grammar of GEDCOM 7.0 files: the structures each record type
// and each structure of a 7.0 file may hold, and the hooks of the structure
// check pass. The pass walks a 7.0 file's records against it in place of the
// 5.x grammar (structure_grammar.cpp).
//
// Format: the grammar-text format of the grammar engine, as the 5.x grammar
// uses it ("level text" lines, "0 TOP" the root, one level-1 line per record
// type, hook lines "- name args"). Structures that many places share are
// written once, as pieces: a piece is a grammar text whose lines start at
// level 0, and a line "N <<NAME>>" stands for the lines of piece NAME with
// their levels raised by N (expandGrammar7). A piece that holds itself (a
// note holds a source citation, which holds a note) is written out once
// along each path; deeper lines are not named, and so are kept as they are.
// The pieces and record types carry the names GEDCOM 7.0 gives its
// structures.
//
// What the walk does with a 7.0 record:
//   * a line the grammar names at its place is walked on, and its hooks run;
//   * a line it does not name is kept with its subtree, unexamined: so
//     extension tags ("_" tags, those the header's SCHMA documents and any
//     other) stand anywhere with any lines beneath them, and CONT lines, which
//     continue their line's text rather than being structures, stand beneath
//     any line;
//   * at level 1 of individuals and families, the standard structures of the
//     other record type are removed (killTree), as the 5.x grammar removes
//     them: family events, HUSB, WIFE, CHIL and SLGS from an individual; the
//     individual events, attributes and ordinances, NAME, SEX, FAMC, FAMS,
//     ALIA, ANCI and DESI from a family. Nothing deeper is ever removed.
//   * countCheck warns of a second DATE, PLAC or TIME where one is allowed,
//     of a second SEX, CHAN or CREA, and of a second HUSB or WIFE in a family.
//
// Every record type GEDCOM 7.0 has (FAM, INDI, OBJE, REPO, SNOTE, SOUR,
// SUBM) runs headCheck first, as do HEAD and the trailer; records of other
// types (a 5.x NOTE record, an extension record) are written unexamined.
#include "structure/structure_grammar7.h"

#include <cstring>
#include <vector>

namespace {

struct Piece {
  const char* name;
  const char* text;
};

// clang-format off
const Piece kPieces[] = {
    // ---- Shared structures ------------------------------------------------
    {"ADDRESS_STRUCTURE",
     "0 ADDR\n"
     "1 ADR1\n"
     "1 ADR2\n"
     "1 ADR3\n"
     "1 CITY\n"
     "1 STAE\n"
     "1 POST\n"
     "1 CTRY"},
    {"ASSOCIATION_STRUCTURE",
     "0 ASSO\n"
     "1 PHRASE\n"
     "1 ROLE\n"
     "2 PHRASE\n"
     "1 <<NOTE_STRUCTURE>>\n"
     "1 <<SOURCE_CITATION>>"},
    {"CHANGE_DATE",
     "0 CHAN\n"
     "1 - countCheck 1\n"
     "1 DATE\n"
     "2 TIME\n"
     "1 <<NOTE_STRUCTURE>>"},
    {"CREATION_DATE",
     "0 CREA\n"
     "1 - countCheck 1\n"
     "1 DATE\n"
     "2 TIME"},
    {"DATE_VALUE",
     "0 DATE\n"
     "1 - countCheck 1\n"
     "1 TIME\n"
     "2 - countCheck 1\n"
     "1 PHRASE"},
    {"EVENT_DETAIL",
     "0 <<DATE_VALUE>>\n"
     "0 <<PLACE_STRUCTURE>>\n"
     "0 <<ADDRESS_STRUCTURE>>\n"
     "0 PHON\n"
     "0 EMAIL\n"
     "0 FAX\n"
     "0 WWW\n"
     "0 AGNC\n"
     "0 RELI\n"
     "0 CAUS\n"
     "0 RESN\n"
     "0 SDATE\n"
     "1 TIME\n"
     "1 PHRASE\n"
     "0 <<ASSOCIATION_STRUCTURE>>\n"
     "0 <<NOTE_STRUCTURE>>\n"
     "0 <<SOURCE_CITATION>>\n"
     "0 <<MULTIMEDIA_LINK>>\n"
     "0 UID"},
    {"IDENTIFIER_STRUCTURE",
     "0 REFN\n"
     "1 TYPE\n"
     "0 UID\n"
     "0 EXID\n"
     "1 TYPE"},
    {"MULTIMEDIA_LINK",
     "0 OBJE\n"
     "1 CROP\n"
     "2 TOP\n"
     "2 LEFT\n"
     "2 HEIGHT\n"
     "2 WIDTH\n"
     "1 TITL"},
    {"NON_EVENT_STRUCTURE",
     "0 NO\n"
     "1 DATE\n"
     "2 PHRASE\n"
     "1 <<NOTE_STRUCTURE>>\n"
     "1 <<SOURCE_CITATION>>"},
    {"NOTE_STRUCTURE",
     "0 NOTE\n"
     "1 MIME\n"
     "1 LANG\n"
     "1 TRAN\n"
     "2 MIME\n"
     "2 LANG\n"
     "1 <<SOURCE_CITATION>>\n"
     "0 SNOTE"},
    {"PLACE_STRUCTURE",
     "0 PLAC\n"
     "1 - countCheck 1\n"
     "1 FORM\n"
     "1 LANG\n"
     "1 TRAN\n"
     "2 LANG\n"
     "1 MAP\n"
     "2 LATI\n"
     "2 LONG\n"
     "1 EXID\n"
     "2 TYPE\n"
     "1 <<NOTE_STRUCTURE>>"},
    {"SOURCE_CITATION",
     "0 SOUR\n"
     "1 PAGE\n"
     "1 DATA\n"
     "2 <<DATE_VALUE>>\n"
     "2 TEXT\n"
     "3 MIME\n"
     "3 LANG\n"
     "1 EVEN\n"
     "2 PHRASE\n"
     "2 ROLE\n"
     "3 PHRASE\n"
     "1 QUAY\n"
     "1 <<MULTIMEDIA_LINK>>\n"
     "1 <<NOTE_STRUCTURE>>"},
    {"SOURCE_REPOSITORY_CITATION",
     "0 REPO\n"
     "1 <<NOTE_STRUCTURE>>\n"
     "1 CALN\n"
     "2 MEDI\n"
     "3 PHRASE"},

    // ---- Individuals ------------------------------------------------------
    {"PERSONAL_NAME_PIECES",
     "0 NPFX\n"
     "0 GIVN\n"
     "0 NICK\n"
     "0 SPFX\n"
     "0 SURN\n"
     "0 NSFX"},
    {"PERSONAL_NAME_STRUCTURE",
     "0 NAME\n"
     "1 - indiRecord\n"
     "1 TYPE\n"
     "2 PHRASE\n"
     "1 <<PERSONAL_NAME_PIECES>>\n"
     "1 TRAN\n"
     "2 LANG\n"
     "2 <<PERSONAL_NAME_PIECES>>\n"
     "1 <<NOTE_STRUCTURE>>\n"
     "1 <<SOURCE_CITATION>>"},
    {"INDIVIDUAL_EVENT_DETAIL",
     "0 <<EVENT_DETAIL>>\n"
     "0 AGE\n"
     "1 PHRASE"},
    // What every individual event and attribute holds.
    {"INDIVIDUAL_EVENT_BODY",
     "0 TYPE\n"
     "0 <<INDIVIDUAL_EVENT_DETAIL>>"},
    {"INDIVIDUAL_ATTRIBUTE_STRUCTURE",
     "0 CAST\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 DSCR\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 EDUC\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 IDNO\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 NATI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 NCHI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 NMR\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 OCCU\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 PROP\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 RELI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 RESI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 SSN\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 TITL\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 FACT\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>"},
    {"INDIVIDUAL_EVENT_STRUCTURE",
     "0 ADOP\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "1 FAMC\n"
     "2 ADOP\n"
     "3 PHRASE\n"
     "0 BAPM\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 BARM\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 BASM\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 BIRT\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "1 FAMC\n"
     "0 BLES\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 BURI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 CENS\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 CHR\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "1 FAMC\n"
     "0 CHRA\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 CONF\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 CREM\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 DEAT\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 EMIG\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 FCOM\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 GRAD\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 IMMI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 NATU\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 ORDN\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 PROB\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 RETI\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 WILL\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>\n"
     "0 EVEN\n"
     "1 <<INDIVIDUAL_EVENT_BODY>>"},
    {"LDS_ORDINANCE_DETAIL",
     "0 <<DATE_VALUE>>\n"
     "0 TEMP\n"
     "0 <<PLACE_STRUCTURE>>\n"
     "0 STAT\n"
     "1 DATE\n"
     "2 TIME\n"
     "0 <<NOTE_STRUCTURE>>\n"
     "0 <<SOURCE_CITATION>>"},
    {"LDS_INDIVIDUAL_ORDINANCE",
     "0 BAPL\n"
     "1 <<LDS_ORDINANCE_DETAIL>>\n"
     "0 CONL\n"
     "1 <<LDS_ORDINANCE_DETAIL>>\n"
     "0 ENDL\n"
     "1 <<LDS_ORDINANCE_DETAIL>>\n"
     "0 INIL\n"
     "1 <<LDS_ORDINANCE_DETAIL>>\n"
     "0 SLGC\n"
     "1 <<LDS_ORDINANCE_DETAIL>>\n"
     "1 FAMC"},
    // The level-1 lines of a family that an individual does not hold.
    {"FAMILY_ONLY_LINES",
     "0 HUSB\n"
     "1 - killTree\n"
     "0 WIFE\n"
     "1 - killTree\n"
     "0 CHIL\n"
     "1 - killTree\n"
     "0 ANUL\n"
     "1 - killTree\n"
     "0 DIV\n"
     "1 - killTree\n"
     "0 DIVF\n"
     "1 - killTree\n"
     "0 ENGA\n"
     "1 - killTree\n"
     "0 MARB\n"
     "1 - killTree\n"
     "0 MARC\n"
     "1 - killTree\n"
     "0 MARL\n"
     "1 - killTree\n"
     "0 MARR\n"
     "1 - killTree\n"
     "0 MARS\n"
     "1 - killTree\n"
     "0 SLGS\n"
     "1 - killTree"},

    // ---- Families ---------------------------------------------------------
    {"FAMILY_EVENT_DETAIL",
     "0 HUSB\n"
     "1 AGE\n"
     "2 PHRASE\n"
     "0 WIFE\n"
     "1 AGE\n"
     "2 PHRASE\n"
     "0 <<EVENT_DETAIL>>"},
    // What every family event and attribute holds.
    {"FAMILY_EVENT_BODY",
     "0 TYPE\n"
     "0 <<FAMILY_EVENT_DETAIL>>"},
    {"FAMILY_ATTRIBUTE_STRUCTURE",
     "0 NCHI\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 RESI\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 FACT\n"
     "1 <<FAMILY_EVENT_BODY>>"},
    {"FAMILY_EVENT_STRUCTURE",
     "0 ANUL\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 CENS\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 DIV\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 DIVF\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 ENGA\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 MARB\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 MARC\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 MARL\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 MARR\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 MARS\n"
     "1 <<FAMILY_EVENT_BODY>>\n"
     "0 EVEN\n"
     "1 <<FAMILY_EVENT_BODY>>"},
    {"LDS_SPOUSE_SEALING",
     "0 SLGS\n"
     "1 <<LDS_ORDINANCE_DETAIL>>"},
    // The level-1 lines of an individual that a family does not hold.
    {"INDIVIDUAL_ONLY_LINES",
     "0 NAME\n"
     "1 - killTree\n"
     "0 SEX\n"
     "1 - killTree\n"
     "0 FAMC\n"
     "1 - killTree\n"
     "0 FAMS\n"
     "1 - killTree\n"
     "0 ALIA\n"
     "1 - killTree\n"
     "0 ANCI\n"
     "1 - killTree\n"
     "0 DESI\n"
     "1 - killTree\n"
     "0 ADOP\n"
     "1 - killTree\n"
     "0 BAPM\n"
     "1 - killTree\n"
     "0 BARM\n"
     "1 - killTree\n"
     "0 BASM\n"
     "1 - killTree\n"
     "0 BIRT\n"
     "1 - killTree\n"
     "0 BLES\n"
     "1 - killTree\n"
     "0 BURI\n"
     "1 - killTree\n"
     "0 CHR\n"
     "1 - killTree\n"
     "0 CHRA\n"
     "1 - killTree\n"
     "0 CONF\n"
     "1 - killTree\n"
     "0 CREM\n"
     "1 - killTree\n"
     "0 DEAT\n"
     "1 - killTree\n"
     "0 EMIG\n"
     "1 - killTree\n"
     "0 FCOM\n"
     "1 - killTree\n"
     "0 GRAD\n"
     "1 - killTree\n"
     "0 IMMI\n"
     "1 - killTree\n"
     "0 NATU\n"
     "1 - killTree\n"
     "0 ORDN\n"
     "1 - killTree\n"
     "0 PROB\n"
     "1 - killTree\n"
     "0 RETI\n"
     "1 - killTree\n"
     "0 WILL\n"
     "1 - killTree\n"
     "0 CAST\n"
     "1 - killTree\n"
     "0 DSCR\n"
     "1 - killTree\n"
     "0 EDUC\n"
     "1 - killTree\n"
     "0 IDNO\n"
     "1 - killTree\n"
     "0 NATI\n"
     "1 - killTree\n"
     "0 NMR\n"
     "1 - killTree\n"
     "0 OCCU\n"
     "1 - killTree\n"
     "0 PROP\n"
     "1 - killTree\n"
     "0 RELI\n"
     "1 - killTree\n"
     "0 SSN\n"
     "1 - killTree\n"
     "0 TITL\n"
     "1 - killTree\n"
     "0 BAPL\n"
     "1 - killTree\n"
     "0 CONL\n"
     "1 - killTree\n"
     "0 ENDL\n"
     "1 - killTree\n"
     "0 INIL\n"
     "1 - killTree\n"
     "0 SLGC\n"
     "1 - killTree"},
};

// The grammar: the header, the seven record types and the trailer.
const char kGrammar7[] =
    "0 TOP\n"
    "1 HEAD\n"
    "2 - headCheck\n"
    "2 GEDC\n"
    "3 VERS\n"
    "2 SCHMA\n"
    "3 TAG\n"
    "2 SOUR\n"
    "3 VERS\n"
    "3 NAME\n"
    "3 CORP\n"
    "4 <<ADDRESS_STRUCTURE>>\n"
    "4 PHON\n"
    "4 EMAIL\n"
    "4 FAX\n"
    "4 WWW\n"
    "3 DATA\n"
    "4 DATE\n"
    "5 TIME\n"
    "4 COPR\n"
    "2 DEST\n"
    "2 DATE\n"
    "3 TIME\n"
    "2 SUBM\n"
    "2 COPR\n"
    "2 LANG\n"
    "2 PLAC\n"
    "3 FORM\n"
    "2 <<NOTE_STRUCTURE>>\n"

    "1 INDI\n"
    "2 - headCheck\n"
    "2 - stuffXref\n"
    "2 RESN\n"
    "2 <<PERSONAL_NAME_STRUCTURE>>\n"
    "2 SEX\n"
    "3 - countCheck 1\n"
    "2 <<INDIVIDUAL_ATTRIBUTE_STRUCTURE>>\n"
    "2 <<INDIVIDUAL_EVENT_STRUCTURE>>\n"
    "2 <<NON_EVENT_STRUCTURE>>\n"
    "2 <<LDS_INDIVIDUAL_ORDINANCE>>\n"
    "2 FAMC\n"
    "3 PEDI\n"
    "4 PHRASE\n"
    "3 STAT\n"
    "4 PHRASE\n"
    "3 <<NOTE_STRUCTURE>>\n"
    "2 FAMS\n"
    "3 <<NOTE_STRUCTURE>>\n"
    "2 SUBM\n"
    "2 <<ASSOCIATION_STRUCTURE>>\n"
    "2 ALIA\n"
    "3 PHRASE\n"
    "2 ANCI\n"
    "2 DESI\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<SOURCE_CITATION>>\n"
    "2 <<MULTIMEDIA_LINK>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"
    "2 <<FAMILY_ONLY_LINES>>\n"

    "1 FAM\n"
    "2 - headCheck\n"
    "2 - stuffXref\n"
    "2 - famRecord\n"
    "2 RESN\n"
    "2 <<FAMILY_ATTRIBUTE_STRUCTURE>>\n"
    "2 <<FAMILY_EVENT_STRUCTURE>>\n"
    "2 <<NON_EVENT_STRUCTURE>>\n"
    "2 HUSB\n"
    "3 - countCheck 1\n"
    "3 PHRASE\n"
    "2 WIFE\n"
    "3 - countCheck 1\n"
    "3 PHRASE\n"
    "2 CHIL\n"
    "3 PHRASE\n"
    "2 <<ASSOCIATION_STRUCTURE>>\n"
    "2 SUBM\n"
    "2 <<LDS_SPOUSE_SEALING>>\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<SOURCE_CITATION>>\n"
    "2 <<MULTIMEDIA_LINK>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"
    "2 <<INDIVIDUAL_ONLY_LINES>>\n"

    "1 OBJE\n"
    "2 - headCheck\n"
    "2 RESN\n"
    "2 FILE\n"
    "3 FORM\n"
    "4 MEDI\n"
    "5 PHRASE\n"
    "3 TITL\n"
    "3 TRAN\n"
    "4 FORM\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<SOURCE_CITATION>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"

    "1 REPO\n"
    "2 - headCheck\n"
    "2 NAME\n"
    "2 <<ADDRESS_STRUCTURE>>\n"
    "2 PHON\n"
    "2 EMAIL\n"
    "2 FAX\n"
    "2 WWW\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"

    "1 SNOTE\n"
    "2 - headCheck\n"
    "2 MIME\n"
    "2 LANG\n"
    "2 TRAN\n"
    "3 MIME\n"
    "3 LANG\n"
    "2 <<SOURCE_CITATION>>\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"

    "1 SOUR\n"
    "2 - headCheck\n"
    "2 DATA\n"
    "3 EVEN\n"
    "4 DATE\n"
    "5 PHRASE\n"
    "4 <<PLACE_STRUCTURE>>\n"
    "3 AGNC\n"
    "3 <<NOTE_STRUCTURE>>\n"
    "2 AUTH\n"
    "2 TITL\n"
    "2 ABBR\n"
    "2 PUBL\n"
    "2 TEXT\n"
    "3 MIME\n"
    "3 LANG\n"
    "2 <<SOURCE_REPOSITORY_CITATION>>\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<MULTIMEDIA_LINK>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"

    "1 SUBM\n"
    "2 - headCheck\n"
    "2 NAME\n"
    "2 <<ADDRESS_STRUCTURE>>\n"
    "2 PHON\n"
    "2 EMAIL\n"
    "2 FAX\n"
    "2 WWW\n"
    "2 <<MULTIMEDIA_LINK>>\n"
    "2 LANG\n"
    "2 <<IDENTIFIER_STRUCTURE>>\n"
    "2 <<NOTE_STRUCTURE>>\n"
    "2 <<CHANGE_DATE>>\n"
    "2 <<CREATION_DATE>>\n"

    // A file that ends in EOF is ended as a 5.x file is.
    "1 EOF\n"
    "2 - headCheck\n"
    "2 - trlr_gram\n"
    "1 TRLR\n"
    "2 - headCheck\n"
    "2 - trlr_gram";
// clang-format on

const Piece* findPiece(const char* name, size_t length) {
  for (const Piece& piece : kPieces) {
    if (std::strlen(piece.name) == length && std::memcmp(piece.name, name, length) == 0) {
      return &piece;
    }
  }
  return nullptr;
}

// Appends the lines of text to out with their levels raised by base; the
// pieces on stack are being written out along this path.
void expandInto(const char* text, int base, std::vector<const Piece*>& stack, std::string& out) {
  const char* p = text;
  while (*p != '\0') {
    const char* end = std::strchr(p, '\n');
    if (end == nullptr) end = p + std::strlen(p);
    int level = 0;
    const char* body = p;
    while (body < end && *body >= '0' && *body <= '9') level = level * 10 + (*body++ - '0');
    if (body < end && *body == ' ') ++body;

    const Piece* piece = nullptr;
    size_t bodyLength = static_cast<size_t>(end - body);
    if (bodyLength > 4 && std::strncmp(body, "<<", 2) == 0 &&
        std::strncmp(end - 2, ">>", 2) == 0) {
      piece = findPiece(body + 2, bodyLength - 4);
    }
    if (piece != nullptr) {
      bool open = false;
      for (const Piece* s : stack) open = open || s == piece;
      if (!open) {
        stack.push_back(piece);
        expandInto(piece->text, base + level, stack, out);
        stack.pop_back();
      }
    } else {
      out += std::to_string(base + level);
      out += ' ';
      out.append(body, bodyLength);
      out += '\n';
    }
    p = *end == '\n' ? end + 1 : end;
  }
}

}  // namespace

std::string expandGrammar7(const char* text) {
  std::string out;
  std::vector<const Piece*> stack;
  if (text != nullptr) expandInto(text, 0, stack, out);
  if (!out.empty()) out.pop_back();  // no LF after the last line
  return out;
}

const std::string& structureGrammar7Text() {
  static const std::string text = expandGrammar7(kGrammar7);
  return text;
}
