// gen_gedcom writes a made-up but lifelike family tree as a GEDCOM 5.5
// file, so that the fixer can be timed on files of any size.
//
// Usage:
//   gen_gedcom [--individuals N] [--seed S] [--defects RATE]
//              [--ids numeric|long] [--output FILE] [--quiet]
//
// N may carry a k or M suffix (10k, 1M). The file goes to standard output
// unless --output names a file. A summary of what was written, the defects
// counted by kind, goes to standard error unless --quiet is given.
//
// The file. A HEAD record (SOUR, DATE, SUBM pointer, GEDC with VERS 5.5 and
// FORM, CHAR UTF-8), one SUBM record, then N INDI records, then about N/3
// FAM records, then TRLR. Every line ends in CR LF, and every byte is
// printable ASCII, so a defect-free file is well formed line by line. An
// individual has a NAME "Given /Surname/", a SEX, most have BIRT and DEAT
// events with DATE and PLAC, a third an OCCU, one in six a NOTE continued on
// CONT lines, and each carries FAMS lines for the families it is a spouse
// in and a FAMC line for the family it is a child of. A family has HUSB,
// WIFE, MARR with DATE and PLAC, and one CHIL line per child. The pointers
// agree both ways: the FAMS/FAMC lines of the individuals are exactly the
// HUSB/WIFE/CHIL lines of the families. With numeric identifiers (@I123@,
// @F45@) a million individuals take about 262 bytes each, their families
// included (smaller files a little less: their identifiers are shorter);
// --ids long gives 20-character identifiers such as @I60000000476028012@
// instead, which no record identifier of ten characters at most can hold.
//
// The tree. Families are made one after another. Each takes its husband and
// wife from the queue of grown, unmarried children of earlier families
// (first in, first out, so generations follow one another), or brings in a
// founder from outside when the queue has nobody of marrying age or by
// chance. Its children are new individuals who join the queue. The number
// of children (mostly one to four, now and then up to twelve) is steered so
// that the file ends with exactly N individuals and N/3 families. A person born after 1985 never marries, which
// ends each line of descent in the present and keeps the dates sane.
//
// Defects. With --defects RATE every INDI and FAM record, independently,
// is damaged with probability RATE, in one of five ways chosen evenly:
//   dropped   one of its FAMS/FAMC (or HUSB/WIFE/CHIL) lines is left out,
//             so the other side's pointer has no reciprocal;
//   missing   an extra FAMS (or CHIL) line points at a record that does not
//             exist (each such line at a different one);
//   duplicate the record is written twice, so its identifier is duplicated;
//   blank     a blank line (now and then holding one space) follows its
//             first or second line;
//   misplaced a line that does not belong in the record type ends it: HUSB,
//             WIFE, CHIL or DIV in an individual; BIRT with a DATE, SEX,
//             NAME or FAMC in a family.
//
// Determinism. The output depends only on the options. Three random streams
// are drawn from the seed: one builds the tree, one picks names, dates,
// places and notes, one picks the defects. So a damaged file and a clean
// file of the same N and seed hold the same people and differ only where a
// defect was put.
//
// Speed. The whole file is formatted into a 4 MB buffer by hand (no printf
// per line) and written with one fwrite per buffer; 260 MB take a couple of
// seconds. The tree costs about 25 bytes of memory per individual.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Random numbers: xoshiro256** seeded through splitmix64. Our own mapping to
// ranges keeps the output the same on every compiler and library.

struct Rng {
  uint64_t s[4];

  Rng(uint64_t seed, uint64_t stream) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + stream * 0xD1B54A32D192ED03ull;
    for (auto& w : s) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }

  static uint64_t rotl(uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

  uint64_t next() {
    uint64_t r = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }

  // Returns a number in [0, n); n must be positive.
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
  }

  // Returns a number in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint32_t>(hi - lo + 1))); }

  // Returns true with probability p.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
};

// ---------------------------------------------------------------------------
// Word lists. ASCII only: a byte outside printable ASCII would be a syntax
// error in a file that is meant to be clean.

