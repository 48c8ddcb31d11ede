// Program entry. Batch mode only for now.
#include <cstdio>

#include "app/console_front_end.h"
#include "gedlib/program_exit.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  ConsoleFrontEnd console(stdout, stderr, 0);
  setFrontEnd(&console);
  try {
    std::fprintf(stderr, "kinmend: not yet able to fix files\n");
  } catch (const ProgramExit& e) {
    console.shutdown();
    return e.status;
  }
  return 0;
}
