// The two pieces of the text-mode program that talk to the system rather
// than the terminal: starting the user's shell and listing directories for
// the Change Dir dialog.
#ifndef KINMEND_APP_TUI_SYSTEM_H_
#define KINMEND_APP_TUI_SYSTEM_H_

#include <string>
#include <vector>

// Runs the program named by shell (the SHELL variable's value) with no
// arguments but its own name, and waits for it to end. No command line is
// ever built from text. The caller has handed the terminal back to the
// system first. While the shell runs, the interrupt and quit keys reach
// only the shell. Returns the shell's exit status, or -1 when shell is null
// or empty or it could not be started.
int runShell(const char* shell);

// The names of the directories inside dir, sorted, with ".." first unless
// dir is the root. Hidden directories are left out. Empty when dir cannot
// be read.
std::vector<std::string> listSubdirectories(const std::string& dir);

// dir joined with name ("/a" + "b" is "/a/b"; "/a/b" + ".." is "/a"); a
// name that starts with "/" stands alone.
std::string joinDirectory(const std::string& dir, const std::string& name);

// Whether a run would find the GEDCOM file path names: a regular file (or a
// link to one) by that name, or, when the name has no extension or ends in
// ".", by that name completed with ".GED" or ".ged".
bool gedcomFileExists(const std::string& path);

// The current directory, or "/" when the system cannot tell it.
std::string currentDirectory();

#endif  // KINMEND_APP_TUI_SYSTEM_H_
