// Error numbers and the error hook.
//
// The tree library, the grammar engine and the cross-reference table never
// return error codes up their call chains and never throw: they raise a
// number through ged_error and carry on. The hundreds of the number give its
// category: below 100 memory, 100-199 input and output, 200-299 bad GEDCOM,
// 300-399 grammar processing, 400-499 the cross-reference table, 500 and
// above none.
//
// One hook may be installed in each thread (the slot is the thread's
// own). With a hook, ged_error hands it the number and the node the error
// concerns (or null) and returns the hook's result unchanged. Without one it prints the category's default message (and the
// node's text on a second line) to standard error and returns 1. Only the
// grammar walk acts on the result: 100 or more stops the walk.
#ifndef KINMEND_GEDLIB_GED_ERROR_H_
#define KINMEND_GEDLIB_GED_ERROR_H_

#include <cstdint>

struct GedNode;

typedef int16_t (*ErrorHook)(int16_t number, GedNode* node);

// Stores hook in the calling thread's hook slot; null removes the hook.
void set_error_hook(ErrorHook hook);

// The hook now installed, or null.
ErrorHook error_hook();

// Raises error number; returns the hook's result, or 1 without a hook.
int16_t ged_error(int16_t number, GedNode* node);

#endif  // KINMEND_GEDLIB_GED_ERROR_H_
