// The files installed beside the program: the manual page and the bash
// completion must offer every option that --help lists, so that adding an
// option without documenting it fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/command_line.h"
#include "tests/support/files.h"

namespace {

using testsupport::readFile;

// The long options --help names ("--batch", ...).
std::set<std::string> optionsOfHelp() {
  std::set<std::string> options;
  const std::string text = usageText();
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

TEST(InstalledFiles, ManualPageHasTheUsualSectionsAndEveryOption) {
  const std::string page = readFile(std::string(KINMEND_SOURCE_DIR) + "/doc/kinmend.1");
  ASSERT_FALSE(page.empty());
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  const std::set<std::string> options = optionsOfHelp();
  ASSERT_FALSE(options.empty());
  const size_t start = page.find("\n.SH OPTIONS\n");
  const size_t end = page.find("\n.SH ", start + 1);
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start, end - start);
  for (const std::string& option : options) {
    // roff writes each "-" of an option as "\-"; an entry of its own is a
    // ".TP" paragraph whose tag line names it.
    std::string roff;
    for (char c : option) roff += c == '-' ? std::string("\\\\-") : std::string(1, c);
    EXPECT_TRUE(std::regex_search(section, std::regex("\n\\.TP\n\\.B[RI]? [^\n]*" + roff + "([^a-z\\\\]|$)")))
        << option << " has no entry of its own in the manual page's OPTIONS";
  }
}

TEST(InstalledFiles, BashCompletionOffersEveryOption) {
  const std::string script = readFile(std::string(KINMEND_SOURCE_DIR) + "/completion/kinmend");
  ASSERT_FALSE(script.empty());
  for (const std::string& option : optionsOfHelp()) {
    EXPECT_TRUE(std::regex_search(script, std::regex("compgen -W '[^']*" + option + "[ ']")))
        << option << " is not completed";
  }
}

}  // namespace
