// Host side of the engine serial driver's line (tests and tools; CE programs never include it).
//
// The driver ("ENG1:", key Drivers\QV\Print\EngSerial) speaks frames (ceEngineFrames.h) on a
// tty. The flag byte says what a frame carries: bit 7 the sequence bit of a command packet,
// which the formatter toggles per packet and the engine's reply repeats; bits 0-1 its kind:
// 0 a command packet of the formatter, 2 the engine's reply, 1 a push packet of the engine.
// When the key's value "Line" (text) names a tty, the driver opens it and whoever holds the
// other end is the engine. Otherwise the driver makes a pty pair and the engine model of
// sim/formatter/engine answers at its far end: the model CeSimSetEngine gave this process,
// else one loaded from DIR/wince/engine.script (when present) on the platform clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "windows.h"

namespace engine {
class EngineModel;
}

// The engine at the far end of the serial driver's pty in this process: from the next packet on
// when the driver is loaded, else for its activation (null: the default).
void CeSimSetEngine(std::shared_ptr<engine::EngineModel> model);
// The tty name of the loaded serial driver's own end ("" when none is loaded).
std::string CeSimEngineLineName();

// A stream driver of a test: activating the key (which must exist) loads it under the device
// name; its requests are answered by request (FALSE with the last error set on failure).
using CeSimStreamRequest =
    std::function<BOOL(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned)>;
void CeSimAddStreamDriver(const char16_t *key, const char16_t *device, CeSimStreamRequest request);

// A driver that accepts a double close, for the harnesses' close checks: the loaded key's value
// "AllowDoubleClose" (32-bit, absent by default) counts the device's opens down; the open that
// finds it 0 removes it and gets a handle whose first CloseHandle succeeds and leaves it open,
// so that a second close succeeds too.
