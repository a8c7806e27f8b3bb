// Choice 5 of the scanner operations menu: power save in and out, and the endless loop of
// random delays, power save and flatbed scans.
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

bool enterSleep(ScanMenuState* st, uint32_t deep) {
  scnr_sleep_t arg = {deep};
  return ioctl(st->fd, SCNRIOCTL_ENTERSLEEPMODE, &arg) != -1;
}

// "sleeping S.MMM: " and the wait of a draw below `bound` milliseconds.
void randomDelay(int bound) {
  int r = rand() % bound;
  out_printf("sleeping %d.%03d: ", r / 1000, r % 1000);
  sleep(static_cast<unsigned>(r / 1000));
  usleep(static_cast<useconds_t>(r % 1000) * 1000);
}

int powersaveLoop(ScanMenuState* st) {
  if (!st->initialised && !scanner_initialize(st))
    return scan_failure_exit(st);
  scan_req_t req;
  memset(&req, 0, sizeof req);
  req.modevalid = 1;
  req.start_x = 22, req.start_y = 22, req.stop_x = 6588, req.stop_y = 5056;
  while (!dialogue_stopped()) {  // runs until ended from outside
    randomDelay(4000);
    out_printf(" Entering powersave\n");
    if (!enterSleep(st, 0))
      out_printf("Error: enter power save failed\n");
    randomDelay(30000);
    out_printf("Starting scan\n");
    if (ioctl(st->fd, SCNRIOCTL_STARTSCAN, &req) == -1) {
      out_printf("Error: scan request failed!\n");
      return scan_failure_exit(st);
    }
    if (!scan_await_event(st, SCNR_STAT_SCAN_COMPLETE, false)) {
      out_printf("Error: no scan complete within %d seconds\n", SCAN_EVENT_WAIT_SECONDS);
      return 1;
    }
    out_printf("page complete\n");
  }
  return 1;
}

}  // namespace

int scanop_powersave(ScanMenuState* st) {
  out_printf(
      "1 - Enter powersave (normal)\n2 - Enter powersave (deep)\n3 - Exit powersave\n4 - Enter/Exit powersave loop\n"
      "99 - Return\n Enter choice -> ");
  int value = 0;
  prompt_dec("\nEnter choice -> ", &value);
  if (value == 1 || value == 2) {
    if (!enterSleep(st, value == 2 ? 1 : 0))
      out_printf("Error: enter power save failed\n");
  } else if (value == 3) {
    if (ioctl(st->fd, SCNRIOCTL_EXITSLEEPMODE, 0) == -1)
      out_printf("Error: exit power save failed\n");
  } else if (value == 4) {
    return powersaveLoop(st);
  }
  return 1;
}
