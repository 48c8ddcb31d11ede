// The name of the temporary table file that exists right now, kept where a
// signal handler can read it.
//
// A table without a name lives in a file made from "GDHXXXXXX". For part of
// that file's life no table the caller can see names it: while a table
// moves from memory to disk the new file belongs to a copy of the table
// record inside the move, and a table made on disk from the start is not
// yet in the caller's hands while hash_create runs. So that an interrupt
// handler can delete the file whatever the moment, the table notes the name
// of every temporary file here from the instant the file exists until it is
// deleted. The program has one table at a time, so one name is enough; a
// newer file's name replaces an older one.
#ifndef KINMEND_XREF_TEMPORARY_FILE_H_
#define KINMEND_XREF_TEMPORARY_FILE_H_

// Makes a new file from name (a template ending in six X, rewritten in
// place) as mkostemp with O_CLOEXEC does, and notes its name. SIGINT and
// SIGTERM wait while this runs, so no handler of theirs can find the file
// made but not yet noted. Returns the descriptor, or -1 (nothing noted).
int make_temporary_table_file(char* name);

// Forgets the noted name if it is name: called once that file is deleted.
void forget_temporary_table_file(const char* name);

// The noted name, or null. Async-signal-safe: it reads a fixed buffer,
// which is whole whenever this answers with it.
const char* temporary_table_file();

#endif  // KINMEND_XREF_TEMPORARY_FILE_H_
