// Fuzz target: command lines through the debugger's line split and command lookup. The input
// is one line. The word and the arguments always give the line back, and a table entry is
// only ever found for a line it names.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "Debugger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    FsSetOutput(sink);
    static Debugger *d = [] {
        Debugger *made = new Debugger(false);
        made->RegisterCommands();
        return made;
    }();
    std::string line(reinterpret_cast<const char *>(data), size);
    CommandLineSplit s = d->SplitCommandLine(line);
    if (line.empty() && (!s.word.empty() || s.command))
        __builtin_trap();
    if (!line.empty()) {
        std::string back = s.word.size() == 1 && s.command       ? s.word + s.arguments
                           : line.find(' ') == std::string::npos ? s.word
                                                                 : s.word + " " + s.arguments;
        if (back != line)
            __builtin_trap();
    }
    if (s.command && s.word != s.command->CommandName())
        __builtin_trap();
    int b = FindBuiltinCommand(line, s);
    if (b >= 0) {
        const char *text = BuiltinCommandText(b);
        if (!text || (line != text && s.word != text))
            __builtin_trap();
    }
    return 0;
}
