// The scanner control thread's state and steps, for its own tests and fuzz target. Other
// modules use scannerControl.h only.
#pragma once

#include "scandev.h"
#include "scannerControl.h"

#include <cstddef>
#include <cstdint>

struct ScControl {
  int scQueue = -1;
  int device = -1;  // "/tmp/scanner"; -1 after SC_REQ_CLOSE
  int jobQueue = -1;
  scan_req_t request{};
  bool windowScaled = false;  // the window of the last SC_REQ_SET_WINDOW has been scaled
  char versionText[192] = {};
  char fpgaText[10] = {};
  uint32_t deepSleep = 0;
  uint32_t calibrationSize = 0;
  ThreadMessage* poll = nullptr;
  uint32_t forceReport = 1;
  uint8_t lastSensor[4] = {};
};
extern ScControl scControl;

// Waits of the thread (power save, firmware); tests replace it to step their clock.
using ScWait = void (*)(uint32_t ms);
void scSetWait(ScWait wait);
void scWait(uint32_t ms);

// A report to job control (its payload owned by the receiver), and an exception message of
// one flag for the image client.
void scReport(uint32_t type, void* data = nullptr);
void scExceptionFlag(uint16_t id, uint32_t value);

// The versions from the device (a failure stops in die) and the two version texts made.
void scReadVersions(scnr_versions_t* v);

// One status pass: records until "no new status".
void scReadStatus();
// One request; the message is released or passed on.
void scProcessMessage(ThreadMessage* msg);
// The firmware synchronisation of SC_REQ_SCB_SYNC.
void scbCheckFirmware();

// Firmware files of "/scbfw". A name splits at '_' into fields 1 to 5: anything, the board
// characters ('0' to '9', 'a' to 'z' for boards 0 to 35), the firmware's name, major and minor
// (decimal, up to the first other character). It is a candidate when the board's character
// is among field 2's and field 3 begins with the running firmware's first three characters.
bool scbNameCandidate(const char* name, int boardId, const char* currentName, uint32_t* major, uint32_t* minor);
// A file's bytes: a big-endian unpacked size, then one zlib stream. The image is taken from
// the pool (bufAlloc) into *image; false for a file too short, a size above the bound or
// different from what the stream unpacks, or a stream that does not unpack.
constexpr uint32_t kScbImageLimit = 16u << 20;
bool scbUnpack(const uint8_t* file, size_t bytes, uint8_t** image, uint32_t* length);
// Restarts of a transfer that the device answers with EAGAIN, before it is given up.
constexpr int kScbTransferRestarts = 3;
