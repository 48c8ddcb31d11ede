// The command line: options, patterns and the batch loop. See
// command_line.h for the rules; everything here is plain functions so the
// decisions can be tested without a terminal.
#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/batch_jobs.h"

namespace {

// Splits a file name or a name pattern at its last ".": the extension keeps
// its ".", and is empty when there is no ".".
void splitExtension(const std::string& s, std::string* stem, std::string* ext) {
  // The last "." wins and the extension keeps it: "a.b.GED" gives stem "a.b" and extension ".GED",
  // while ".profile" gives an empty stem and ".profile" as its extension.
  size_t dot = s.rfind('.');
  if (dot == std::string::npos) {
    *stem = s;
    ext->clear();
  } else {
    *stem = s.substr(0, dot);
    *ext = s.substr(dot);
  }
}

// The most files -j runs at once.
constexpr long kMaxJobs = 256;

// Only the exact names are checked here. parseCommandLine asks this after optionValue found no
// value, so a bare "-j" or "--memory" at the end of the arguments is reported as taking a value,
// not as unknown.
bool isValueOption(const char* a) {
  return std::strcmp(a, "-j") == 0 || std::strcmp(a, "--jobs") == 0 ||
         std::strcmp(a, "--output-dir") == 0 || std::strcmp(a, "--memory") == 0;
}

// The value of the option at argv[*i] when it is shortName or longName:
// "-jN", "--jobs=N", or the next argument (then *i moves past it). Null when
// argv[*i] is another option, or the value is missing.
const char* optionValue(const char* shortName, const char* longName, int argc,
                        const char* const* argv, int* i) {
  const char* a = argv[*i];
  // The short name is tried first, then the long one. With shortName null, as for --output-dir and
  // --memory, only the long form is accepted.
  for (const char* name : {shortName, longName}) {
    if (name == nullptr) continue;
    size_t n = std::strlen(name);
    // This is only a prefix test, so "--jobsx" passes here; the checks below then decide whether
    // what follows the name is a value.
    if (std::strncmp(a, name, n) != 0) continue;
    if (a[n] == '\0') {
      // The value is the next argument. When there is none, null is returned without moving *i,
      // and the caller reports that the option takes a value.
      if (*i + 1 >= argc) return nullptr;
      return argv[++*i];
    }
    // Only a long name takes "=": "--jobs=4" gives "4". "-j=4" falls to the next line and gives
    // "=4", which the number check then rejects.
    if (a[n] == '=' && name[1] == '-') return a + n + 1;
    // A short name takes the rest of the argument glued on, so "-j2" gives "2". A long name
    // followed by anything but "=" (such as "--jobsx") matches nothing and ends up as an unknown
    // option.
    if (name[1] != '-') return a + n;  // "-j2"
  }
  return nullptr;
}

// stat follows symbolic links, so a link to a regular file counts as one, and a broken link does
// not.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A lone "-", anything not starting with "-", and every argument after "--" are taken as
    // files, in the order given.
    if (optionsEnded || a[0] != '-' || a[1] == '\0') {
      cl.files.push_back(a);
    } else if (std::strcmp(a, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(a, "--batch") == 0) {
      cl.batch = true;
    } else if (std::strcmp(a, "--edit") == 0) {
      cl.edit = true;
    } else if (std::strcmp(a, "--help") == 0) {
      cl.help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      cl.version = true;
    } else if (std::strcmp(a, "--quiet") == 0) {
      cl.quiet = true;
    } else if (std::strcmp(a, "--json") == 0) {
      cl.json = true;
    } else if (const char* v = optionValue("-j", "--jobs", argc, argv, &i)) {
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(v, &end, 10);
      // strtol must use the whole text without overflow, and the number must lie from 1 to
      // kMaxJobs. So "", "4x", "0" and "300" are all refused.
      if (*v == '\0' || *end != '\0' || errno != 0 || n < 1 || n > kMaxJobs) {
        // Only the first usage error is kept. Later arguments are still read, so the other fields
        // fill in as far as they can.
        if (cl.error.empty()) {
          cl.error = std::string("'") + a + "' takes a number of files to run at once, from 1 to " +
                     std::to_string(kMaxJobs) + " (not '" + v + "')";
        }
      } else {
        cl.jobs = static_cast<int>(n);
      }
    } else if (const char* v = optionValue(nullptr, "--output-dir", argc, argv, &i)) {
      // An empty value, as in "--output-dir=", is an error, yet it is still stored.
      if (*v == '\0' && cl.error.empty()) cl.error = "'--output-dir' takes a folder";
      cl.outputDir = v;
    } else if (const char* v = optionValue(nullptr, "--memory", argc, argv, &i)) {
      // On a bad size cl.memory keeps its earlier value, which is 0 unless an earlier --memory set
      // it.
      if (!parseMemorySize(v, &cl.memory) && cl.error.empty()) {
        cl.error = std::string("'--memory' takes a size from 1M to 1024G, such as 64M or 1G (not '") +
                   v + "')";
      }
    } else if (isValueOption(a)) {
      if (cl.error.empty()) cl.error = std::string("'") + a + "' takes a value";
    } else if (cl.error.empty()) {
      cl.error = std::string("unknown option '") + a + "'";
    }
  }
  return cl;
}

