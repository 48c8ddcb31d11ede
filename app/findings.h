// What one run found and did, told from the lines of its report: the batch
// summary line after each file, and the results for --json.
//
// The collector reads the report as the console shows it (whole lines, and
// the removed-line path that arrives in pieces) and keeps each finding with
// its kind, the record it names and its text. Lines that are no finding (the
// report's header, the outcome, "Kinmend completed.") are passed over. The
// kinds are the report's own messages grouped by what was done:
//
//   kind       report line                                    summary words
//   syntax     Syntax error: line N                           syntax errors mended
//   level      Level corrected (RIN = X): TAG                 levels corrected
//   conc       CONC line joined to the line above (RIN = X)   CONC lines joined
//   removed    Line removed: PATH.                            lines removed
//   duplicate  Duplicate record deleted (RIN = X)             duplicate records deleted
//   link       Relinked individual to family (RIN = X and Y)  links repaired
//   created    Creating INDI record (RIN = X)                 records created
//   header     Inserting missing / Deleting extra HEAD record headers mended
//   trailer    Missing trailer record added.                  trailers added
//   pointer    Bad pointer syntax, Unrecoverable pointer ...  bad pointers
//   encoding   Unreadable UTF-16 character replaced: line N   characters replaced
//   warning    Warning: ..., WARNING: ..., RIN length ...     warnings
//   note       Duplicate RIN or MRIN (X) record deleted.,     (not counted: the
//              Resolve error, other lines                     repair's line counts)
#ifndef KINMEND_APP_FINDINGS_H_
#define KINMEND_APP_FINDINGS_H_

#include <map>
#include <string>
#include <vector>

struct Finding {
  std::string kind;    // one of the kinds above
  std::string record;  // the identifier the line names first, or empty
  std::string text;    // the report's words, on one line
};

// The files and outcome of one run, for the summary and the JSON object.
struct RunOutcome {
  std::string file;      // the file as the user named it
  int status = 0;        // the run's exit status
  std::string report;    // the report's path, empty when none was written
  std::string repaired;  // the repaired copy's path, empty when none
  std::string fatal;     // the fatal message, empty when none
};

class FindingsCollector {
 public:
  // A report line (text without its line end).
  void line(const char* text);
  // A piece of a report line without its line end (the removed-line path).
  void piece(const char* text);

  // Forgets everything: a new run begins.
  void reset();

  // Whether findings() keeps every finding (for --json); without it only
  // the counts are kept, so a report of many lines costs no memory here.
  // On by default.
  void keepFindings(bool keep) { keep_ = keep; }

  const std::vector<Finding>& findings() const { return findings_; }
  // How many findings of each counted kind (note is not counted).
  const std::map<std::string, int>& counts() const { return counts_; }

  // "family.ged: 1 syntax error mended, 2 lines removed; repaired copy
  // FAMILY.GE2", or "...: no errors found", or "...: not repaired (fatal
  // error)".
  std::string summaryLine(const RunOutcome& outcome) const;

  // The run as one JSON object on one line: file, status, outcome, report,
  // repaired, fatal, counts, findings.
  std::string json(const RunOutcome& outcome) const;

 private:
  void add(const std::string& text);
  std::vector<Finding> findings_;
  std::map<std::string, int> counts_;
  bool keep_ = true;
  std::string pending_;  // a line that arrives in pieces
  bool inPieces_ = false;
};

// The line after several files: "3 files: 1 clean, 2 repaired" (and
// ", 1 not repaired" when a run failed or was stopped).
std::string totalLine(const std::vector<int>& statuses);

#endif  // KINMEND_APP_FINDINGS_H_
