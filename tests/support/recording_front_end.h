// A front end that shows nothing and keeps everything a run shows it, so a
// test can read the report lines, the status fields and a fatal message
// back in the forms that suit its checks.
#ifndef KINMEND_TESTS_SUPPORT_RECORDING_FRONT_END_H_
#define KINMEND_TESTS_SUPPORT_RECORDING_FRONT_END_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixrun/front_end.h"

namespace testsupport {

struct RecordingFrontEnd : FrontEnd {
  // Every call in order: "line:TEXT", "text:TEXT", "statusK:TEXT" (K the
  // field's kind), "ask" and "fatal:TEXT".
  std::vector<std::string> calls;
  // The report lines alone.
  std::vector<std::string> lines;
  // The report as the window shows it: each line followed by "\n", the texts
  // without a line end run together as they come.
  std::string transcript;
  // The status fields as (kind, text).
  std::vector<std::pair<uint16_t, std::string>> status;
  // The last fatal message.
  std::string fatal;

  // What askManualEdit answers.
  int editAnswer = 0;
  // A window without room: report lines and texts are not kept at all.
  bool dropLines = false;
  // Called with the fatal message once it is kept.
  std::function<void(const char*)> onFatal;

  void showReportLine(const char* text) override {
    if (dropLines) return;
    calls.push_back(std::string("line:") + text);
    lines.emplace_back(text);
    transcript += text;
    transcript += '\n';
  }
  void showReportText(const char* text) override {
    if (dropLines) return;
    calls.push_back(std::string("text:") + text);
    transcript += text;
  }
  void setStatusField(uint16_t kind, const char* text) override {
    calls.push_back("status" + std::to_string(kind) + ":" + text);
    status.emplace_back(kind, text);
  }
  int askManualEdit() override {
    calls.push_back("ask");
    return editAnswer;
  }
  void showFatal(const char* text) override {
    calls.push_back(std::string("fatal:") + text);
    fatal = text;
    if (onFatal) onFatal(text);
  }

  // The texts of the status fields of one kind, in order.
  std::vector<std::string> statusTexts(uint16_t kind) const {
    std::vector<std::string> texts;
    for (const auto& [k, text] : status) {
      if (k == kind) texts.push_back(text);
    }
    return texts;
  }

  // Forgets what was recorded; editAnswer, dropLines and onFatal stay.
  void clear() {
    calls.clear();
    lines.clear();
    transcript.clear();
    status.clear();
    fatal.clear();
  }
};

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_RECORDING_FRONT_END_H_
