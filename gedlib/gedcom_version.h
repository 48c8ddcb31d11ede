// Which GEDCOM version a file is checked as, told from its header.
//
// A file is checked as GEDCOM 7.0 when its header says so: the first level-0
// HEAD record found in the file's start holds a level-1 GEDC line whose
// level-2 VERS line has the value "7.0" or "7.0.x" (x one or more digits).
// Every other file, one without a HEAD record among them, is checked as
// GEDCOM 5.x, as Kinmend always checked files. The header is read from the
// lines the structure pass reads (after the syntax pass), with their levels
// as the record reader corrects them (a line hangs one level below the
// newest line whose level in the file is below its own), so the repaired
// copy, run again, is checked as the same version; a HEAD that stands after other
// records still counts (the structure pass then inserts a header of the
// file's version in front of the first record, and deletes the late one).
//
// The detection reads at most kVersionScanBytes bytes: a header lies at a
// file's start, and the run does not read a whole file to find one.
#ifndef KINMEND_GEDLIB_GEDCOM_VERSION_H_
#define KINMEND_GEDLIB_GEDCOM_VERSION_H_

#include <cstddef>
#include <cstdint>

enum class GedcomVersion : uint8_t {
  k5,  // GEDCOM 5.x, and every file whose header names no version Kinmend knows
  k7,  // GEDCOM 7.0 and its 7.0.x revisions
};

// How many bytes of a file's start the detection reads.
constexpr size_t kVersionScanBytes = 64 * 1024;

// The version named by the header in text[0..length): lines ended by CR, LF
// or both, optionally preceded by a UTF-8 byte-order mark. Stops at the end
// of the first HEAD record.
GedcomVersion gedcomVersionOfText(const char* text, size_t length);

// The version named by the header of the file at path (its first
// kVersionScanBytes bytes). A file that cannot be opened or read counts as
// 5.x; the passes report it when they open it.
GedcomVersion gedcomVersionOfFile(const char* path);

// The same for the file open at fd, read from its start (pread: the
// descriptor's offset does not move); 5.x when it cannot be read.
GedcomVersion gedcomVersionOfDescriptor(int fd);

#endif  // KINMEND_GEDLIB_GEDCOM_VERSION_H_
