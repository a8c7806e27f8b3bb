// Scanner menu choices 3 (start a scan job) and 4 (the event monitor), and the event line.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

const char* const kEventName[] = {"epageinserted", "epageremoved", "epagecomplete", "ecoveropen", "ecoverclosed", "esizeadjustment", "escancomplete", "eerrorupdate"};

struct ErrorBit {
  int bit;
  const char* name;
};
const ErrorBit kErrorBits[] = {{0, "jam "}, {1, "pick "}, {2, "param "}, {3, "inexec "}, {4, "scnrfan "}, {5, "comm "}, {8, "scnrQV "}, {9, "pickQV "}, {10, "adffan "}, {11, "skew "}, {12, "adfasic "}, {13, "scnrasic "}, {14, "eeprom "}, {15, "init "}, {16, "adfwidth "}, {17, "homepos "}, {18, "asic "}, {19, "lamp "}, {20, "adfoutfull "}, {24, "dcfifo "}, {25, "ssififo "}, {26, "corruptscan "}, {27, "swath "}};

const char* onOff(uint32_t v) { return v != 0 ? "on" : "off"; }

void append(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& s, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  s += buf;
}

// Auto-initialisation of choices 3 and 4: 1 done, 0 the failure exit was taken.
int autoInitialize(ScanMenuState* st) {
  if (st->initialised) return 1;
  out_printf("Scanner not initialized.  Auto-initializing\n");
  if (!scanner_initialize(st)) return scan_failure_exit(st);
  st->initialised = 1;
  return 1;
}

// 1..3, or 0 for any other answer.
int oneToThree(int v) { return v >= 1 && v <= 3 ? v : 0; }

}  // namespace

void scan_event_line(const scnr_status_t* ev) {
  const int32_t code = static_cast<int32_t>(ev->word[0]);
  const uint32_t* w = ev->word;
  std::string line;
  append(line, "%s: ", code >= 0 && code <= 7 ? kEventName[code] : "?");
  const char* source = w[1] == 1 ? "eadf" : "eflatbed";
  switch (code) {
    case 0:
    case 5: append(line, "%s Orig:%s L1:%s L2:%s W:%s\n", source, onOff(w[5]), onOff(w[2]), onOff(w[3]), onOff(w[4])); break;
    case 1:
    case 3:
    case 4: append(line, "%s\n", source); break;
    case 2: append(line, "side:%s l:%d w:%d\n", w[1] == 0 ? "efrontside" : "ebackside", static_cast<int32_t>(w[2]), static_cast<int32_t>(w[3])); break;
    case 7:
      append(line, "0x%X ", w[1]);
      for (const ErrorBit& b : kErrorBits) {
        if (w[1] & (1u << b.bit)) line += b.name;
      }
      if (w[2] != 0) line += "fatal ";
      line += "\n";
      break;
    default: break;  // 6 and unknown codes: the line stays open
  }
  out_printf("%s", line.c_str());
}

bool scan_await_event(ScanMenuState* st, uint32_t want, bool print, const std::function<void(const scnr_status_t&)>& seen) {
  constexpr int64_t kQuietUs = int64_t{SCAN_EVENT_WAIT_SECONDS} * 1000000, kPauseUs = 100000;
  int64_t left = kQuietUs;
  while (left > 0) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(st->fd, &ready);
    struct timeval limit = {static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    int n = select(st->fd + 1, &ready, nullptr, nullptr, &limit);
    if (n < 0) {
      // Not at once again: a select that keeps failing would spin.
      out_printf("Select failed!\n");
      usleep(kPauseUs);
      left -= kPauseUs;
      continue;
    }
    if (n == 0) return false;
    scnr_status_t ev;
    memset(&ev, 0, sizeof ev);
    ev.word[0] = SCNR_STAT_NO_NEW_STATUS;
    ioctl(st->fd, SCNRIOCTL_GETSTATUS, &ev);
    if (ev.word[0] == SCNR_STAT_NO_NEW_STATUS) {  // nothing after all: the time not waited is left
      left = int64_t{limit.tv_sec} * 1000000 + limit.tv_usec;
      continue;
    }
    left = kQuietUs;
    if (print) scan_event_line(&ev);
    if (seen) seen(ev);
    if (ev.word[0] == want) return true;
  }
  return false;
}

