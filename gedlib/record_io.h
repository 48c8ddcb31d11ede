// Reading a GEDCOM file one record at a time, and writing trees back.
//
// A record is a line together with all following lines of greater level.
// read_record copies the next record's lines into a buffer taken from the
// current pool, checking each line's shape as it goes (errors 100-108 for
// stream failures, 201-206 for shape errors, raised through ged_error; the
// reading goes on) and builds the record's tree as ged_to_tree would. Node
// texts point into the buffer. A line more than one level deeper than the
// line it follows is kept: it is moved up to one level below the line it
// hangs under, its deeper lines with it, and level_corrections names it.
//
// The reader tells the position before each level number so it can seek back
// when that number begins the next record: between two calls the stream
// stands on the first digit of the next record's level (or at the end).
//
// Two things differ from a naive reader: a UTF-8 byte-order mark at the very
// start of the file is passed over without error, and a record larger than
// the caller's buffer is read again from its start with a buffer twice as
// large, doubling up to 16 MB; only a larger record ends in error 304. The
// errors in a record read more than once are still raised once each. An
// identifier may have kMaxXrefBytes (255) bytes between its "@" signs;
// beyond that error 202 is raised, and read_error_line tells on which line.
#ifndef KINMEND_GEDLIB_RECORD_IO_H_
#define KINMEND_GEDLIB_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "gedlib/node.h"
#include "gedlib/stream.h"

// The status word the reader writes for its caller.
enum ReadStatus : int16_t {
  kReadNothing = 0,    // no level number before the end, or an empty last line
  kReadBufferFull = 1, // the record does not fit
  kReadMore = 2,       // a record was read and more input follows
  kReadLast = 3,       // a record was read and the end of the file was reached
};

// The largest record buffer the reader grows to.
constexpr uint32_t kMaxRecordBuffer = 16u * 1024u * 1024u;

// The most bytes an identifier may have between its "@" signs.
constexpr int kMaxXrefBytes = 255;

// The 1-based line number, in the file being read, of the line on which the
// reader last raised error 202 (an identifier longer than kMaxXrefBytes);
// 0 when it has raised none since the program started. A line ends at LF,
// or at CR not followed by LF.
int64_t read_error_line();

// The 1-based number of the first line of the file at path whose
// identifier (an "@" after the level number and blanks, up to the next
// "@" or the line's end) has more than kMaxXrefBytes bytes, counted as
// read_error_line counts; 0 when there is none or the file cannot be read.
// For a fatal message about a copy of that file: the line the user knows.
int64_t find_long_xref_line(const char* path);

// Returns the root of the next record, or null after raising error 304 (no
// buffer, no tree, or a record larger than kMaxRecordBuffer). *status is
// written by every call that got its buffer.
GedNode* read_record(GedStream* file, int16_t* status, uint32_t bufferSize);

// The length in bytes of the record at file's read position when it is
// plain: read_record would read it raising no error and moving no line,
// and write_tree, given its tree at level 0, would write back exactly its
// bytes, each line's end made CR LF. Such a record lies whole in the
// stream's buffer, followed there by the first two bytes of the next
// record's level, and
//   * its first line is "0 " and every other line's level has one or two
//     digits, the first not 0, and is at most one above the line before;
//   * one space follows each level, then the text: a line's own identifier
//     ("@", 1 to kMaxXrefBytes bytes from "!" to "~" other than "@", "@",
//     one space) on its first line only, a tag of 1 to 31 letters, digits
//     and "_", and, after one space, a value of any bytes from 32 up;
//   * every line ends in CR LF, CR or LF (write_tree ends each in CR LF);
//   * the next line's level is "0" and a byte that is not a digit.
// check, when not null, is asked about every line of level 1 as it is
// found plain, with its text (after the level and its space; not
// NUL-terminated) and the text's length up to its line end, and data; a false
// answer makes the record not plain. *crlfOnly, when not null, is set to
// whether every line of a plain record ends in CR LF, so that its bytes are
// what write_tree would write. Returns 0 for any record that is not plain;
// the stream is never moved.
using PlainLineCheck = bool (*)(const char* text, size_t length, void* data);
size_t plain_record_length(const GedStream* file, PlainLineCheck check = nullptr,
                           void* data = nullptr, bool* crlfOnly = nullptr);

// The lines of the record that read_record returned last whose level was
// corrected (each stood more than one level below the line it now hangs
// under), in file order; *lines gets them and the count is returned. Only
// the line that jumped is named, not the deeper lines that moved with it.
// The list lives until the next read_record call; its nodes as long as the
// record.
size_t level_corrections(GedNode* const** lines);

// The file offset at which the latest read_record call began (-1 before the
// first, or for a null stream): where the record it read, or refused, starts.
int64_t last_record_start();

// Builds a tree from the text at *cursor: the first line and every following
// line of greater level. The text is changed in place (line ends become NUL)
// and the nodes point into it. *status: 2 when the text ended at its NUL, 1
// when the last line consumed ended with CR or LF. Null on a level jump or
// when a node cannot be made.
GedNode* ged_to_tree(char** cursor, int16_t* status);

// Writes node and its subtree (not its siblings) in pre-order as "%d %s\r\n"
// lines, node at level. Output may stay buffered in the stream; a line whose
// write failed raises error 109 before write_tree returns, and callers that
// close the stream must check stream_close's result.
void write_tree(GedNode* node, GedStream* file, int level);

// Closes a stream that passes wrote GEDCOM lines or reports to, raising error
// 109 when any buffered write, the flush or the close failed. Returns 0, or -1
// after the error. A null stream gives 0.
int close_output(GedStream* file);

// Pre-order walk calling visit(level, node, data1, data2); returns the node
// at which visit returned 0, or null. withSiblings != 0 goes on through the
// start node's siblings.
typedef int (*TreeVisit)(int level, GedNode* node, void* data1, void* data2);
GedNode* walk_tree(GedNode* node, int level, int withSiblings, TreeVisit visit,
                   void* data1, void* data2);

#endif  // KINMEND_GEDLIB_RECORD_IO_H_
