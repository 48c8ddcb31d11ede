// The line scanner: cuts the raw bytes of a GEDCOM file into lines.
//
// A line is the bytes up to a line end (its text) and that line end. A line
// end is CR LF, LF CR, CR alone or LF alone, pairs taken greedily from the
// left (CR LF CR LF is two line ends, LF CR LF two as well). The last line
// of a file may have no line end; an empty file has no line. Lines are
// numbered from 1 as an editor counts them, and may be of any length.
//
// The scanner is one module-level instance: one pass uses it at a time.
#ifndef KINMEND_SYNTAX_SCANNER_H_
#define KINMEND_SYNTAX_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "gedlib/stream.h"
#include "report/report_sink.h"
#include "syntax/line_shape.h"

// The number of the line read last (by nextLine or copyPlainLines); 0 before
// the first. Line numbers in reports are these numbers.
extern uint32_t lineCounter;

// Makes input the stream to scan (the caller keeps it open until the scan
// is over), sets lineCounter to 0 and forgets which lines were reported. A
// null input scans as an empty file.
void resetScanner(GedStream* input);

// At the start of the input: passes over a UTF-8 byte-order mark and
// returns true when one stands there; otherwise leaves the input as it was
// and returns false.
bool scanByteOrderMark();

// Lines are handed out in pieces of at most this many bytes, so that the
// memory a line takes stays bounded however long it is.
constexpr size_t kLinePieceSize = 1u << 20;

// Reads the next line, or its first piece when it is longer than
// kLinePieceSize, and counts it. Returns false at the end of the input
// (nothing read). The text read is lineText() for lineLength() bytes, valid
// until the next call.
bool nextLine();
const unsigned char* lineText();
size_t lineLength();

// Whether the line goes on beyond the text read so far; nextLinePiece then
// reads its next piece in place of the last (false when there is none).
bool moreOfLine();
bool nextLinePiece();

// The line end of the line whose last piece was read, lineEndLength()
// bytes at lineEnd() (0 for a last line without one).
const unsigned char* lineEnd();
size_t lineEndLength();

// The fast way through a well-formed file: takes the next line when the
// stream's buffer holds it whole, its line end and the byte after that, and
// the line is well-formed (line_shape.h); then the lines after it, as long
// as the same holds. Writes the lines taken, with their line ends, to out
// in one write, counts them, sets *head to describe the last and returns
// true. Returns false having done nothing when it takes no line, and the
// caller goes on with nextLine.
bool copyPlainLines(GedStream* out, LineHead* head);

// Reports line as damaged with "Syntax error: line %d" (an error to sink),
// unless it was reported already. Reports come in line order, so a line is
// reported at most once. Returns true when a report was sent.
bool reportDamagedLine(ReportSink& sink, uint32_t line);

#endif  // KINMEND_SYNTAX_SCANNER_H_
