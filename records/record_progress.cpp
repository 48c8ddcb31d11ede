// The Status box's Processing Record field, fed by the hooks indiRecord and
// famRecord of both record passes' grammars. They read the identifier the
// walk took last (the run context's recordId) and only show text: they
// change nothing and always answer kContinue. When the sink says no one
// sees the field (a batch run without a progress line) they build nothing:
// these run for every record of every walk.
#include "records/record_progress.h"

#include <algorithm>
#include <cstring>

#include "records/record_walk.h"

namespace {

// Appends at most n bytes of text (fewer when its NUL comes first), as
// "%.Ns" does; returns the new end.
char* appendBounded(char* to, const char* text, size_t n) {
  size_t k = strnlen(text, n);
  std::memcpy(to, text, k);
  return to + k;
}

// The same for a short text (an identifier of up to 14 bytes here): a
// plain loop costs less than the two calls.
char* appendShort(char* to, const char* text, size_t n) {
  for (size_t k = 0; k < n && text[k] != '\0'; ++k) *to++ = text[k];
  return to;
}

// Appends the literal text (its length known where it is written).
template <size_t N>
char* appendLiteral(char* to, const char (&text)[N]) {
  std::memcpy(to, text, N - 1);
  return to + (N - 1);
}

}  // namespace

// Both texts are put together by hand ("%.60s (RIN: %.14s)" and
// "MRIN: %.14s"): they go out once per record. Neither can outgrow its
// buffer. They are built apart from the hooks, so that a hook whose field
// no one sees costs only the question.
namespace {

[[gnu::noinline]] void showIndividual(RunContext& run, GedNode* line) {
  const char* name = node_value(line);
  if (name == nullptr) name = "";
  showIndividualName(run, name, 60);  // the name's NUL ends it sooner
}

}  // namespace

void showIndividualName(RunContext& run, const char* name, size_t length) {
  char message[100];
  char* end = appendBounded(message, name, std::min<size_t>(length, 60));
  end = appendLiteral(end, " (RIN: ");
  end = appendShort(end, run.recordId, 14);
  *end++ = ')';
  *end = '\0';
  run.sink.record(message);
}

void showFamilyId(RunContext& run) {
  char message[40];
  char* end = appendLiteral(message, "MRIN: ");
  end = appendShort(end, run.recordId, 14);
  *end = '\0';
  run.sink.record(message);
}

WalkResult indiRecord(GedNode* line, const char* /*hookText*/, HookContext* context) {
  RunContext& run = recordWalk(context).run;
  if (run.sink.showsRecord()) showIndividual(run, line);
  return WalkResult::kContinue;
}

WalkResult famRecord(GedNode* /*line*/, const char* /*hookText*/, HookContext* context) {
  RunContext& run = recordWalk(context).run;
  if (run.sink.showsRecord()) showFamilyId(run);
  return WalkResult::kContinue;
}
