// Stand-in until the text-mode program is built: says so and fails.
#include "app/windows.h"

#include <cstdio>

int runWindows(const std::vector<std::string>& /*args*/) {
  std::fprintf(stderr, "kinmend: the text-mode program is not built yet; use --batch\n");
  return 2;
}
