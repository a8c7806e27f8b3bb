// SerProbe, the harness of the engine serial driver ("ENG1:").
#pragma once

#include "EngineFrame.h"
#include "storemgr.h"

namespace serprobe {

// Control codes of the serial driver.
enum : DWORD {
    IoctlSetRate = 0x1B2004,
    IoctlSendWords = 0x1B200C,
    IoctlPushQueue = 0x1B2010,
    IoctlEventQueue = 0x1B2014,
    IoctlSendReturn = 0x1B2020,
    IoctlCodeFrame = 0x1B2194,
    IoctlInjectPush = 0x1B2198,
    IoctlDecodeFrame = 0x1B21A4,
    IoctlDumpErrorLog = 0x1B21B8,
    IoctlResetRate = 0x1B31CC,
    IoctlBoardId = 0x1B31D0,
};

constexpr DWORD kStubError = 0x02040104;
constexpr int kMaxCommandWords = 20;

// One exchange with the engine: the send record (byte count, up to 64 bytes, time-out) and the
// reply record. A new packet is empty with a time-out of 500 ms. Words go high byte first.
class CommandPacket {
public:
    explicit CommandPacket(enginetests::EngineDevice &d);
    void clear() { put(0, 0); }
    void pushWord(uint16_t word);
    void pushByte(uint8_t byte);
    void timeout(uint32_t ms) { put(68, ms); }
    // Fills the 64 send bytes and the reply bytes.
    void fill(uint8_t send, uint8_t reply);
    void clearReply(int bytes);
    // The request itself: false with the last error on failure (no message).
    bool exchange();
    // The exchange with its failure reported ("Packet Send/Return Error: " and the error text).
    bool send();
    bool ok() const { return m_ok; }
    uint32_t sentCount() const;
    uint32_t replyCount() const;
    uint8_t sentByte(int i) const { return m_send[4 + i]; }
    uint8_t replyByte(uint32_t i) const { return i < 76 ? m_reply[4 + i] : 0; }
    uint16_t sentWord(int k) const { return uint16_t(m_send[4 + 2 * k] << 8 | m_send[5 + 2 * k]); }
    uint16_t replyWord(int k) const { return uint16_t(m_reply[4 + 2 * k] << 8 | m_reply[5 + 2 * k]); }

private:
    void put(int at, uint32_t v);
    enginetests::EngineDevice &m_device;
    uint8_t m_send[72];
    uint8_t m_reply[80];
    bool m_ok = true;
};

// The odd-parity form of a word (the frame's).
using enginetests::oddParity;
// One word (with odd parity) on a fresh packet; reply word 0, whether or not it succeeded.
uint16_t queryWord(enginetests::EngineDevice &d, uint16_t word);

struct StatusEntry {
    uint16_t word;
    uint16_t status;
};
constexpr int kStatusListSize = 10;
constexpr uint16_t kNoWord = 0xFFFF;
// The engine's status list: SR2 and what its bits point to, nonzero entries only.
void readStatusList(enginetests::EngineDevice &d, StatusEntry (&list)[kStatusListSize]);

// The queues, the stop event and the message thread; the EEC53 and EEC54 queries.
bool startMessageThread(enginetests::EngineDevice &d);
// Signals the stop event, waits for the thread to end, then closes its handles.
void stopMessageThread(enginetests::EngineDevice &d);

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
