// The board menu (main entry 6): the board and ASIC information line, one GPIO pin, and the
// LED menu with its flash sequences, through the board-support driver.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cpbsysReq.h"
#include "memprobe.h"

namespace {

// The numbers must stay in step with the case labels in cpbsysmenu(); 99 has no case there.
constexpr const char* kMenu = "\ncpbsys Menu:\n1  - show hardware info\n2  - set GPIO pin\n3  - LED menu\n99 - return\n";
constexpr const char* kLedMenu =
    "1 - LED0 turned ON\n2 - LED0 turned OFF\n3 - LED1 turned ON\n4 - LED1 turned OFF\n"
    "5 - Flash 60 times (nosync - .25 s delay)\n6 - Flash 60 times (  sync - .25 s delay)\n"
    "7 - Flash 60 times (  sync - .125s delay)\n8 - Flash 60 times (  sync - 0   s delay)\n"
    "9 - Flash 60 times (  sync - .05 s delay)\n99 - return\n";

// An id means something only together with its ASIC: 7 is Duskel under TAMBER but Whimple under
// PLOMA.
struct BoardName {
  uint32_t id;
  const char* name;
};

// boards may be null as long as count is 0, since the lookup then never touches the pointer.
struct AsicNames {
  uint32_t asic;
  const char* name;
  const BoardName* boards;
  size_t count;
};

// The ids have gaps, so the tables are searched by id and never indexed: id 10 is the fifth entry
// here.
constexpr BoardName kKelvar[] = {{0, "Reserved/Legacy"}, {3, "Dunmar"}, {5, "Pellis"}, {8, "Kresh"}, {10, "Ferra"}, {11, "Bastor"}, {12, "Movane"}, {13, "Quillet"}, {14, "Saro"}, {17, "Teskar-QJX"}, {18, "Gastrel"}, {19, "Quenta"}, {20, "Z9"}, {22, "Tindra"}, {23, "Olvo"}, {25, "Zuzu"}};
constexpr BoardName kTamber[] = {{0, "Brume"}, {2, "Ossel"}, {4, "Ossel-I/O"}, {5, "Trevo2"}, {7, "Duskel"}, {8, "Grult"}, {10, "Vankel"}};
constexpr BoardName kQuorl[] = {{0, "Rell/Brume"}, {2, "Ossel"}, {7, "Duskel"}, {8, "Grult"}};
constexpr BoardName kDrevo[] = {{7, "Drevoplete"}};
constexpr BoardName kPloma[] = {{0, "Siltor"}, {1, "Orrex"}, {2, "Caldor"}, {3, "Tobu"}, {5, "Nerrin"}, {7, "Whimple"}, {16, "Glauce"}, {17, "Siltor_XQ"}, {18, "Orrex_XQ"}, {19, "Caldor_XQ"}, {20, "Glauce_XQ"}, {21, "Ulmo"}};

// N is deduced from the array, so count follows when a board is added. An ASIC without boards
// cannot go through here and is written out as a plain initialiser in kAsics.
template <size_t N>
constexpr AsicNames asic(uint32_t id, const char* name, const BoardName (&boards)[N]) {
  return {id, name, boards, N};
}

constexpr AsicNames kAsics[] = {asic(6, "KELVAR", kKelvar), asic(11, "TAMBER", kTamber), asic(12, "QUORL", kQuorl), asic(0x2600, "DREVO", kDrevo), {0x2700, "MONODREVO", nullptr, 0}, asic(0x2800, "PLOMA", kPloma)};

void ledRequest(int fd, uint32_t led, uint32_t level) {
  cpbsysledreq req{led, level};
  ioctl(fd, CPBSYS_IOCTL_LED, &req);
}

// Sixty steps, level i mod 2 on LED 0 and the same (sync) or the other (nosync) on LED 1,
// each step followed by the pause (none for a delay below 0).
void flash(int fd, bool sync, int delayUs) {
  // The call blocks until all sixty steps are done, at least 15 s for a 250000 us delay. The last
  // step has level 1, so a sync run leaves both LEDs at 1, while a nosync run leaves LED 0 at 1
  // and LED 1 at 0.
  for (uint32_t i = 0; i < 60; i++) {
    const uint32_t level = i % 2;
    ledRequest(fd, 0, level);
    ledRequest(fd, 1, sync ? level : 1 - level);
    // The test also keeps a negative delay from the unsigned cast, which would turn -1 into a huge
    // pause.
    if (delayUs >= 0) {
      sleep(0);
      usleep(static_cast<useconds_t>(delayUs));
    }
  }
}

}  // namespace

