// The pass over real files: every line it reports must really break
// GEDCOM's line syntax and keeps its text but its control bytes, and every
// line it does not report reaches the copy.
// The check is a line classifier of its own, made plainly from the GEDCOM
// line grammar (level, optional identifier, tag, optional value) and
// sharing nothing with the scanner.
#include "syntax/syntax_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "syntax_test_support.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using syntax_test::show;
using testsupport::readFile;

// Why a line is not a well-formed GEDCOM line; kWellFormed when it is.
enum class Why {
  kWellFormed,
  kNotGedcom,     // the whole file is not GEDCOM in a byte encoding
  kBlank,         // empty, or blanks only
  kControl,       // a control byte (a tab is text)
  kNoLevel,       // no level number 0 to 12 followed by a blank
  kNoTag,         // nothing after the level, or after the identifier
  kBadTag,        // a tag with other bytes than letters, digits and "_"
  kBadIdentifier, // an identifier with a blank or an 8-bit byte, or unclosed
  kLoneAt,        // a value opening with an "@" that opens no pointer,
                  // escape or "@@"
};

const char* whyName(Why w) {
  switch (w) {
    case Why::kWellFormed: return "well-formed";
    case Why::kNotGedcom: return "not GEDCOM";
    case Why::kBlank: return "blank";
    case Why::kControl: return "control byte";
    case Why::kNoLevel: return "no level";
    case Why::kNoTag: return "no tag";
    case Why::kBadTag: return "bad tag";
    case Why::kBadIdentifier: return "bad identifier";
    case Why::kLoneAt: return "lone @";
  }
  return "?";
}

bool isTagByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

Why classify(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return Why::kBlank;
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return Why::kControl;
  }
  size_t i = line.find_first_not_of(" \t");
  // The level: one or two digits, at most 12, then a blank.
  size_t digits = 0;
  while (i + digits < line.size() && line[i + digits] >= '0' && line[i + digits] <= '9') ++digits;
  if (digits == 0 || digits > 2 || std::stoi(line.substr(i, digits)) > 12) return Why::kNoLevel;
  i += digits;
  if (i >= line.size() || line[i] != ' ') return Why::kNoLevel;
  i = line.find_first_not_of(' ', i);
  if (i == std::string::npos) return Why::kNoTag;
  std::string rest = line.substr(i);
  // A line's own identifier.
  if (rest[0] == '@') {
    size_t close = rest.find('@', 1);
    if (close == std::string::npos || close == 1) return Why::kBadIdentifier;
    for (size_t k = 1; k < close; ++k) {
      unsigned char c = rest[k];
      if (c <= ' ' || c >= 0x7F || c == '#' || c == ':') return Why::kBadIdentifier;
    }
    rest = rest.substr(close + 1);
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) return Why::kNoTag;
    rest = rest.substr(start);
  }
  // The tag.
  size_t tagEnd = rest.find_first_of(" \t");
  std::string tag = rest.substr(0, tagEnd);
  if (tag.size() > 31 || (tag[0] >= '0' && tag[0] <= '9')) return Why::kBadTag;
  for (unsigned char c : tag) {
    if (c == '@') return Why::kLoneAt;
    if (!isTagByte(c)) return Why::kBadTag;
  }
  if (tagEnd == std::string::npos) return Why::kWellFormed;
  size_t start = rest.find_first_not_of(' ', tagEnd);
  if (start == std::string::npos || rest[start] == '\t') return Why::kWellFormed;
  std::string value = rest.substr(start);
  // A value may hold any "@" but a first one that opens no calendar
  // escape, pointer or "@@".
  if (value[0] != '@' || (value.size() > 1 && value[1] == '@')) return Why::kWellFormed;
  size_t close = value.find('@', 1);
  if (close == std::string::npos) return Why::kLoneAt;
  if (value[1] == '#') return close > 2 ? Why::kWellFormed : Why::kLoneAt;
  for (size_t k = 1; k < close; ++k) {
    unsigned char c = value[k];
    if (c <= ' ' || c >= 0x7F || c == ':') return Why::kLoneAt;
  }
  return close > 1 ? Why::kWellFormed : Why::kLoneAt;
}

// The file's lines, split at CR LF, LF CR, CR and LF.
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != '\r' && c != '\n') {
      current += c;
      continue;
    }
    if (i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') && bytes[i + 1] != c) ++i;
    lines.push_back(current);
    current.clear();
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// UTF-16 (NUL bytes), an HTML page, or a file that is not named as GEDCOM.
bool isNotGedcom(const fs::path& file, const std::string& bytes) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".ged") return true;
  if (bytes.find('\0') != std::string::npos) return true;
  size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string::npos && bytes[first] == '<';
}

class CorpusTest : public syntax_test::SyntaxFixture {};

