// Whole files in one call: the tests put their inputs down and read what
// the program left with these, byte for byte (no line-end translation).
#ifndef KINMEND_TESTS_SUPPORT_FILES_H_
#define KINMEND_TESTS_SUPPORT_FILES_H_

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

namespace testsupport {

// The bytes of the open file f from where it stands to its end; f stays
// open.
inline std::string readRest(std::FILE* f) {
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  return bytes;
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string bytes = readRest(f);
  std::fclose(f);
  return bytes;
}

// Makes the file at path hold exactly bytes; fails the test when it cannot.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  int closed = std::fclose(f);
  ASSERT_TRUE(written == bytes.size() && closed == 0) << path;
}

// Whether anything (a file, a folder) stands at path.
inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names in dir, without "." and "..", in order; empty when dir cannot
// be read.
inline std::set<std::string> dirNames(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// How many descriptors the process has open (as /proc/self/fd lists them).
inline size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_FILES_H_
