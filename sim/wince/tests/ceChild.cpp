// A CE program for the layer's tests: does what its command line says.
//   exit N | exitprocess N        returns N from wmain / calls ExitProcess(N)
//   abort | kill                  ends by SIGABRT / SIGKILL
//   args FILE                     writes GetCommandLineW() and argv (one a line) to the CE file
//   hold NAME MS                  makes event NAME, holds it MS platform milliseconds, exits 0
//   set NAME                      sets the existing event NAME (exit 1 when missing)
//   mutex NAME                    takes mutex NAME and ends by SIGKILL while holding it
//   regloop KEY FROM COUNT        writes the DWORDs vFROM.. v(FROM+COUNT-1) under KEY
//   regget KEY NAME               exits with the DWORD NAME of KEY (0x7FFF0000 when missing,
//                                 0x7FFE0000 | the error when the key cannot be opened)
//   msg NAME                      prints the number RegisterWindowMessageW gives NAME
//   reboot                        asks for a reboot; exits 7 if that returns
//   move FROM TO | mkdir PATH     MoveFileW / CreateDirectoryW; exits 0, or the error's low
//                                 8 bits (1 when they are 0)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "windows.h"

namespace {

std::string narrow(const WCHAR *s)
{
    std::string out;
    char b[8];
    for (; *s; ++s) {
        if (*s < 0x80) {
            out += char(*s);
        } else {
            snprintf(b, sizeof b, "\\u%04x", unsigned(*s));
            out += b;
        }
    }
    return out;
}

DWORD num(const WCHAR *s) { return DWORD(wcstoul(s, nullptr, 0)); }

} // namespace

int wmain(int argc, WCHAR **argv)
{
    if (argc < 2)
        return 100;
    std::u16string op = argv[1];
    if (op == u"exit" && argc == 3)
        return int(num(argv[2]));
    if (op == u"exitprocess" && argc == 3)
        ExitProcess(UINT(num(argv[2])));
    if (op == u"abort")
        abort();
    if (op == u"kill")
        raise(SIGKILL);
    if (op == u"args" && argc >= 3) {
        HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 101;
        std::string text = narrow(GetCommandLineW()) + "\n";
        for (int i = 0; i < argc; ++i)
            text += narrow(argv[i]) + "\n";
        DWORD put;
        WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
        CloseHandle(f);
        return 0;
    }
    if (op == u"hold" && argc == 4) {
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
        if (!e)
            return 102;
        printf("ready\n");
        fflush(stdout);
        Sleep(num(argv[3]));
        CloseHandle(e);
        return 0;
    }
    if (op == u"set" && argc == 3) {
        HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (!e)
            return 1;
        SetEvent(e);
        CloseHandle(e);
        return 0;
    }
    if (op == u"mutex" && argc == 3) {
        HANDLE m = CreateMutexW(nullptr, FALSE, argv[2]);
        if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0)
            return 103;
        raise(SIGKILL);
    }
    if (op == u"regloop" && argc == 5) {
        HKEY k;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr))
            return 104;
        DWORD from = num(argv[3]), count = num(argv[4]);
        for (DWORD i = from; i < from + count; ++i) {
            WCHAR name[32];
            wsprintfW(name, u"v%u", unsigned(i));
            if (RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE *>(&i), 4) != ERROR_SUCCESS)
                return 105;
        }
        RegCloseKey(k);
        return 0;
    }
    if (op == u"regget" && argc == 4) {
        HKEY k;
        DWORD v = 0x7FFF0000, size = 4, type = 0;
        LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[2], 0, KEY_READ, &k);
        if (e != ERROR_SUCCESS)
            return int(0x7FFE0000 | DWORD(e));
        {
            if (RegQueryValueExW(k, argv[3], nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS ||
                type != REG_DWORD)
                v = 0x7FFF0000;
            RegCloseKey(k);
        }
        return int(v);
    }
    if (op == u"msg" && argc == 3) {
        printf("%u\n", RegisterWindowMessageW(argv[2]));
        return 0;
    }
    // the error as an exit status, never 0 (the host keeps its low 8 bits)
    auto failed = [] { return GetLastError() % 256 ? int(GetLastError() % 256) : 1; };
    if (op == u"move" && argc == 4)
        return MoveFileW(argv[2], argv[3]) ? 0 : failed();
    if (op == u"mkdir" && argc == 3)
        return CreateDirectoryW(argv[2], nullptr) ? 0 : failed();
    if (op == u"reboot") {
        SetSystemPowerState(u"reboot", POWER_STATE_RESET, POWER_FORCE);
        return 7;
    }
    return 100;
}
