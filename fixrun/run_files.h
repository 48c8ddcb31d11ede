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
// that is not committed is removed when it is destroyed, which the fatal
// path's unwinding and an abandoned run both rely on; an intermediate copy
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
// RunLock. An exclusive flock on the current directory for the whole run, so
// that two runs in one directory never write at once (whatever their NAMEs:
// two inputs of one name from different directories give the same files).
// A run that finds the lock taken waits for it. The lock is a property of
// the open directory, so no lock file exists and the kernel drops the lock
// when the process ends, however it ends.
#ifndef KINMEND_FIXRUN_RUN_FILES_H_
#define KINMEND_FIXRUN_RUN_FILES_H_

#include <string>

#include "gedlib/stream.h"

class RunFile {
 public:
  RunFile();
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
  RunFile* prev_ = nullptr;  // every RunFile alive, for discardRunFilesBut
  RunFile* next_ = nullptr;

  friend void discardRunFilesBut(const RunFile* keep);
};

// Removes now every RunFile that exists and is not committed, but keep (null:
// every one): the fatal path frees the space the run's copies hold before it
// completes the report, so a full disk still leaves a report. The objects
// stay valid (as after discard).
void discardRunFilesBut(const RunFile* keep);

// Test aid: with false, RunFile::create takes the fallback path (hidden
// names) even where O_TMPFILE works; true (the default) puts it back.
void useUnnamedRunFiles(bool use);

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the current directory's run lock, waiting for it while another
  // process holds it; waiting (bool) is called once before the wait. A file
  // system without locks counts as taken. Returns false only when the
  // directory cannot be opened.
  template <typename OnWait>
  bool take(OnWait waiting) {
    if (!open()) return false;
    if (tryLock()) return true;
    waiting();
    return waitLock();
  }

  // Lets the lock go (also done by the destructor).
  void release();

 private:
  bool open();
  bool tryLock();
  bool waitLock();
  int fd_ = -1;
};

// Removes the hidden files a killed run of name left in the current
// directory (only the caller's own regular files named "." + name + ".EXT"
// + ".kinmend-" + six characters). Call it with the RunLock held.
void removeLeftRunFiles(const std::string& name);

#endif  // KINMEND_FIXRUN_RUN_FILES_H_
