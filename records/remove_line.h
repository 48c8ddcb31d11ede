// Removing a line from a record, with the report that names it by its path:
// the structure check pass removes lines a record type does not allow, the
// reference pass pointer lines of bad syntax.
#ifndef KINMEND_RECORDS_REMOVE_LINE_H_
#define KINMEND_RECORDS_REMOVE_LINE_H_

#include "gedlib/node.h"

// Reports "Line removed: " with the line's path and detaches the line,
// leaving it its former next sibling so a walk standing on it can go on.
// The line stays in its pool. A null line does nothing.
void removeLine(GedNode* line);

// Writes the path of node from its record's level-0 line ("@I1@ INDI-->FAMC
// nonsense") to the window and the report file, without a line end.
void printLinePath(GedNode* node);

#endif  // KINMEND_RECORDS_REMOVE_LINE_H_
