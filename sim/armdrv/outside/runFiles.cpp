// Settings and traces of the stand-ins in the ARM run folder.
#include "runFiles.h"

#include "armRunFolder.h"

#include <cstdio>
#include <fstream>

namespace armdrv {

bool runFileHasLine(const std::string& name, const std::string& line) {
  std::ifstream in(armdev::armRunPath(name));
  std::string got;
  while (std::getline(in, got))
    if (got == line) return true;
  return false;
}

void runFileAppend(const std::string& name, const std::string& line) {
  FILE* f = fopen(armdev::armRunPath(name).c_str(), "a");
  if (f == nullptr) return;
  fputs((line + "\n").c_str(), f);
  fclose(f);
}

}  // namespace armdrv
