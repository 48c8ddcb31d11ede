// Leaving the terminal as the user had it when a signal ends the windowed
// program.
//
// The windows take the terminal over: raw input, the alternate screen, a
// hidden cursor, keypad mode and mouse reports. A signal that ends the
// program (HUP, INT, QUIT, PIPE, TERM) goes to the run's interrupt handler
// (fixrun/interrupt.h), which calls restoreTerminalNow first, then deletes
// the run's half-made files and ends with 128 + the signal number. A crash
// (ABRT, SEGV, BUS, FPE, ILL) restores the terminal and then dies of the
// signal as it would have.
//
// Everything the restorer needs is prepared beforehand in fixed buffers, so
// it calls only write, tcsetattr and fcntl, which are async-signal-safe.
#ifndef KINMEND_APP_TUI_SIGNALS_H_
#define KINMEND_APP_TUI_SIGNALS_H_

#include <termios.h>

// Records the terminal's line settings and standard input's file flags as
// the user had them: call before the toolkit changes them.
void saveUserTerminal();

// Takes the toolkit's strings that leave the alternate screen, keypad mode
// and hidden cursor (the terminal must be set up), and installs the
// handlers. Call once, after the toolkit has installed its own.
void installWindowSignalHandlers();

// Writes the prepared strings and puts the saved settings back.
// Async-signal-safe; does nothing before saveUserTerminal.
void restoreTerminalNow();

#endif  // KINMEND_APP_TUI_SIGNALS_H_
