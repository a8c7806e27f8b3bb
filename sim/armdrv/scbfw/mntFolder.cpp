// The board's "/tmp/mnt" (where calibration leaves its level file), kept in "tmp/mnt" of the
// ARM run folder, which is made here.
#include "armDevice.h"
#include "armRunFolder.h"

#include <sys/stat.h>

namespace {

struct Folder {
  Folder() {
    mkdir(armdev::armRunPath("tmp").c_str(), 0755);
    mkdir(armdev::armRunPath("tmp/mnt").c_str(), 0755);
    armdev::registerFolder("/tmp/mnt", armdev::armRunPath("tmp/mnt"));
  }
};

const Folder folder;

}  // namespace
