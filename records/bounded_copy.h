// The bounded copy that every fixed-size text field of the record passes is
// filled through: never more than the field holds, and a warning when the
// text was longer.
#ifndef KINMEND_RECORDS_BOUNDED_COPY_H_
#define KINMEND_RECORDS_BOUNDED_COPY_H_

#include "report/report_sink.h"

// Copies at most n characters of source (null: "") into destination (room
// for n + 1), zero-filling the rest; warns through sink (a report line) when
// source is longer, and then ends destination with a NUL at n. Returns
// destination.
char* copyBounded(ReportSink& sink, char* destination, const char* source, unsigned n);

#endif  // KINMEND_RECORDS_BOUNDED_COPY_H_
