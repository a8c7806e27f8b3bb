// DrovlinkTest, the harness of the engine link driver ("DVC1:").
#pragma once

#include "EngineFrame.h"
#include "storemgr.h" // DeviceIoControl

namespace drovlinktest {

// Control codes of the link driver.
enum : DWORD {
    IoctlSetup = 0x1B2004,
    IoctlWrite = 0x1B2008,
    IoctlPower = 0x1B200C,
    IoctlTermination = 0x1B2010,
    IoctlHeader = 0x1B2014,
    IoctlResetErrors = 0x1B2018,
    IoctlInformation = 0x1B2190,
    IoctlInjectMessage = 0x1B2320,
    IoctlInjectEvent = 0x1B2324,
};

constexpr DWORD kUnsupportedRate = 0x02040107;
constexpr DWORD kUnknownCode = 0x02040101;

// One entry of a test-data table: a byte count and up to 64 bytes.
struct DataEntry {
    uint32_t count;
    uint8_t bytes[64];
};
struct DataTable {
    const DataEntry *entries;
    size_t size;
};
// The test data of a device (device 0 only).
struct DeviceData {
    DataTable advFeats, advFeatInit, contentCap, printerInfo, productInfo;
};
const DeviceData &device0Data();
// The tables chosen on the command line (null: no device chosen); tests set or clear them.
void selectData(const DeviceData *data);

// ensureOpen, the receive and error queues, set up with the driver.
bool ensureQueues(enginetests::EngineDevice &d);
// One engine message: ensureOpen, then the write request (false with the last error).
bool sendMessage(enginetests::EngineDevice &d, uint16_t id, uint8_t a, uint8_t b, const uint8_t *data, uint32_t n);
// The compatibility check ensureOpen makes after a new open: only reported, never refused.
void checkHeader(enginetests::EngineDevice &d);
// The queues closed and forgotten, then the device closed; the driver stays loaded.
void closeSequence(enginetests::EngineDevice &d);

const enginetests::HarnessDesc &drovlinkHarness();
int DrovlinkTestMain(int argc, WCHAR **argv);

} // namespace drovlinktest
