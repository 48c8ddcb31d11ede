// The help file's format and where it is found. See tui_help.h.
//
// The parser never fails: a malformed ".topic" line (no number) is taken as
// text of the topic before it, so a help file with a typo still shows
// everything else.
#include "app/tui_help.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Parses ".topic N Title"; false when the line is not a topic line.
bool topicLine(const std::string& line, int* context, std::string* title) {
  static const std::string kTag = ".topic";
  if (line.compare(0, kTag.size(), kTag) != 0) return false;
  std::size_t i = kTag.size();
  if (i >= line.size() || line[i] != ' ') return false;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t start = i;
  long n = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 6) {
    n = n * 10 + (line[i] - '0');
    ++i;
  }
  if (i == start || (i < line.size() && line[i] != ' ')) return false;
  while (i < line.size() && line[i] == ' ') ++i;
  *context = static_cast<int>(n);
  *title = line.substr(i);
  return true;
}

}  // namespace

HelpFile parseHelpFile(const std::string& text) {
  HelpFile file;
  HelpTopic* current = nullptr;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int context;
    std::string title;
    if (!line.empty() && line[0] == ';') {
      // comment
    } else if (topicLine(line, &context, &title)) {
      auto [it, inserted] = file.topics.try_emplace(context);
      if (inserted) it->second.title = title;
      // A repeated context keeps its first topic; the second one's lines go
      // nowhere.
      current = inserted ? &it->second : nullptr;
    } else if (current != nullptr) {
      current->lines.push_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  // Blank lines at the end of a topic are only the gap before the next one.
  for (auto& [context, topic] : file.topics) {
    while (!topic.lines.empty() && topic.lines.back().find_first_not_of(' ') == std::string::npos) {
      topic.lines.pop_back();
    }
  }
  return file;
}

const HelpTopic& helpTopicFor(const HelpFile& file, int context) {
  static const HelpTopic kNoHelp{"Help", {"No help is available in this context."}};
  auto it = file.topics.find(context);
  return it == file.topics.end() ? kNoHelp : it->second;
}

std::vector<std::string> helpFileCandidates(const std::string& programDir) {
  std::vector<std::string> places{kHelpFileName};
  if (!programDir.empty()) {
    char cwd[4096];
    bool same = getcwd(cwd, sizeof cwd) != nullptr && programDir == cwd;
    if (!same) places.push_back(programDir + "/" + kHelpFileName);
    // An installed program (PREFIX/bin) finds its data in PREFIX/share.
    places.push_back(programDir + "/../share/kinmend/" + kHelpFileName);
  }
  return places;
}

bool readHelpFile(const std::vector<std::string>& candidates, std::string* text) {
  for (const std::string& path : candidates) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    std::string content;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) continue;
    *text = std::move(content);
    return true;
  }
  return false;
}

std::string programDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}
