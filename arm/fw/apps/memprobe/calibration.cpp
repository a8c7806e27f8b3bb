// Choice 6 of the scanner operations menu: the feeder's width sensors, the calibration
// settings of the scanner control board by scanner family, the analog board's reflash and
// the analog-to-digital gain.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

struct Setting {
  uint32_t index;
  const char* name;
};

const Setting kTeskar[] = {{0, "eleadedgefb"}, {1, "eleadedgefront"}, {2, "eleadedgeback"}, {3, "esidefb"}, {4, "esideedgefront"}, {5, "esideedgeback"}, {16, "efbscale"}, {21, "eadfplainscale"}, {22, "eadfmotorplain"}, {23, "eadfmotorheavy"}, {26, "eadfheavyscale"}, {24, "eadftraymin"}, {25, "eadftraymax"}};
const Setting kGastrel[] = {{0, "eleadedgefb"}, {1, "eleadedgefront"}, {2, "eleadedgeback"}, {3, "esidefb"}, {4, "esideedgefront"}, {5, "esideedgeback"}, {16, "efbscale"}, {6, "eadffsmotorfront"}, {7, "eadffsmotorback"}, {8, "eadfscalefront"}, {9, "eadfscaleback"}, {10, "eadfbucklefront"}, {11, "eadfbuckleback"}, {12, "eadfbackedgehigh"}, {13, "eadfbackedgemed"}, {14, "eadfbackedgelow"}, {15, "eadfscanstart"}, {18, "efbscanstart"}, {19, "efbcenterpos"}, {17, "ecarhomepos"}};
const Setting kPellis[] = {{0, "eleadedgefb"}, {1, "eleadedgefront"}, {2, "eleadedgeback"}, {3, "esidefb"}, {4, "esideedgefront"}, {5, "esideedgeback"}};

struct Family {
  const Setting* settings;
  size_t count;
};

constexpr uint32_t kGainIndex = 27;

// The family the operator names; false (after a line) for any other answer.
bool chooseFamily(Family* f) {
  out_printf("1 - Teskar/Z9 scanner\n2 - Gastrel/Quenta scanner\n3 - Pellis/Dunmar scanner\n Enter choice -> ");
  int choice = 0;
  prompt_dec("\nEnter choice -> ", &choice);
  switch (choice) {
    case 1: *f = {kTeskar, sizeof kTeskar / sizeof kTeskar[0]}; return true;
    case 2: *f = {kGastrel, sizeof kGastrel / sizeof kGastrel[0]}; return true;
    case 3: *f = {kPellis, sizeof kPellis / sizeof kPellis[0]}; return true;
    default: out_printf("Error: no scanner family %d\n", choice); return false;
  }
}

int initialiseIfNeeded(ScanMenuState* st) {
  if (st->initialised) return 1;
  return scanner_initialize(st);
}

void confirm(const char* text) {
  out_printf("%s", text);
  char c = 0;
  prompt_char(nullptr, &c);
}

int widthSensors(ScanMenuState* st) {
  out_printf("AD width sensors calibration:\n");
  for (uint32_t position : {0u, 1u}) {
    confirm(position == 0 ? "Set sliders to A3 (297mm), then press Enter\n" : "Set sliders to A6R (105mm), then press Enter\n");
    scnr_adfcal_t req = {position};
    ioctl(st->fd, SCNRIOCTL_CALIBRATEADFWIDTH, &req);
  }
  for (const char* text : {"Set sliders as close as possible, then press Enter\n", "Set sliders as far as possible, then press Enter\n"}) {
    confirm(text);
    uint32_t sensors = 0;  // a call that fills nothing reads 0
    ioctl(st->fd, SCNRIOCTL_GETSENSORS, &sensors);
    out_printf("ADF Width read = %d\n", static_cast<int>((sensors >> 16) & 1));
  }
  confirm("Press Enter to exit\n");
  return 1;
}

void readSettings(ScanMenuState* st, const Family& f) {
  for (size_t i = 0; i < f.count; i++) {
    scnr_devval_t req = {f.settings[i].index, -1};
    ioctl(st->fd, SCNRIOCTL_GETDEVICEVALUE, &req);
    out_printf("Setting for %s is %d\n", f.settings[i].name, static_cast<int>(req.value));
  }
}

// Every value is read before the first is written: a line that does not read writes none.
void writeSettings(ScanMenuState* st, const Family& f) {
  int values[sizeof kGastrel / sizeof kGastrel[0]] = {};
  for (size_t i = 0; i < f.count; i++) {
    out_printf("Enter value for %s -> ", f.settings[i].name);
    if (!keyboard_dec(&values[i])) {
      out_printf("Error: no value for %s: nothing written\n", f.settings[i].name);
      return;
    }
  }
  for (size_t i = 0; i < f.count; i++) {
    scnr_devval_t req = {f.settings[i].index, values[i]};
    ioctl(st->fd, SCNRIOCTL_SETDEVICEVALUE, &req);
  }
}

int flashAnalog(ScanMenuState* st) {
  scnr_debuglevels_t levels = {3, 0, 0, 0};
  ioctl(st->fd, SCNRIOCTL_SETDEBUGLEVELS, &levels);
  ioctl(st->fd, SCNRIOCTL_FLASHANALOGBOARD, 0);
  levels.general = 0;
  ioctl(st->fd, SCNRIOCTL_SETDEBUGLEVELS, &levels);
  out_printf("\nPower-cycle the unit now\n");
  fflush(stdout);
  dialogue_exit(1);
  return 1;
}

}  // namespace

int scanop_calibration(ScanMenuState* st) {
  out_printf(
      "1 - Calibrate ADF width sensors\n2 - Read SCB Calibration settings\n3 - Write SCB Calibration settings\n"
      "4 - Flash analog board from SCB\n5 - Set SCB analog->digital gain\n    (low-end & midrange only)\n99 - Return\n"
      " Enter choice -> ");
  int choice = 0;
  prompt_dec("\nEnter choice -> ", &choice);
  uint32_t gain = 0;
  switch (choice) {
    case 1:
    case 2:
    case 3:
    case 4:
      break;
    case 5:
      prompt_hex("New A->D gain value (in hex) -> ", &gain);
      break;
    default:
      return 1;
  }
  if (!initialiseIfNeeded(st)) return scan_failure_exit(st);
  Family f;
  switch (choice) {
    case 1:
      widthSensors(st);
      break;
    case 2:
      if (chooseFamily(&f)) readSettings(st, f);
      break;
    case 3:
      if (chooseFamily(&f)) writeSettings(st, f);
      break;
    case 4:
      return flashAnalog(st);
    case 5: {
      scnr_devval_t req = {kGainIndex, static_cast<int32_t>(gain)};
      if (ioctl(st->fd, SCNRIOCTL_SETDEVICEVALUE, &req) == -1) out_printf("Error: the scanner refused the gain\n");
      break;
    }
  }
  st->initialised = 1;
  return 1;
}
