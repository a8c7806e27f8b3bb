// SerProbe, the harness of the engine serial driver ("ENG1:").
#pragma once

#include "EngineFrame.h"
#include "storemgr.h"

namespace serprobe {

// Control codes of the serial driver.
enum : DWORD {
    IoctlSetRate = 0x1B2004,
    IoctlPushQueue = 0x1B2010,
    IoctlEventQueue = 0x1B2014,
    IoctlSendReturn = 0x1B2020,
    IoctlCodeFrame = 0x1B2194,
    IoctlDecodeFrame = 0x1B21A4,
    IoctlDumpErrorLog = 0x1B21B8,
    IoctlResetRate = 0x1B31CC,
    IoctlBoardId = 0x1B31D0,
};

// The harness description (tests, key, device, hooks).
const enginetests::HarnessDesc &serProbeHarness();
int SerProbeMain(int argc, WCHAR **argv);
// One named test on a fresh device and context, after the "SPB Command:" echo; no result line.
// Exported from the program image as "NuBusEngine::InvokeEngineCommand".
int invokeEngineCommand(const char *command);

// After each open: the board id and the rates that follow from it.
void queryBoard(enginetests::EngineDevice &d);
// Sets the high rate unless it is the current target.
bool setHighRate(enginetests::EngineDevice &d);
// The product line of a board id.
const char *productLine(uint32_t boardId);

} // namespace serprobe
