// The text-mode program's entry: builds the application, takes the
// command-line arguments, runs the event loop, and turns the end of the
// program into an exit status.
//
// A run that ends with a fatal error ends the program: the application
// throws ProgramEnd once the user has seen the box. It is caught here,
// outside the application's scope, so the application has been destroyed,
// and the terminal restored, before the status is returned: ending the
// process on the spot would leave the terminal in raw mode on the alternate
// screen with mouse reports on.
#include "app/windows.h"

#include <sys/wait.h>

#include <cstdio>
#include <unistd.h>

#include "app/tui_app.h"
#include "app/tui_signals.h"

int runWindows(const std::vector<std::string>& args, const RunOptions& options) {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    std::fprintf(stderr, "kinmend: the windows need a terminal; use --batch\n");
    return 2;
  }
  try {
    // The toolkit reads options of its own from the command line; it gets
    // none, so file names that look like options stay file names.
    static char name[] = "kinmend";
    char* argv[] = {name, nullptr};
    int argc = 1;
    saveUserTerminal();
    TFixApp app(argc, argv);
    app.start(args, options);
    app.exec();
  } catch (const ProgramEnd& e) {
    return e.status;
  }
  return 0;
}