// Both results are set on every path and point to static strings, so the caller frees nothing. For
// example, (6, 3) gives KELVAR and Dunmar, (6, 4) gives KELVAR and Unknown, and (7, 3) gives
// Unknown and Unknown ASIC!.
void cpbsys_names(uint32_t asicId, uint32_t boardId, const char** asicName, const char** boardName) {
  for (const AsicNames& a : kAsics) {
    if (a.asic != asicId) continue;
    *asicName = a.name;
    *boardName = "Unknown";
    // The scan does not stop at a match; ids are unique within each table, and if one were
    // repeated the last entry would win.
    for (size_t i = 0; i < a.count; i++)
      if (a.boards[i].id == boardId) *boardName = a.boards[i].name;
    return;
  }
  *asicName = "Unknown";
  *boardName = "Unknown ASIC!";
}

// Opens a descriptor of its own, although cpbsysmenu() still holds one when it calls this. Returns
// 0 if the open fails, otherwise what menu_loop returned.
int qdmenu() {
  const int fd = open(CPBSYS_DEVICE, O_RDWR);
  if (fd < 0) {
    out_printf("Couldn't open /dev/cpbsys!\n");
    return 0;
  }
  int choice = 0;
  const int r = menu_loop(
      &choice, [] { out_printf("%s", kLedMenu); }, [&](int c) {
        switch (c) {
          // The level is the reverse of the wording: ON sends 0 and OFF sends 1. A flash therefore
          // starts with LED 0 on.
          case 1: ledRequest(fd, 0, 0); break;
          case 2: ledRequest(fd, 0, 1); break;
          case 3: ledRequest(fd, 1, 0); break;
          case 4: ledRequest(fd, 1, 1); break;
          case 5: flash(fd, false, 250000); break;
          case 6: flash(fd, true, 250000); break;
          case 7: flash(fd, true, 125000); break;
          // -1 rather than 0 skips the sleep calls altogether; a delay of 0 would still make them.
          case 8: flash(fd, true, -1); break;
          case 9: flash(fd, true, 50000); break;  // as its line reads: .05 s
          default: return MENU_INVALID;
        }
        return MENU_NEXT; });
  close(fd);
  return r;
}

int cpbsysmenu() {
  const int fd = open(CPBSYS_DEVICE, O_RDWR);
  if (fd < 0) {
    out_printf("Couldn't open /dev/cpbsys!\n");
    return 0;
  }
  int choice = 0;
  // These live outside the handler, so the last pin and value entered are kept from one choice to
  // the next while the menu is open.
  int pin = 0, value = 0;
  const int r = menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        switch (c) {
          case 1: {
            cpbsysinforeq info;
            memset(&info, 0, sizeof info);
            if (ioctl(fd, CPBSYS_IOCTL_GET_INFO, &info) == -1) {
              // Nothing came back: the line would show an empty record.
              out_printf("Error: the board information could not be read: %s\n", strerror(errno));
              break;
            }
            const char *asicName, *boardName;
            cpbsys_names(info.asicid, info.boardid, &asicName, &boardName);
            // totalmem is shifted from bytes to MB (268435456 becomes 256), while contigmb is
            // printed as it comes. asicver is a character code: 0x41 with revision 1 reads vA.1.
            out_printf("Board: %s (%d) ASIC: %s v%c.%d Mem: %d MB total %d MB contig\n", boardName, static_cast<int>(info.boardid),
                       asicName, static_cast<char>(info.asicver), static_cast<int>(info.asicrev), static_cast<int>(info.totalmem >> 20),
                       static_cast<int>(info.contigmb));
            break;
          }
          case 2: {
            prompt_dec("GPIO pin to drive -> ", &pin);
            prompt_dec("value -> ", &value);
            // If the dialogue stopped during the prompts, pin and value may be left over from
            // before, so the request must not be sent.
            if (dialogue_stopped()) break;
            cpbsysgpioreq req{pin, value};
            ioctl(fd, CPBSYS_IOCTL_GPIO, &req);
            break;
          }
          // The LED menu's result is dropped, so leaving it, or failing to open the device there,
          // leads back to this menu.
          case 3: qdmenu(); break;
          default: return MENU_INVALID;
        }
        return MENU_NEXT; });
  close(fd);
  return r;
}
