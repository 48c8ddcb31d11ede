// What a grammar hook, and the walk of a record, answer: how the walk and
// the pass go on.
#ifndef KINMEND_GRAMMAR_WALK_RESULT_H_
#define KINMEND_GRAMMAR_WALK_RESULT_H_

#include <cstdint>

enum class WalkResult : int16_t {
  // Nothing to report: the walk goes on with the next hook and line.
  kContinue,
  // The rest of the record's walk is skipped: the record repeats an
  // identifier taken before, and none of its lines is to be looked at.
  kSkipDuplicate,
  // The rest of the record's walk is skipped: there is nothing more to do
  // with the record (no usable identifier, a duplicate deleted, a list that
  // could not be stored).
  kSkipRecord,
  // The rest of the record's walk is skipped, and the pass does not write
  // the record.
  kDropRecord,
  // The pass ends after this record.
  kStopPass,
};

// Whether the walk of the record stops at result (every result but
// kContinue).
inline bool stopsWalk(WalkResult result) { return result != WalkResult::kContinue; }

// The result an error hook's answer to an error met in a walk stands for:
// below 100 kContinue, 100 to 199 kSkipRecord, 200 and above kStopPass.
inline WalkResult walkResultOfAnswer(int16_t answer) {
  return answer < 100 ? WalkResult::kContinue
         : answer < 200 ? WalkResult::kSkipRecord
                        : WalkResult::kStopPass;
}

#endif  // KINMEND_GRAMMAR_WALK_RESULT_H_
