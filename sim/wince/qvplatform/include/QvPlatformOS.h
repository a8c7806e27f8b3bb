// QV.Platform.OS, the platform library of the OS image, as the CE programs call it (CMake
// target `qvplatform`, the shared object QV.Platform.OS.so; LoadLibraryW finds it as
// "QV.Platform.OS.dll" and as "QV.Common.System.OS.dll"). It runs on the Windows CE layer and
// keeps what it records in the run folder's DIR/wince.
//
// NV variables
//   GetNVRamDevice(&device): 0 and the device handle (the same handle for every call of a
//   process; it needs no closing) once the NV device is open, else an error status.
//   GetNVRamVariable(device, name, vendor, &attributes, &size, data),
//   SetNVRamVariable(device, name, vendor, attributes, size, data),
//   GetNextNVRamVariableName(device, &nameSize, name, &vendor):
//   the variables the preboot firmware keeps, with UEFI statuses in 32 bits: 0 success,
//   0x80000005 buffer too small with *size (or *nameSize) set to what is needed (a null data
//   buffer asks for the size this way), 0x8000000E not found, 0x80000002 a bad argument
//   (a device handle that GetNVRamDevice did not give, a null name or vendor, a name of 512
//   characters or more), any other value with the top bit set on failure. A set of size 0
//   deletes. Names are wide strings, vendors GUIDs by address. Calls may come from any thread.
// Status channel
//   OpenStatusChannel(&channel): 0 and the channel: a datagram socket bound at
//   DIR/wince/shell-status.sock (one opener at a time: ERROR_ALREADY_EXISTS while another
//   process holds it; a socket file left by an ended process is taken over).
//   QVReadFromChannel(channel, buffer, size, &read, ms): 0 when a 500-byte record arrived
//   (copied, *read = 500); ERROR_TIMEOUT when none came within ms platform milliseconds;
//   ERROR_INSUFFICIENT_BUFFER for a buffer under 500 bytes. Datagrams of any other size are
//   dropped and the wait goes on. CloseStatusChannel closes it and removes the socket file.
// Status words
//   BuildShellStatusLParam(command, b0, b1, b2): b0 in bits 0-7, b1 8-15, b2 16-23, the command
//   in 24-31. GetCommandFromLParam gives the command back.
// Boot web service
//   SystemBootWebService_WriteData(text, key): one JSON line {"tick","pid","key","text"} in
//   DIR/wince/bootweb.jsonl; 0, or ERROR_WRITE_FAULT.
// Events
//   CreateEventNullDacl(manualReset, initialState, name): CreateEventW with no security
//   attributes; every process of the run folder can open it by name.
// Library path
//   GetLibraryBasePath(buffer, capacity): writes "\Windows" (or the folder the environment
//   setting WINCE_LIBRARY_BASE names; none when it is set and empty) and returns its length;
//   0 when there is none or the capacity cannot hold it and its terminator.
// Crash dumps
//   SetupCrashDumpHandler(folder, program): records {"tick","pid","folder","program"} in
//   DIR/wince/crashdump.jsonl; 0 (ERROR_WRITE_FAULT when it cannot).
// Archives (ZIP, stored without compression, UTF-8 names)
//   CreateArchive(folder, name): creates (or empties) the CE file folder\name; the archive
//   handle, or null with the last error set. AddPathToArchive(archive, folder, flags): flags
//   must be 0; adds every file directly in the CE folder (not its sub-folders, not the
//   archive itself) under the folder's path without its leading backslash ('/' separators);
//   the number of files added, or a negative value with the last error set (files added before
//   a failure stay). CloseArchive(archive): writes the directory and closes; 0 or an error
//   value; the handle is gone either way. Files over 4 GiB - 1 and more than 65535 entries are
//   refused (ERROR_FILE_TOO_LARGE).
// Volume labels
//   ReadDOSVolumeLabel(partition, 512, label, size): the label of the FAT or exFAT file system
//   on a partition handle (storemgr.h), by sector requests: the root directory's label entry
//   (exFAT: its characters' low bytes, '?' above 0xFF), else for FAT the boot sector's label
//   unless it is "NO NAME"; trailing blanks removed, at most size-1 bytes and a terminator.
//   0 (an empty label when there is none); ERROR_UNRECOGNIZED_VOLUME for another file system;
//   ERROR_INVALID_PARAMETER for a sector size other than 512 or no buffer; a sector request's
//   error. A cluster chain ends at a free, reserved or end value, a cluster outside the volume,
//   or after as many steps as the volume has clusters.
// Trace
//   QVTrace(component) and WriteDebugV(format, args) (narrow, with the platform's printf
//   conversions): one line "<tick> <pid> <component>: <text>" in DIR/wince/trace.log per call.
// Ring buffers (exported by name for GetProcAddress)
//   DumpRingBuffersUnformattedEx(path, mode) writes the last 64 KiB of the debug log,
//   DumpSysTrace(path, mode) the trace log, to the CE file path; 0 or an error value.
#pragma once

