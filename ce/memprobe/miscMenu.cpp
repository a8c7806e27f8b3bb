// The misc menu: the hex dump of a file (the other items are not on this build).
#include "ceMemprobe.h"

namespace {
constexpr const char *kMenu =
    "\nMisc Menu:\n1  - Hex dump of file\n2  - File information\n3  - time data copy\n4  - contig mem info\n"
    "5  - sem test in contig mem\n6  - ignore status probes\n99 - return\n";
}

int miscmenu()
{
    int choice = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        if (c == 1) {
            char name[1024] = {};
            out_printf("Enter the file name\n");
            prompt_text(nullptr, name, sizeof name);
            hexdump(name);
            return MENU_NEXT;
        }
        if (c >= 2 && c <= 6)
            return MENU_NEXT;
        return MENU_INVALID;
    };
    return menu_loop(&choice, show, act);
}
