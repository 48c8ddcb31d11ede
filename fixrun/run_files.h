// The files of a run: each made fresh and named only when it is whole, and
// one run at a time in a directory.
//
// RunFile. Every file a run writes (the report NAME.TXT, the repaired copy
// NAME.GE2, the passes' intermediate copies) is made new in the current
// directory: without a name (O_TMPFILE) where the file system allows it,
// else under a hidden name of its own ("." + NAME.EXT + ".kinmend-XXXXXX")
// made with O_CREAT|O_EXCL. So a run never opens a file that was there
// before and never writes through a link. commit() gives the file its name
// in one step with rename (after linkat for an unnamed file): whatever stood
// at the name, a link included (never its target), is replaced only then,
// so an earlier complete report stays until the new one is whole. A RunFile
// that is not committed is removed when it is destroyed, which a fatal
// error's unwinding and an abandoned run both rely on; an intermediate copy
// is never committed and so never has a name anyone sees.
//
// Signals. The hidden name of a file made on the fallback path is noted with
// the interrupt handler (fixrun/interrupt.h) for as long as it exists, and
// the file is made and committed with terminating signals held back, so a
// signal finds either no file or a noted one. An unnamed file needs nothing:
// even SIGKILL leaves nothing of it. A hidden file left by a SIGKILL on the
// fallback path is removed by the next run of the same NAME in that
// directory (removeLeftRunFiles), which the lock makes safe.
//
// RunLock. One run at a time of a NAME in a directory: two runs of one NAME
// write the same NAME.TXT and NAME.GE2 (two inputs of one name from
// different directories too), while runs of other NAMEs in the directory go
// on side by side (kinmend -j). The lock is an abstract Unix socket address
// made of the directory's device and inode and NAME, bound for the whole
// run: no lock file exists, and the kernel frees the address when the
// process ends, however it ends. A run that finds the address taken waits,
// trying again every 50 ms. (Abstract addresses belong to a network
// namespace: runs in two namespaces are not kept apart.)
#ifndef KINMEND_FIXRUN_RUN_FILES_H_
#define KINMEND_FIXRUN_RUN_FILES_H_

#include <string>

#include "gedlib/stream.h"

class RunFile {
 public:
  RunFile() = default;
  // Removes the file unless it was committed.
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Makes a new, empty file for name (a name in the current directory),
  // open for reading and writing. Returns false with errno set; nothing
  // is made then. A RunFile makes one file in its life.
  bool create(const std::string& name);

  // A stream writing the file from its start, or null (errno set). The
  // stream has a descriptor of its own; closing it leaves the file open here.
  GedStream* writer() const;

  // A stream reading the file from its start, or null (errno set).
  GedStream* reader() const;

  // Gives the file its name, replacing what stood there. Returns false with
  // errno set (the file stays unnamed, and is removed with this object).
  bool commit();

  // Removes the file now (closing it); committed files are left alone.
  void discard();

  // The name the file is for, and whether it has been given that name.
  const std::string& name() const { return name_; }
  bool committed() const { return committed_; }
  bool exists() const { return fd_ >= 0; }
  // The file's descriptor while it exists (-1 after commit or discard); it
  // stays the object's.
  int fd() const { return fd_; }

 private:
  std::string name_;
  std::string hidden_;  // the fallback path's own name; empty when unnamed
  int fd_ = -1;
  int noted_ = -1;      // the interrupt slot of hidden_, or -1
  bool committed_ = false;
};

// Test aid: with false, RunFile::create takes the fallback path (hidden
// names) even where O_TMPFILE works; true (the default) puts it back.
void useUnnamedRunFiles(bool use);

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the run lock of name in the current directory, waiting while
  // another process holds it; waiting (void) is called once before the
  // wait. Where no lock can be made (no sockets), the run goes on unlocked.
  template <typename OnWait>
  void take(const std::string& name, OnWait waiting) {
    if (tryLock(name)) return;
    waiting();
    while (!tryLock(name)) pause();
  }

  // Lets the lock go (also done by the destructor).
  void release();

 private:
  // True when the lock is now held, or cannot be had at all.
  bool tryLock(const std::string& name);
  static void pause();
  int fd_ = -1;
};

// Removes the hidden files a killed run of name left in the current
// directory (only the caller's own regular files named "." + name + ".EXT"
// + ".kinmend-" + six characters). Call it with the RunLock held.
void removeLeftRunFiles(const std::string& name);

#endif  // KINMEND_FIXRUN_RUN_FILES_H_
