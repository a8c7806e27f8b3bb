// What the image-pipe fake ("/tmp/imgpipe", see imgpipe.h) has been told, and its event
// queue, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace armdrv {

struct ImgpipeCommand {
  unsigned long code;
  std::vector<uint32_t> words;  // the record as the driver read it
};

// No events, no commands, every debug flag at 0xFFFFFFFF (never set).
void imgpipeReset();
// Appends an event; the descriptors turn readable.
void imgpipePostEvent(uint32_t code, uint32_t argument);
size_t imgpipeEventsWaiting();
std::vector<ImgpipeCommand> imgpipeCommands();
uint32_t imgpipeDebugFlag(int flag);

}  // namespace armdrv
