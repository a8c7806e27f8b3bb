// A SerProbe run in the test's process: the program's entry on these arguments, its console text
// and exit code.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "SerProbe.h"
#include "ceTestKit.h"

struct SerProbeRun {
    std::string text;
    int exitCode;
};

inline SerProbeRun runSerProbe(const std::vector<std::string> &args)
{
    std::vector<std::u16string> wide{u"SerProbe"};
    for (auto &a : args)
        wide.push_back(cetest::w(a));
    std::vector<WCHAR *> argv;
    for (auto &s : wide)
        argv.push_back(&s[0]);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    enginetests::setConsole(out);
    int code = serprobe::SerProbeMain(int(argv.size()), argv.data());
    enginetests::setConsole(nullptr);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return {text, code};
}
