// Weak stand-ins for the library operations this test program links against
// before their own modules exist on this branch: the error hook slot and the
// table's destroy (the message router's fatal path names it). They behave as
// documented in their headers; the library's own definitions take their
// place wherever they are linked in.
#include <cstdio>

#include "gedlib/ged_error.h"
#include "xref/xref_table.h"

namespace {
ErrorHook standInHook = nullptr;
}

__attribute__((weak)) void set_error_hook(ErrorHook hook) { standInHook = hook; }

__attribute__((weak)) ErrorHook error_hook() { return standInHook; }

__attribute__((weak)) int16_t ged_error(int16_t number, GedNode* node) {
  if (standInHook) return standInHook(number, node);
  if (number < 500) std::fprintf(stderr, "GEDCOM ERROR:  Error Number %d has occurred\n", number);
  return 1;
}

__attribute__((weak)) int hash_destroy(XrefTable*) { return 0; }
