// Program entry: reads the command line and runs either the batch console
// or the text-mode windows. A run that a fatal error ends returns
// kFatalRunStatus (fix_run.h); in a batch that ends the batch at that file
// (a -j child ends only its own file), and the program's status is 255.
#include <cstdio>
#include <unistd.h>

#include "app/batch_jobs.h"
#include "app/command_line.h"
#include "app/console_front_end.h"
#include "app/findings.h"
#include "app/windows.h"
#include "fixrun/fix_run.h"
#include "fixrun/front_end.h"
#include "fixrun/interrupt.h"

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

  RunOptions runOptions;
  if (cl.memory != 0) runOptions.memoryBudget = cl.memory;

  const bool batch = useBatch(cl, ::isatty(0) == 1, ::isatty(1) == 1);
  if (!batch && (cl.jobs != 0 || !cl.outputDir.empty() || cl.json || cl.quiet)) {
    std::fprintf(stderr,
                 "kinmend: -j, --output-dir, --json and --quiet work in batch mode only\n"
                 "Try 'kinmend --help'.\n");
    return kExitTrouble;
  }
  if (!batch) return runWindows(cl.files, runOptions);

  if (cl.files.empty()) {
    std::fprintf(stderr, "kinmend: no GEDCOM file named\nTry 'kinmend --help'.\n");
    return kExitTrouble;
  }
  if (!cl.outputDir.empty() && !enterOutputDirectory(cl.outputDir, &cl.files, stderr)) {
    return kExitTrouble;
  }
  ConsoleFrontEnd console(stdout, stderr, cl.edit ? 1 : 0);
  if (cl.quiet) console.disableProgress();
  FindingsCollector findings;
  findings.keepFindings(cl.json);  // the summary needs the counts alone
  console.collectFindings(&findings);
  if (cl.json) console.hideReport();
  setFrontEnd(&console);
  installInterruptHandlers(::isatty(2) == 1 && !cl.quiet);

  // After each file: its summary line, or its JSON object.
  const std::string outputDir = cl.outputDir.empty() ? "" : cl.outputDir + "/";
  auto finishFile = [&](const std::string& file, int status) {
    if (!cl.quiet || cl.json) {
      const std::string name = runName(file);
      RunOutcome outcome;
      outcome.file = file;
      outcome.status = status;
      if (::access((name + ".TXT").c_str(), F_OK) == 0) outcome.report = outputDir + name + ".TXT";
      if (status == 1) outcome.repaired = outputDir + name + ".GE2";
      outcome.fatal = console.takeFatal();
      std::string line = cl.json ? findings.json(outcome) : findings.summaryLine(outcome);
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    }
    findings.reset();
  };
  // The line after several files (not in JSON, where each object says all).
  std::vector<int> statuses;
  auto finishBatch = [&] {
    if (!cl.quiet && !cl.json && statuses.size() > 1) {
      std::fprintf(stdout, "%s\n", totalLine(statuses).c_str());
    }
  };

  // A child of -j sends its output to the parent, which shows no progress
  // lines of several files at once.
  int status = runBatch(
      cl.files,
      [&](const std::string& file) {
        if (cl.jobs != 0) console.disableProgress();
        const int result = fixGedcomFile(file, runOptions);
        if (result == kFatalRunStatus) {
          console.shutdown();
        } else {
          console.endRun();
        }
        finishFile(file, result);
        return result;
      },
      stderr, cl.jobs, stdout, &statuses);
  finishBatch();
  return endWithStatus(status);
}
