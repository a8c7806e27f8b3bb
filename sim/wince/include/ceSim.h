// Host side of the Windows CE layer: what tests, tools and the entry libraries use. CE programs
// never include this header; they reach the platform only through windows.h.
//
// Run folder
//   The environment setting WINCE_RUN_DIR names it ("./run-state" when unset or empty); it is
//   read once, at the layer's first call, and its DIR/ce and DIR/wince folders are made then.
//   Children inherit the setting. CeSimSetRunFolder changes it before that first call (and sets
//   WINCE_RUN_DIR for children); later it fails.
// Settings read from the environment (children inherit them)
//   WINCE_CLOCK_RATE    the platform clock's rate against the host's (a positive number)
//   WINCE_DEBUG_ECHO    1: the debug log is echoed to standard error
//   WINCE_POWER_RETURN  1: a reboot request returns instead of ending the process
#pragma once

#include <string>
#include <vector>

#include "windows.h"

// 0, or -1 when the layer has already started with another folder.
int CeSimSetRunFolder(const std::string &dir);
const std::string &CeSimRunFolder();
// DIR/ce and DIR/wince.
std::string CeSimRootFolder();
std::string CeSimStateFolder();

// Sets the clock rate of this process and of the children it starts from now on.
void CeSimSetClockRate(double rate);
double CeSimClockRate();

// Reboot requests return (true) or end the process (false, the default unless WINCE_POWER_RETURN).
void CeSimPowerReturns(bool on);

// The host path of a CE path (resolved as CreateFileW does; the last component may be missing).
// Empty with the error in *error on failure.
std::string CeSimHostPath(const WCHAR *cePath, DWORD *error);

// Open kernel handles, registry keys and layer threads of this process (teardown checks).
size_t CeSimHandleCount();
size_t CeSimKeyCount();
size_t CeSimThreadCount();

// Called by the entry libraries before the program's entry: takes the side channel and the
// command line a CE parent left.
void CeSimProcessStart(int argc, char **argv);
// The program's CE path (or its host path when it was not started by the layer) as argv[0]
// for wmain, and the command line split by the platform's rules.
std::u16string CeSimImageName();
std::vector<std::u16string> CeSimSplitCommandLine(const std::u16string &cmdLine);

// Appends text with one write to a file of DIR/wince (false when it cannot), and the JSON string
// literal of UTF-8 text, for the platform libraries' logs.
bool CeSimAppendState(const std::string &name, const std::string &text);
std::string CeSimJsonString(const std::string &utf8Text);

// The screen (WINCE_SCREEN, "WxH", default 800x600) as 0x00RRGGBB pixels, rows top down.
bool CeSimScreenPixels(int *width, int *height, std::vector<uint32_t> *pixels);
// Gives the screen another size (cleared to black), for tests that change the panel.
void CeSimSetScreen(int width, int height);
// Bytes of the key file (DIR/wince/keys) the layer has turned into key messages.
size_t CeSimKeysRead();
// True when the calling thread has no message queued and none of its windows waits for painting.
bool CeSimIdle();
// The same for the thread of a window (false for no window); another thread's only while it waits
// in GetMessageW (not while it handles a message or paints).
bool CeSimWindowIdle(HWND window);
// ShowCursor's show count (0 at start).
int CeSimCursorCount();
// Winsock starts not yet cleaned up.
int CeSimWinsockStarts();

// A thread dump of CaptureDumpFileOnDevice (errorrep.h): this header, then stackBytes bytes of
// the thread's stack from address stackStart. Numbers are little-endian.
struct CeSimDumpHeader {
    char magic[8]; // "CEKDMP1" and a zero
    uint32_t headerSize;
    uint32_t processId, threadId, tick;
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
    uint32_t cs, ss, ds, es, fs, gs;
    uint32_t stackStart, stackBytes;
};
static_assert(sizeof(CeSimDumpHeader) == 96, "CeSimDumpHeader");

// The calling thread lets its dumps be taken (the default) or not: a refusing thread never
// answers a dump request, as a thread that cannot be held (the request times out).
void CeSimRefuseDumps(bool refuse);

// UTF-8 and UTF-16 conversions of the layer (unpaired surrogates and bad bytes become U+FFFD).
std::string CeSimUtf8(const WCHAR *s);
std::string CeSimUtf8(const std::u16string &s);
std::u16string CeSimUtf16(const std::string &s);

// A partition handle's image file (host path) and its byte range; empty when the handle is not
// a partition (the platform's format library works on that range).
std::string CeSimStoreImage(HANDLE partition, uint64_t *firstByte, uint64_t *bytes);
// Sets a partition's type in its table entry (one sector write); false when it cannot.
bool CeSimSetPartitionType(HANDLE partition, uint8_t type);
