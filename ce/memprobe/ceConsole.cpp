// The dialogue of the formatter build: the CE console as wide text, the keyboard one byte at
// a time, the log stream, exit().
#include <stdlib.h>

#include "ceMemprobe.h"
#include "ceconsole.h"
#include "windows.h"

namespace {
constexpr size_t kWideChars = 1024; // the console's wide buffer
}

DialogueSettings ce_dialogue_settings()
{
    DialogueSettings s;
    s.consoleWrite = [](const char *text, size_t len) {
        // Up to 1024 wide characters at a time: a longer message (a long name quoted) is shown
        // whole in pieces.
        WCHAR wide[kWideChars];
        while (len > 0) {
            size_t piece = len < kWideChars ? len : kWideChars;
            int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(piece), wide, kWideChars);
            if (n > 0)
                CeConsoleWrite(wide, static_cast<DWORD>(n));
            text += piece;
            len -= piece;
        }
    };
    s.logWrite = [](FILE *log, const char *text, size_t len) {
        fwrite(text, 1, len, log);
        fflush(log);
    };
    s.keyboardRead = [] { return CeConsoleReadByte(); };
    s.exitProgram = [](int status) { exit(status); };
    s.honourNoprint = false;
    s.messageCut = 8191;
    s.textBound = 1023;
    return s;
}
