// The scanner's firmware folder "/scbfw" of the board, kept in "scbfw" of the ARM run folder.
#include "armDevice.h"
#include "armRunFolder.h"

namespace {

struct Folder {
  Folder() { armdev::registerFolder("/scbfw", armdev::armRunPath("scbfw")); }
};

const Folder folder;

}  // namespace
