// The run state shared by the fix run and the router.
#include "fixrun/run_state.h"

int16_t noErrorsFound = 1;
GedStream* reportFile = nullptr;
GedStream* refOutputFile = nullptr;
XrefTable* xrefTable = nullptr;
std::string inputPath;

void resetRunState() {
  noErrorsFound = 1;
  reportFile = nullptr;
  refOutputFile = nullptr;
  xrefTable = nullptr;
  inputPath.clear();
}
