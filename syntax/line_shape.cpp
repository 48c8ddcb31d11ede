// The shape of one GEDCOM line; see line_shape.h for the grammar and the
// mending rules.
//
// The test walks the head of the line (indentation, level, identifier, tag)
// byte by byte and looks only at the first bytes of the value: a value's
// other bytes need no test once the line is known to hold no control byte,
// which findControlByte finds sixteen bytes at a time. Mending works on a
// copy from which the control bytes are removed, then applies the same test
// of the head.
#include "syntax/line_shape.h"

#include <cstring>

namespace {

constexpr int kMaxTag = 31;    // the longest tag the record reader accepts
constexpr int kMaxLevel = 12;  // the deepest level a line may have

// The classes of bytes the head test asks about, one bit each in a table
// over all 256 bytes: the loops over identifiers and tags test every byte
// they pass, and a look-up costs less than the comparisons it stands for.
enum : unsigned char {
  kTagStartClass = 1,  // a letter or "_"
  kTagCharClass = 2,   // a letter, a digit or "_"
  kIdCharClass = 4,    // "!" to "~" except "#", ":" and "@"
  kAsciiTextClass = 8, // "!" to "~" except "@"
};

struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) {
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      bool digit = c >= '0' && c <= '9';
      bool printable = c >= '!' && c <= '~';
      unsigned char bits = 0;
      if (letter || c == '_') bits |= kTagStartClass;
      if (letter || digit || c == '_') bits |= kTagCharClass;
      if (printable && c != '#' && c != ':' && c != '@') bits |= kIdCharClass;
      if (printable && c != '@') bits |= kAsciiTextClass;
      of[c] = bits;
    }
  }
};
constexpr ByteClasses kByteClasses{};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isTagStart(unsigned char c) { return (kByteClasses.of[c] & kTagStartClass) != 0; }
bool isTagChar(unsigned char c) { return (kByteClasses.of[c] & kTagCharClass) != 0; }
bool isIdChar(unsigned char c) { return (kByteClasses.of[c] & kIdCharClass) != 0; }
bool isAsciiText(unsigned char c) { return (kByteClasses.of[c] & kAsciiTextClass) != 0; }
bool isIndent(unsigned char c) { return c == ' ' || c == '\t'; }

size_t skipSpaces(const unsigned char* p, size_t n, size_t i) {
  while (i < n && p[i] == ' ') ++i;
  return i;
}

// The tests below come in two forms. With kEnded, the caller knows that
// p[n] may be read and is a control byte (the line end findControlByte
// found): it is no blank, digit, "@" nor byte of any class above, so every
// loop that stops at such a byte stops at n without testing the index.
template <bool kEnded>
[[gnu::always_inline]] inline bool before(size_t i, size_t n) {
  return kEnded || i < n;
}

template <bool kEnded>
[[gnu::always_inline]] inline size_t skipSpacesIn(const unsigned char* p, size_t n, size_t i) {
  while (before<kEnded>(i, n) && p[i] == ' ') ++i;
  return i;
}

// Whether the value v[0..m), which begins with "@", opens "@@", a calendar
// escape or a pointer.
bool valueStartIsSound(const unsigned char* v, size_t m) {
  if (m >= 2 && v[1] == '@') return true;
  size_t k = 1;
  if (m >= 2 && v[1] == '#') {
    k = 2;
    while (k < m && v[k] != '@') ++k;
    return k > 2 && k < m;
  }
  while (k < m && isIdChar(v[k])) ++k;
  return k > 1 && k < m && v[k] == '@';
}

// What the head test finds.
struct Head {
  int level = 0;
  bool continues = false;
  size_t valueAt = 0;   // the value's first byte (n when it has none)
  bool loneAt = false;  // the value begins with an "@" to be doubled
};

// The level at p[i..n): its end (the blank after it), or 0 when p[i..n)
// does not begin with a level and a blank.
template <bool kEnded = false>
size_t levelEnd(const unsigned char* p, size_t n, size_t i, int* level) {
  if (!before<kEnded>(i, n) || !isDigit(p[i])) return 0;
  size_t j = i + 1;
  *level = p[i] - '0';
  if (p[i] == '1' && before<kEnded>(j, n) && p[j] >= '0' && p[j] <= '2') {
    *level = 10 + (p[j] - '0');
    ++j;
  }
  return before<kEnded>(j, n) && p[j] == ' ' ? j : 0;
}

