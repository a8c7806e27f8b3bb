// Thread support of the scan daemon: the assertion stop with its death certificate, the
// per-thread data records and the client of the ASIC system driver "/tmp/cpbsys".
#pragma once

#include <cstdint>

// Assertion stop. Prints "In <file> at line <line> thread <id> encountered an assertion
// failure.", hands the text to the death callback, records the certificate and parks the
// thread. The process then ends with kDeathExitStatus as soon as the death has been
// reported (deathReported) or the exit delay has passed, so that a supervisor can start the
// daemon again.
[[noreturn]] void die(const char* file, int line);

using DeathCallback = void (*)(const char* text);
void deathRegister(DeathCallback callback);
int clinicallyDead();
int deathCertificateLine();
int16_t deathCertificateNumber();

constexpr int kDeathExitStatus = 70;
constexpr uint32_t kDeathExitDelayMs = 5000;
// The death has gone out (to the image client): a dead process may end now.
void deathReported();
// How long a dead process waits for deathReported before it ends (default kDeathExitDelayMs).
void deathSetExitDelay(uint32_t ms);

// Per-thread records: areaBytes of zeroed records of recordBytes each at base.
int tsdInitialize(void* base, uint32_t recordBytes, uint32_t areaBytes);
void* tsdAllocate();
void* tsdRetrieve();

// ASIC system driver client.
struct CpbsLed {
  uint32_t led;
  uint32_t level;  // 0 lights the LED
};
static_assert(sizeof(CpbsLed) == 8);

struct CpbsInfo {
  uint32_t boardId;
  uint32_t asicId;
  uint32_t revLetter;
  uint32_t revNumber;
  uint32_t unused4;
  uint32_t installedMem;
  uint32_t unused6;
};
static_assert(sizeof(CpbsInfo) == 28);

constexpr unsigned long kCpbsGetInfo = 0x1630;
constexpr unsigned long kCpbsEnterSleep = 0x1632;
constexpr unsigned long kCpbsExitSleep = 0x1633;
constexpr unsigned long kCpbsSetLed = 0x1634;
constexpr unsigned long kCpbsThreadName = 0x1635;
constexpr int kCpbsThreadNameBytes = 20;

int cpbsInitialize();
int cpbsAsicId();
int cpbsBoardId();
uint32_t cpbsInstalledMem();
int cpbsSetThreadName(const char* name);
int cpbsEnterSleepMode();
int cpbsExitSleepMode();
int cpbsSetLED(uint32_t led, uint32_t on);
int cpbsToggleLED(uint32_t led);

// The ASIC and board names of the start-up lines (also used by the log server).
const char* cpbsAsicName(int asicId);
const char* cpbsBoardName(int asicId, int boardId);
