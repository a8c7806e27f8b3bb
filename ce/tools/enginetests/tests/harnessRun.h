// A harness run in the test's process: the program's entry on these arguments, its console text
// and exit code; and the part of the text one test printed.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "EngineFrame.h"
#include "ceTestKit.h"

struct HarnessRun {
    std::string text;
    int exitCode;
};

inline HarnessRun runHarnessEntry(int (*entry)(int, WCHAR **), const char16_t *program,
                                  const std::vector<std::string> &args)
{
    std::vector<std::u16string> wide{program};
    for (auto &a : args)
        wide.push_back(cetest::w(a));
    std::vector<WCHAR *> argv;
    for (auto &s : wide)
        argv.push_back(&s[0]);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    enginetests::setConsole(out);
    int code = entry(int(argv.size()), argv.data());
    enginetests::setConsole(nullptr);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return {text, code};
}

// From "==> Command: TEST" to its result line.
inline std::string sectionOf(const std::string &text, const std::string &test)
{
    size_t at = text.find("==> Command: " + test + "\r\n");
    if (at == std::string::npos)
        return "";
    size_t end = text.find("<== ", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 10 - at);
}
