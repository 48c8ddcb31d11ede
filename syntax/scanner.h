// The line scanner: cuts the raw bytes of a GEDCOM file into tokens.
//
// A token is one of:
//   TOK_LINE        the text of a well-formed line, without its line end
//                   (also: a UTF-8 byte-order mark at the very start of the
//                   input, which comes back alone as a token of this code)
//   TOK_EOL         exactly one line end
//   TOK_BLANK_LINES two or more line ends in a row
//   TOK_STRAY_LINE  one character other than CR or LF, then one line end
//   TOK_JUNK        characters that fit none of the above
//   TOK_END         end of input, no token
//
// A line end is CR LF, LF CR, CR alone or LF alone, pairs taken greedily
// from the left (CR LF CR LF is two line ends, LF CR LF two as well). Junk
// and line tokens never hold a line end of the input, so every line end the
// file holds comes back inside a TOK_EOL, TOK_BLANK_LINES or TOK_STRAY_LINE
// token; this is how the scanner numbers lines.
//
// The scanner is one module-level instance: one pass uses it at a time.
#ifndef KINMEND_SYNTAX_SCANNER_H_
#define KINMEND_SYNTAX_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "gedlib/stream.h"

enum TokenCode : int16_t {
  TOK_END = 0,
  TOK_JUNK = 256,
  TOK_LINE = 300,
  TOK_STRAY_LINE = 301,
  TOK_EOL = 303,
  TOK_BLANK_LINES = 304,
};

// The token buffer's size: no token is longer. A line whose text would be
// longer is cut (see nextToken).
constexpr size_t kTokenBufferSize = 300;

// The 1-based number of the input line on which the current token begins,
// as an editor counts lines: 1 plus the line ends before the token. Line
// numbers in reports are these numbers.
extern uint32_t lineCounter;

// Empties the buffer, makes input the stream to scan (the caller keeps it
// open until the scan is over), sets lineCounter to 1 and forgets which
// lines were reported. A null input scans as an empty file.
void resetScanner(GedStream* input);

// Scans the next token and returns its code. Its text is tokenText() for
// tokenLength() bytes, valid until the next call.
//
// Longest match with backing up: the scanner reads as far as its automaton
// allows, returns the longest prefix that reached an accepting state, and
// keeps the bytes read beyond it for the next call. When nothing was
// accepted the token is junk: every byte read, the last one (which had no
// transition) included unless it is a CR or LF.
//
// A token longer than the buffer: when the scan reaches the 300th byte in a
// well-formed line's text, the token becomes the line's first 298 bytes
// followed by CR LF (fewer bytes when 298 would end inside an "@@" or an
// escape: the longest well-formed beginning that fits), the line is
// reported as damaged, and the rest of the line is scanned on (the pass
// drops it). A run of line ends is simply ended before the buffer fills,
// between two line ends; any other scan ends at its last accepting
// position. Apart from the two bytes the CR LF takes the place of, no byte
// of the input is lost on the way.
int16_t nextToken();

// The current token's bytes (not NUL-terminated) and their number.
const unsigned char* tokenText();
size_t tokenLength();

// How many line ends the current token holds: 1 for TOK_EOL and
// TOK_STRAY_LINE, 2 or more for TOK_BLANK_LINES, 0 otherwise.
uint32_t tokenLineEnds();

// True when the current token is a line text cut at the buffer's size
// (it then ends in the CR LF the scanner put there).
bool tokenOverflowed();

// Writes the current token's bytes to out (nothing when it is empty).
void writeToken(GedStream* out);

// Writes the first line end of a TOK_EOL, TOK_STRAY_LINE or
// TOK_BLANK_LINES token to out, exactly as it was read.
void writeTokenLineEnd(GedStream* out);

// The fast way through a well-formed file: when the scan stands at the
// start of a line (just after a token with line ends) and the
// stream's buffer holds a well-formed line, exactly one line end and the
// byte after it, writes the line and its line end to out and leaves the
// scanner exactly as the two nextToken calls (TOK_LINE, then TOK_EOL) would
// have left it, the line counted. Otherwise returns false having done
// nothing, and the caller goes on with nextToken.
bool copyPlainLine(GedStream* out);

// Reports line as damaged with "Syntax error: line %d" (msgError), unless
// it was reported already. Reports come in line order, so a line is
// reported at most once. Returns true when a report was sent.
bool reportDamagedLine(uint32_t line);

// The number of the last line reported since resetScanner, or 0.
uint32_t lastReportedLine();

#endif  // KINMEND_SYNTAX_SCANNER_H_
