// End to end: the built program run in a fresh directory per case.
//
// Every case is a folder of tests/e2e/fixtures/ holding:
//   case.txt  one "key: value" per line (a "#" line is a comment):
//               args:   the arguments, separated by blanks
//               input:  DEST[=SOURCE]: a file to put in the directory before
//                       the run (SOURCE defaults to input.ged); may repeat;
//                       DEST may lie in a subfolder
//               mkdir:  a folder to make before the run; may repeat
//               status: the exit status expected
//               files:  every entry left in the directory afterwards,
//                       blank-separated, folders with a trailing "/"
//   input.ged and any other SOURCE files named by input lines;
//   expected files: every other file of the folder whose name does not end
//     in ".ged" must be left in the directory with exactly these bytes;
//     "stdout" and "stderr", when present, are compared with what the
//     program wrote there.
// Each input must be unchanged after the run. When a run leaves repaired
// files (NAME.GE2), each is copied as NAME.GED into a fresh directory and
// run again: it must come out with status 0 and no new repaired file.
//
// The corpus test runs every GEDCOM file of the shared corpus the same way,
// when the corpus is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/text_kept.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kFixtures = std::string(KINMEND_SOURCE_DIR) + "/tests/e2e/fixtures";

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below dir, relative to it; folders end in "/".
void listTree(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
  for (const std::string& n : listDirectory(dir)) {
    std::string path = dir + "/" + n;
    if (isDirectory(path)) {
      out->insert(prefix + n + "/");
      listTree(path, prefix + n + "/", out);
    } else {
      out->insert(prefix + n);
    }
  }
}

std::vector<std::string> splitBlanks(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Runs the built program in cwd with args; stdin is /dev/null, stdout and
// stderr are captured outside cwd.
RunResult runKinmend(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KINMEND_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runProgram(argv, cwd);
}

// The repaired files a run left in dir: their names without ".GE2".
std::vector<std::string> repairedNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : listDirectory(dir)) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".GE2") == 0) names.push_back(n.substr(0, n.size() - 4));
  }
  return names;
}

// Runs each repaired file of dir once more, as NAME.GED in a fresh
// directory: it must be clean.
void expectRepairedFilesRunClean(const std::string& dir) {
  for (const std::string& name : repairedNames(dir)) {
    SCOPED_TRACE("second run of " + name + ".GE2");
    TempDir again("kinmend_e2e");
    std::string bytes = readFile(dir + "/" + name + ".GE2");
    writeFile(again / (name + ".GED"), bytes);
    RunResult r = runKinmend(again.path(), {"--batch", name + ".GED"});
    EXPECT_EQ(r.status, 0) << readFile(again / (name + ".TXT"));
    std::set<std::string> left;
    listTree(again.path(), "", &left);
    EXPECT_EQ(left, (std::set<std::string>{name + ".GED", name + ".TXT"}));
    EXPECT_EQ(readFile(again / (name + ".GED")), bytes);
    std::string report = readFile(again / (name + ".TXT"));
    const std::string clean = "There are no errors found in this gedcom file!\n\r\n";
    EXPECT_TRUE(report.size() >= clean.size() &&
                report.compare(report.size() - clean.size(), clean.size(), clean) == 0)
        << report;
  }
}

struct Fixture {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> inputs;  // dest, source
  std::vector<std::string> mkdirs;
  int status = -1;
  std::set<std::string> files;
};

Fixture loadFixture(const std::string& name) {
  Fixture f;
  f.name = name;
  std::istringstream in(readFile(kFixtures + "/" + name + "/case.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "args") {
      f.args = splitBlanks(value);
    } else if (key == "input") {
      size_t eq = value.find('=');
      if (eq == std::string::npos) {
        f.inputs.emplace_back(value, "input.ged");
      } else {
        f.inputs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
      }
    } else if (key == "mkdir") {
      f.mkdirs.push_back(value);
    } else if (key == "status") {
      f.status = std::atoi(value.c_str());
    } else if (key == "files") {
      for (const std::string& w : splitBlanks(value)) f.files.insert(w);
    }
  }
  return f;
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const std::string& n : listDirectory(kFixtures)) {
    if (isDirectory(kFixtures + "/" + n)) names.push_back(n);
  }
  return names;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Shows report bytes with their line ends visible.
