// The syntax repair pass: copies the user's file to the mended copy.
#ifndef KINMEND_SYNTAX_SYNTAX_PASS_H_
#define KINMEND_SYNTAX_SYNTAX_PASS_H_

#include <cstdint>

#include "context/run_context.h"
#include "gedlib/stream.h"

// Copies every well-formed line of inputPath byte for byte to outputPath,
// mending every other line at the cost of its faulty bytes alone (see
// line_shape.h) and reporting each once to run.sink as an error, "Syntax
// error: line %d". Returns 1 when
// errors were found (the copy is kept), 0 when none (the copy is deleted).
// When the copy cannot be written (or the input opened or read) the pass
// deletes the copy and raises an error number through ged_error (109 for the
// copy); should the error hook return, the result is -1 and no copy exists.
int16_t syntaxPass(const char* inputPath, const char* outputPath, RunContext& run);

// The same pass over streams the caller opened, which it takes over and
// closes: in is read from its start, out written. Returns 1 or 0 as above
// and leaves the copy to the caller whatever the result; a failed read
// (107) or write (109), or a null stream (410 for in, else 109), is raised
// and answered with -1.
int16_t syntaxPassOnStreams(GedStream* in, GedStream* out, RunContext& run);

#endif  // KINMEND_SYNTAX_SYNTAX_PASS_H_