bool parseMemorySize(const char* text, uint64_t* bytes) {
  constexpr uint64_t kLeast = uint64_t{1} << 20;
  constexpr uint64_t kMost = uint64_t{1} << 40;
  uint64_t n = 0;
  const char* p = text;
  // A leading digit is required, so an empty text, a sign or a leading space fails.
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Checking against kMost after every digit keeps n at most 2^40 before the next multiplication
    // by 10. The value can therefore never overflow 64 bits.
    if (n > kMost) return false;
  }
  unsigned shift = 0;
  switch (*p) {
    case '\0':
      break;
    case 'K': case 'k':
      shift = 10;
      break;
    case 'M': case 'm':
      shift = 20;
      break;
    case 'G': case 'g':
      shift = 30;
      break;
    default:
      return false;
  }
  // A suffix must be the last character: "64MB" and "1G " fail.
  if (*p != '\0' && p[1] != '\0') return false;
  // The check is done before shifting, so the shift cannot overflow. For "G", kMost >> 30 is 1024,
  // so "1024G" passes (exactly kMost) and "1025G" fails.
  if (n > (kMost >> shift)) return false;
  n <<= shift;
  // The lower bound is tested after scaling: "1024K" is exactly 1M and passes, while "1048575"
  // bytes and "0" fail.
  if (n < kLeast) return false;
  *bytes = n;
  return true;
}

const char* usageText() {
  return "Usage: kinmend [--batch] [--edit] [--quiet] [--json] [-j N] [--output-dir DIR]\n"
         "               [--memory SIZE] FILE...\n"
         "       kinmend --help | --version\n"
         "\n"
         "Checks and repairs GEDCOM files. For each FILE (NAME.GED) the report is\n"
         "written to NAME.TXT and, when errors were found, the repaired file to\n"
         "NAME.GE2, both in the current directory. FILE itself is never changed.\n"
         "In batch mode a summary line follows each file's report (what was\n"
         "found and done, by kind), and a total line follows several files.\n"
         "A FILE without extension gets \".GED\". A FILE with \"*\" or \"?\", or\n"
         "ending in \"/\" (for \"*.GED\" there), is a pattern: in batch mode every\n"
         "matching file runs, in name order, the extension matched in any case.\n"
         "\n"
         "Options:\n"
         "  --batch    run without windows: the report on standard output, the\n"
         "             progress on standard error (also chosen when standard input\n"
         "             or output is not a terminal)\n"
         "  --edit     when syntax errors are found, stop so the file can be\n"
         "             edited by hand (the default goes on with the mended copy)\n"
         "  --quiet    batch mode: no progress line and no summary lines\n"
         "  --json     batch mode: instead of the report, one JSON object a file on\n"
         "             standard output (file, status, outcome, report, repaired,\n"
         "             fatal, counts by kind, and each finding with its kind,\n"
         "             record and text)\n"
         "  -j N, --jobs N\n"
         "             batch mode: check N files at once (1 to 256); the output\n"
         "             comes in the files' order, as in a run one by one, and a\n"
         "             fatal error stops only its own file\n"
         "  --output-dir DIR\n"
         "             batch mode: write NAME.TXT and NAME.GE2 (and the run's other\n"
         "             files) to the existing folder DIR instead\n"
         "  --memory SIZE\n"
         "             the memory each run may use, in bytes or with a suffix K, M\n"
         "             or G (1024, 1024^2, 1024^3 bytes), from 1M to 1024G; by\n"
         "             default the smaller of 256M and a quarter of the memory\n"
         "             available. The cross-reference table spends it: beyond\n"
         "             the budget it moves to a temporary file (same results,\n"
         "             slower)\n"
         "  --help     show this text\n"
         "  --version  show the program's version\n"
         "\n"
         "Exit status:\n"
         "  0    no errors were found\n"
         "  1    at least one repaired file was written\n"
         "  2    an argument could not be used, or a run was abandoned\n"
         "  255  a fatal error ended the program (the files after it do not run;\n"
         "       with -j, the highest status of all files)\n";
}

bool useBatch(const CommandLine& cl, bool stdinIsTerminal, bool stdoutIsTerminal) {
  // Either stream not being a terminal, as when output goes to a pipe or a file, forces batch mode
  // even without --batch.
  return cl.batch || !stdinIsTerminal || !stdoutIsTerminal;
}

bool isPattern(const std::string& arg) {
  // Only "*", "?" or a trailing "/" make a pattern. A name holding just "[...]" is taken as a
  // plain file name, even though fnmatch would read brackets.
  return arg.find_first_of("*?") != std::string::npos || (!arg.empty() && arg.back() == '/');
}

std::string completePattern(const std::string& arg) {
  if (!arg.empty() && arg.back() == '/') return arg + "*.GED";
  return arg;
}

