// Ending the program on a terminating signal without leaving half-made
// files.
//
// A run makes its files fresh (fixrun/run_files.h): unnamed where the file
// system allows, else under hidden names of their own that the run notes
// here for as long as they exist. The cross-reference table's file never has
// a name (xref/temporary_file.h). When a signal that would end the program
// arrives (HUP, INT, QUIT, PIPE, ALRM, TERM, USR1, USR2, XCPU, XFSZ, VTALRM,
// PROF, POLL, PWR, STKFLT), the handler:
//
//   1. deletes every noted file (an unnamed one goes with the process);
//   2. calls the terminal restorer a front end registered, if any;
//   3. clears the progress line when standard error is a terminal;
//   4. in batch mode, while a run is under way, writes
//      "Interrupted: FILE was not repaired." on standard error;
//   5. ends the program with 128 + the signal number.
//
// The text-mode windows install the same handlers with a terminal restorer
// and without the "Interrupted" line. A run the user stops there is no
// signal: it unwinds as RunStopped (fixrun/front_end.h), and its files go
// with their owners.
//
// No report of the interrupted run is kept: an earlier complete NAME.TXT
// stays as it was, and no cut report ever takes its place. A signal that
// was ignored when the handlers were installed stays ignored (a run under
// nohup keeps running when its terminal closes). A write to a closed pipe
// ends the program in the same way whether SIGPIPE comes or, ignored, the
// write fails with EPIPE (endInterrupted).
//
// The handler calls only unlink, write and _exit (and the restorer, which
// must be async-signal-safe itself), and reads only fixed buffers: a name is
// written before it counts and stops counting before its slot is reused, so
// the handler never sees half a name.
#ifndef KINMEND_FIXRUN_INTERRUPT_H_
#define KINMEND_FIXRUN_INTERRUPT_H_

#include <cstddef>

// The longest file name noted, and how many names may be noted at once.
constexpr size_t kMaxRunFileName = 4096;
constexpr int kMaxRunFiles = 8;

// Installs the handlers. stderrIsTerminal says whether the handler must
// clear a progress line there; sayInterrupted whether it writes the
// "Interrupted" line (the batch command line; not the windows).
void installInterruptHandlers(bool stderrIsTerminal, bool sayInterrupted = true);

// A front end's way of leaving the terminal as it found it when a signal
// ends the program: restore is called once by the handler before the
// program ends. It must be async-signal-safe (write and tcsetattr on saved
// settings, nothing that allocates or locks). Null removes it. Set it once,
// before the handlers can run.
void setTerminalRestorer(void (*restore)());

// Notes path as a file to delete on a signal. Returns its slot, or -1 (and
// notes nothing) when path is null, empty, too long, or every slot is taken.
int noteRunFile(const char* path);

// Forgets the file of slot (once it is gone or has its name); -1 is ignored.
void forgetRunFile(int slot);

// Deletes every noted file, as the handler does, without ending the
// program; async-signal-safe. The notes stay (forgetRunFiles).
void removeRunFiles();

// Forgets every noted file: at the start and at the end of a run.
void forgetRunFiles();

// The noted name of slot i, or null (for tests).
const char* notedRunFile(int i);

// Notes the input of the run under way, for the "Interrupted" line; null
// (between runs) clears it. A longer name than a slot holds is cut.
void noteRunInput(const char* path);

// Ends the program as the handler does for signo: for a write that failed
// with EPIPE when SIGPIPE is ignored.
[[noreturn]] void endInterrupted(int signo);

#endif  // KINMEND_FIXRUN_INTERRUPT_H_
