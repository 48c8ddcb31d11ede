// The installed front end and the operations the router reaches it through.
#include "fixrun/front_end.h"

namespace {
// The one front end every operation below forwards to; null until setFrontEnd installs one, and
// never owned or deleted here.
FrontEnd* installed = nullptr;
}

void setFrontEnd(FrontEnd* fe) { installed = fe; }
FrontEnd* frontEnd() { return installed; }

void showReportLine(const char* text) {
  if (installed && text) installed->showReportLine(text);
}

void showReportText(const char* text) {
  if (installed && text) installed->showReportText(text);
}

void setStatusField(uint16_t kind, const char* text) {
  // Only the Pass, Percent and Record kinds (5 to 7) are passed on.
  if (installed && text && kind >= 5 && kind <= 7) installed->setStatusField(kind, text);
}

bool statusShown() { return installed != nullptr && installed->showsStatus(); }

// Without a front end the answer is 0, so the user never chose to edit by hand.
int askManualEdit() { return installed ? installed->askManualEdit() : 0; }
