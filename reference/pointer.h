// Pointer values of the lines that link individuals and families (FAMS,
// FAMC, HUSB, WIFE, CHIL): which of them name a record, and which identifier.
//
// The line scanner reads a value that begins with "@" three ways: "@@" is
// text beginning with a literal "@", "@#" opens a calendar escape, and only
// "@" followed by an identifier character and a closing "@" is a pointer.
// A value read as text or as an escape names no record, so the reference
// pass neither notes it nor makes a record for it: a record line
// "0 @@ INDI" or "0 @#F1@ FAM" would be refused or misread on the next run.
// GEDCOM 7's "@VOID@" names no record either (isVoidPointer).
#ifndef KINMEND_REFERENCE_POINTER_H_
#define KINMEND_REFERENCE_POINTER_H_

#include <cstring>

#include "reference/reference_pass.h"

// Whether v is a pointer the pass can follow: "@", a first identifier
// character other than "@" and "#", and a later "@". v may be null.
inline bool namesRecord(const char* v) {
  return v != nullptr && v[0] == '@' && v[1] != '@' && v[1] != '#' && v[1] != '\0' &&
         std::strchr(v + 1, '@') != nullptr;
}

// Whether v is GEDCOM 7's null pointer "@VOID@": a pointer to nothing,
// kept as it stands, never noted, answered or made a record of.
inline bool isVoidPointer(const char* v) {
  return v != nullptr && std::strcmp(v, "@VOID@") == 0;
}

// Copies the identifier of pointer v (the text after its first "@" up to the
// next "@", at most kMaxIdLength characters) into id, which has room for
// kMaxIdLength + 1 bytes; a NUL follows the copy. Returns its length.
inline size_t pointerId(const char* v, char* id) {
  const char* p = v + 1;
  int i = 0;
  for (; i < kMaxIdLength && p[i] != '\0' && p[i] != '@'; ++i) id[i] = p[i];
  id[i] = '\0';
  return static_cast<size_t>(i);
}

#endif  // KINMEND_REFERENCE_POINTER_H_