std::string visible(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else out.push_back(c);
  }
  return out;
}

class EndToEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, LeavesExactlyTheExpectedFiles) {
  const std::string source = kFixtures + "/" + GetParam();
  Fixture f = loadFixture(GetParam());
  ASSERT_FALSE(f.args.empty()) << "no args in case.txt";
  TempDir work("kinmend_e2e");
  for (const std::string& d : f.mkdirs) ASSERT_EQ(::mkdir((work / d).c_str(), 0755), 0);
  std::map<std::string, std::string> inputs;
  for (const auto& [dest, from] : f.inputs) {
    std::string bytes = readFile(source + "/" + from);
    size_t slash = dest.rfind('/');
    if (slash != std::string::npos) ::mkdir((work / dest.substr(0, slash)).c_str(), 0755);
    writeFile(work / dest, bytes);
    inputs[dest] = bytes;
  }

  RunResult r = runKinmend(work.path(), f.args);
  EXPECT_EQ(r.status, f.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;

  std::set<std::string> left;
  listTree(work.path(), "", &left);
  EXPECT_EQ(left, f.files);
  for (const auto& [dest, bytes] : inputs) {
    EXPECT_EQ(readFile(work / dest), bytes) << dest << " was changed";
  }
  for (const std::string& n : listDirectory(source)) {
    if (n == "case.txt" || endsWith(n, ".ged") || isDirectory(source + "/" + n)) continue;
    std::string expected = readFile(source + "/" + n);
    if (n == "stdout") {
      EXPECT_EQ(r.out, expected);
    } else if (n == "stderr") {
      EXPECT_EQ(r.err, expected);
    } else {
      std::string actual = readFile(work / n);
      EXPECT_EQ(actual, expected) << n << " differs; it holds:\n" << visible(actual);
    }
  }
  if (f.status == 1) expectRepairedFilesRunClean(work.path());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EndToEnd, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// Lines far longer than any buffer on their way (the stream's 64 KB, the
// first record buffer) reach the repaired copy whole through every pass: a
// note of 100 KB in an individual, and a note record of 1 MB with a CONT
// line of 70 KB. The blank line makes the run write a copy.
TEST(Outputs, LinesOfAnyLengthComeThroughEveryPassWhole) {
  std::string text;
  while (text.size() < 1100000) text += "the mill stood by the river and ground corn; ";
  const std::string kept = "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NAME Flora /Gray/\r\n"
                           "1 NOTE " + text.substr(0, 100000) + "\r\n0 @N1@ NOTE " + text.substr(0, 1000000) +
                           "\r\n1 CONT " + text.substr(5, 70000) + "\r\n0 TRLR\r\n";
  TempDir work("kinmend_long");
  writeFile(work / "family.ged", "\r\n" + kept);
  RunResult r = runKinmend(work.path(), {"--batch", "family.ged"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(readFile(work / "FAMILY.GE2") == kept) << "the copy lost or changed text";
  EXPECT_TRUE(endsWith(readFile(work / "FAMILY.TXT"), "A new GEDCOM file called FAMILY.GE2 has been created.\r\n"));
  expectRepairedFilesRunClean(work.path());
}

// Links named like the run's copies, left beside the input: the run never
// writes through one. The repaired copy's link is replaced by the copy; the
// intermediate copies have no names, so their links stay as they were.
TEST(Outputs, ALinkNamedLikeACopyNeverLeadsIntoTheInput) {
  const std::string bytes = readFile(std::string(KINMEND_SOURCE_DIR) + "/examples/family.ged");
  TempDir plain("kinmend_links");
  writeFile(plain / "family.ged", bytes);
  RunResult expected = runKinmend(plain.path(), {"--batch", "family.ged"});
  ASSERT_EQ(expected.status, 1);

  TempDir work("kinmend_links");
  writeFile(work / "family.ged", bytes);
  ASSERT_EQ(::symlink("family.ged", (work / "FAMILY.GE1").c_str()), 0);
  ASSERT_EQ(::link((work / "family.ged").c_str(), (work / "FAMILY.GEA").c_str()), 0);
  ASSERT_EQ(::symlink("family.ged", (work / "FAMILY.GE2").c_str()), 0);
  RunResult r = runKinmend(work.path(), {"--batch", "family.ged"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(readFile(work / "family.ged"), bytes) << "the input was written";
  std::set<std::string> left;
  listTree(work.path(), "", &left);
  EXPECT_EQ(left, (std::set<std::string>{"family.ged", "FAMILY.GE1", "FAMILY.GEA", "FAMILY.GE2",
                                          "FAMILY.TXT"}));
  struct stat st;
  ASSERT_EQ(::lstat((work / "FAMILY.GE1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((work / "FAMILY.GEA").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);  // still the input's second name
  ASSERT_EQ(::lstat((work / "FAMILY.GE2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(work / "FAMILY.GE2"), readFile(plain / "FAMILY.GE2"));
  EXPECT_EQ(readFile(work / "FAMILY.TXT"), readFile(plain / "FAMILY.TXT"));
}

// Corpus files the program refuses, and why. They are run too, and must end
// with this fatal message as the report's last line.
struct Refusal {
  const char* fatalText;
  const char* why;
};
const std::map<std::string, Refusal> kRefused = {
    {"djeffrey-gedcom-samples/GeorgeWashington+Family+Small.ged",
     {"GeorgeWashington+Family+Small.ged is not a GEDCOM file: none of its lines begins a "
      "record as \"0 HEAD\" does.",
      "not GEDCOM at all but a saved HTML page"}},
};

void findGedcomFiles(const std::string& dir, std::vector<std::string>* out) {
  for (const std::string& n : listDirectory(dir)) {
    std::string path = dir + "/" + n;
    if (isDirectory(path)) {
      findGedcomFiles(path, out);
    } else if (n.size() > 4) {
      std::string ext = n.substr(n.size() - 4);
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (ext == ".GED") out->push_back(path);
    }
  }
}

TEST(Corpus, EveryFileRunsAndItsRepairRunsClean) {
  const std::string corpus = KINMEND_CORPUS_DIR;
  if (!isDirectory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<std::string> files;
  findGedcomFiles(corpus, &files);
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    std::string relative = path.substr(corpus.size() + 1);
    SCOPED_TRACE(relative);
    std::string base = path.substr(path.rfind('/') + 1);
    std::string bytes = readFile(path);
    TempDir work("kinmend_e2e");
    writeFile(work / base, bytes);
    RunResult r = runKinmend(work.path(), {"--batch", base});
    EXPECT_EQ(readFile(work / base), bytes) << "input changed";
    std::string name = base.substr(0, base.rfind('.'));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto refused = kRefused.find(relative);
    if (refused != kRefused.end()) {
      EXPECT_EQ(r.status, 255) << refused->second.why;
      std::string last = std::string(refused->second.fatalText) + "\r\n";
      EXPECT_TRUE(endsWith(readFile(work / (name + ".TXT")), last)) << refused->second.why;
      continue;
    }
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    std::set<std::string> left;
    listTree(work.path(), "", &left);
    std::set<std::string> expected = {base, name + ".TXT"};
    if (r.status == 1) expected.insert(name + ".GE2");
    EXPECT_EQ(left, expected);
    if (r.status == 1) {
      // Nothing of the input's text is lost but what the report accounts for.
      const std::string report = readFile(work / (name + ".TXT"));
      for (const textkept::Loss& loss :
           textkept::unaccountedLosses(bytes, readFile(work / (name + ".GE2")), report)) {
        ADD_FAILURE() << "line " << loss.line << (loss.cut ? " was cut: " : " is missing: ")
                      << loss.text.substr(0, 200);
      }
      expectRepairedFilesRunClean(work.path());
    }
  }
}

}  // namespace
