// Bounded formatting of the program's own messages.
#include "report/format_message.h"

#include <cstdarg>
#include <cstdio>

char* formatMessage(char* buffer, unsigned size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return buffer;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return buffer;
}
