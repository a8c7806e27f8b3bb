// The shell's command line: the flags "noexe", "noservices", "hidden" and "res SIZE" (after "-" or
// "/", any letter case) and the start-up sequence number at its start.
#pragma once

#include "windows.h"

struct ShellCommandLine {
    bool sizePending = false;
    bool noExe = false;
    bool noServices = false;
    bool hidden = false;
    LONG height = 0;
    LONG width = 0;
    bool sizeGiven = false;
    LONG sizeMode = 0; // 1 a normal size, 2 "160x64", 0 not recognised

    // One parameter as the command-line parser hands it over (flag: it came after "-" or "/",
    // which are taken off).
    void ParseParam(const WCHAR *param, bool flag, bool last);
    // The whole command line; the number at its start goes to *sequence (0 when none).
    void Parse(const WCHAR *commandLine, DWORD *sequence);
};
