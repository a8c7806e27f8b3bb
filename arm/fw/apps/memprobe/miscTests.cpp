// Choice 9 of the scanner operations menu: the duplex feeder's cancel tests and the endless
// scan series for life tests, which follows the feeder's paper.
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

bool awaitPrinted(ScanMenuState* st, uint32_t want) {
  if (scan_await_event(st, want, true)) return true;
  out_printf("Error: no %s within %d seconds\n", want == SCNR_STAT_PAGE_COMPLETE ? "page complete" : "scan complete",
             SCAN_EVENT_WAIT_SECONDS);
  return false;
}

bool startRequest(ScanMenuState* st, int32_t source, int32_t side, int32_t xEnd, int32_t yEnd) {
  scan_req_t req;
  memset(&req, 0, sizeof req);
  req.source = source;
  req.side = side;
  req.modevalid = 1;
  req.start_x = 22, req.start_y = 22, req.stop_x = xEnd, req.stop_y = yEnd;
  if (ioctl(st->fd, SCNRIOCTL_STARTSCAN, &req) == -1) {
    out_printf("Error: scan request failed!\n");
    return false;
  }
  return true;
}

// TESTs 1 to 3: a duplex feeder job in continue pace mode, cancelled at a different moment.
int cancelTest(ScanMenuState* st, int test) {
  if (!st->initialised && !scanner_initialize(st)) return scan_failure_exit(st);
  static const char* const titles[] = {"TEST 1 - Cancel while page held\n", "TEST 2 - Cancel during front-side\n",
                                       "TEST 3 - Cancel during back-side\n"};
  out_printf("%s", titles[test - 1]);
  scnr_pace_t pace = {1, 0, 0};
  ioctl(st->fd, SCNRIOCTL_SETPACEMODE, &pace);
  if (!startRequest(st, 1, 2, 6588, 5056)) return scan_failure_exit(st);
  if (test == 1) {
    out_printf("Waiting for page complete\n");
    if (!awaitPrinted(st, SCNR_STAT_PAGE_COMPLETE)) return 1;
    out_printf("The page should be held in the duplexor\n");
    int go = 0;
    prompt_dec("Enter 1 to continue, 0 to return\n", &go);
    if (go == 0) return scan_failure_exit(st);
  } else if (test == 3) {
    ioctl(st->fd, SCNRIOCTL_CONTINUESCAN, 0);
    out_printf("Waiting for page complete\n");
    if (!awaitPrinted(st, SCNR_STAT_PAGE_COMPLETE)) return 1;
  }
  ioctl(st->fd, SCNRIOCTL_CANCELSCAN, 0);
  out_printf("Waiting for scan complete\n");
  if (!awaitPrinted(st, SCNR_STAT_SCAN_COMPLETE)) return 1;
  if (test != 1) out_printf("Only one page should be in output bin\n");
  out_printf("done\n");
  st->initialised = 1;
  return 1;
}

// The feeder flag follows the feeder's paper: page inserted or removed on the feeder.
void feederRule(const scnr_status_t& ev, int* feeder) {
  if (ev.word[1] != 1) return;
  if (ev.word[0] == SCNR_STAT_PAGE_INSERTED) *feeder = 1;
  if (ev.word[0] == SCNR_STAT_PAGE_REMOVED) *feeder = 0;
}

int lifeTest(ScanMenuState* st) {
  if (!st->initialised && !scanner_initialize(st)) return scan_failure_exit(st);
  int feeder = 0;
  while (!dialogue_stopped()) {  // runs until a request is refused or it is ended from outside
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(st->fd, &ready);
    struct timeval poll = {0, 100000};
    int n = select(st->fd + 1, &ready, nullptr, nullptr, &poll);
    if (n < 0) out_printf("Select failed!\n");
    if (n > 0) {
      scnr_status_t ev;
      memset(&ev, 0, sizeof ev);
      ev.word[0] = SCNR_STAT_NO_NEW_STATUS;
      ioctl(st->fd, SCNRIOCTL_GETSTATUS, &ev);
      feederRule(ev, &feeder);
    }
    if (!startRequest(st, feeder, 0, 5056, 6588)) return scan_failure_exit(st);
    if (!scan_await_event(st, SCNR_STAT_SCAN_COMPLETE, false, [&](const scnr_status_t& ev) { feederRule(ev, &feeder); })) {
      out_printf("Error: no scan complete within %d seconds\n", SCAN_EVENT_WAIT_SECONDS);
      return 1;
    }
  }
  return 1;
}

}  // namespace

int scanop_misctests(ScanMenuState* st) {
  out_printf("1 - Nollo cancel/page-flush test\n2 - Contineous scan (lifetest/RFI mode)\n99 - Return\n Enter choice -> ");
  int choice = 0;
  prompt_dec("\nEnter choice -> ", &choice);
  switch (choice) {
    case 1: return cancelTest(st, 1);
    case 2: return lifeTest(st);
    case 3: return cancelTest(st, 2);
    case 4: return cancelTest(st, 3);
    default: return 1;
  }
}
