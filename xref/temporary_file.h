// The temporary table file: a file without a name from the instant it is
// made.
//
// A table that outgrows its memory lives in a file of the current directory.
// That file is never given a name anyone else can see for longer than it
// takes to make it: it is made with O_TMPFILE where the file system has it,
// else made from "GDHXXXXXX" (as mkostemp does) and unlinked at once, with
// every catchable terminating signal held back between the two steps. So no
// interrupt, and no SIGKILL but one landing inside those two system calls,
// can leave a table file behind, and nothing needs deleting when the table
// is destroyed.
#ifndef KINMEND_XREF_TEMPORARY_FILE_H_
#define KINMEND_XREF_TEMPORARY_FILE_H_

// Makes a new, unnamed file in the current directory, open for reading and
// writing (close-on-exec). name is a template ending in six X; on the
// fallback path it is rewritten in place with the name the file had for a
// moment. Returns the descriptor, or -1 with errno set (nothing is left).
int make_temporary_table_file(char* name);

#endif  // KINMEND_XREF_TEMPORARY_FILE_H_