TEST_F(CorpusTest, ReportsOnlyRealBreaksOfLineSyntax) {
  fs::path root(KINMEND_CORPUS_DIR);
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  for (const fs::path& file : files) {
    reset();
    std::string bytes = readFile(file.string());
    int result = syntaxPass(file.c_str(), path("COPY.GE1").c_str(), context_.run);
    std::vector<std::string> lines = splitLines(bytes);
    bool notGedcom = isNotGedcom(file, bytes);

    std::map<Why, int> counts;
    for (const std::string& report : fe_.lines) {
      const std::string prefix = "Syntax error: line ";
      ASSERT_EQ(report.compare(0, prefix.size(), prefix), 0) << report;
      size_t n = std::stoul(report.substr(prefix.size()));
      ASSERT_GE(n, 1u) << file;
      // A blank line may be the last, after the final line end.
      std::string line = n <= lines.size() ? lines[n - 1] : std::string();
      if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
      Why why = notGedcom ? Why::kNotGedcom : classify(line);
      ++counts[why];
      EXPECT_NE(why, Why::kWellFormed) << file.lexically_relative(root) << ": line " << n
                                       << " was reported but is well-formed: " << show(line);
    }
    EXPECT_EQ(result, fe_.lines.empty() ? 0 : 1) << file;
    // The record reader reads what the pass leaves (its copy, or the file
    // itself when nothing was wrong) without a shape error.
    if (!notGedcom) {
      EXPECT_EQ(syntax_test::readerShapeErrors(result == 1 ? path("COPY.GE1") : file.string()),
                std::vector<int>{})
          << file.lexically_relative(root);
    }
    // What the copy keeps is well-formed, and it keeps every line that was
    // not reported as it stands.
    if (result == 1 && !notGedcom) {
      std::vector<std::string> kept = splitLines(readFile(path("COPY.GE1")));
      std::multiset<std::string> copied;
      for (size_t k = 0; k < kept.size(); ++k) {
        std::string line = kept[k];
        if (k == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
        EXPECT_EQ(classify(line), Why::kWellFormed)
            << file.lexically_relative(root) << ": copy line " << k + 1 << ": " << show(line);
        copied.insert(line);
      }
      std::set<size_t> reported;
      for (const std::string& report : fe_.lines) reported.insert(std::stoul(report.substr(19)));
      for (size_t n = 1; n <= lines.size(); ++n) {
        std::string line = lines[n - 1];
        if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
        if (reported.count(n) != 0) continue;
        auto found = copied.find(line);
        EXPECT_NE(found, copied.end()) << file.lexically_relative(root) << ": line " << n << " is missing";
        if (found != copied.end()) copied.erase(found);
      }
      // A reported line keeps its text but its control bytes: as it stands,
      // or as the text of a CONT line. Only a line of blanks may go.
      for (size_t n : reported) {
        if (n > lines.size()) continue;
        std::string clean;
        for (unsigned char c : lines[n - 1]) {
          if ((c >= 0x20 && c != 0x7F) || c == '\t') clean += static_cast<char>(c);
        }
        if (n == 1 && clean.compare(0, 3, "\xEF\xBB\xBF") == 0) clean = clean.substr(3);
        if (clean.find_first_not_of(" \t") == std::string::npos) continue;
        bool keeps = false;
        for (const std::string& line : kept) {
          keeps = keeps || line == clean ||
                  (line.size() > clean.size() + 6 && line.compare(line.size() - clean.size() - 6, 6, " CONT ") == 0 &&
                   line.compare(line.size() - clean.size(), clean.size(), clean) == 0);
        }
        EXPECT_TRUE(keeps) << file.lexically_relative(root) << ": line " << n << " lost text: " << show(lines[n - 1]);
      }
    }

    std::string summary;
    for (const auto& [why, count] : counts) summary += std::string(whyName(why)) + " " + std::to_string(count) + "; ";
    std::printf("%-60s %6zu lines reported  %s\n", file.lexically_relative(root).c_str(), fe_.lines.size(),
                summary.c_str());
  }
}

// The classifier itself, on lines whose answer is plain.
TEST(LineClassifier, KnowsWellFormedLinesFromBrokenOnes) {
  const struct {
    const char* line;
    Why why;
  } cases[] = {
      {"0 HEAD", Why::kWellFormed},
      {"  2 DATE @#DJULIAN@ 1 JAN 1700", Why::kWellFormed},
      {"1 EMAIL a@@b.c", Why::kWellFormed},
      {"0 @I1@ INDI", Why::kWellFormed},
      {"1 FAMS @F1@", Why::kWellFormed},
      {"1 _UID 123", Why::kWellFormed},
      {"1 NOTE a\tb", Why::kWellFormed},
      {"1 EMAIL me@example.com", Why::kWellFormed},
      {"2 DATE FROM @#DJULIAN@ 1700", Why::kWellFormed},
      {"1 FAMS @F1@ x", Why::kWellFormed},
      {"", Why::kBlank},
      {" \t ", Why::kBlank},
      {"1 NOTE a\x01" "b", Why::kControl},
      {"text", Why::kNoLevel},
      {"13 X", Why::kNoLevel},
      {"1 ", Why::kNoTag},
      {"1 NAME/x/", Why::kBadTag},
      {"0 @I 1@ INDI", Why::kBadIdentifier},
      {"1 NOTE @ a", Why::kLoneAt},
      {"1 FAMC @F1", Why::kLoneAt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.line), c.why) << c.line;
  EXPECT_EQ(classify("1 NOTE " + std::string(293000, 'x')), Why::kWellFormed);
}

}  // namespace
