// The scanner's firmware folder "/scbfw" of the board, kept in "scbfw" of the ARM run folder
// (also when the run folder is named relative to the working folder).
#include "armDevice.h"

namespace {

struct Folder {
  Folder() { armdev::registerRunFile("/scbfw", "scbfw"); }
};

const Folder folder;

}  // namespace
