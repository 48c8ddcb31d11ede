// Bounded formatting of the program's own messages.
#ifndef KINMEND_REPORT_FORMAT_MESSAGE_H_
#define KINMEND_REPORT_FORMAT_MESSAGE_H_

// snprintf into buffer (bounded by size) and returns buffer, so a call can
// stand as a message's text. The format is always the program's own; the
// user's text goes in as an argument only.
char* formatMessage(char* buffer, unsigned size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif  // KINMEND_REPORT_FORMAT_MESSAGE_H_
