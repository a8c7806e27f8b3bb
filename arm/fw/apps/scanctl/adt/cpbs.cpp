// Client of the ASIC system driver "/tmp/cpbsys".
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int driverHandle = -1;
int boardId = -1;
int asicId = -1;
uint32_t installedMem = 0;
CpbsLed leds[2] = {{0, 1}, {1, 1}};

struct BoardName {
  int id;
  const char* name;
};

const BoardName kelvarBoards[] = {{0, "Reserved/Legacy"}, {3, "Dunmar"}, {5, "Pellis"}, {8, "Kresh"}, {10, "Ferra"}, {11, "Bastor"}, {12, "Movane"}, {13, "Quillet"}, {14, "Saro"}, {17, "Teskar-Orv"}, {18, "Gastrel"}, {19, "Quenta"}, {20, "Z9"}, {22, "Tindra"}, {23, "Olvo"}, {25, "Zuzu"}};
const BoardName tamberBoards[] = {{0, "Brume"}, {2, "Ossel"}, {4, "Ossel-I/O"}, {5, "Trevo2"}, {7, "Duskel"}, {8, "Grult"}, {10, "Vankel"}};
const BoardName quorlBoards[] = {{0, "Harl/Brume"}, {2, "Ossel"}, {7, "Duskel"}, {8, "Grult"}};
const BoardName drevoBoards[] = {{7, "Drevoplete"}};
const BoardName plomaBoards[] = {{0, "Siltor"}, {1, "Orrex"}, {2, "Caldor"}, {3, "Tobu"}, {5, "Nerrin"}, {7, "Whimple"}, {16, "Glauce"}, {17, "Siltor_WF"}, {18, "Orrex_WF"}, {19, "Caldor_WF"}, {20, "Glauce_WF"}, {21, "Ulmo"}};

template <size_t N>
const char* find(const BoardName (&table)[N], int id) {
  for (const BoardName& b : table)
    if (b.id == id) return b.name;
  return "Unknown";
}

int ledIoctl(uint32_t led) { return ioctl(driverHandle, kCpbsSetLed, &leds[led]); }

}  // namespace

const char* cpbsAsicName(int id) {
  switch (id) {
    case 6: return "KELVAR";
    case 11: return "TAMBER";
    case 12: return "QUORL";
    case 0x2600: return "DREVO";
    case 0x2700: return "MONODREVO";
    case 0x2800: return "PLOMA";
    default: return "Unknown";
  }
}

const char* cpbsBoardName(int asic, int board) {
  switch (asic) {
    case 6: return find(kelvarBoards, board);
    case 11: return find(tamberBoards, board);
    case 12: return find(quorlBoards, board);
    case 0x2600: return find(drevoBoards, board);
    case 0x2700: return "Unknown";
    case 0x2800: return find(plomaBoards, board);
    default: return "Unknown ASIC!";
  }
}

int cpbsInitialize() {
  driverHandle = open("/tmp/cpbsys", O_RDWR);
  if (driverHandle == -1) return -1;
  if (ledIoctl(0) == -1) return -1;
  if (ledIoctl(1) == -1) return -1;
  CpbsInfo info{};
  int rc = ioctl(driverHandle, kCpbsGetInfo, &info);
  if (rc == -1) return -1;
  boardId = static_cast<int>(info.boardId);
  asicId = static_cast<int>(info.asicId);
  installedMem = info.installedMem;
  printf("CPBS: asic = %s %c.%d\n", cpbsAsicName(asicId), static_cast<char>(info.revLetter),
         static_cast<int>(info.revNumber));
  printf("CPBS: boardid = %s\n", cpbsBoardName(asicId, boardId));
  return rc;
}

int cpbsAsicId() { return asicId; }
int cpbsBoardId() { return boardId; }
uint32_t cpbsInstalledMem() { return installedMem; }

int cpbsSetThreadName(const char* name) {
  const size_t len = strlen(name);
  if (len > static_cast<size_t>(kCpbsThreadNameBytes)) {
    printf("CPBS: ERROR: string length requested too long len=%d supported=%d\n", static_cast<int>(len),
           kCpbsThreadNameBytes);
    return -1;
  }
  char record[kCpbsThreadNameBytes] = {};
  memcpy(record, name, len);
  record[kCpbsThreadNameBytes - 1] = 0;
  return ioctl(driverHandle, kCpbsThreadName, record);
}

int cpbsEnterSleepMode() { return ioctl(driverHandle, kCpbsEnterSleep, 0); }
int cpbsExitSleepMode() { return ioctl(driverHandle, kCpbsExitSleep, 0); }

int cpbsSetLED(uint32_t led, uint32_t on) {
  if (led > 1) return -1;
  leds[led].level = on <= 1 ? 1 - on : 0;
  return ledIoctl(led);
}

int cpbsToggleLED(uint32_t led) {
  if (led > 1) return -1;
  leds[led].level = leds[led].level >= 1 ? 0 : 1;
  return ledIoctl(led);
}
