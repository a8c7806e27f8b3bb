// The process of memprobe's device fuzz targets: their run folder (a new folder under /tmp,
// made the working folder and the ARM run folder's parent, "arm" in it, removed when the
// process ends), the descriptors open, and pauses that are not waited.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// Weak: where the dispatcher scales the sleeps itself (the replays), its own wraps serve.
extern "C" __attribute__((weak)) int __wrap_usleep(useconds_t) { return 0; }
extern "C" __attribute__((weak)) unsigned __wrap_sleep(unsigned) { return 0; }

namespace fuzzfolder {

inline std::string path;

inline int removeEntry(const char* name, const struct stat64*, int, struct FTW*) { return remove(name); }

inline void removeFolder() { nftw64(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// `pattern` ends in XXXXXX.
inline void enter(const char* pattern) {
  std::string tmpl = pattern;
  if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
  path = tmpl;
  atexit(removeFolder);
  setenv("ARMDRV_RUN_DIR", (path + "/arm").c_str(), 1);
  if (chdir(path.c_str()) != 0) __builtin_trap();
}

inline int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace fuzzfolder
