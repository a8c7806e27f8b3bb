// The frame the engine-driver harnesses share: the argument cursor, the output, the error
// texts, the driver's lifecycle, the test table and the run loop.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "windows.h"

namespace enginetests {

enum class Harness { Serial, Bus, Link };

// One per run; handles start empty.
struct EngineDevice {
    HANDLE device = nullptr;
    HANDLE activation = nullptr;
    // Serial harness.
    HANDLE pushQueue = nullptr;
    HANDLE eventQueue = nullptr;
    HANDLE messageThread = nullptr;
    HANDLE stopEvent = nullptr;
    uint32_t engineRate = 0;
    uint32_t formatterRate = 0;
    uint32_t targetRate = 0;
    uint32_t boardId = 0;
    uint32_t lowRate = 9600;
    uint32_t highRate = 230000;
    bool messageThreadRunning = false;
    // Link harness.
    HANDLE receiveQueue = nullptr;
};

// What every test receives.
struct TestContext {
    explicit TestContext(EngineDevice &d, int colour = 1) : device(d), colourMode(colour) {}
    EngineDevice &device;
    bool engineInitialised = false;
    int colourMode;
    uint32_t highestReservation = 6;
    uint32_t nextReservation = 1;
};

using TestRun = bool (*)(TestContext &);
struct TestEntry {
    const char *name;
    TestRun run;
};

// The engine word exchange of a harness (serial or bus transport).
struct EngineOps {
    // One word with odd parity; the reply as the harness uses it, whether or not it succeeded.
    uint16_t (*query)(EngineDevice &, uint16_t word);
    // Before a sequence: serial sets its high rate, bus opens the device.
    bool (*prepare)(EngineDevice &);
    // Serial: the message thread beside a page run (null elsewhere).
    bool (*startMessages)(EngineDevice &);
    // The driver's event queue (held in the device record once obtained); null: none.
    bool (*eventQueue)(EngineDevice &);
    // Bus: several words in one packet, each with odd parity; the replies as the harness uses them
    // (what the reply record held when the exchange failed).
    bool (*queryMany)(EngineDevice &, const uint16_t *words, int n, uint16_t *replies);
    // Bus: the communication reset, and the engine state bits of a mask (false with the last error).
    bool (*resetComm)(EngineDevice &);
    bool (*stateBits)(EngineDevice &, uint32_t mask, uint32_t *state);
};

// What sets one harness apart from the others.
struct HarnessDesc {
    Harness kind;
    const char *goodbye; // "SerProbe - Goodbye\r\n"
    const WCHAR *registryKey; // under HKEY_LOCAL_MACHINE
    const WCHAR *deviceName; // "Eng1:"
    const TestEntry *tests;
    size_t testCount;
    // Called after each successful open, and before the handle is closed at the end of the run.
    void (*afterOpen)(EngineDevice &) = nullptr;
    void (*beforeClose)(EngineDevice &) = nullptr;
    int startColour = 1;
    EngineOps engine = {};
    const char *programName = ""; // "SerProbe"
    const char *driverLabel = ""; // "EngSerial" in "EngSerial Device is Loaded."
    const WCHAR *powerName = u""; // SetDevicePower's name: "ENG1:"
    // Link: device 0 of the command line chosen (its test data), and the check after a new open
    // of ensureOpen (not of the test Open).
    void (*selectDevice)() = nullptr;
    void (*afterEnsureOpen)(EngineDevice &) = nullptr;
};

// The harness in use (set by runHarness, or by a test).
void setHarness(const HarnessDesc *desc);
const HarnessDesc *harness();

// The argument cursor over the program's wide arguments; starts at 1.
void setArguments(int count, WCHAR **list);
// The next argument as narrow text of at most size - 1 characters; false when none remains
// (the buffer is then left alone).
bool nextArgument(char *buffer, size_t size);

// Output: console (on at start) and debug output (off at start).
enum : unsigned { OutputConsole = 1, OutputDebug = 2 };
void setOutputMode(unsigned mode);
void setConsole(FILE *out); // null: stdout
void emitText(const char *text);
// Formats into the shared 200-byte buffer, cut to 199 characters; lines stay whole between threads.
void emitFormatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Any length, in pieces of 199 characters.
void emitLong(const char *text);

// The tests' pauses: Sleep on the platform clock, or a stepping function a test sets (null: Sleep).
void pause(DWORD ms);
void setPause(void (*step)(DWORD ms));
// Milliseconds paused since the run began (the bound of waits that have no end of their own).
uint64_t pausedMs();

// The text of a code (0: the thread's last error); the link harness always uses the last error.
void reportError(DWORD code);
// The driver text of a code of the harness's table, or null.
const char *driverErrorText(Harness kind, DWORD code);

bool ensureActive(EngineDevice &d);
bool openDevice(EngineDevice &d);
bool ensureOpen(EngineDevice &d);
bool closeDevice(EngineDevice &d);

// The engine sequences the serial and bus harnesses share (the harness's EngineOps carry them).
constexpr uint16_t kProblemReply = 0xA000;
// The odd-parity form of a word: bit 0 inverted when the count of one bits is even.
uint16_t oddParity(uint16_t word);
bool initEngine(TestContext &c);
bool reservePage(TestContext &c);
bool startPage(TestContext &c);
bool printFavorites(TestContext &c);
bool testColorMode(TestContext &c);
bool testMonoMode(TestContext &c);
bool testSetMaxReservation(TestContext &c);
bool testEngineInit(TestContext &c);
bool testEngineInfo(TestContext &c);
bool testFavoriteSRs(TestContext &c);
bool testMakeReservation(TestContext &c);
bool testStartPrint1(TestContext &c);
bool testStartPrint(TestContext &c);
bool testMoveOnePage(TestContext &c);
bool testMoveManyPages(TestContext &c);
bool testMoveNPages(TestContext &c);
bool testGaps(TestContext &c);
bool testMovePaper(TestContext &c);
bool testMovePaper5(TestContext &c);
// How long (paused milliseconds) the waits that have no end of their own go on.
constexpr uint64_t kReadyBoundMs = 300000, kReservationBoundMs = 300000;

// The tests the harnesses have in common.
bool testHello(TestContext &c);
bool testActivate(TestContext &c);
bool testOpen(TestContext &c);
bool testOpen1(TestContext &c);
bool testOpen2(TestContext &c);
bool testOpen3(TestContext &c);
bool testClose(TestContext &c);
bool testDumpRegistry(TestContext &c);
bool testRegistry(TestContext &c);
bool testHeaderCompatibility(TestContext &c);
bool testBadIoctl(TestContext &c);
bool testBadExit(TestContext &c);
bool testSetDiagnosticMode(TestContext &c);
bool testPowerResume(TestContext &c);
bool testPowerSuspend(TestContext &c);
bool testPeek(TestContext &c);
bool testDumpAll(TestContext &c);
bool testEvents(TestContext &c);
bool testSuck(TestContext &c);
bool testWaitForMe(TestContext &c);
bool testWaitAMinute(TestContext &c);
bool testWaitASecond(TestContext &c);
bool testEnums(TestContext &c);
// Closes the device with the harness's preamble (its beforeClose first).
bool closeWithPreamble(EngineDevice &d);
// The console a test reads one character from (null: stdin).
void setConsoleInput(FILE *in);

// Runs the test of exactly this name; nonzero for pass.
int dispatchTest(const char *name, TestContext &context);

// The whole program: the loop over the arguments, the final dump, close-down and goodbye.
// Returns the exit code.
int runHarness(const HarnessDesc &desc, int argc, WCHAR **argv);

} // namespace enginetests