#include <stdarg.h>

#include "windows.h"

#define QV_STATUS_RECORD_SIZE 500

#ifdef __cplusplus
extern "C" {
#endif

DWORD GetNVRamDevice(HANDLE *device);
DWORD GetNVRamVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data);
DWORD SetNVRamVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data);
DWORD GetNextNVRamVariableName(HANDLE device, DWORD *nameSize, LPWSTR name, GUID *vendor);

DWORD OpenStatusChannel(HANDLE *channel);
DWORD QVReadFromChannel(HANDLE channel, void *buffer, DWORD size, DWORD *read, DWORD timeoutMs);
DWORD CloseStatusChannel(HANDLE channel);

LPARAM BuildShellStatusLParam(BYTE command, BYTE b0, BYTE b1, BYTE b2);
BYTE GetCommandFromLParam(LPARAM lParam);

DWORD SystemBootWebService_WriteData(LPCWSTR text, LPCWSTR key);
HANDLE CreateEventNullDacl(BOOL manualReset, BOOL initialState, LPCWSTR name);
DWORD GetLibraryBasePath(LPWSTR buffer, DWORD capacity);
DWORD SetupCrashDumpHandler(LPCWSTR dumpFolder, LPCWSTR programName);

DWORD ReadDOSVolumeLabel(HANDLE partition, DWORD sectorSize, char *label, DWORD size);

HANDLE CreateArchive(LPCWSTR folder, LPCWSTR fileName);
int AddPathToArchive(HANDLE archive, LPCWSTR folder, DWORD flags);
DWORD CloseArchive(HANDLE archive);

DWORD DumpRingBuffersUnformattedEx(LPCWSTR path, DWORD mode);
DWORD DumpSysTrace(LPCWSTR path, DWORD mode);

#ifdef __cplusplus
}

namespace QV {
namespace Common {
namespace System {
namespace OS {
namespace NVRam {

// The NV accessor the shell's factory makes (its slots in this order).
class INVRam {
public:
    virtual ~INVRam() {}
    virtual int GetKind() = 0;
    virtual DWORD GetVariable(LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data) = 0;
    virtual DWORD GetNextVariableName(DWORD *nameSize, LPWSTR name, GUID *vendor) = 0;
    virtual DWORD SetVariable(LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data) = 0;
    virtual DWORD QueryVariableInfo(DWORD attributes, ULONGLONG *maximumStorage, ULONGLONG *remainingStorage,
                                    ULONGLONG *maximumVariable) = 0;
};

} // namespace NVRam

namespace Diagnostics {

class TraceServices {
public:
    TraceServices &operator=(const TraceServices &) { return *this; }
};

class QVTrace {
public:
    explicit QVTrace(LPCWSTR component);
    ~QVTrace();
    QVTrace(const QVTrace &) = delete;
    QVTrace &operator=(const QVTrace &) = delete;
    void WriteDebugV(const char *format, va_list args);

private:
    char m_component[128];
};

} // namespace Diagnostics
} // namespace OS
} // namespace System
} // namespace Common
} // namespace QV
#endif