constexpr std::string_view kMaleNames[] = {
    "John", "William", "James", "George", "Charles", "Thomas", "Henry", "Joseph",
    "Robert", "Edward", "Samuel", "David", "Richard", "Frederick", "Walter",
    "Arthur", "Albert", "Francis", "Peter", "Daniel", "Johann", "Heinrich",
    "Karl", "Friedrich", "Wilhelm", "Jan", "Pieter", "Lars", "Anders", "Nils",
    "Olaf", "Pierre", "Jean", "Louis", "Antonio", "Giuseppe", "Patrick",
    "Michael", "Hugh", "Isaac", "Jacob", "Benjamin", "Matthew", "Andrew",
    "Stephen", "Nathaniel", "Ezra", "Elias"};

constexpr std::string_view kFemaleNames[] = {
    "Mary", "Elizabeth", "Sarah", "Anna", "Margaret", "Catherine", "Jane",
    "Emma", "Alice", "Martha", "Ellen", "Hannah", "Ann", "Susan", "Clara",
    "Louisa", "Charlotte", "Harriet", "Eliza", "Rebecca", "Maria", "Johanna",
    "Christina", "Katharina", "Elisabeth", "Anna Maria", "Ingrid", "Karin",
    "Kristina", "Marie", "Jeanne", "Rosa", "Giulia", "Bridget", "Nora",
    "Agnes", "Frances", "Lydia", "Abigail", "Esther", "Ruth", "Julia",
    "Amelia", "Florence", "Edith", "Dorothea"};

constexpr std::string_view kSurnames[] = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis",
    "Wilson", "Anderson", "Taylor", "Thomas", "Moore", "Martin", "Jackson",
    "Thompson", "White", "Harris", "Clark", "Lewis", "Robinson", "Walker",
    "Young", "Allen", "King", "Wright", "Scott", "Green", "Baker", "Adams",
    "Nelson", "Hill", "Campbell", "Mitchell", "Roberts", "Carter", "Phillips",
    "Evans", "Turner", "Parker", "Collins", "Edwards", "Stewart", "Morris",
    "Murphy", "Cook", "Rogers", "Morgan", "Cooper", "Peterson", "Reed",
    "Bailey", "Bell", "Kelly", "Howard", "Ward", "Cox", "Richardson", "Wood",
    "Watson", "Brooks", "Bennett", "Gray", "Hughes", "Price", "Sanders",
    "Myers", "Long", "Ross", "Foster", "Powell", "Jenkins", "Perry", "Russell",
    "Sullivan", "Butler", "Barnes", "Fisher", "Henderson", "Coleman",
    "Patterson", "Jordan", "Reynolds", "Hamilton", "Graham", "Wallace",
    "Harrington", "Whitfield", "Ashworth", "Pemberton", "Fairbanks",
    "Mueller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner",
    "Becker", "Schulz", "Hoffmann", "Koch", "Richter", "Klein", "Wolf",
    "Schroeder", "Neumann", "Schwarz", "Zimmermann", "Braun", "Krueger",
    "de Vries", "van den Berg", "Bakker", "Janssen", "Visser", "Smit",
    "Andersson", "Johansson", "Karlsson", "Nilsson", "Eriksson", "Larsson",
    "Olsen", "Hansen", "Pedersen", "Dubois", "Moreau", "Laurent", "Lefebvre",
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "O'Brien", "O'Connor",
    "McDonald", "MacLeod", "Fitzgerald", "Gallagher", "Byrne"};

