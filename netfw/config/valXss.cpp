// The check of outside text for the characters that would change a page or a command line
// (valLib.h).
#include <string.h>

#include "valLib.h"

namespace {
bool refused(unsigned char c, int mode)
{
    switch (mode) {
    case 0: return c != 0 && strchr("<>!$(){}[]#\\\"'", c) != nullptr;
    case 2: return (c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r';
    case 3: return c != 0 && strchr("<>!${}#&?%;:/\\\"'", c) != nullptr;
    case 4: return c != 0 && strchr("()<>@,;:/[]?={}\" ", c) != nullptr;
    default: return false;
    }
}
} // namespace

extern "C" int validateXSS(const char *text, int mode)
{
    if (text == nullptr)
        return -1;
    for (int i = 0; text[i] != 0; i++)
        if (refused((unsigned char)text[i], mode))
            return i + 1;
    return -1;
}
