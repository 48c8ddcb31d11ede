// Where a line's tag stands: at the start of its text unless the text begins
// with "@" (an identifier may come first) or a blank, when node_tag_slow
// finds it further on. The walk and the hooks that compare many lines' tags
// test a text's first byte against this table before anything else.
#ifndef KINMEND_GRAMMAR_TAG_START_H_
#define KINMEND_GRAMMAR_TAG_START_H_

struct TagFurtherOnTable {
  bool at[256];
  constexpr TagFurtherOnTable() : at() {
    at[static_cast<unsigned char>('@')] = true;
    at[static_cast<unsigned char>(' ')] = true;
    for (int c = 9; c <= 13; ++c) at[c] = true;
  }
};

// Whether a text whose first byte is c has its tag further on: c is "@" or
// a blank (is_blank).
inline constexpr TagFurtherOnTable kTagFurtherOn{};

#endif  // KINMEND_GRAMMAR_TAG_START_H_