constexpr std::string_view kPlaces[] = {
    "Boston, Suffolk, Massachusetts, USA",
    "Salem, Essex, Massachusetts, USA",
    "Hartford, Hartford, Connecticut, USA",
    "Albany, Albany, New York, USA",
    "Philadelphia, Philadelphia, Pennsylvania, USA",
    "Lancaster, Lancaster, Pennsylvania, USA",
    "Richmond, Henrico, Virginia, USA",
    "Springfield, Sangamon, Illinois, USA",
    "Columbus, Franklin, Ohio, USA",
    "Milwaukee, Milwaukee, Wisconsin, USA",
    "St. Paul, Ramsey, Minnesota, USA",
    "Des Moines, Polk, Iowa, USA",
    "Toronto, York, Ontario, Canada",
    "Halifax, Halifax, Nova Scotia, Canada",
    "York, Yorkshire, England",
    "Leeds, Yorkshire, England",
    "Norwich, Norfolk, England",
    "Bristol, Gloucestershire, England",
    "Chester, Cheshire, England",
    "Exeter, Devon, England",
    "Glasgow, Lanarkshire, Scotland",
    "Inverness, Inverness-shire, Scotland",
    "Cork, County Cork, Ireland",
    "Galway, County Galway, Ireland",
    "Cardiff, Glamorgan, Wales",
    "Hamburg, Hamburg, Germany",
    "Bremen, Bremen, Germany",
    "Stuttgart, Wuerttemberg, Germany",
    "Leipzig, Saxony, Germany",
    "Utrecht, Utrecht, Netherlands",
    "Leiden, South Holland, Netherlands",
    "Uppsala, Uppsala, Sweden",
    "Goteborg, Vastra Gotaland, Sweden",
    "Bergen, Hordaland, Norway",
    "Aarhus, Jutland, Denmark",
    "Lyon, Rhone, France",
    "Rouen, Seine-Maritime, France",
    "Genoa, Liguria, Italy",
    "Naples, Campania, Italy",
    "Zurich, Zurich, Switzerland"};

constexpr std::string_view kOccupations[] = {
    "Farmer", "Labourer", "Carpenter", "Blacksmith", "Weaver", "Teacher",
    "Merchant", "Miller", "Shoemaker", "Tailor", "Seamstress", "Servant",
    "Clerk", "Mariner", "Miner", "Innkeeper", "Baker", "Housewife"};

constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr std::string_view kNoteFirst[] = {
    "Family tradition holds that the family came over on a sailing ship.",
    "Listed in the parish register with the spelling of the name varied.",
    "Appears in the census with the household of a married sibling.",
    "Worked the family farm until it was sold after the war.",
    "Letters kept by a cousin describe the move to the city.",
    "Baptism and burial taken from the church books; no civil record found.",
    "Named in the will of a grandparent as heir to the house.",
    "Emigrated with two brothers and settled near the river."};

constexpr std::string_view kNoteMore[] = {
    "The dates come from a family bible now held by a descendant.",
    "Some sources give a different year of birth.",
    "A gravestone in the old churchyard gives the same dates.",
    "Occupation given as carpenter, later as innkeeper.",
    "The household moved twice in ten years, each time further west.",
    "Research by a distant cousin; not yet checked against originals.",
    "Mentioned in a newspaper notice of a golden wedding anniversary.",
    "No record of military service was found."};

// ---------------------------------------------------------------------------
// Options.

struct Options {
  uint32_t individuals = 1000;
  uint64_t seed = 1;
  double defects = 0.0;
  bool long_ids = false;
  const char* output = nullptr;  // null: standard output
  bool quiet = false;
};

[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "gen_gedcom: %s\n", why);
  std::fprintf(stderr,
               "usage: gen_gedcom [--individuals N] [--seed S] [--defects RATE]\n"
               "                  [--ids numeric|long] [--output FILE] [--quiet]\n");
  std::exit(2);
}

// Returns the number in text, which may end in k or M; ends the program on
// anything else.
uint64_t parse_count(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || errno) usage("bad number");
  if (*end == 'k' || *end == 'K') v *= 1000, ++end;
  else if (*end == 'm' || *end == 'M') v *= 1000000, ++end;
  if (*end) usage("bad number");
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("option needs a value");
      return argv[++i];
    };
    if (a == "--individuals" || a == "-n") {
      uint64_t n = parse_count(value());
      if (n > 100000000) usage("at most 100M individuals");
      o.individuals = static_cast<uint32_t>(n);
    } else if (a == "--seed") {
      o.seed = parse_count(value());
    } else if (a == "--defects") {
      const char* t = value();
      char* end = nullptr;
      o.defects = std::strtod(t, &end);
      if (end == t || *end || !(o.defects >= 0.0 && o.defects <= 1.0)) usage("RATE must lie in 0..1");
    } else if (a == "--ids") {
      std::string_view v = value();
      if (v == "numeric") o.long_ids = false;
      else if (v == "long") o.long_ids = true;
      else usage("--ids takes numeric or long");
    } else if (a == "--output" || a == "-o") {
      o.output = value();
      if (std::strcmp(o.output, "-") == 0) o.output = nullptr;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--help" || a == "-h") {
      usage(nullptr);
    } else {
      usage("unknown option");
    }
  }
  return o;
}