int scanop_startscan(ScanMenuState* st) {
  int n = 0;
  while (n < SCNR_MODES && st->attr.modes[n].valid != 0) {
    const scnr_mode_attr_t& m = st->attr.modes[n];
    out_printf("%d - %d IPM %d X %d dpi, %s ASIC input\n", n, static_cast<int>(m.ipm), static_cast<int>(m.xdpi), static_cast<int>(m.ydpi), m.color != 0 ? "color" : "mono");
    n++;
  }
  out_printf("99 - Return\n Enter request -> ");
  int mode = 0;
  prompt_dec("\nEnter choice -> ", &mode);
  if (mode < 0 || mode >= n) return 1;

  out_printf("1 - Flatbed scan\n2 - ADF scan\n3 - ADF duplex scan\n");
  int source = 0;
  prompt_dec("\nEnter choice -> ", &source);
  source = oneToThree(source);
  if (source == 0) return 1;
  const scnr_mode_attr_t& m = st->attr.modes[mode];
  if (source == 1 && m.flatbed == 0) {
    out_printf("Mode not valid for flatbed!\n");
    return 1;
  }
  if (source != 1 && m.adf == 0) {
    out_printf("Mode not valid for ADF!\n");
    return 1;
  }

  out_printf("Scan size:\n1 - portrait letter\n2 - landscape letter\n3 - custom/other\n");
  int size = 0;
  prompt_dec("\nEnter choice -> ", &size);
  size = oneToThree(size);
  if (size == 0) return 1;
  int xstart = 100, ystart = 100, xend = 6400, yend = 5024;
  if (size == 2) {
    xend = 5024;
    yend = 6400;
  } else if (size == 3) {
    xstart = ystart = xend = yend = 0;
    prompt_dec("Starting X co-ordinate -> ", &xstart);
    prompt_dec("Starting Y co-ordinate -> ", &ystart);
    prompt_dec("Ending X co-ordinate -> ", &xend);
    prompt_dec("Ending Y co-ordinate -> ", &yend);
  }

  if (!autoInitialize(st)) return 0;
  scan_req_t req;
  memset(&req, 0, sizeof req);
  req.source = source == 1 ? 0 : 1;
  req.side = source == 3 ? 2 : 0;
  req.scanmode = mode;
  req.modevalid = 1;
  req.start_x = xstart;
  req.start_y = ystart;
  req.stop_x = xend;
  req.stop_y = yend;
  if (ioctl(st->fd, SCNRIOCTL_STARTSCAN, &req) == -1) {
    out_printf("Error: scan request failed!\n");
    return scan_failure_exit(st);
  }
  return 1;
}

int scanop_monitor(ScanMenuState* st) {
  if (!autoInitialize(st)) return 0;
  out_printf("Hit a key to return to menu\n");
  scnr_status_t ev;
  for (;;) {
    ev.word[0] = SCNR_STAT_NO_NEW_STATUS;
    // A character that a read has already taken from the keyboard waits as well.
    if (keyboard_pending()) return 1;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(st->fd, &ready);
    FD_SET(0, &ready);
    if (select((st->fd > 0 ? st->fd : 0) + 1, &ready, nullptr, nullptr, nullptr) < 0) {
      out_printf("Select failed!\n");
      if (errno == EINTR) continue;
      return 1;  // not a passing interruption: back to the menu
    }
    if (FD_ISSET(st->fd, &ready)) {
      ioctl(st->fd, SCNRIOCTL_GETSTATUS, &ev);
      if (ev.word[0] != SCNR_STAT_NO_NEW_STATUS) scan_event_line(&ev);
    }
    if (FD_ISSET(0, &ready)) return 1;
  }
}
