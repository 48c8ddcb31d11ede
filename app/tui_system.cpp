// Starting the user's shell and listing directories. See tui_system.h.
//
// runShell behaves like system() without the command interpreter in
// between: the parent ignores SIGINT and SIGQUIT while it waits, and the
// child puts them back to their defaults before it becomes the shell.
#include "app/tui_system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int runShell(const char* shell) {
  if (shell == nullptr || shell[0] == '\0') return -1;
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  // A failed fork leaves result at -1 but still falls through, so the caller's SIGINT and SIGQUIT
  // actions are put back on every path.
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Signals set to be ignored stay ignored across execvp, so each one is reset here; without
    // this the shell would start with the interrupt and quit keys dead.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGWINCH, SIGTSTP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
    char* argv[] = {const_cast<char*>(shell), nullptr};
    execvp(shell, argv);
    // _exit skips the parent's atexit work and stdio flushing in the child; 127 tells the parent
    // the shell never started.
    _exit(127);
  }
  int result = -1;
  if (pid > 0) {
    int status = 0;
    pid_t got;
    // Retried on EINTR, so a signal caught during the wait does not lose the child's status.
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    // An exit status of 127 counts as "could not be started" and yields -1, even when the shell
    // itself chose to exit with 127; a shell killed by SIGINT (2) gives 130.
    if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) != 127) {
      result = WEXITSTATUS(status);
    } else if (got == pid && WIFSIGNALED(status)) {
      result = 128 + WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

std::vector<std::string> listSubdirectories(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Skips ".", ".." and hidden names; ".." is put back at the front after sorting.
    if (name.empty() || name[0] == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    // Some filesystems report no type, and links are followed with stat so a link to a directory
    // is listed.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      isDir = stat(joinDirectory(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  if (dir != "/") names.insert(names.begin(), "..");
  return names;
}

std::string joinDirectory(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  // "/a/b/" + ".." drops the trailing slash, finds the slash at index 2 and gives "/a"; "/a" +
  // ".." finds it at 0 and gives "/".
  if (name == "..") {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    std::size_t slash = d.rfind('/');
    if (slash == std::string::npos) return "..";
    return slash == 0 ? "/" : d.substr(0, slash);
  }
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool gedcomFileExists(const std::string& path) {
  if (isRegularFile(path)) return true;
  std::size_t slash = path.rfind('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::size_t dot = base.rfind('.');
  // "tree.txt" that is missing gives false; "tree" tries "tree.GED", and "tree." drops its dot
  // first. A dot only in the directory part is ignored because only the base is searched.
  if (dot != std::string::npos && dot + 1 != base.size()) return false;
  std::string stem = dot == std::string::npos ? path : path.substr(0, path.size() - 1);
  return isRegularFile(stem + ".GED") || isRegularFile(stem + ".ged");
}

std::string currentDirectory() {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}
