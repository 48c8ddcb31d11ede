// The command line: kinmend [--batch] [--edit] [--quiet] [--json] [-j N]
//                            [--output-dir DIR] [--memory SIZE] [--help]
//                            [--version] FILE...
//
// Each FILE is a GEDCOM file name or a pattern. A pattern holds "*" or "?",
// or ends in "/" (which gets "*.GED" appended). In batch mode a pattern is
// expanded here: its last component is matched against the names of the
// regular files of its directory (the extension without regard to case, the
// rest exactly, hidden files only by a pattern that begins with "."), and
// the matches run in name order. The windows take patterns to their file
// dialog instead.
//
// Batch mode runs when --batch is given or when standard input or standard
// output is not a terminal; otherwise the text-mode windows run.
//
// Exit status of a batch run: 0 no run found errors, 1 at least one run
// wrote a repaired file, 2 an argument could not be used (a usage error, a
// pattern that matched nothing) or a run was abandoned, 255 a fatal message
// ended the program (it stops at that file).
#ifndef KINMEND_APP_COMMAND_LINE_H_
#define KINMEND_APP_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

constexpr int kExitClean = 0;
constexpr int kExitRepaired = 1;
constexpr int kExitTrouble = 2;
constexpr int kExitFatal = 255;

struct CommandLine {
  bool batch = false;    // --batch
  bool edit = false;     // --edit: Yes to the Syntax Errors question
  bool help = false;     // --help
  bool version = false;  // --version
  bool quiet = false;    // --quiet: no progress line, no summaries
  bool json = false;     // --json: results as JSON instead of the report
  int jobs = 0;          // -j N / --jobs N: files at once, 0 when not given
  std::string outputDir; // --output-dir DIR: where the run's files go
  uint64_t memory = 0;   // --memory SIZE: each run's budget in bytes, 0 when
                         // not given
  std::vector<std::string> files;  // file names and patterns, in order
  std::string error;     // a usage error, or empty
};

// Reads the arguments after the program name. Options may stand anywhere
// before "--"; everything after "--" is a file. An option's value follows
// it as the next argument or after "=" ("--jobs=2", "-j2" too).
CommandLine parseCommandLine(int argc, const char* const* argv);

// Reads a memory size: a whole number of bytes, or of K, M or G (1024,
// 1024^2, 1024^3 bytes; the suffix in either case), from 1M to 1024G.
// False, *bytes untouched, for anything else.
bool parseMemorySize(const char* text, uint64_t* bytes);

// The text --help prints: usage, options, patterns and exit statuses.
const char* usageText();

// True when batch mode runs for these options and terminals.
bool useBatch(const CommandLine& cl, bool stdinIsTerminal, bool stdoutIsTerminal);

// True when arg is a pattern rather than a file name.
bool isPattern(const std::string& arg);

// The pattern with "*.GED" appended when it ends in "/".
std::string completePattern(const std::string& arg);

// True when name (a file name without directory) matches pattern (the last
// component of a pattern): shell wildcards, the extension (from the last
// ".") compared without regard to case.
bool patternMatches(const std::string& pattern, const std::string& name);

// The regular files that pattern names, each as the pattern's directory
// part (as given) followed by the file name, in name order.
std::vector<std::string> expandPattern(const std::string& pattern);

// Runs fix (fixGedcomFile or a stand-in) on every file of args, expanding
// patterns, and returns the exit status; a file whose fix returns
// kExitFatal ends the batch there, with that status. Problems with
// arguments go to err.
//
// With jobs >= 1 every pattern is expanded first and the files run in
// child processes, jobs at once (batch_jobs.h): fix runs in the child and
// must return a status instead of throwing; what the children write reaches
// out and err in the files' order, and the status is the highest of all
// (a fatal error ends only its own file).
//
// statuses, when given, gets each file's status in the files' order.
int runBatch(const std::vector<std::string>& args, const std::function<int(const std::string&)>& fix,
             std::FILE* err, int jobs = 0, std::FILE* out = stdout,
             std::vector<int>* statuses = nullptr);

// Makes every relative file name or pattern of args absolute against the
// current directory and then makes dir the current directory, so that the
// runs' files go there. False, with a message on err, when dir is no folder
// that can be entered.
bool enterOutputDirectory(const std::string& dir, std::vector<std::string>* args, std::FILE* err);

#endif  // KINMEND_APP_COMMAND_LINE_H_
