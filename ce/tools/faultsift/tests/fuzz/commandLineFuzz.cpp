// Fuzz target: argument vectors through ParseCommandLine. The input is the arguments separated
// by newlines, each byte one character (so any wide text up to U+00FF). The rules after the
// last argument always hold: a dump run has a process, a hang run has the hang script.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "FaultsiftOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    FsSetOutput(sink);
    std::vector<std::u16string> args = {u"Faultsift"};
    std::u16string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += char16_t(data[i]);
        }
    }
    if (size)
        args.push_back(cur);
    std::vector<const WCHAR *> argv;
    for (auto &a : args)
        argv.push_back(a.c_str());
    FaultsiftOptions o;
    ParseCommandLine(o, int(argv.size()), argv.data());
    if (o.dump && o.processName.empty() && o.processId == 0)
        __builtin_trap();
    if (o.hang && o.script != kHangScript)
        __builtin_trap();
    return 0;
}
