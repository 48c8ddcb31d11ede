// The grammar engine: grammar texts and the walk that runs a hook set
// (hook_set.h) over a record.
//
// A grammar is written as GEDCOM lines. Its first line is "0 TOP". A
// structure line's first word is a tag, or "*" for any tag not named by a
// sibling; later words are free commentary. A hook line's first word is "-"
// (pre-hook) or "+" (post-hook), its second the name of a hook in the set
// the walk is given, and further words are the hook's own arguments.
//
// A line whose first word is "=" names a group: directly beneath the root it
// defines the group (its children are the group's lines; it matches no
// record line), deeper it stands for the group's lines in its place
// ("3 = SOURCE_CITATION"). Groups may use groups, themselves included, so a
// grammar describes structures of any depth.
//
// A structure line "_*" matches any tag beginning with "_" that no sibling
// names. A "_*" line beneath the root also stands at every other place: a
// "_" tag that nothing at its place names, and no local "_*" matches,
// matches the root's "_*" line before any local "*". That is how a grammar
// accepts user-defined lines, with any subtree, wherever they stand.
//
// The walk matches a record line against the children of a grammar line
// (groups expanded: first entry with the same tag wins, else for a "_" tag
// the first "_*" or the root's "_*", else the first "*"), runs the matched
// line's pre-hooks, walks the record line's children (read after the
// pre-hooks ran, so a hook may add or remove lines), runs the post-hooks and
// goes on with the next sibling (read after the post-hooks ran). A record
// line that matches nothing raises error 301; a hook line naming no hook
// raises 303.
//
// Every hook answers a WalkResult (walk_result.h): kContinue goes on, every
// other answer stops the walk of the record there and is the walk's answer.
// The error hook's answer to 301 or 303 counts as walkResultOfAnswer says
// (the program's hook lets 301 go on).
#ifndef KINMEND_GRAMMAR_GRAMMAR_H_
#define KINMEND_GRAMMAR_GRAMMAR_H_

#include <cstdint>

#include "gedlib/node.h"
#include "grammar/hook_set.h"

// Builds a grammar tree from text in the current pool: copies the text into
// a buffer from the pool (the tree points into the copy), runs ged_to_tree
// and indexes the tree (index_grammar). *status is ged_to_tree's final
// status (2 when the text was read to its end). Returns the TOP node or null.
GedNode* load_grammar(const char* text, int16_t* status);

// The child of grammarNode that recordLine matches, or null. A grammar line
// that index_grammar has planned is searched through its tag index, others
// by a scan; both give the same answer.
GedNode* match_grammar(GedNode* recordLine, GedNode* grammarNode);

// Plans the walk over the grammar below root: for every line with children,
// a tag index of its children and the list of its hook lines, so that
// matching and running hooks need no scan (load_grammar calls it; a pass
// that builds its grammar with ged_to_tree itself may call it too). Plans
// live in memory the engine owns. The grammar must not change while it is
// planned. Not to be called from a hook while a walk is under way.
void index_grammar(GedNode* root);

// Marks the plans of the grammar below root as kept: the caller holds the
// grammar unchanged from now until it gives it to forget_grammar, which it
// does before the grammar's pool is destroyed or reset, however the pass
// ends. The walk then compares only the addresses a kept plan keeps, not
// the texts at them. Plans made later for these lines are not kept. Not to
// be called from a hook while a walk is under way.
void keep_grammar(GedNode* root);

// Drops the plans of the grammar below root (null: of every grammar). A pass
// calls it before it destroys the grammar's pool. A plan whose line is gone
// is also noticed and dropped when its address is met again. Not to be
// called from a hook while a walk is under way.
void forget_grammar(GedNode* root);

// Runs the hook lines of sign ('-' or '+') in the chain list for recordLine,
// those of the groups the chain uses in their place, calling the hooks of
// hooks with context. Answers the first result that stops the walk, else
// kContinue.
WalkResult run_hooks(GedNode* list, GedNode* recordLine, char sign, const HookSet& hooks,
                     HookContext* context);

// Walks recordLine and its following siblings against the children of
// grammarNode, calling the hooks of hooks (which must not change while the
// walk is under way) with context, the pass's own (it may be null when no
// hook reads it). Returns the result that stopped the walk, or kContinue
// when none did. The walk keeps its place on the heap, so records of any
// depth are walked.
WalkResult walk_grammar(GedNode* recordLine, GedNode* grammarNode, const HookSet& hooks,
                        HookContext* context);

#endif  // KINMEND_GRAMMAR_GRAMMAR_H_
