// A run context whose sink is the fix run's (RouterSink), for tests that
// read what a pass reports the way a fix run shows and writes it: through a
// recording front end, the report file and noErrorsFound.
#ifndef KINMEND_TESTS_SUPPORT_ROUTER_CONTEXT_H_
#define KINMEND_TESTS_SUPPORT_ROUTER_CONTEXT_H_

#include "context/run_context.h"
#include "fixrun/router_sink.h"

namespace testsupport {

struct RouterContext {
  RouterSink sink;
  RunContext run{sink};
};

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_ROUTER_CONTEXT_H_
