// Faultsift's dump run, its housekeeping of the error reporting's folders and list, and the
// ring-buffer run.
#pragma once

#include <stdint.h>

#include "FaultsiftOptions.h"
#include "windows.h"

extern const char16_t kUploadSettingsKey[]; // "System\ErrorReporting\UploadSettings"
extern const char16_t kDumpSettingsKey[]; // "System\ErrorReporting\DumpSettings"
extern const char16_t kDumpFilesKey[]; // "System\ErrorReporting\DumpFiles"
extern const char16_t kDumpDirectory[]; // "\MachineData\Log\DumpFiles"
extern const char16_t kDefaultDumpDirectory[]; // "\Windows\DumpFiles"
extern const char16_t kSkarnFolder[]; // "\MachineData\Log\Skarn"
extern const char16_t kSysTraceFile[]; // "\MachineData\Log\SysTrace.bin"
constexpr DWORD kRaisedDumpSize = 67108864; // 64 MiB
// How long CollectThreadDump waits for the error reporting to list the dump (platform ms).
constexpr DWORD kCollectWaitMs = 30000;

void ApplyDumpSettings();
void CleanFolder(const char16_t *folder);
void CleanDumpDirectories();
// Copies the dump the error reporting listed to the collected dump of the thread; false when
// none was listed in time, the listed file is not in the dump folder, or the copy failed.
bool CollectThreadDump(uint32_t threadId);
bool DumpThread(uint32_t processId, uint32_t threadId, bool verbose);
void DumpProcessThreads(const FaultsiftOptions &options);
void DumpRingBuffers(const char16_t *path);

// The whole program: banner, parsing, the chosen runs; the exit code (always 0).
int FaultsiftMain(int argc, const WCHAR *const *argv);
