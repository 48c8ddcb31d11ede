// The structure grammar of GEDCOM 7.0 files: which lines may stand beneath
// which in each record type of a 7.0 file, with the hooks the structure
// check pass calls there (structure_grammar7.cpp tells how it is written).
#ifndef KINMEND_STRUCTURE_STRUCTURE_GRAMMAR7_H_
#define KINMEND_STRUCTURE_STRUCTURE_GRAMMAR7_H_

#include <string>

// The 7.0 grammar in the grammar-text format of the grammar engine, its
// shared pieces written out at every place they are used. Built on the first
// call; the text lives for the whole program.
const std::string& structureGrammar7Text();

// Expands the grammar pieces of text: every line "N <<NAME>>" is replaced by
// the lines of the piece NAME, their levels raised by N, except inside that
// same piece (a piece holding itself, as a note holds a source citation that
// holds a note, is written out once along each path). Other lines are
// copied. A name that names no piece is left as it stands. Lines are
// separated by LF, with none after the last.
std::string expandGrammar7(const char* text);

#endif  // KINMEND_STRUCTURE_STRUCTURE_GRAMMAR7_H_
