// The fix run's side of text encodings: the user's file made readable for
// the passes, and the repaired copy given the user's encoding back.
//
// The passes read bytes. A UTF-16 file is therefore decoded first into a
// UTF-8 copy, NAME.GEU in the current directory, which the passes read in
// its place; the run treats it as its intermediate copy (intermediatePath),
// so the end of the run, an abandoned run, a superseding copy and the fatal
// path delete it like NAME.GE1. NAME.GE2 is then written in UTF-8 and
// encoded back at the end (through NAME.GEW, renamed into place), in the
// input's byte order and with a mark exactly when the input had one.
// NAME.GEU and NAME.GEW are the run's own names: a file left under either
// is removed, and each is created anew (O_EXCL), never opened over an
// existing file or through a link.
#ifndef KINMEND_FIXRUN_INPUT_TEXT_H_
#define KINMEND_FIXRUN_INPUT_TEXT_H_

#include <string>

#include "gedlib/stream.h"
#include "gedlib/text_encoding.h"

// Reads the start of the file at path and returns its encoding. A file
// whose first 16 KB hold no line that begins a record ("0 HEAD") is refused
// with a fatal message naming it. A UTF-16 file is decoded to NAME.GEU, each
// line holding a unit that is no character reported (msgError), and path
// becomes that copy. A read or write failure is fatal (error 410 or 109).
TextEncoding prepareInputText(std::string& path, const std::string& name);

// Writes a UTF-8 byte-order mark to the repaired copy out, just opened, when
// the input began with a mark (the record reader passes over the mark, so
// the records written after it do not carry it).
void startRepairedText(GedStream* out, TextEncoding encoding);

// Encodes the closed repaired copy at repairedPath into encoding's form
// (nothing to do for kBytes). A failure is fatal (error 410 or 109), and
// leaves no half-encoded file.
void finishRepairedText(const std::string& repairedPath, const std::string& name,
                        TextEncoding encoding);

#endif  // KINMEND_FIXRUN_INPUT_TEXT_H_
