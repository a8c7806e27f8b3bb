// Stand-in of the configuration page's start entries and lines (the telnet console, the
// printer-UI application and the menus are built: netfw/ui).
#include "dmLib.h"
#include "standInSupport.h"
#include "uiLib.h"
#include "dmKeys32.h"
#include "dmKeys09.h"

#include <stdio.h>

namespace {

// The page's lines: the listing's heading and the card's identity.
struct PageLine {
    const char *label;
    uint32_t key;
};
const PageLine kPage[] = {{"===Netvora Telnet Configuration===", 0},
                          {"QV Netvora", mirlKeySuPartNum},
                          {"Firmware Version", mirlKeySuFwRev},
                          {"Manufacturing ID", mirlKeySuMfgId}};
constexpr int kPageLines = (int)(sizeof kPage / sizeof kPage[0]);
} // namespace

extern "C" {

int vantor_pageInit(void) { return zvStandInKeyU(cKeyConfigPageIndex, 0); }
int vantor_pageActv(void) { return dmSetUint32(cKeyConfigPageIndex, kPageLines, 0); }

int configPageGetLine(int line, char *buffer)
{
    if (line < 1 || line > kPageLines || buffer == nullptr)
        return -1;
    const PageLine &p = kPage[line - 1];
    if (p.key == 0)
        return snprintf(buffer, 128, "%s", p.label);
    char value[96] = {};
    dmGetStringOr(p.key, value, sizeof value, "", 0);
    return snprintf(buffer, 128, "%-20.20s: %s", p.label, value);
}

} // extern "C"