// ---------------------------------------------------------------------------
// The tree: who is married to whom and who is whose child, with the years
// that keep dates consistent. Names and places beyond the surname are drawn
// when the records are written.

constexpr int kNone = -1;
constexpr int kMaxChildren = 12;  // keeps every family's list of members short

struct Tree {
  // Per individual.
  std::vector<uint8_t> male;
  std::vector<uint16_t> surname;
  std::vector<int16_t> birth;
  std::vector<int32_t> famc;
  std::vector<int32_t> fams0, fams1;
  // Per family.
  std::vector<int32_t> husb, wife, first_child;
  std::vector<uint8_t> children;
  std::vector<int16_t> married;
  std::vector<uint16_t> place;
  uint32_t founders = 0;
};

struct TreeBuilder {
  Tree& t;
  Rng& rng;
  uint32_t next = 0;  // index of the next individual to create

  int32_t create(bool male, int surname, int birth, int32_t famc) {
    t.male[next] = male;
    t.surname[next] = static_cast<uint16_t>(surname);
    t.birth[next] = static_cast<int16_t>(birth);
    t.famc[next] = famc;
    return static_cast<int32_t>(next++);
  }

  int pick_surname() {
    // The smaller of two draws: common names come up more often.
    uint32_t n = sizeof kSurnames / sizeof kSurnames[0];
    uint32_t a = rng.below(n), b = rng.below(n);
    return static_cast<int>(a < b ? a : b);
  }

  // Returns the first person in the queue who may still marry, or kNone.
  int32_t take(std::deque<int32_t>& queue) {
    while (!queue.empty()) {
      int32_t p = queue.front();
      queue.pop_front();
      if (t.birth[p] <= 1985) return p;
    }
    return kNone;
  }

  void add_fams(int32_t person, int32_t fam) {
    if (t.fams0[person] == kNone) t.fams0[person] = fam;
    else t.fams1[person] = fam;
  }
};

