// Choice 7 of the scanner operations menu: cancel and continue, the pace modes, the cancel
// window offset, the continue-interval test and the cancel-window search.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

void setPace(ScanMenuState* st, uint32_t mode, uint32_t pages = 0, uint32_t restartMs = 0) {
  scnr_pace_t p = {mode, pages, restartMs};
  ioctl(st->fd, SCNRIOCTL_SETPACEMODE, &p);
}

// The offset is typed and searched in microseconds; the driver keeps whole milliseconds. The
// millisecond at or below the value goes down, so that the offsets the driver sees as B ms
// are exactly those from B x 1000 us on.
int32_t offsetMs(int32_t us) {
  int64_t v = us;
  return static_cast<int32_t>((v >= 0 ? v : v - 999) / 1000);
}

void setOffset(ScanMenuState* st, int32_t us) {
  uint32_t ms = static_cast<uint32_t>(offsetMs(us));
  ioctl(st->fd, SCNRIOCTL_SETCANCELWINDOW, &ms);
}

// The one-sided feeder request of both tests: 1 the landscape window, else the portrait one.
bool feederScan(ScanMenuState* st, int type) {
  scan_req_t req;
  memset(&req, 0, sizeof req);
  req.source = 1;
  req.modevalid = 1;
  if (type == 1)
    req.start_x = 100, req.start_y = 100, req.stop_x = 6400, req.stop_y = 5024;
  else
    req.start_x = 22, req.start_y = 22, req.stop_x = 6588, req.stop_y = 5056;
  if (ioctl(st->fd, SCNRIOCTL_STARTSCAN, &req) == -1) {
    out_printf("Error: scan request failed!\n");
    return false;
  }
  return true;
}

// One wait of at most `seconds` for an event: its kind, or -1 when none came.
int nextEvent(ScanMenuState* st, int seconds) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(st->fd, &ready);
  struct timeval limit = {seconds, 0};
  int n = select(st->fd + 1, &ready, nullptr, nullptr, &limit);
  if (n < 0) {
    out_printf("Select failed!\n");
    return -1;
  }
  if (n == 0)
    return -1;
  scnr_status_t ev;
  memset(&ev, 0, sizeof ev);
  ev.word[0] = SCNR_STAT_NO_NEW_STATUS;
  ioctl(st->fd, SCNRIOCTL_GETSTATUS, &ev);
  return static_cast<int>(ev.word[0]);
}

int continueTest(ScanMenuState* st) {
  int delay = 0, type = 0;
  prompt_dec("Enter delay before issuing continue (in ms) -> ", &delay);
  prompt_dec("Type (0-Portrait, 1-Landscape) -> ", &type);
  if (!feederScan(st, type))
    return scan_failure_exit(st);
  if (delay > 0) {  // a negative delay is taken as none
    sleep(static_cast<unsigned>(delay / 1000));
    usleep(static_cast<useconds_t>(delay % 1000) * 1000);
  }
  ioctl(st->fd, SCNRIOCTL_CONTINUESCAN, 0);
  return 1;
}

int cancelWindowSearch(ScanMenuState* st) {
  int upper = 0, lower = 0, type = 0;
  int32_t current = 0;
  prompt_dec("Enter upper limit (eg 2000) -> ", &upper);
  prompt_dec("Enter lower limit (eg -2000) -> ", &lower);
  prompt_dec("Type (0-Portrait, 1-Landscape) -> ", &type);
  for (;;) {
    out_printf("Trying %duS...", current);
    setOffset(st, current);
    for (int quiet = 0; quiet < 4;)
      quiet = nextEvent(st, 1) < 0 ? quiet + 1 : 0;
    if (!feederScan(st, type))
      return scan_failure_exit(st);
    int pages = 0;
    for (int quiet = 0; quiet < 5;) {
      int kind = nextEvent(st, 5);
      if (kind == SCNR_STAT_PAGE_COMPLETE)
        pages++, quiet = 0;
      else if (kind == SCNR_STAT_SCAN_COMPLETE)
        quiet = 3;
      else if (kind < 0)
        quiet++;
      else
        quiet = 0;
    }
    ioctl(st->fd, SCNRIOCTL_CANCELSCAN, 0);
    if (pages == 1) {
      out_printf("cancelled correctly\n");
      upper = current;
    } else {
      out_printf("error - got %d pages\n", pages);
      lower = current;
    }
    current = upper + (lower - upper) / 2;
    if (abs(lower - upper) <= 50)
      return 1;
  }
}

}  // namespace

int scanop_pacing(ScanMenuState* st) {
  out_printf(
      "1 - Send cancel scan\n2 - Send continue scan\n3 - Set cancel pace mode\n4 - Set continue pace mode\n"
      "5 - Set pause pace mode\n6 - Set cancel window offset\n7 - Test continue inteval\n8 - Verify cancel window\n"
      "99 - return\n");
  int choice = 0;
  prompt_dec("\nEnter choice -> ", &choice);
  switch (choice) {
    case 1: ioctl(st->fd, SCNRIOCTL_CANCELSCAN, 0); break;
    case 2: ioctl(st->fd, SCNRIOCTL_CONTINUESCAN, 0); break;
    case 3: setPace(st, 0); break;
    case 4: setPace(st, 1); break;
    case 5: {
      int pages = 0, delay = 0;
      prompt_dec("Pause interval (in pages) -> ", &pages);
      prompt_dec("Additional delay before restarting -> ", &delay);
      setPace(st, 2, static_cast<uint32_t>(pages), static_cast<uint32_t>(delay));
      break;
    }
    case 6: {
      int us = 0;
      prompt_dec("Enter uS value to subtract -> ", &us);
      setOffset(st, us);
      break;
    }
    case 7: return continueTest(st);
    case 8: return cancelWindowSearch(st);
    default: break;
  }
  return 1;
}
