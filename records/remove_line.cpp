// The removed-line report, shared by the reference pass (pointer lines of bad
// syntax) and the structure check pass (lines a record type does not allow).
//
// The report names the line by its path from the record's level-0 line:
//
//   Line removed: 
//   @I1@ INDI-->FAMC nonsense.
//   (empty line)
//
// The path pieces go to the sink as partial text (no line ends; the sink
// shows them and writes them to the report as they are): a line's text is
// the user's, so it never serves as a format, and it goes whole whatever its
// length. The empty line is the report's alone (reportLineEnd).
//
// After removeLine the line is detached from its record but still leads to
// its former next sibling, so a walk standing on it goes on with the line
// that followed it.
#include "records/remove_line.h"

#include <string>

void printLinePath(ReportSink& sink, GedNode* node) {
  if (node == nullptr) return;
  if (node->parent != nullptr) printLinePath(sink, node->parent);
  const char* text = node_text(node);
  if (text == nullptr) text = "";
  if (node->parent == nullptr) {
    sink.partial(text);
  } else {
    std::string piece("-->");
    piece += text;
    sink.partial(piece.c_str());
  }
}

void removeLine(ReportSink& sink, GedNode* line) {
  if (line == nullptr) return;
  GedNode* following = line->next;
  sink.error("Line removed: ");
  printLinePath(sink, line);
  sink.error(".");
  sink.reportLineEnd();
  node_detach(line);
  line->next = following;
}
