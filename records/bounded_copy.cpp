// The bounded copy that every fixed-size text field of the record passes is
// filled through. A text longer than its field is cut at the field's end
// and warned about, so a cut never goes unseen; the source is the user's
// text and never serves as a format.
#include "records/bounded_copy.h"

#include "report/format_message.h"

char* copyBounded(ReportSink& sink, char* destination, const char* source, unsigned n) {
  if (destination == nullptr) return nullptr;
  if (source == nullptr) source = "";
  unsigned i = 0;
  for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
  bool longer = i == n && source[i] != '\0';
  for (; i < n; ++i) destination[i] = '\0';
  if (longer) {
    char message[100];
    sink.reportLine(formatMessage(message, sizeof message, "WARNING: %.60s is greater than %u",
                                  source, n));
    destination[n] = '\0';
  }
  return destination;
}
