// A small CE program for the shell's tests.
//   exit N         ends with the 32-bit code N
//   touch FILE     writes its command line into the CE file FILE and ends with 0
#include <string>

#include "windows.h"

int wmain(int argc, WCHAR **argv)
{
    if (argc == 3 && std::u16string(argv[1]) == u"exit")
        return int(wcstoul(argv[2], nullptr, 0));
    if (argc >= 3 && std::u16string(argv[1]) == u"touch") {
        HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 2;
        const WCHAR *line = GetCommandLineW();
        DWORD put = 0;
        WriteFile(f, line, DWORD(wcslen(line) * 2), &put, nullptr);
        CloseHandle(f);
        return 0;
    }
    return 100;
}
