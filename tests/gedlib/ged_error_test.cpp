// Error numbers: the default messages by range, and the hook.
#include "gedlib/ged_error.h"

#include <gtest/gtest.h>

#include <string>

#include "gedlib/node.h"

namespace {

// State shared by the tests and the hook: answer records the number and node that ged_error hands
// it, and returns hookResult, which the test sets before each call.
GedNode* hookNode = nullptr;
int hookNumber = 0;
int16_t hookResult = 0;

int16_t answer(int16_t number, GedNode* node) {
  hookNumber = number;
  hookNode = node;
  return hookResult;
}

TEST(GedError, DefaultMessagesByRange) {
  char text[] = "FOO bar";
  // Seven is the length of "FOO bar". The noText node below has no text, so its case shows that no
  // LINE part is printed then.
  GedNode node = {text, nullptr, nullptr, nullptr, 7};
  GedNode noText = {nullptr, nullptr, nullptr, nullptr, 0};
  struct Case {
    int number;
    GedNode* node;
    const char* want;
  } cases[] = {
      {301, &node, "GEDCOM ERROR:  GEDPROC Error Number 301 has occurred\nLINE: FOO bar\n"},
      {3, nullptr, "GEDCOM ERROR:  Memory Error Number 3 has occurred\n"},
      {0, nullptr, "GEDCOM ERROR:  Memory Error Number 0 has occurred\n"},
      {-4, nullptr, "GEDCOM ERROR:  Memory Error Number -4 has occurred\n"},
      {109, &noText, "GEDCOM ERROR:  IO Error Number 109 has occurred\n"},
      {206, nullptr, "GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\n"},
      {410, &node, "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\nLINE: FOO bar\n"},
      {499, nullptr, "GEDCOM ERROR:  GEDHASH Error Number 499 has occurred\n"},
      {500, &node, ""},
  };
  // With no hook installed, ged_error prints a default message chosen by the number's range. A
  // hook left by another test would swallow the output.
  set_error_hook(nullptr);
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Every case returns 1, the one that prints nothing (500) included.
    int16_t r = ged_error(static_cast<int16_t>(c.number), c.node);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.want) << c.number;
    EXPECT_EQ(r, 1);
  }
}

TEST(GedError, TheHookGetsEverythingAndItsResultComesBackUnchanged) {
  char text[] = "NAME x";
  GedNode node = {text, nullptr, nullptr, nullptr, 6};
  set_error_hook(answer);
  EXPECT_EQ(error_hook(), &answer);
  // The results cover zero, a negative number and the int16 maximum, to show that ged_error passes
  // the hook's answer back untouched. Nothing reaches stderr while a hook is set.
  for (int16_t result : {0, -1, 1, 201, 32767}) {
    hookResult = result;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ged_error(206, &node), result);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hookNumber, 206);
    EXPECT_EQ(hookNode, &node);
  }
  // Later tests expect the default path, so the hook is removed and the getter is checked for it.
  set_error_hook(nullptr);
  EXPECT_EQ(error_hook(), nullptr);
}

}  // namespace
