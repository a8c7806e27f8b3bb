// The main menu and its memory-operations chooser, with the entries disabled after a
// failure of their interface.
#include "memprobe.h"

namespace {

constexpr const char* kMainMenu =
    "\nInteractive Menu:\n 1 - Memory operations\n 2 - Scanner operations %s\n 3 - Shmio operations %s\n"
    " 4 - Brantif operations %s\n 5 - Rariru operations %s\n 6 - Cpbsys menu %s\n 7 - Misc  menu\n"
    " 8 - network related tests\n 9 - thread related tests\n10 - i2c menu\n99 - exit\n";

constexpr const char* kChooser =
    "1 - Direct memory read/write operations\n2 - Indirect memory ops using brantif %s\n"
    "3 - Indirect memory ops using rariru %s\n4 - Indirect memory ops using scandev %s\n"
    "5 - Indirect memory ops using cpbsys %s\n6 - Access formatter memory (via shmio/CPB)\n"
    "7 - Mapped accesses using /dev/mem %s\n";

constexpr const char* kMenuOff = "-  disabled!";
constexpr const char* kChooserOff = " - disabled";

// Set when a menu of the interface returned 0; never cleared in the run.
struct Disabled {
  bool scanner = false;
  bool shmio = false;
  bool cpbsys = false;
};

void chooser(int* choice, Disabled& off, int channel, const char* basename) {
  out_printf(kChooser, kChooserOff, kChooserOff, off.scanner ? kChooserOff : "", off.cpbsys ? kChooserOff : "", "");
  prompt_dec("\nEnter choice -> ", choice);
  switch (*choice) {
    case 1: memrwmenu(); break;
    case 4:
      if (!off.scanner && scnrmemrwmenu() == 0) off.scanner = true;
      break;
    case 5:
      if (!off.cpbsys && cpbsysmemrwmenu() == 0) off.cpbsys = true;
      break;
    case 6: hostmemrwmenu(basename, channel); break;
    case 7: devmemrwmenu(); break;
    default: break;  // 2, 3 and the rest: nothing
  }
}

}  // namespace

int mainmenu(int channel, const char* basename, int memsize) {
  int choice = 0;
  Disabled off;
  auto show = [&] {
    out_printf(kMainMenu, off.scanner ? kMenuOff : "", off.shmio ? kMenuOff : "", kMenuOff, kMenuOff, off.cpbsys ? kMenuOff : "");
  };
  auto act = [&](int c) {
    switch (c) {
      case 1: chooser(&choice, off, channel, basename); return MENU_NEXT;
      case 2:
        if (!off.scanner && scanopmenu() == 0) off.scanner = true;
        return MENU_NEXT;
      case 3:
        if (!off.shmio && shmiomenu(channel, basename, memsize) == 0) off.shmio = true;
        return MENU_NEXT;
      case 4:
      case 5: return MENU_NEXT;  // neither interface exists in this system
      case 6:
        if (!off.cpbsys) cpbsysmenu();
        return MENU_NEXT;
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
