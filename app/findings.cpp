// What one run found and did. See findings.h.
#include "app/findings.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace {

// The counted kinds in the order the summary names them, with the words
// for one and for several.
struct KindWords {
  const char* kind;
  const char* one;
  const char* many;
};
// The order of this table, not the alphabetical order of the counts map, sets the order of the
// summary line. A counted kind missing here would never be named.
constexpr KindWords kCounted[] = {
    {"syntax", "syntax error mended", "syntax errors mended"},
    {"encoding", "unreadable character replaced", "unreadable characters replaced"},
    {"level", "level corrected", "levels corrected"},
    {"conc", "CONC line joined", "CONC lines joined"},
    {"header", "header mended", "headers mended"},
    {"trailer", "trailer added", "trailers added"},
    {"removed", "line removed", "lines removed"},
    {"duplicate", "duplicate record deleted", "duplicate records deleted"},
    {"pointer", "bad pointer", "bad pointers"},
    {"link", "link repaired", "links repaired"},
    {"created", "record created", "records created"},
    {"warning", "warning", "warnings"},
};

bool startsWith(const std::string& s, const char* prefix) {
  // When s is shorter than prefix, compare checks all of s against the longer prefix and fails, so
  // a short text never matches.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The kind of a report line, or empty when it is no finding.
std::string kindOf(const std::string& text) {
  struct Prefix {
    const char* prefix;
    const char* kind;
  };
  // The first matching prefix wins, and matching is case-sensitive, hence both "Warning: " and
  // "WARNING: ". Lines marked "note" are listed as findings but never counted.
  static const Prefix kPrefixes[] = {
      {"Syntax error: line ", "syntax"},
      {"Unreadable UTF-16 character replaced", "encoding"},
      {"Level corrected ", "level"},
      {"CONC line joined", "conc"},
      {"Inserting missing HEAD record", "header"},
      {"Deleting extra HEAD record", "header"},
      {"Missing trailer record added.", "trailer"},
      {"Line removed: ", "removed"},
      {"Duplicate record deleted ", "duplicate"},
      {"Bad pointer syntax ", "pointer"},
      {"Unrecoverable pointer error", "pointer"},
      {"Relinked individual to family ", "link"},
      {"Creating ", "created"},
      {"Warning: ", "warning"},
      {"WARNING: ", "warning"},
      {"RIN length greater than ", "warning"},
      {"Duplicate RIN or MRIN ", "note"},
      {"record deleted.", "note"},
      {"Resolve error ", "note"},
  };
  for (const Prefix& p : kPrefixes) {
    if (startsWith(text, p.prefix)) return p.kind;
  }
  return "";
}

// The first identifier a finding names: after "RIN = ", in "(...)" of the
// duplicate note, or the first "@...@" of a removed line's path.
std::string recordOf(const std::string& kind, const std::string& text) {
  if (kind == "removed") {
    // A removed line takes the text between its first two "@": "... @I12@ ..." gives "I12". With
    // fewer than two "@" the record is empty.
    size_t open = text.find('@');
    size_t close = open == std::string::npos ? open : text.find('@', open + 1);
    return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
  }
  // Other kinds take the word after "RIN = " (6 characters), up to a space, a ")" or the end: "...
  // RIN = 42)" gives "42".
  size_t at = text.find("RIN = ");
  size_t start = at == std::string::npos ? std::string::npos : at + 6;
  // 23 is the length of "Duplicate RIN or MRIN (", so the identifier starts just inside the
  // parenthesis.
  if (start == std::string::npos && startsWith(text, "Duplicate RIN or MRIN (")) start = 23;
  if (start == std::string::npos) return "";
  size_t end = text.find_first_of(" )", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string outcomeOf(int status) {
  switch (status) {
    case 0: return "clean";
    case 1: return "repaired";
    case 2: return "abandoned";
    case 255: return "fatal";
    // Other statuses above 128 read as ended by a signal, the 128 + signal that statusOf in
    // batch_jobs produces. 128 itself and anything lower count as failed.
    default: return status > 128 ? "interrupted" : "failed";
  }
}

}  // namespace

void FindingsCollector::line(const char* text) {
  std::string t = text != nullptr ? text : "";
  // A removed line arrives as the bare line "Line removed: ", then pieces, then one closing line.
  // All of them are joined into a single finding.
  if (inPieces_) {
    // The line that ends a removed-line path (".").
    pending_ += t;
    inPieces_ = false;
    add(pending_);
    pending_.clear();
    return;
  }
  if (t == "Line removed: ") {
    pending_ = t;
    inPieces_ = true;
    return;
  }
  add(t);
}

void FindingsCollector::piece(const char* text) {
  // Pieces outside a removed-line path are dropped, since they are no findings.
  if (inPieces_) pending_ += text != nullptr ? text : "";
}

void FindingsCollector::reset() {
  findings_.clear();
  counts_.clear();
  pending_.clear();
  // keep_ is left as it is, so whether findings are listed survives a reset.
  inPieces_ = false;
}

void FindingsCollector::add(const std::string& text) {
  // A line may carry a line end of its own ("record deleted.\n").
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  std::string kind = kindOf(t);
  if (kind.empty()) return;
  // Notes reach the findings list but not the counts, so they show among the JSON findings but in
  // neither counts nor the summary.
  if (kind != "note") ++counts_[kind];
  // Without keep_ only the counts grow: the summary still works, while the JSON findings list
  // stays empty.
  if (keep_) findings_.push_back({kind, recordOf(kind, t), t});
}

std::string FindingsCollector::summaryLine(const RunOutcome& outcome) const {
  std::string line = outcome.file + ": ";
  const std::map<std::string, int>& counts = counts_;
  std::string found;
  for (const KindWords& k : kCounted) {
    auto it = counts.find(k.kind);
    if (it == counts.end()) continue;
    if (!found.empty()) found += ", ";
    // Only kinds that were seen appear, each with its singular or plural words: 1 gives "1
    // warning", 2 gives "2 warnings".
    found += std::to_string(it->second) + " " + (it->second == 1 ? k.one : k.many);
  }
  switch (outcome.status) {
    case 0:
      return line + (found.empty() ? "no errors found" : found + "; no repair needed");
    case 1:
      // With nothing counted the line is just "FILE: repaired copy NAME".
      return line + (found.empty() ? "" : found + "; ") + "repaired copy " + outcome.repaired;
    default:
      // The fatal text stands in the report already: it is not repeated.
      line += (found.empty() ? "" : found + "; ") + "not repaired";
      if (!outcome.fatal.empty()) line += " (fatal error)";
      return line;
  }
}

std::string FindingsCollector::json(const RunOutcome& outcome) const {
  nlohmann::ordered_json j;
  j["file"] = outcome.file;
  j["status"] = outcome.status;
  j["outcome"] = outcomeOf(outcome.status);
  // Empty strings become JSON null rather than "", both here and for each finding's record.
  j["report"] = outcome.report.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.report);
  j["repaired"] =
      outcome.repaired.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.repaired);
  j["fatal"] = outcome.fatal.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.fatal);
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  // The counts come from a std::map, so they appear in alphabetical kind order, unlike the summary
  // line.
  for (const auto& [kind, n] : counts_) counts[kind] = n;
  j["counts"] = counts;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Finding& f : findings_) {
    list.push_back({{"kind", f.kind},
                    {"record", f.record.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f.record)},
                    {"text", f.text}});
  }
  j["findings"] = list;
  // Report text is the user's bytes (ANSEL, CP1252...): invalid UTF-8 is
  // replaced, never an error.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string totalLine(const std::vector<int>& statuses) {
  int clean = 0, repaired = 0, failed = 0;
  // Every status other than 0 and 1 (2, 255, or 128 + a signal) counts as not repaired. Statuses
  // 0, 1 and 255 give "3 files: 1 clean, 1 repaired, 1 not repaired".
  for (int s : statuses) {
    if (s == 0) ++clean;
    else if (s == 1) ++repaired;
    else ++failed;
  }
  std::string line = std::to_string(statuses.size()) + " files: " + std::to_string(clean) + " clean, " +
                     std::to_string(repaired) + " repaired";
  // The "not repaired" part appears only when at least one file was not repaired.
  if (failed > 0) line += ", " + std::to_string(failed) + " not repaired";
  return line;
}
