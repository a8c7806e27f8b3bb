// BusProbe, the harness of the engine bus driver ("CED1:").
#pragma once

#include "EngineFrame.h"
#include "storemgr.h" // DeviceIoControl

namespace busprobe {

// Control codes of the bus driver.
enum : DWORD {
    IoctlSendWords = 0x1B200C,
    IoctlEventQueue = 0x1B2014,
    IoctlWithdrawQueue = 0x1B2024,
    IoctlRegisterQueue = 0x1B202C,
    IoctlDownload = 0x1B28C8,
    IoctlCommReset = 0x1B28CC,
    IoctlStateBits = 0x1B28D0,
    IoctlLoopBack = 0x1B29CC,
};

constexpr int kMaxWords = 16;
constexpr int kMaxDownloadWords = 512;

// One exchange on the bus: a word send record (count, up to 16 words, time-out), its reply
// record, and the download records. A new packet has no words and a time-out of 500 ms.
class WordPacket {
public:
    explicit WordPacket(enginetests::EngineDevice &d);
    void clear() { put32(m_send, 0, 0); }
    // Appends the odd-parity form of the word (at most 15: the driver refuses a 16th).
    void pushWord(uint16_t word);
    uint32_t count() const { return get32(m_send, 0); }
    // Performs the exchange; on failure "Packet Send/Return Error: " and the error text.
    bool send();
    bool ok() const { return m_ok; }
    // Reply word k with its parity bit cleared.
    uint16_t reply(int k) const;
    // The download exchange of the first n download words (each used entry of the second array
    // set to 0xFFFF); its failure prints the three error fields. The error status in every case.
    uint16_t downloadCommand(const uint16_t *words, int n);

private:
    static uint32_t get32(const uint8_t *p, size_t at);
    static void put32(uint8_t *p, size_t at, uint32_t v);
    enginetests::EngineDevice &m_device;
    uint8_t m_send[40];
    uint8_t m_reply[48];
    uint8_t m_downloadIn[2068];
    uint8_t m_downloadOut[2068];
    bool m_ok = true;
};

// One word (with odd parity) on a fresh packet; reply word 0 with bit 0 cleared, whether or not
// the exchange succeeded.
uint16_t queryWord(enginetests::EngineDevice &d, uint16_t word);

// The event queue: the driver's own (handed out) or one created here and registered.
bool ensureDriverQueue(enginetests::EngineDevice &d);
bool ensureOwnQueue(enginetests::EngineDevice &d);
// The bus preamble of a close: a held queue withdrawn and its handle closed.
bool withdrawQueue(enginetests::EngineDevice &d);

const enginetests::HarnessDesc &busProbeHarness();
int BusProbeMain(int argc, WCHAR **argv);
// One named test on a fresh device and context; no echo, no result line. Exported from the
// program image as "InvokeEngineCommand".
int invokeEngineCommand(const char *command);

} // namespace busprobe
