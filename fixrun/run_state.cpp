// The run state shared by the fix run, the router and the passes.
#include "fixrun/run_state.h"

int16_t noErrorsFound = 1;
GedStream* reportFile = nullptr;
GedStream* refOutputFile = nullptr;
XrefTable* xrefTable = nullptr;
GedcomVersion checkedVersion = GedcomVersion::k5;
std::string inputPath;

void resetRunState() {
  noErrorsFound = 1;
  reportFile = nullptr;
  refOutputFile = nullptr;
  xrefTable = nullptr;
  checkedVersion = GedcomVersion::k5;
  inputPath.clear();
}
