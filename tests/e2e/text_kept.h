// What a repaired copy lost of its input: the lines of the input that are
// not in the copy and that the report does not account for.
//
// Lines are compared as text: split at any line end (CR LF, LF CR, CR, LF),
// a UTF-8 byte-order mark and the blanks around a line dropped, the blanks
// after the level number squeezed to one; UTF-16 input and copies are
// turned into UTF-8 first. A line of the input counts as kept when the copy
// holds it as often as the input does. A missing line is accounted for when
//   - it is blank;
//   - the report removed it or a line above it in its record ("Line
//     removed:" and the record path ending in that line's text);
//   - it lies in a record deleted as a duplicate, or in an extra HEAD;
//   - the report names its line as a syntax error and the copy holds the
//     line with its control bytes left out, its leading "@" doubled, or,
//     for a line without a level, as a CONT line;
//   - the report says a level was corrected and the copy holds the line at
//     another level.
// Everything else is a loss; a loss for which the copy holds a shorter line
// that begins the same way is a cut line, the worst kind.
#ifndef KINMEND_TESTS_E2E_TEXT_KEPT_H_
#define KINMEND_TESTS_E2E_TEXT_KEPT_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace textkept {

// UTF-16 text (by its byte-order mark, or "0" as its first character) as
// UTF-8; other bytes as they are.
inline std::string asUtf8(const std::string& bytes) {
  bool le = false, be = false;
  size_t start = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    le = true;
    start = 2;
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    be = true;
    start = 2;
  } else if (bytes.size() >= 2 && bytes[0] == '0' && bytes[1] == '\0') {
    le = true;
  } else if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] == '0') {
    be = true;
  }
  if (!le && !be) return bytes;
  std::string out;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    unsigned u = le ? (a | b << 8) : (a << 8 | b);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      unsigned c = static_cast<unsigned char>(bytes[i + 2]), d = static_cast<unsigned char>(bytes[i + 3]);
      unsigned low = le ? (c | d << 8) : (c << 8 | d);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | u >> 12);
      out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | u >> 18);
      out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The lines of text, unchanged, split at any line end.
inline std::vector<std::string> rawLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A line as compared: blanks around it dropped, one blank after the level.
inline std::string normalise(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  s = s.substr(b, e - b + 1);
  size_t d = 0;
  while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
  if (d > 0 && d < s.size() && s[d] == ' ') {
    size_t v = s.find_first_not_of(' ', d);
    s = s.substr(0, d + 1) + (v == std::string::npos ? "" : s.substr(v));
  }
  return s;
}

// The level of a normalised line, or -1 when it has none; *rest gets what
// follows the level and its blank.
inline int levelOf(const std::string& s, std::string* rest) {
  size_t d = 0;
  while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
  if (d == 0 || d > 2 || (d < s.size() && s[d] != ' ')) {
    *rest = s;
    return -1;
  }
  *rest = d < s.size() ? s.substr(d + 1) : "";
  return std::stoi(s.substr(0, d));
}

struct Loss {
  size_t line;       // 1-based line number in the input
  std::string text;  // the normalised line
  bool cut;          // the copy holds a shorter line beginning like it
};