void build_tree(Tree& t, uint32_t n, Rng& rng) {
  uint32_t families = n / 3;
  t.male.assign(n, 0);
  t.surname.assign(n, 0);
  t.birth.assign(n, 0);
  t.famc.assign(n, kNone);
  t.fams0.assign(n, kNone);
  t.fams1.assign(n, kNone);
  t.husb.reserve(families);
  t.wife.reserve(families);
  t.first_child.reserve(families);
  t.children.reserve(families);
  t.married.reserve(families);
  t.place.reserve(families);

  TreeBuilder b{t, rng};
  std::deque<int32_t> men, women;
  uint32_t nplaces = sizeof kPlaces / sizeof kPlaces[0];

  for (uint32_t f = 0; f < families && b.next < n; ++f) {
    int32_t fam = static_cast<int32_t>(f);
    // Spouses: from the queues, or founders from outside the tree.
    int32_t h = rng.chance(0.9) ? b.take(men) : kNone;
    int32_t w = rng.chance(0.9) ? b.take(women) : kNone;
    if (h != kNone && w != kNone && t.famc[h] != kNone && t.famc[h] == t.famc[w]) {
      // Brother and sister: she waits for a later family, and he marries
      // someone from outside.
      women.push_back(w);
      w = kNone;
    }
    bool single = rng.chance(0.03);  // one parent unknown
    bool no_husband = single && rng.chance(0.5);
    bool no_wife = single && !no_husband;
    int base = h != kNone ? t.birth[h] : w != kNone ? t.birth[w] : rng.range(1550, 1900);
    // (Each draw stands in a statement of its own: the order in which a
    // call's arguments are evaluated differs between compilers.)
    if (no_husband) {
      h = kNone;
    } else if (h == kNone && b.next < n) {
      int surname = b.pick_surname();
      h = b.create(true, surname, base - rng.range(-2, 6), kNone);
      ++t.founders;
    }
    if (no_wife) {
      w = kNone;
    } else if (w == kNone && b.next < n) {
      int surname = b.pick_surname();
      w = b.create(false, surname, base + rng.range(-3, 4), kNone);
      ++t.founders;
    }
    if (h == kNone && w == kNone) break;  // nobody left to found a family

    int elder = h == kNone ? t.birth[w] : w == kNone ? t.birth[h] : (t.birth[h] > t.birth[w] ? t.birth[h] : t.birth[w]);
    int marr = elder + rng.range(18, 34);
    if (marr > 2022) marr = 2022;
    t.husb.push_back(h);
    t.wife.push_back(w);
    t.married.push_back(static_cast<int16_t>(marr));
    t.place.push_back(static_cast<uint16_t>(rng.below(nplaces)));
    if (h != kNone) b.add_fams(h, fam);
    if (w != kNone) b.add_fams(w, fam);

    // Children: steered so that the individuals last until the last family.
    // Later families bring in founders too: leave room for them at the rate
    // seen so far.
    uint32_t left = n - b.next;
    uint32_t fams_left = families - f;
    double founder_rate = f ? static_cast<double>(t.founders) / f : 0.5;
    double room = static_cast<double>(left) - founder_rate * (fams_left - 1);
    // Now and then a large family: 5% of them, 5 more children on average.
    int want = static_cast<int>(room / fams_left - 0.25 + 0.5) + rng.range(-2, 2);
    if (rng.chance(0.05)) want += rng.range(3, 7);
    if (f + 1 == families) want = static_cast<int>(left);
    // The last few families must find their founders whatever chance did.
    uint32_t reserve = fams_left <= 64 ? 2 * (fams_left - 1) : 0;
    int most = left > reserve ? static_cast<int>(left - reserve) : 0;
    if (want > most) want = most;
    if (want < 0) want = 0;
    if (want > kMaxChildren) want = kMaxChildren;
    int surname = h != kNone ? t.surname[h] : t.surname[w];
    t.first_child.push_back(static_cast<int32_t>(b.next));
    t.children.push_back(static_cast<uint8_t>(want));
    int year = marr + rng.range(0, 2);
    for (int c = 0; c < want; ++c) {
      if (year > 2023) year = 2023;
      bool male = rng.chance(0.51);
      int32_t child = b.create(male, surname, year, fam);
      if (rng.chance(0.8)) (male ? men : women).push_back(child);
      year += rng.range(1, 3);
    }
    // Now and then a widowed husband marries again.
    if (h != kNone && t.fams1[h] == kNone && rng.chance(0.04)) men.push_back(h);
  }
  // Whoever is left over stands alone, in no family.
  while (b.next < n) {
    bool male = rng.chance(0.5);
    int surname = b.pick_surname();
    b.create(male, surname, rng.range(1600, 2000), kNone);
    ++t.founders;
  }
}

// ---------------------------------------------------------------------------
// Output: a large buffer filled by hand and written in big pieces.

class Out {
 public:
  explicit Out(FILE* f) : f_(f), buf_(new char[kCap]) {}
  ~Out() { delete[] buf_; }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Makes room for a whole record (records are far below kSlack bytes),
  // so that a record can be copied while it is still in the buffer.
  void start_record() {
    if (len_ + kSlack > kCap) flush();
  }
  size_t mark() const { return len_; }
  void copy_from(size_t from) {
    size_t n = len_ - from;
    std::memcpy(buf_ + len_, buf_ + from, n);
    len_ += n;
  }

