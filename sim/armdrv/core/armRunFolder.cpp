// The ARM run folder (see armRunFolder.h).
#include "armRunFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace armdev {

namespace {

// Makes parents before children: "./run-state/arm" leads to mkdir of ".", "./run-state" and
// "./run-state/arm". Starting at 1 skips the empty prefix before a leading '/'. For a folder that
// exists, mkdir just fails and the loop goes on.
void makeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); at++) {
    if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
  }
}

std::string resolve() {
  const char* set = getenv("ARMDRV_RUN_DIR");
  std::string dir = set && *set ? set : "./run-state/arm";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  makeFolders(dir);
  return dir;
}

}  // namespace

const std::string& armRunFolder() {
  static const std::string folder = resolve();
  return folder;
}

std::string armRunPath(const std::string& name) { return armRunFolder() + "/" + name; }

}  // namespace armdev
