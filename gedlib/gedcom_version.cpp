// Which GEDCOM version a file is checked as (gedcom_version.h).
//
// The header's lines are read as loosely as the record reader reads them:
// blanks before the level are passed over, an identifier between the level
// and the tag is allowed, and lines that have no level are passed over. Tags
// are compared exactly ("HEAD", "GEDC", "VERS"), as GEDCOM 7.0 spells them.
#include "gedlib/gedcom_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One line cut into its parts; views into the text, not NUL-terminated.
struct HeaderLine {
  int level = -1;  // -1: the line has no level
  const char* tag = nullptr;
  size_t tagLength = 0;
  const char* value = nullptr;
  size_t valueLength = 0;
};

HeaderLine cutLine(const char* p, const char* end) {
  HeaderLine line;
  while (p < end && isBlank(*p)) ++p;
  int level = 0;
  int digits = 0;
  while (p < end && isDigit(*p) && digits < 3) {
    level = level * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || p == end || !isBlank(*p)) return line;
  while (p < end && isBlank(*p)) ++p;
  if (p < end && *p == '@') {  // the line's own identifier
    while (p < end && !isBlank(*p)) ++p;
    while (p < end && isBlank(*p)) ++p;
  }
  line.level = level;
  line.tag = p;
  while (p < end && !isBlank(*p)) ++p;
  line.tagLength = static_cast<size_t>(p - line.tag);
  if (p < end) ++p;  // the one blank between tag and value
  const char* valueEnd = end;
  while (valueEnd > p && isBlank(valueEnd[-1])) --valueEnd;
  line.value = p;
  line.valueLength = static_cast<size_t>(valueEnd - p);
  return line;
}

bool tagIs(const HeaderLine& line, const char* tag) {
  size_t n = std::strlen(tag);
  return line.tagLength == n && std::memcmp(line.tag, tag, n) == 0;
}

// "7.0", or "7.0." followed by one or more digits.
bool namesSeven(const char* value, size_t length) {
  if (length < 3 || std::memcmp(value, "7.0", 3) != 0) return false;
  if (length == 3) return true;
  if (value[3] != '.' || length == 4) return false;
  for (size_t i = 4; i < length; ++i) {
    if (!isDigit(value[i])) return false;
  }
  return true;
}

}  // namespace

GedcomVersion gedcomVersionOfText(const char* text, size_t length) {
  if (text == nullptr) return GedcomVersion::k5;
  const char* p = text;
  const char* end = text + length;
  if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;

  // The lines of the HEAD record from its root to the newest, as the
  // record reader chains them: each with its level as the file gave it,
  // the depth it stands at, and whether it is the record's GEDC line.
  struct Link {
    int level;
    int depth;
    bool gedc;
  };
  std::vector<Link> chain;  // empty: not within the first HEAD record
  bool headSeen = false;
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    HeaderLine line = cutLine(p, lineEnd);
    p = lineEnd;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;

    if (line.level < 0) continue;
    if (line.level == 0) {
      if (headSeen) break;  // the HEAD record ended without a version
      if (tagIs(line, "HEAD")) {
        headSeen = true;
        chain.push_back(Link{0, 0, false});
      }
      continue;
    }
    if (chain.empty()) continue;
    // A line hangs under the newest line whose level as the file gave it
    // is below its own, one level deeper than that line stands, however
    // deep the file put it: the record reader builds the tree so, and the
    // repaired copy writes the levels of that tree.
    while (chain.size() > 1 && chain.back().level >= line.level) chain.pop_back();
    const Link& parent = chain.back();
    const int depth = parent.depth + 1;
    if (depth == 2 && parent.gedc && tagIs(line, "VERS")) {
      return namesSeven(line.value, line.valueLength) ? GedcomVersion::k7 : GedcomVersion::k5;
    }
    chain.push_back(Link{line.level, depth, depth == 1 && tagIs(line, "GEDC")});
  }
  return GedcomVersion::k5;
}

GedcomVersion gedcomVersionOfFile(const char* path) {
  std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return GedcomVersion::k5;
  std::vector<char> start(kVersionScanBytes);
  size_t got = std::fread(start.data(), 1, start.size(), f);
  std::fclose(f);
  return gedcomVersionOfText(start.data(), got);
}

GedcomVersion gedcomVersionOfDescriptor(int fd) {
  if (fd < 0) return GedcomVersion::k5;
  std::vector<char> start(kVersionScanBytes);
  size_t got = 0;
  while (got < start.size()) {
    ssize_t r = ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return gedcomVersionOfText(start.data(), got);
}
