// What the image-pipe fake ("/tmp/imgpipe", see imgpipe.h) has been told, and its event
// queue, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace armdrv {

struct ImgpipeCommand {
  unsigned long code;
  // The record as the driver read it; for CP_WRITE_REGISTERS the count, then per entry the
  // register offset, the value read and the mask.
  std::vector<uint32_t> words;
  // Table loads: a copy of each table the record names, in its order (empty for a null one).
  std::vector<std::vector<uint8_t>> tables;
};

// No events, no commands, every debug flag at 0xFFFFFFFF (never set).
void imgpipeReset();
// Appends an event; the descriptors turn readable.
void imgpipePostEvent(uint32_t code, uint32_t argument);
size_t imgpipeEventsWaiting();
std::vector<ImgpipeCommand> imgpipeCommands();
uint32_t imgpipeDebugFlag(int flag);
// The register file that CP_WRITE_REGISTERS writes (offsets from the register window base);
// registers never written read 0. A reset clears it.
uint32_t imgpipeRegister(uint32_t offset);
void imgpipeSetRegister(uint32_t offset, uint32_t value);
// While a job is active, a register write with a mask other than all ones keeps the
// register's bits outside the mask. A reset ends the job.
void imgpipeSetJobActive(bool active);

}  // namespace armdrv
