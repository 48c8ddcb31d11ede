// Program entry: reads the command line and runs either the batch console
// or the text-mode windows. A fatal message anywhere in a run throws
// ProgramExit after its clean-up; only this function catches it, lets the
// front end in use restore the terminal, and returns the status.
#include <cstdio>
#include <unistd.h>

#include "app/command_line.h"
#include "app/console_front_end.h"
#include "app/windows.h"
#include "fixrun/fix_run.h"
#include "fixrun/front_end.h"
#include "fixrun/interrupt.h"
#include "gedlib/program_exit.h"

namespace {

int endWithStatus(int status) {
  if (FrontEnd* fe = frontEnd()) fe->shutdown();
  setFrontEnd(nullptr);
  std::fflush(stdout);
  return status & 0xff;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl = parseCommandLine(argc, argv);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "kinmend: %s\nTry 'kinmend --help'.\n", cl.error.c_str());
    return kExitTrouble;
  }
  if (cl.help) {
    std::fputs(usageText(), stdout);
    return kExitClean;
  }
  if (cl.version) {
    std::puts("Kinmend Version 1.1");
    return kExitClean;
  }

  const bool batch = useBatch(cl, ::isatty(0) == 1, ::isatty(1) == 1);
  if (!batch && (cl.jobs != 0 || !cl.outputDir.empty())) {
    std::fprintf(stderr, "kinmend: -j and --output-dir work in batch mode only\nTry 'kinmend --help'.\n");
    return kExitTrouble;
  }
  if (!batch) {
    try {
      return runWindows(cl.files);
    } catch (const ProgramExit& e) {
      return endWithStatus(e.status);
    }
  }

  if (cl.files.empty()) {
    std::fprintf(stderr, "kinmend: no GEDCOM file named\nTry 'kinmend --help'.\n");
    return kExitTrouble;
  }
  if (!cl.outputDir.empty() && !enterOutputDirectory(cl.outputDir, &cl.files, stderr)) {
    return kExitTrouble;
  }
  ConsoleFrontEnd console(stdout, stderr, cl.edit ? 1 : 0);
  setFrontEnd(&console);
  installInterruptHandlers(::isatty(2) == 1);
  try {
    int status = runBatch(
        cl.files,
        [&console, &cl](const std::string& file) {
          if (cl.jobs == 0) {
            int result = fixGedcomFile(file);
            console.endRun();
            return result;
          }
          // A child of -j: its output goes to the parent, which shows no
          // progress lines of several files at once; a fatal error ends this
          // file only.
          console.disableProgress();
          try {
            int result = fixGedcomFile(file);
            console.endRun();
            return result;
          } catch (const ProgramExit& e) {
            console.shutdown();
            return e.status & 0xff;
          }
        },
        stderr, cl.jobs, stdout);
    return endWithStatus(status);
  } catch (const ProgramExit& e) {
    return endWithStatus(e.status);
  }
}
