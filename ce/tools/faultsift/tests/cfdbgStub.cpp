// A stack-walk library for the debugger's tests, as "CFDBGHelp.dll": no managed code
// (0x84440001) while "mscoree3_5.dll" is not loaded in the target, else the lines of
// "\MachineData\cfdbg_frames.txt" as frames. Built without FAULTSIFT_STUB_EX it exports only
// "DebuggerGetStackOnly" and marks its frames "(plain)".
#include <string.h>

#include <string>

#include "windows.h"

namespace {

DWORD frames(DWORD clrBase, char *buffer, DWORD *count, DWORD verbose, const char *mark)
{
    if (!clrBase || !buffer || !count)
        return 0x84440001;
    HANDLE f = CreateFileW(u"\\MachineData\\cfdbg_frames.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *count = 0;
        return 0;
    }
    char text[4096];
    DWORD got = 0;
    ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    text[got] = 0;
    DWORD n = 0;
    for (char *line = strtok(text, "\r\n"); line && n < *count; line = strtok(nullptr, "\r\n"), ++n) {
        std::string frame = std::string(line) + mark + (verbose ? " (verbose)" : "");
        strncpy(buffer + n * 260, frame.c_str(), 259);
        buffer[n * 260 + 259] = 0;
    }
    *count = n;
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) DWORD DebuggerGetStackOnly(HANDLE, DWORD, DWORD clrBase, char *buffer,
                                                                             DWORD *count)
{
    return frames(clrBase, buffer, count, 0, " (plain)");
}

#ifdef FAULTSIFT_STUB_EX
extern "C" __attribute__((visibility("default"))) DWORD DebuggerGetStackOnlyEx(HANDLE, DWORD, DWORD clrBase,
                                                                               char *buffer, DWORD *count,
                                                                               DWORD verbose)
{
    return frames(clrBase, buffer, count, verbose, "");
}
#endif
