// The structure check pass: every record walked against the structure
// grammar, the kept records written to the output.
#ifndef KINMEND_STRUCTURE_STRUCTURE_PASS_H_
#define KINMEND_STRUCTURE_STRUCTURE_PASS_H_

#include <cstdint>

#include "gedlib/node.h"
#include "gedlib/stream.h"

// Returns 1 when the pass changed something (outputPath is then the
// corrected copy), 0 when not.
int16_t structurePass(const char* inputPath, const char* outputPath);

// The same pass over streams the caller opened, which it takes over and
// closes (the output with close_output, so a failed write raises 109).
// A null output stream is taken as one that could not be opened.
int16_t structurePassOnStreams(GedStream* input, GedStream* output);

// Builds the structure grammar tree in the current pool; returns its root.
GedNode* loadStructureGrammar();

// The structure grammar text.
extern const char* const structureGrammarText;

// The hooks the structure grammar names.
int16_t headCheck(GedNode* line, const char* hookText);
int16_t countCheck(GedNode* line, const char* hookText);
int16_t killTree(GedNode* line, const char* hookText);
int16_t trlr_gram(GedNode* line, const char* hookText);
int16_t stuffXref(GedNode* line, const char* hookText);

#endif  // KINMEND_STRUCTURE_STRUCTURE_PASS_H_
