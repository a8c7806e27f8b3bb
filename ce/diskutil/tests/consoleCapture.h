// The console of the commands captured as text, and its lines.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

// Runs f with the console captured.
template <class F> inline std::string captured(F f)
{
    FILE *out = tmpfile();
    DwSetOutput(out);
    f();
    DwSetOutput(nullptr);
    fflush(out);
    std::string text;
    rewind(out);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    fclose(out);
    return text;
}

inline std::vector<std::string> lines(const std::string &text, const std::string &sep = "\r\n")
{
    std::vector<std::string> out;
    size_t at = 0, next;
    while ((next = text.find(sep, at)) != std::string::npos) {
        out.push_back(text.substr(at, next - at));
        at = next + sep.size();
    }
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}