// The rest of a line from p[i], the blank after its level. True when it is
// an identifier or a tag a reader takes, followed by nothing or a value.
// Always inline: wellFormedText runs it for every line the syntax pass
// copies, and the call cost about an eighth of the test.
template <bool kEnded = false>
[[gnu::always_inline]] inline bool restIsSound(const unsigned char* p, size_t n, size_t i,
                                               Head* head) {
  i = skipSpacesIn<kEnded>(p, n, i);
  if (!before<kEnded>(i, n)) return false;
  size_t tagAt;
  size_t k;
  if (p[i] == '@') {
    k = i + 1;
    while (before<kEnded>(k, n) && isIdChar(p[k])) ++k;
    if (k == i + 1 || !before<kEnded>(k, n) || p[k] != '@') return false;
    ++k;
    if (before<kEnded>(k, n) && p[k] == ' ') {
      k = skipSpacesIn<kEnded>(p, n, k);
      if (!before<kEnded>(k, n) || !isTagStart(p[k])) return false;
      tagAt = k;
      while (k < n && p[k] != ' ') ++k;
    } else if (before<kEnded>(k, n) && isTagStart(p[k])) {
      tagAt = k;
      for (++k; k < n && p[k] != ' ' && p[k] != '\t'; ++k) {
        if (!isAsciiText(p[k]) || static_cast<int>(k - tagAt) >= kMaxTag) return false;
      }
    } else {
      return false;
    }
  } else if (isTagStart(p[i])) {
    // The tag's bytes up to its 31st; one more tag byte makes it too long.
    // (With kEnded the byte at n is no tag byte and stops the loop there.)
    tagAt = i;
    const size_t last =
        kEnded || n - tagAt > static_cast<size_t>(kMaxTag) ? tagAt + kMaxTag : n;
    for (k = i + 1; k < last && isTagChar(p[k]); ++k) {
    }
    if (k < n && p[k] != ' ' && p[k] != '\t') return false;
  } else {
    return false;
  }
  head->continues = k - tagAt == 4 && (std::memcmp(p + tagAt, "CONT", 4) == 0 ||
                                       std::memcmp(p + tagAt, "CONC", 4) == 0);
  size_t v = skipSpacesIn<kEnded>(p, n, k);
  head->valueAt = v;
  head->loneAt = before<kEnded>(v, n) && p[v] == '@' && !valueStartIsSound(p + v, n - v);
  return true;
}

// The head of a line whose level begins at p[i]: true when the level (after
// its leading zeros, which *zeros counts) and the rest are sound.
bool headAt(const unsigned char* p, size_t n, size_t i, size_t* zeros, Head* head) {
  size_t j = i;
  while (j + 1 < n && p[j] == '0' && isDigit(p[j + 1])) ++j;
  *zeros = j - i;
  size_t end = levelEnd(p, n, j, &head->level);
  return end != 0 && restIsSound(p, n, end, head);
}

// The length of the character at p[i] (i < n): a UTF-8 sequence when one
// stands there, else one byte.
size_t characterLength(const unsigned char* p, size_t n, size_t i) {
  size_t want = p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : p[i] >= 0xC0 ? 2 : 1;
  size_t k = 1;
  while (k < want && i + k < n && (p[i + k] & 0xC0) == 0x80) ++k;
  return k == want ? want : 1;
}

// Whether p[i..n) is a level, perhaps with leading zeros, and blanks only.
bool onlyLevel(const unsigned char* p, size_t n, size_t i) {
  size_t j = i;
  while (j + 1 < n && p[j] == '0' && isDigit(p[j + 1])) ++j;
  int level = 0;
  size_t k = j;
  while (k < n && isDigit(p[k]) && k - j < 3) level = level * 10 + (p[k++] - '0');
  if (k == j || level > kMaxLevel || (k < n && p[k] != ' ')) return false;
  return skipSpaces(p, n, k) == n;
}

void append(std::vector<unsigned char>* out, const unsigned char* p, size_t n) {
  out->insert(out->end(), p, p + n);
}

