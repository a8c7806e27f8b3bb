// Stand-in of the control-panel menus' start entries (the telnet console and the printer-UI
// application are built: netfw/ui).
#include "dmLib.h"
#include "standInSupport.h"
#include "uiLib.h"
#include "vslSemLib.h"
#include "dmKeys32.h"
#include "dmKeys09.h"

#include <stdio.h>

SEM_ID semStdMenuSession = nullptr;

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
int menuInit(void)
{
    if (semStdMenuSession == nullptr)
        semStdMenuSession = semBCreate(0, 1);
    return semStdMenuSession != nullptr ? 0 : -1;
}

} // extern "C"