  void put(std::string_view s) {
    std::memcpy(buf_ + len_, s.data(), s.size());
    len_ += s.size();
  }
  void ch(char c) { buf_[len_++] = c; }
  void num(uint64_t v) {
    char tmp[20];
    int i = 20;
    do {
      tmp[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    put(std::string_view(tmp + i, static_cast<size_t>(20 - i)));
  }
  // Writes v as exactly width digits, with leading zeros.
  void num_fixed(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf_[len_ + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    len_ += static_cast<size_t>(width);
  }

  void flush() {
    if (len_ && std::fwrite(buf_, 1, len_, f_) != len_) {
      std::perror("gen_gedcom: write");
      std::exit(1);
    }
    written_ += len_;
    len_ = 0;
  }
  uint64_t written() const { return written_ + len_; }

 private:
  static constexpr size_t kCap = 4u << 20;
  static constexpr size_t kSlack = 256u << 10;
  FILE* f_;
  char* buf_;
  size_t len_ = 0;
  uint64_t written_ = 0;
};

// ---------------------------------------------------------------------------
// Writing records.

enum Defect { kDropped, kMissing, kDuplicate, kBlank, kMisplaced, kDefectKinds, kNoDefect = kDefectKinds };
constexpr const char* kDefectNames[] = {"dropped pointer", "missing target", "duplicate record",
                                        "blank line", "misplaced line"};

struct Writer {
  Out& out;
  const Tree& t;
  const Options& opt;
  Rng& text;    // names, dates, places, notes
  Rng& damage;  // defects
  uint32_t n;
  uint32_t families;
  uint64_t defect_count[kDefectKinds] = {};
  uint64_t records_damaged = 0;
  uint32_t missing_next = 1;  // the next record that does not exist

  // Per record: the line after which a blank line goes (or -1), and the
  // number of lines ended so far.
  int blank_after = -1;
  int lines = 0;

  // Ends a line; puts the blank-line defect in place when its line is due.
  void eol() {
    out.put("\r\n");
    if (lines++ == blank_after) out.put(damage.chance(0.25) ? " \r\n" : "\r\n");
  }

  // Writes @X...@ for record index i (0-based) of kind letter. Numeric
  // identifiers count from 1; long ones scramble the index into sixteen
  // digits behind a 6 (the multiplier is prime to ten, so no two indices
  // meet).
  void xref(char letter, uint64_t i) {
    out.ch('@');
    out.ch(letter);
    if (opt.long_ids) {
      uint64_t mult = letter == 'I' ? 2654435761ull : letter == 'F' ? 40503ull : 97ull;
      out.ch('6');
      out.num_fixed(((i + 1) * mult) % 10000000000000000ull, 16);
    } else {
      out.num(i + 1);
    }
    out.ch('@');
  }

  void date(int year) {
    uint32_t form = text.below(100);
    if (form < 70) {
      out.num(static_cast<uint64_t>(text.range(1, 28)));
      out.ch(' ');
      out.put(kMonths[text.below(12)]);
      out.ch(' ');
    } else if (form < 85) {
      out.put(kMonths[text.below(12)]);
      out.ch(' ');
    } else if (form < 90) {
      out.put("ABT ");
    } else if (form < 93) {
      out.put("BEF ");
    } else if (form < 95) {
      out.put("AFT ");
    }
    out.num(static_cast<uint64_t>(year));
  }

  void event(std::string_view tag, int year, uint32_t place, bool with_place) {
    out.put("1 ");
    out.put(tag);
    eol();
    out.put("2 DATE ");
    date(year);
    eol();
    if (with_place) {
      out.put("2 PLAC ");
      out.put(kPlaces[place]);
      eol();
    }
  }

  uint32_t any_place() { return text.below(sizeof kPlaces / sizeof kPlaces[0]); }

  // Returns the defect for the next record; a record without pointer
  // lines, which has none to drop, gets a blank line instead.
  Defect pick_defect(bool has_pointers) {
    if (!damage.chance(opt.defects)) return kNoDefect;
    ++records_damaged;
    auto d = static_cast<Defect>(damage.below(kDefectKinds));
    if (d == kDropped && !has_pointers) d = kBlank;
    ++defect_count[d];
    return d;
  }

  void begin_record(Defect d) {
    out.start_record();
    lines = 0;
    blank_after = d == kBlank ? static_cast<int>(damage.below(2)) : -1;
  }

  void head() {
    begin_record(kNoDefect);
    out.put("0 HEAD");
    eol();
    out.put("1 SOUR KINMEND_BENCH");
    eol();
    out.put("2 VERS 1.0");
    eol();
    out.put("2 NAME Kinmend benchmark generator");
    eol();
    out.put("1 DEST ANY");
    eol();
    out.put("1 DATE 1 JAN 2024");
    eol();
    out.put("1 SUBM ");
    xref('U', 0);
    eol();
    out.put("1 GEDC");
    eol();
    out.put("2 VERS 5.5");
    eol();
    out.put("2 FORM LINEAGE-LINKED");
    eol();
    out.put("1 CHAR UTF-8");
    eol();
    out.put("0 ");
    xref('U', 0);
    out.put(" SUBM");
    eol();
    out.put("1 NAME Benchmark Submitter");
    eol();
    out.put("1 ADDR 1 Archive Lane");
    eol();
    out.put("2 CONT Springfield, Illinois, USA");
    eol();
  }

  void pointer(std::string_view tag, char letter, uint64_t i) {
    out.put("1 ");
    out.put(tag);
    out.ch(' ');
    xref(letter, i);
    eol();
  }

  void indi(uint32_t i) {
    Defect d = pick_defect(t.famc[i] != kNone || t.fams0[i] != kNone);
    begin_record(d);
    size_t start = out.mark();
    bool male = t.male[i];
    int born = t.birth[i];

    out.put("0 ");
    xref('I', i);
    out.put(" INDI");
    eol();
    out.put("1 NAME ");
    if (male) out.put(kMaleNames[text.below(sizeof kMaleNames / sizeof kMaleNames[0])]);
    else out.put(kFemaleNames[text.below(sizeof kFemaleNames / sizeof kFemaleNames[0])]);
    out.put(" /");
    out.put(kSurnames[t.surname[i]]);
    out.ch('/');
    eol();
    out.put(male ? "1 SEX M" : "1 SEX F");
    eol();

    // Birth, mostly where the parents married.
    uint32_t kind = text.below(100);
    uint32_t place = t.famc[i] != kNone && text.chance(0.7) ? t.place[static_cast<size_t>(t.famc[i])] : any_place();
    if (kind < 90) event("BIRT", born, place, true);
    else if (kind < 95) event("BIRT", born, place, false);

    // Death, unless still alive; nobody dies before their marriages and the
    // births of their children.
    int died = born + (text.chance(0.12) ? text.range(0, 5) : text.range(35, 95));
    int after = born;
    for (int32_t fs : {t.fams0[i], t.fams1[i]}) {
      if (fs == kNone) continue;
      auto fu = static_cast<size_t>(fs);
      if (t.married[fu] > after) after = t.married[fu];
      if (t.children[fu] && t.birth[static_cast<size_t>(t.first_child[fu] + t.children[fu] - 1)] > after)
        after = t.birth[static_cast<size_t>(t.first_child[fu] + t.children[fu] - 1)];
    }
    if (died < after) died = after + text.range(0, 30);
    if (died <= 2023) {
      uint32_t where = any_place();
      event("DEAT", died, where, text.chance(0.85));
    }

    if (born + 16 < 2023 && text.chance(0.3)) {
      out.put("1 OCCU ");
      out.put(kOccupations[text.below(sizeof kOccupations / sizeof kOccupations[0])]);
      eol();
    }

    if (text.chance(0.17)) {
      out.put("1 NOTE ");
      out.put(kNoteFirst[text.below(sizeof kNoteFirst / sizeof kNoteFirst[0])]);
      eol();
      // One or two further lines, never the same one twice.
      constexpr uint32_t kMore = sizeof kNoteMore / sizeof kNoteMore[0];
      uint32_t more = text.below(kMore);
      for (int k = text.range(1, 2); k > 0; --k) {
        out.put("2 CONT ");
        out.put(kNoteMore[more]);
        eol();
        more = (more + 1 + text.below(kMore - 1)) % kMore;
      }
    }

    // Pointer lines: FAMS first, then FAMC; one may be dropped.
    int32_t ptr[3];
    int np = 0;
    if (t.fams0[i] != kNone) ptr[np++] = t.fams0[i];
    if (t.fams1[i] != kNone) ptr[np++] = t.fams1[i];
    int nfams = np;
    if (t.famc[i] != kNone) ptr[np++] = t.famc[i];
    int drop = d == kDropped && np ? static_cast<int>(damage.below(static_cast<uint32_t>(np))) : -1;
    for (int k = 0; k < np; ++k)
      if (k != drop) pointer(k < nfams ? "FAMS" : "FAMC", 'F', static_cast<uint64_t>(ptr[k]));

    if (d == kMissing) pointer("FAMS", 'F', families + missing_next++ - 1);
    if (d == kMisplaced) {
      switch (damage.below(4)) {
        case 0: pointer("HUSB", 'I', i); break;
        case 1: pointer("WIFE", 'I', i); break;
        case 2: pointer("CHIL", 'I', i); break;
        default:
          out.put("1 DIV");
          eol();
          out.put("2 DATE ");
          date(born + 30);
          eol();
      }
    }
    if (d == kDuplicate) out.copy_from(start);
  }

  void fam(uint32_t f) {
    Defect d = pick_defect(true);
    begin_record(d);
    size_t start = out.mark();

    out.put("0 ");
    xref('F', f);
    out.put(" FAM");
    eol();
    // Pointer lines in the order HUSB, WIFE, children; one may be dropped.
    int np = (t.husb[f] != kNone) + (t.wife[f] != kNone) + t.children[f];
    int drop = d == kDropped && np ? static_cast<int>(damage.below(static_cast<uint32_t>(np))) : -1;
    int k = 0;
    if (t.husb[f] != kNone && k++ != drop) pointer("HUSB", 'I', static_cast<uint64_t>(t.husb[f]));
    if (t.wife[f] != kNone && k++ != drop) pointer("WIFE", 'I', static_cast<uint64_t>(t.wife[f]));
    event("MARR", t.married[f], t.place[f], text.chance(0.9));
    for (int c = 0; c < t.children[f]; ++c)
      if (k++ != drop) pointer("CHIL", 'I', static_cast<uint64_t>(t.first_child[f] + c));

    if (d == kMissing) pointer("CHIL", 'I', n + missing_next++ - 1);
    if (d == kMisplaced) {
      switch (damage.below(4)) {
        case 0:
          out.put("1 BIRT");
          eol();
          out.put("2 DATE ");
          date(t.married[f]);
          eol();
          break;
        case 1: out.put("1 SEX M"); eol(); break;
        case 2: out.put("1 NAME Family /Record/"); eol(); break;
        default: pointer("FAMC", 'F', f); break;
      }
    }
    if (d == kDuplicate) out.copy_from(start);
  }

  void trailer() {
    begin_record(kNoDefect);
    out.put("0 TRLR");
    eol();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse_options(argc, argv);

  FILE* f = stdout;
  if (opt.output) {
    f = std::fopen(opt.output, "wb");
    if (!f) {
      std::fprintf(stderr, "gen_gedcom: cannot create %s: %s\n", opt.output, std::strerror(errno));
      return 1;
    }
  }

  Rng tree_rng(opt.seed, 1), text_rng(opt.seed, 2), damage_rng(opt.seed, 3);
  Tree tree;
  build_tree(tree, opt.individuals, tree_rng);
  auto families = static_cast<uint32_t>(tree.husb.size());

  {
    Out out(f);
    Writer w{out, tree, opt, text_rng, damage_rng, opt.individuals, families};
    w.head();
    for (uint32_t i = 0; i < opt.individuals; ++i) w.indi(i);
    for (uint32_t k = 0; k < families; ++k) w.fam(k);
    w.trailer();
    out.flush();
    uint64_t bytes = out.written();

    if (std::fflush(f) != 0 || (opt.output && std::fclose(f) != 0)) {
      std::perror("gen_gedcom: write");
      return 1;
    }
    if (!opt.quiet) {
      uint64_t records = static_cast<uint64_t>(opt.individuals) + families;
      std::fprintf(stderr,
                   "gen_gedcom: %u individuals, %u families, %u founders, %llu bytes (%.1f per individual)\n",
                   opt.individuals, families, tree.founders, static_cast<unsigned long long>(bytes),
                   opt.individuals ? static_cast<double>(bytes) / opt.individuals : 0.0);
      std::fprintf(stderr, "gen_gedcom: defects in %llu of %llu records (%.3f%%):",
                   static_cast<unsigned long long>(w.records_damaged), static_cast<unsigned long long>(records),
                   records ? 100.0 * static_cast<double>(w.records_damaged) / static_cast<double>(records) : 0.0);
      for (int k = 0; k < kDefectKinds; ++k)
        std::fprintf(stderr, "%s %llu %s", k ? "," : "", static_cast<unsigned long long>(w.defect_count[k]),
                     kDefectNames[k]);
      std::fprintf(stderr, "\n");
    }
  }
  return 0;
}
