// Removing a line from a record, with the report that names it by its path:
// the structure check pass removes lines a record type does not allow, the
// reference pass pointer lines of bad syntax.
#ifndef KINMEND_RECORDS_REMOVE_LINE_H_
#define KINMEND_RECORDS_REMOVE_LINE_H_

#include "gedlib/node.h"
#include "report/report_sink.h"

// Reports "Line removed: " with the line's path to sink (as errors) and
// detaches the line, leaving it its former next sibling so a walk standing
// on it can go on. The line stays in its pool. A null line does nothing.
void removeLine(ReportSink& sink, GedNode* line);

// Sends the path of node from its record's level-0 line ("@I1@ INDI-->FAMC
// nonsense") to sink as partial text, without a line end.
void printLinePath(ReportSink& sink, GedNode* node);

#endif  // KINMEND_RECORDS_REMOVE_LINE_H_