bool patternMatches(const std::string& pattern, const std::string& name) {
  // "." and ".." never match, not even a pattern such as ".*" that would otherwise take them.
  if (name.empty() || name == "." || name == "..") return false;
  // A hidden name matches only a pattern that itself starts with ".", so "*.GED" skips ".x.GED".
  if (name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  std::string patternStem, patternExt, nameStem, nameExt;
  splitExtension(pattern, &patternStem, &patternExt);
  // Without an extension in the pattern, the whole name is matched with its case: "tree*" matches
  // "tree.ged" but not "TREE.GED".
  if (patternExt.empty()) return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  splitExtension(name, &nameStem, &nameExt);
  // The stem is matched exactly and the extension case-folded. "*.GED" against "Tree.ged" splits
  // into "*"/"Tree" and ".GED"/".ged", so it matches. A name without "." has an empty extension
  // and fails against ".GED".
  return fnmatch(patternStem.c_str(), nameStem.c_str(), 0) == 0 &&
         fnmatch(patternExt.c_str(), nameExt.c_str(), FNM_CASEFOLD) == 0;
}

std::vector<std::string> expandPattern(const std::string& arg) {
  std::string pattern = completePattern(arg);
  // Only the last component is matched against directory entries. The directory part is opened as
  // written, so wildcards in it are not expanded.
  size_t slash = pattern.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string last = pattern.substr(prefix.size());
  std::vector<std::string> names;
  // A directory that cannot be opened yields no names, which runBatch reports as "no file
  // matches".
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The regular-file test gets the prefixed path so it looks in the same directory. Subfolders
    // and other non-regular entries are dropped.
    if (patternMatches(last, name) && isRegularFile(prefix + name)) names.push_back(name);
  }
  ::closedir(d);
  // The bare names are sorted by their bytes, so capitals come before lower case. The prefix added
  // afterwards is the same for all names, so it leaves the order unchanged.
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = prefix + n;
  return names;
}

int runBatch(const std::vector<std::string>& args, const std::function<int(const std::string&)>& fix,
             std::FILE* err, int jobs, std::FILE* out, std::vector<int>* statuses) {
  bool repaired = false;
  bool trouble = false;
  // The parallel path expands every pattern before anything runs, so runJobs gets the whole file
  // list in its final order.
  if (jobs >= 1) {
    std::vector<std::string> files;
    for (const std::string& arg : args) {
      if (!isPattern(arg)) {
        files.push_back(arg);
        continue;
      }
      std::vector<std::string> matched = expandPattern(arg);
      // A pattern without matches is reported and marks trouble, but the other arguments still
      // run.
      if (matched.empty()) {
        std::fprintf(err, "kinmend: no file matches %s\n", completePattern(arg).c_str());
        trouble = true;
      }
      files.insert(files.end(), matched.begin(), matched.end());
    }
    int status = runJobs(files, jobs, fix, out, err, statuses);
    // An unmatched pattern lifts the status to at least 2 but never lowers a higher one: 1 becomes
    // 2, while 255 stays 255.
    return trouble && status < kExitTrouble ? kExitTrouble : status;
  }
  // On the sequential path each pattern is expanded only after the files of the earlier arguments
  // ran, so it also sees files those runs wrote.
  for (const std::string& arg : args) {
    std::vector<std::string> files;
    if (isPattern(arg)) {
      files = expandPattern(arg);
      if (files.empty()) {
        std::fprintf(err, "kinmend: no file matches %s\n", completePattern(arg).c_str());
        trouble = true;
      }
    } else {
      files.push_back(arg);
    }
    for (const std::string& f : files) {
      int r = fix(f);
      if (statuses != nullptr) statuses->push_back(r);
      // The return comes at once, so later files do not run and the repaired or trouble flags from
      // earlier files no longer count.
      if (r == kExitFatal) return r;  // a fatal error ends the batch here
      if (r == 1) repaired = true;
      if (r == 2) trouble = true;
    }
  }
  // Trouble outranks repaired: one repaired file plus one unmatched pattern gives 2.
  if (trouble) return kExitTrouble;
  return repaired ? kExitRepaired : kExitClean;
}

bool enterOutputDirectory(const std::string& dir, std::vector<std::string>* args, std::FILE* err) {
  struct stat st;
  // The folder is checked before anything else, so a missing one gets this message instead of a
  // chdir error.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(err, "kinmend: output folder '%s' does not exist\n", dir.c_str());
    return false;
  }
  char cwd[4096];
  // getcwd fails when the path does not fit the buffer, and that case is reported here like any
  // other failure.
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    std::fprintf(err, "kinmend: cannot tell the current folder: %s\n", std::strerror(errno));
    return false;
  }
  // The old directory was read before chdir, so relative arguments can still be resolved against
  // where the program started.
  if (::chdir(dir.c_str()) != 0) {
    std::fprintf(err, "kinmend: cannot enter output folder '%s': %s\n", dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  for (std::string& arg : *args) {
    // A relative name gets the old directory prepended: "a.GED" run from "/work" becomes
    // "/work/a.GED". Absolute names and empty strings stay as they are, and patterns keep their
    // wildcards.
    if (!arg.empty() && arg[0] != '/') arg = std::string(cwd) + "/" + arg;
  }
  return true;
}
