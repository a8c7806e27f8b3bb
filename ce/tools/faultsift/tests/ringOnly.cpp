// A platform library that has the ring buffers but not the system trace.
#include <stdio.h>

#include "windows.h"

extern "C" __attribute__((visibility("default"))) DWORD DumpRingBuffersUnformattedEx(LPCWSTR path, DWORD mode)
{
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return GetLastError();
    char text[64];
    int n = snprintf(text, sizeof text, "ring buffers, mode %lu\n", (unsigned long)mode);
    DWORD put = 0;
    WriteFile(f, text, DWORD(n), &put, nullptr);
    CloseHandle(f);
    return 0;
}
