// The collection grammar and its hooks.
//
// indiRecord and famRecord only feed the Status box's Processing Record
// field; the structure check pass's grammar calls them too.
#include "fixrun/report.h"
#include "reference/reference_pass.h"

int16_t indiRecord(GedNode* line, const char* /*hookText*/) {
  const char* name = node_value(line);
  if (name == nullptr) name = "";
  char message[100];
  reportMessage(formatMessage(message, sizeof message, "%.60s (RIN: %.14s)", name, currentRin),
                msgRecord);
  return 99;
}

int16_t famRecord(GedNode* /*line*/, const char* /*hookText*/) {
  char message[40];
  reportMessage(formatMessage(message, sizeof message, "MRIN: %.14s", currentRin), msgRecord);
  return 99;
}
