// Ending a run on SIGHUP, SIGINT, SIGQUIT, SIGPIPE or SIGTERM without
// leaving half-made files.
//
// A run creates NAME.GE1, NAME.GEA and NAME.GE2 as it goes (and NAME.GEU
// and NAME.GEW for a UTF-16 input), and the
// cross-reference table may make a temporary table file. When the user
// interrupts a batch run (Ctrl-C) or the system asks the program to end,
// the handler deletes every one of these that the run has noted, clears the
// progress line, and ends the program at once with 128 + the signal number
// (130 for SIGINT, 143 for SIGTERM). The report NAME.TXT is kept, as after
// a fatal message; the user's file is never touched.
//
// The handler does nothing but unlink, write and _exit, and it reads only
// fixed buffers: the run notes each file name before the file is made
// (noteRunFile copies it into a buffer of this module), and forgets them
// all when the run is over (forgetRunFiles). The table's temporary file is
// known by the name the table module notes from the instant it makes the
// file until it deletes it (xref/temporary_file.h), so a file that the
// table is still moving into is deleted too, and by the run's table itself
// (its name is a fixed array there).
//
// The text-mode windows install the same handlers, with a terminal
// restorer (setTerminalRestorer) that the handler calls first, so the
// terminal is as the user had it before the program ends. removeRunFiles is
// the handler's deleting part on its own: the windows also use it to stop a
// run that the user cancels, without ending the program.
#ifndef KINMEND_FIXRUN_INTERRUPT_H_
#define KINMEND_FIXRUN_INTERRUPT_H_

#include <cstddef>

// The longest file name noted, and how many names a run may note.
constexpr size_t kMaxRunFileName = 4096;
constexpr int kMaxRunFiles = 6;

// Installs the handlers of SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM.
// stderrIsTerminal says whether the handler must clear a progress line there.
void installInterruptHandlers(bool stderrIsTerminal);

// Sets the function the handler calls first (null: none). It runs inside a
// signal handler, so it may call async-signal-safe functions only. Set it
// once, before installInterruptHandlers.
void setTerminalRestorer(void (*restore)());

// Deletes every noted file of the run and the table's temporary file, as the
// handler does; async-signal-safe. The notes are kept (forgetRunFiles).
void removeRunFiles();

// Notes path as a file the run is making, to be deleted on an interrupt.
// Call it before the file is created. Returns false (and notes nothing)
// when path is null, empty, too long, or the list is full.
bool noteRunFile(const char* path);

// Forgets every noted file: at the start and at the end of a run.
void forgetRunFiles();

// The noted names, for tests: the i-th, or null.
const char* notedRunFile(int i);

#endif  // KINMEND_FIXRUN_INTERRUPT_H_
