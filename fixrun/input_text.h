// The fix run's side of text encodings: the user's file made readable for
// the passes, and the repaired copy given the user's encoding back.
//
// The passes read bytes. A UTF-16 file is therefore decoded first into a
// UTF-8 copy, which the passes read in its place; like the passes' own
// copies it is a RunFile (run_files.h) that never gets a name, so every way
// a run ends removes it. NAME.GE2 is then written in UTF-8 and encoded back
// at the end into another fresh RunFile, which is the one given the name
// NAME.GE2: in the input's byte order and with a mark exactly when the
// input had one.
#ifndef KINMEND_FIXRUN_INPUT_TEXT_H_
#define KINMEND_FIXRUN_INPUT_TEXT_H_

#include <string>

#include "fixrun/run_files.h"
#include "gedlib/stream.h"
#include "gedlib/text_encoding.h"

// Reads the start of the user's file open at fd (pread: its offset does not
// move) and returns its encoding. A file whose first 16 KB hold no line that
// begins a record ("0 HEAD") is refused with a fatal message naming path; a
// read failure is fatal (error 410).
TextEncoding sniffInputText(int fd, const std::string& path);

// Decodes the UTF-16 file open at fd, from its start, into copy, made fresh
// for copyName; each line that held a unit which is no character is
// reported (msgError). A failure is fatal (error 109).
void decodeInputText(int fd, TextEncoding encoding, RunFile& copy, const std::string& copyName);

// Writes a UTF-8 byte-order mark to the repaired copy out, just opened, when
// the input began with a mark (the record reader passes over the mark, so
// the records written after it do not carry it).
void startRepairedText(GedStream* out, TextEncoding encoding);

// Encodes the whole repaired copy (its stream closed) into encoded, made
// fresh for the same name, in encoding's form; the caller then names
// encoded instead of repaired. A failure is fatal (error 109).
void encodeRepairedText(const RunFile& repaired, RunFile& encoded, TextEncoding encoding);

#endif  // KINMEND_FIXRUN_INPUT_TEXT_H_
