// The Interactive Menu and its memory submenu, with the ASIC interface entries disabled after
// a failure of that interface.
#include "ceMemprobe.h"

namespace {

constexpr const char *kMainMenu =
    "\nInteractive Menu:\n 1 - Memory operations\n 2 - Scanner operations %s\n 3 - Shmio operations %s\n"
    " 4 - Brantif operations %s\n 5 - Korvid operations %s\n 6 - Cpbsys menu %s\n 7 - Misc  menu\n"
    " 8 - network related tests\n 9 - thread related tests\n10 - i2c menu\n99 - exit\n";

constexpr const char *kChooser =
    "1 - Direct memory read/write operations\n2 - Indirect memory ops using brantif %s\n"
    "3 - Indirect memory ops using korvid %s\n4 - Indirect memory ops using scandev %s\n"
    "5 - Indirect memory ops using cpbsys %s\n6 - Access formatter memory (via shmio/CPB)\n"
    "7 - Mapped accesses using /dev/mem %s\n";

constexpr const char *kMenuOff = "-  disabled!";
constexpr const char *kChooserOff = " - disabled";

} // namespace

int mainmenu(int channel, const char *basename, int memsize)
{
    int choice = 0;
    bool asicOff = false; // the ASIC interface did not answer
    auto show = [&] { out_printf(kMainMenu, "", "", "", asicOff ? kMenuOff : "", ""); };
    auto act = [&](int c) {
        switch (c) {
        case 1:
            out_printf(kChooser, "", asicOff ? kChooserOff : "", "", "", "");
            prompt_dec("\nEnter choice -> ", &choice);
            if (choice == 1) {
                memrwmenu();
            } else if (choice == 3 && !asicOff) {
                asicOff = brantifmemrwmenu() == 0;
            } else if (choice == 6) {
                hostmemrwmenu(basename, channel);
            }
            return MENU_NEXT;
        case 3: shmiomenu(channel, basename, memsize); return MENU_NEXT;
        case 5:
            if (!asicOff)
                asicOff = korvidmenu(channel) == 0;
            return MENU_NEXT;
        case 2:
        case 4:
        case 6: return MENU_NEXT;
        case 7: miscmenu(); return MENU_NEXT;
        case 8: netmenu(); return MENU_NEXT;
        case 9: threadmenu(); return MENU_NEXT;
        case 10: i2cmenu(); return MENU_NEXT;
        default: return MENU_INVALID;
        }
    };
    menu_loop(&choice, show, act);
    return 1;
}
