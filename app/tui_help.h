// The help file: topics addressed by help context numbers.
//
// KINMDHLP.HLP is plain text, one topic after another:
//
//   ; a comment line (anywhere)
//   .topic 5 Open & Fix GEDCOM
//   The lines of the topic, shown as they stand,
//   up to the next .topic line or the end of the file.
//
// A ".topic" line holds the context number and the topic's title. Lines
// before the first topic are ignored; a context given twice keeps its first
// topic. The program looks for the file in the current directory first,
// then beside the program, then in share/kinmend/ of the prefix the program
// is installed under (PREFIX/bin/kinmend reads PREFIX/share/kinmend/).
#ifndef KINMEND_APP_TUI_HELP_H_
#define KINMEND_APP_TUI_HELP_H_

#include <map>
#include <string>
#include <vector>

constexpr const char* kHelpFileName = "KINMDHLP.HLP";

struct HelpTopic {
  std::string title;
  std::vector<std::string> lines;
};

struct HelpFile {
  std::map<int, HelpTopic> topics;
};

// Parses the text of a help file.
HelpFile parseHelpFile(const std::string& text);

// The topic shown for context: its own, or a short "no help" topic when the
// file has none for it. The result lives as long as file.
const HelpTopic& helpTopicFor(const HelpFile& file, int context);

// The places to look for the help file, in order: the current directory,
// then programDir (when given and different), then programDir/../share/kinmend.
std::vector<std::string> helpFileCandidates(const std::string& programDir);

// Reads the first candidate that opens into text; false when none does.
bool readHelpFile(const std::vector<std::string>& candidates, std::string* text);

// The directory of the running program, without a trailing "/"; empty when
// the system does not tell.
std::string programDirectory();

#endif  // KINMEND_APP_TUI_HELP_H_
