// The shell's command-line record.
#include "ShellCommandLine.h"

#include <string>
#include <vector>

namespace {

struct Size {
    const WCHAR *text;
    LONG width, height, mode;
};

const Size kSizes[] = {{u"800x600", 800, 600, 1},
                       {u"800x300", 800, 300, 1},
                       {u"640x480", 640, 480, 1},
                       {u"480x272", 480, 272, 1},
                       {u"160x64", 160, 64, 2}};

} // namespace

void ShellCommandLine::ParseParam(const WCHAR *param, bool flag, bool)
{
    if (!param)
        return;
    if (flag) {
        if (_wcsicmp(param, u"noexe") == 0)
            noExe = true;
        else if (_wcsicmp(param, u"noservices") == 0)
            noServices = true;
        else if (_wcsicmp(param, u"hidden") == 0)
            hidden = true;
        else if (_wcsicmp(param, u"res") == 0)
            sizePending = true;
        return;
    }
    if (!sizePending)
        return; // the default handling: a file name, which the shell does not open
    sizePending = false;
    sizeGiven = false;
    sizeMode = 0;
    for (const Size &s : kSizes)
        if (wcscmp(param, s.text) == 0) {
            width = s.width;
            height = s.height;
            sizeMode = s.mode;
            sizeGiven = true;
        }
}

void ShellCommandLine::Parse(const WCHAR *commandLine, DWORD *sequence)
{
    if (sequence)
        *sequence = 0;
    if (!commandLine)
        return;
    std::vector<std::u16string> words;
    std::u16string cur;
    bool quoted = false;
    for (const WCHAR *p = commandLine;; ++p) {
        WCHAR c = *p;
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (c == 0 || (!quoted && (c == u' ' || c == u'\t'))) {
            if (!cur.empty())
                words.push_back(cur);
            cur.clear();
            if (c == 0)
                break;
            continue;
        }
        cur += c;
    }
    size_t first = 0;
    bool number = !words.empty();
    for (WCHAR c : number ? words[0] : std::u16string())
        number = number && c >= u'0' && c <= u'9';
    if (number) {
        if (sequence)
            *sequence = wcstoul(words[0].c_str(), nullptr, 10);
        first = 1;
    }
    for (size_t i = first; i < words.size(); ++i) {
        const std::u16string &w = words[i];
        bool flag = w[0] == u'-' || w[0] == u'/';
        ParseParam(flag ? w.c_str() + 1 : w.c_str(), flag, i + 1 == words.size());
    }
}