// Appends p[from..n) to *out, doubling the "@" at p[at] when at is in range.
void appendValue(std::vector<unsigned char>* out, const unsigned char* p, size_t n, size_t from,
                 size_t at, bool doubleAt) {
  if (doubleAt && at >= from && at < n) {
    append(out, p + from, at - from);
    out->push_back('@');
    append(out, p + at, n - at);
  } else {
    append(out, p + from, n - from);
  }
}

}  // namespace

namespace {

template <bool kEnded>
[[gnu::always_inline]] inline bool wellFormedIn(const unsigned char* p, size_t n,
                                                LineHead* head) {
  size_t i = 0;
  while (before<kEnded>(i, n) && isIndent(p[i])) ++i;
  Head h;
  size_t end = levelEnd<kEnded>(p, n, i, &h.level);
  if (end == 0 || !restIsSound<kEnded>(p, n, end, &h) || h.loneAt) return false;
  if (head != nullptr) {
    head->level = h.level;
    head->continues = h.continues;
  }
  return true;
}

}  // namespace

bool wellFormedText(const unsigned char* p, size_t n, LineHead* head) {
  return wellFormedIn<false>(p, n, head);
}

bool wellFormedEndedText(const unsigned char* p, size_t n, LineHead* head) {
  return wellFormedIn<true>(p, n, head);
}

bool wellFormedLine(const unsigned char* p, size_t n, LineHead* head) {
  return findControlByte(p, n) == n && wellFormedText(p, n, head);
}

Mend mendLine(const unsigned char* p, size_t n, const LineHead* previous,
              std::vector<unsigned char>* out, LineHead* head) {
  // The line without its control bytes.
  std::vector<unsigned char> clean;
  clean.reserve(n);
  for (size_t from = 0; from < n;) {
    size_t k = from + findControlByte(p + from, n - from);
    append(&clean, p + from, k - from);
    from = k + 1;
  }
  size_t i = 0;
  while (i < clean.size() && isIndent(clean[i])) ++i;
  if (i == clean.size()) return Mend::kDropped;  // blanks only

  // A level where it belongs, after one stray character, or followed by
  // one stray punctuation mark ("1. NAME"), which goes.
  Head h;
  size_t zeros = 0;
  size_t levelAt = i;
  bool sound = headAt(clean.data(), clean.size(), i, &zeros, &h);
  if (!sound && !isDigit(clean[i])) {
    levelAt = i + characterLength(clean.data(), clean.size(), i);
    sound = headAt(clean.data(), clean.size(), levelAt, &zeros, &h);
  } else if (!sound) {
    size_t d = i;
    while (d + 1 < clean.size() && clean[d] == '0' && isDigit(clean[d + 1])) ++d;
    d += clean[d] == '1' && d + 1 < clean.size() && clean[d + 1] >= '0' && clean[d + 1] <= '2' ? 2 : 1;
    if (d + 1 < clean.size() && isAsciiText(clean[d]) && !isTagChar(clean[d]) && clean[d + 1] == ' ') {
      std::vector<unsigned char> without(clean);
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(d));
      if (headAt(without.data(), without.size(), i, &zeros, &h)) {
        clean.swap(without);
        sound = true;
      }
    }
  }
  const unsigned char* q = clean.data();
  const size_t m = clean.size();
  out->clear();
  if (sound) {
    append(out, q, i);
    appendValue(out, q, m, levelAt + zeros, h.valueAt, h.loneAt);
    head->level = h.level;
    head->continues = h.continues;
    return Mend::kMended;
  }
  if (onlyLevel(q, m, i) || previous == nullptr) return Mend::kDropped;

  // Text cut off the line before: a CONT line under that line.
  int level = previous->continues ? previous->level : previous->level + 1;
  if (level > kMaxLevel) level = kMaxLevel;
  if (level < 0) level = 0;
  char prefix[16];
  size_t k = 0;
  if (level >= 10) prefix[k++] = static_cast<char>('0' + level / 10);
  prefix[k++] = static_cast<char>('0' + level % 10);
  std::memcpy(prefix + k, " CONT ", 6);
  k += 6;
  append(out, reinterpret_cast<const unsigned char*>(prefix), k);
  size_t v = skipSpaces(q, m, 0);
  bool loneAt = v < m && q[v] == '@' && !valueStartIsSound(q + v, m - v);
  appendValue(out, q, m, 0, v, loneAt);
  head->level = level;
  head->continues = true;
  return Mend::kContinuation;
}