// The losses of input in repaired that report does not account for.
inline std::vector<Loss> unaccountedLosses(const std::string& inputBytes, const std::string& repairedBytes,
                                           const std::string& report) {
  std::string input = asUtf8(inputBytes), repaired = asUtf8(repairedBytes);
  for (std::string* t : {&input, &repaired}) {
    if (t->compare(0, 3, "\xEF\xBB\xBF") == 0) t->erase(0, 3);
  }
  std::vector<std::string> in = rawLines(input);
  std::multiset<std::string> copy;
  std::multiset<std::string> copyContent;  // without levels
  for (const std::string& raw : rawLines(repaired)) {
    std::string n = normalise(raw);
    if (n.empty()) continue;
    copy.insert(n);
    std::string rest;
    levelOf(n, &rest);
    copyContent.insert(rest);
  }

  // What the report says.
  std::set<std::string> removed;     // texts of removed lines
  std::set<std::string> duplicates;  // identifiers of deleted duplicates
  std::set<size_t> syntaxLines;
  bool levelsCorrected = false, extraHead = false;
  std::vector<std::string> reportLines = rawLines(report);
  for (size_t i = 0; i < reportLines.size(); ++i) {
    const std::string& r = reportLines[i];
    if (r.rfind("Line removed:", 0) == 0 && i + 1 < reportLines.size()) {
      std::string path = reportLines[i + 1];
      size_t arrow = path.rfind("-->");
      std::string last = arrow == std::string::npos ? path : path.substr(arrow + 3);
      if (!last.empty() && last.back() == '.') last.pop_back();
      removed.insert(normalise(last));
    } else if (r.rfind("Duplicate record deleted (RIN = ", 0) == 0) {
      size_t end = r.find(')');
      duplicates.insert("@" + r.substr(32, end - 32) + "@");
    } else if (r.rfind("Syntax error: line ", 0) == 0) {
      syntaxLines.insert(std::stoul(r.substr(19)));
    } else if (r.rfind("Level corrected", 0) == 0) {
      levelsCorrected = true;
    } else if (r.rfind("Deleting extra HEAD record", 0) == 0) {
      extraHead = true;
    }
  }

  // Which lines the report accounts for whatever the copy holds: removed
  // lines and their subtrees, duplicate records, an extra HEAD.
  struct Line {
    std::string text;
    std::string rest;  // without the level
    int level;
    bool accounted;
  };
  std::vector<Line> lines;
  std::vector<std::pair<int, bool>> open;  // levels above the line: (level, removed)
  std::string recordId;                     // the identifier of the current record
  int heads = 0;
  bool inExtraHead = false;
  std::map<std::string, int> idSeen;
  for (const std::string& raw : in) {
    Line l{normalise(raw), "", -1, false};
    l.level = levelOf(l.text, &l.rest);
    bool underRemoved = false;
    if (l.level >= 0) {
      while (!open.empty() && open.back().first >= l.level) open.pop_back();
      for (const auto& o : open) underRemoved = underRemoved || o.second;
      if (l.level == 0) {
        recordId = l.rest.size() > 1 && l.rest[0] == '@' ? l.rest.substr(0, l.rest.find(' ')) : "";
        if (!recordId.empty()) ++idSeen[recordId];
        inExtraHead = l.rest == "HEAD" && ++heads > 1 && extraHead;
      }
      open.emplace_back(l.level, removed.count(l.rest) > 0);
    }
    l.accounted = l.text.empty() || underRemoved || removed.count(l.rest) > 0 || inExtraHead ||
                  (!recordId.empty() && duplicates.count(recordId) > 0 && idSeen[recordId] > 1);
    lines.push_back(l);
  }

  // The lines the report does not account for take their copies first.
  std::vector<bool> kept(lines.size(), false);
  for (int accountedRound = 0; accountedRound < 2; ++accountedRound) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].accounted != (accountedRound == 1) || lines[i].text.empty()) continue;
      auto it = copy.find(lines[i].text);
      if (it == copy.end()) continue;
      copy.erase(it);
      kept[i] = true;
    }
  }

  std::vector<Loss> losses;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (kept[i] || l.accounted) continue;
    if (levelsCorrected && l.level >= 0 && copyContent.count(l.rest) > 0) continue;
    if (syntaxLines.count(i + 1) > 0) {
      std::string mended;
      for (char c : l.text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u != 0x7F) || u == '\t') mended += c;
      }
      mended = normalise(mended);
      std::string mendedRest;
      levelOf(mended, &mendedRest);
      size_t at = mendedRest.find(" @");
      std::string doubled =
          at == std::string::npos ? "" : mendedRest.substr(0, at + 1) + "@" + mendedRest.substr(at + 1);
      if (mended.empty() || copyContent.count(mendedRest) > 0 ||
          (!doubled.empty() && copyContent.count(doubled) > 0) || copyContent.count("CONT " + mended) > 0) {
        continue;
      }
    }
    bool cut = false;
    for (const std::string& c : copy) {
      if (c.size() > 2 && c.size() < l.text.size() && l.text.compare(0, c.size(), c) == 0) {
        cut = true;
        break;
      }
    }
    losses.push_back({i + 1, l.text, cut});
  }
  return losses;
}

}  // namespace textkept

#endif  // KINMEND_TESTS_E2E_TEXT_KEPT_H_
