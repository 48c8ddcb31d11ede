// The removed-line report, shared by the reference pass (pointer lines of bad
// syntax) and the structure check pass (lines a record type does not allow).
//
// The report names the line by its path from the record's level-0 line:
//
//   Line removed: 
//   @I1@ INDI-->FAMC nonsense.
//   (empty line)
//
// The path pieces go to the window without line ends and to the report file
// as plain text: a line's text is the user's, so it never serves as a
// format, and it is printed whole whatever its length.
//
// After removeLine the line is detached from its record but still leads to
// its former next sibling, so a walk standing on it goes on with the line
// that followed it.
#include "records/remove_line.h"

#include <string>

#include "fixrun/front_end.h"
#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/stream.h"

namespace {

void showPiece(const char* piece) {
  showReportText(piece);
  if (reportFile != nullptr) stream_puts(reportFile, piece);
}

}  // namespace

void printLinePath(GedNode* node) {
  if (node == nullptr) return;
  if (node->parent != nullptr) printLinePath(node->parent);
  const char* text = node_text(node);
  if (text == nullptr) text = "";
  if (node->parent == nullptr) {
    showPiece(text);
  } else {
    std::string piece("-->");
    piece += text;
    showPiece(piece.c_str());
  }
}

void removeLine(GedNode* line) {
  if (line == nullptr) return;
  GedNode* following = line->next;
  reportMessage("Line removed: ", msgError);
  printLinePath(line);
  reportMessage(".", msgError);
  if (reportFile != nullptr) stream_write(reportFile, "\r\n", 2);
  node_detach(line);
  line->next = following;
}
