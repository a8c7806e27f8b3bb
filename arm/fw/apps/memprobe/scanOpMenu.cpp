// The scanner operations menu: entry, the menu and choices 0 to 2, the scanner
// initialisation and the failure exit.
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

constexpr const char* kMenu =
    "\nScanner Operations Menu:\n0 - Print history queue\n1 - Initialize scanner\n2 - Set driver debug levels\n"
    "3 - Start scan job\n4 - Display scanner status\n5 - Powersave operations\n6 - Calibration operations\n"
    "7 - Pacing operations\n8 - Program new SCB code\n9 - Misc tests\n99 - return\n";

void printHistory(ScanMenuState* st) {
  for (;;) {
    hist_text_t h;
    h.more = 0;
    h.text[0] = '\0';
    ioctl(st->fd, SCNRIOCTL_GETHISTORY, &h);
    if (h.more == 0) return;
    out_printf("%.*s", static_cast<int>(strnlen(h.text, sizeof h.text)), h.text);
  }
}

// 1 back to the menu, 0 the failure exit.
int initializeChoice(ScanMenuState* st) {
  out_printf("1 - full initialize\n2 - re-initialize\n99 - Return\n Enter request -> ");
  int value = 0;
  prompt_dec("\nEnter choice -> ", &value);
  if (value == 1) {
    if (st->initialised) return 1;
    if (!scanner_initialize(st)) return scan_failure_exit(st);
    st->initialised = 1;
  } else if (value == 2) {
    if (ioctl(st->fd, SCNRIOCTL_REINITIALIZE, 0) == -1) {
      out_printf("Error:  REINIT failed!\n");
      return scan_failure_exit(st);
    }
    st->initialised = 1;
  }
  return 1;
}

void debugLevels(ScanMenuState* st) {
  int general = 0, isr = 0, entry = 0, queue = 0;
  prompt_dec("Enter general debug level -> ", &general);
  prompt_dec("Enter ISR debug level -> ", &isr);
  prompt_dec("Enter entry/exit debug level -> ", &entry);
  prompt_dec("Enter queue debug level -> ", &queue);
  scnr_debuglevels_t levels = {static_cast<uint32_t>(general), static_cast<uint32_t>(isr), static_cast<uint32_t>(entry), static_cast<uint32_t>(queue)};
  ioctl(st->fd, SCNRIOCTL_SETDEBUGLEVELS, &levels);
}

}  // namespace

int scanner_initialize(ScanMenuState* st) {
  if (ioctl(st->fd, SCNRIOCTL_INITIALIZE, 0) == -1) {
    out_printf("Error:  INITIALIZE failed!\n");
    return 0;
  }
  out_printf("Initializing scanner...");
  memset(&st->version, 0, sizeof st->version);  // a failed request leaves it unwritten
  ioctl(st->fd, SCNRIOCTL_GETVERSIONS, &st->version);
  out_printf("done\n");
  out_printf("Scanner version: %.31s %d.%d\n", st->version.scanner_name, static_cast<int>(st->version.scanner_major), static_cast<int>(st->version.scanner_minor));
  return 1;
}

int scan_failure_exit(ScanMenuState* st) {
  if (st->fd >= 0) close(st->fd);
  st->fd = -1;
  return 0;
}

int scanopmenu() {
  ScanMenuState st;
  memset(&st, 0, sizeof st);
  st.fd = open("/dev/scanner", O_RDWR);
  if (st.fd < 0) {
    out_printf("Couldnt open/dev/scanner!\n");
    return 0;
  }
  out_printf("Acquiring scanner attributes...");
  ioctl(st.fd, SCNRIOCTL_GETATTRIBUTES, &st.attr);
  out_printf("done\n");
  st.initialised = 0;
  st.choice = 0;
  int result = menu_loop(
      &st.choice, [] { out_printf("%s", kMenu); }, [&st](int c) {
    int r = 1;
    switch (c) {
      case 0: printHistory(&st); break;
      case 1: r = initializeChoice(&st); break;
      case 2: debugLevels(&st); break;
      case 3: r = scanop_startscan(&st); break;
      case 4: r = scanop_monitor(&st); break;
      case 5: r = scanop_powersave(&st); break;
      case 6: r = scanop_calibration(&st); break;
      case 7: r = scanop_pacing(&st); break;
      case 8: r = scanop_programscb(&st); break;
      case 9: r = scanop_misctests(&st); break;
      default: return MENU_INVALID;
    }
    return r == 0 ? 0 : MENU_NEXT; });
  if (result != 0) close(st.fd);
  return result;
}
