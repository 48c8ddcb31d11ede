// Error numbers and the error hook.
//
// One hook slot in each thread, null until set_error_hook fills it there (a
// stage on a second thread installs a hook of its own). With a hook every
// number goes to it and its result comes back unchanged; nothing is printed.
// Without one, the category's message goes to standard error, followed by
// the concerned line's text when a node is given, and the result is 1.
// Numbers of 500 and above have no category and print nothing.
#include "gedlib/ged_error.h"

#include <cstdio>

#include "gedlib/node.h"

namespace {

thread_local ErrorHook hookSlot = nullptr;

// The default message for a number, or null when it prints nothing.
const char* default_message(int16_t number) {
  if (number < 100) return "GEDCOM ERROR:  Memory Error Number %d has occurred\n";
  if (number < 200) return "GEDCOM ERROR:  IO Error Number %d has occurred\n";
  if (number < 300) return "GEDCOM ERROR:  Bad GEDCOM Error Number %d has occurred\n";
  if (number < 400) return "GEDCOM ERROR:  GEDPROC Error Number %d has occurred\n";
  if (number < 500) return "GEDCOM ERROR:  GEDHASH Error Number %d has occurred\n";
  return nullptr;
}

}  // namespace

void set_error_hook(ErrorHook hook) { hookSlot = hook; }

ErrorHook error_hook() { return hookSlot; }

int16_t ged_error(int16_t number, GedNode* node) {
  if (hookSlot != nullptr) return hookSlot(number, node);
  const char* message = default_message(number);
  if (message == nullptr) return 1;
  std::fprintf(stderr, message, static_cast<int>(number));
  if (node != nullptr && node->text != nullptr) std::fprintf(stderr, "LINE: %s\n", node->text);
  return 1;
}
