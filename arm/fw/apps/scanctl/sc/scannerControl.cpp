// The scanner control thread SC: the scanner device, its status records, the requests of
// pipeline control and job control, and the firmware of the scanner's boards.
#include "scControl.h"

#include "appEventLog.h"
#include "diagReports.h"
#include "imageClient.h"
#include "imageClientProxy.h"
#include "scanModeSupport.h"
#include "servers.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

// Runs the one thread that works the scanner device. It waits on the device and on its own queue
// together: status records become reports and client messages for the job-control queue, and
// requests become device calls. Scan settings collect in the shared request record until a start
// request hands it to the driver. The state has no lock, so other threads should only post
// messages. The handshake must come before any report, because it supplies the job-control queue.
ScControl scControl;

namespace {

ScControl& sc = scControl;

// An interrupted nanosleep writes the time still left into its second argument, so the loop goes
// on with the rest. A wait of 1500 ms starts as 1 s and 500000000 ns.
void realWait(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0)
    if (errno != EINTR && errno != EAGAIN) die(__FILE_NAME__, __LINE__);
}
ScWait waitFor = realWait;

// After SC_REQ_CLOSE the descriptor is -1, so the ioctl fails with EBADF and callers take their
// failure path.
int device(unsigned long code, void* record = nullptr) { return ioctl(sc.device, code, record); }

// Never returns null: running out of messages stops in die. The data pointer is stored as it is,
// so a buffer must not be used again once the message is sent.
ThreadMessage* newMessage(uint32_t type, void* data = nullptr) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = type;
  m->pData = data;
  return m;
}

void release(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

void report(uint32_t type, void* data = nullptr) { thdMqSend(sc.jobQueue, newMessage(type, data)); }

// Text longer than kAppEventTextBytes - 1 is cut, and the result always ends in NUL.
void textEvent(uint32_t module, const char* fmt, ...) {
  char text[kAppEventTextBytes];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fflush(stdout);
  addCpbAppEvent(module, kEv_Last_Event, text);
}
void event(uint32_t ev) { addCpbAppEvent(kAppModuleSC, ev, nullptr); }

// Low byte first; bits above the lower 16 are dropped.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Copies the bytes, so p needs no alignment.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A wire message of one attribute with a 32-bit value (length 1 for a flag, 4 for a value).
ThreadMessage* oneAttribute(uint8_t type, uint16_t id, uint16_t length, uint32_t value) {
  // Four bytes of message header, four of attribute header and four of value. For a flag the
  // length says 1, though the value still fills four bytes.
  auto* b = static_cast<uint8_t*>(bufAlloc(12));
  memset(b, 0, 12);
  b[0] = type;
  put16(b + 2, 12);
  put16(b + 4, id);
  put16(b + 6, length);
  memcpy(b + 8, &value, 4);
  return newMessage(STATUS_TAG, b);
}
void toClient(ThreadMessage* m) { thdMqSend(sc.jobQueue, m); }
void exceptionFlag(uint16_t id, uint32_t value) { toClient(oneAttribute(EXCEPTION_STATUS, id, 1, value)); }
void configReply(uint16_t id, uint16_t length, uint32_t value) { toClient(oneAttribute(SCANNER_CONFIG_REPLY, id, length, value)); }

// A wire message of one text attribute (the text with its NUL, padded to 4).
void textMessage(uint8_t type, uint16_t id, const char* text) {
  // The length counts the NUL but not the padding. The text 12.34 has length 6, is padded to 8 and
  // makes a message of 16 bytes.
  const uint32_t length = static_cast<uint32_t>(strlen(text)) + 1;
  const uint32_t padded = (length + 3) & ~3u;
  auto* b = static_cast<uint8_t*>(bufAlloc(padded + 8));
  memset(b, 0, padded + 8);
  b[0] = type;
  put16(b + 2, padded + 8);
  put16(b + 4, id);
  put16(b + 6, length);
  memcpy(b + 8, text, length);
  toClient(newMessage(STATUS_TAG, b));
}

void ledOff() {
  if (cpbsSetLED(1, 0) == -1) die(__FILE_NAME__, __LINE__);
}

// ---- status records ----

void pageMessage(const scnr_status_t& r) {
  // An 8-byte header and five words: 8 + 20 = 28.
  auto* b = static_cast<uint8_t*>(bufAlloc(28));
  memset(b, 0, 28);
  b[0] = SCANNER_STATUS;
  put16(b + 2, 28);
  put16(b + 4, r.word[1] == 1 ? eADFPageLoaded : eFlatbedPageLoaded);
  put16(b + 6, 20);
  const uint32_t words[5] = {r.word[6], r.word[7], r.word[8], r.word[9], r.word[10]};
  memcpy(b + 8, words, 20);
  report(JCQ_PAGE_INSERTED, b);
}

// The right edge minus the left, made signed. Edges 100 and 5200 give 5100.
int32_t width(const scnr_status_t& r) { return static_cast<int32_t>(r.word[8] - r.word[7]); }

void pageInserted(const scnr_status_t& r, const char* what) {
  pageMessage(r);
  textEvent(kAppModuleSC, "%s %d x(%d-%d) y(%d-%d)", what, r.word[6], r.word[7], r.word[8], r.word[9], r.word[10]);
  // Source 1, the ADF, keeps its page flag in state 0, and the flatbed in state 2. pageRemoved
  // clears the same flag, and handleStatus reads it to decide whether a removal is news.
  setScannerState(r.word[1] == 1 ? 0 : 2, 1);
}

void pageRemoved(uint32_t source) {
  event(kEv_SC_PAGE_REMOVED);
  // The report carries a buffer holding the source, not the value itself, and the receiver owns
  // it.
  auto* b = static_cast<uint32_t*>(bufAlloc(4));
  *b = source;
  report(JCQ_PAGE_REMOVED, b);
  setScannerState(source == 1 ? 0 : 2, 0);
}

void coverStatus(const scnr_status_t& r, bool open) {
  event(open ? kEv_SC_COVER_OPEN : kEv_SC_COVER_CLOSED);
  exceptionFlag(r.word[1] == 0 ? eCoverStatusFB : eCoverStatusADF, open ? 1 : 0);
  setScannerState(4, 1);
}

// Reports only error bits that differ from the mask stored in state 5, whether they were set or
// cleared. With 0x01 stored and 0x21 arriving, the difference is 0x20, so only the communication
// error is handled. The messages are linked in bit order and sent as one list.
void errorUpdate(const scnr_status_t& r) {
  uint32_t n = r.word[1];
  const uint32_t fatal = r.word[2];
  uint32_t changed = static_cast<uint32_t>(getScannerState(5)) ^ n;
  ThreadMessage* first = nullptr;
  ThreadMessage** tail = &first;
  for (int bit = 0; bit < 32 && changed != 0; bit++) {
    const uint32_t mask = 1u << bit;
    if ((changed & mask) == 0) continue;
    uint16_t id;
    uint32_t detail;
    const char* text;
    if (bit == 0)
      id = eJamError, detail = r.word[3], text = "SC_JAM_ERROR 0x%08x";
    else if (bit == 5)
      id = eCommError, detail = r.word[4], text = "SC_COMM_ERROR 0x%08x";
    else if (bit == 30)
      id = eVendorSpecific, detail = r.word[5], text = "SC_VENDOR_ERROR 0x%08x";
    else
      continue;
    // These two details are logged but not sent to the client. Bit 30 stays in the stored mask, so
    // the same record does not log them again.
    if (bit == 30 && (detail == 0xFFF || detail == 0xFFFF)) {
      const bool stall = detail == 0xFFF;
      textEvent(kAppModuleSC, stall ? "ERROR: KESTE DATA STALL!!!" : "ERROR: KESTE MISSED_START_OF_PAGE !!!");
      printf(stall ? "SC:   ERROR: KESTE DATA STALL!!!\n" : "SC:   ERROR: KESTE MISSED_START_OF_PAGE!!!\n");
    } else {
      textEvent(kAppModuleSC, text, detail);
      ThreadMessage* m = oneAttribute(EXCEPTION_STATUS, id, 4, detail);
      *tail = m;
      // The tail points at the link to fill next, so messages are appended without walking the
      // list.
      tail = &m->pNext;
      if (bit == 30) n &= ~mask;  // the same device error is reported again next time
    }
    // A communication error turns the LED off in any case, another error only when the record is
    // marked fatal.
    if (id == eCommError || fatal != 0) ledOff();
    changed &= ~mask;
  }
  // Stored even when nothing was sent, so bits without a message do not count as changed next
  // time.
  setScannerState(5, static_cast<int32_t>(n));
  if (first != nullptr) thdMqSendList(sc.jobQueue, first);
}

// The record's text may fill all 56 bytes without a NUL, so one is added. With a space and a
// number of at most 11 characters it fits the 80 bytes.
void scbAsserted(const scnr_status_t& r) {
  char said[57];
  memcpy(said, &r.word[3], sizeof said - 1);
  said[56] = 0;
  char text[80];
  snprintf(text, sizeof text, "%s %d", said, static_cast<int>(r.word[2]));
  textMessage(EXCEPTION_STATUS, eSCBDead, text);
  textEvent(kAppModulePLC, "SC_SCB_DEAD: %s", text);
}

void handleStatus(const scnr_status_t& r) {
  switch (r.word[0]) {
    case SCNR_STAT_PAGE_INSERTED:
      if (r.word[6] != 0) {
        // The width goes into state 1 for the ADF and state 3 for the flatbed, before pageInserted
        // sets the page flag.
        setScannerState(r.word[1] == 1 ? 1 : 3, width(r));
        pageInserted(r, "PAGE_INSERTED");
      }
      break;
    case SCNR_STAT_PAGE_REMOVED:
      // A removal counts only when a page was known to be there, so a repeated record gives no
      // second report.
      if (getScannerState(r.word[1] == 1 ? 0 : 2) == 1) pageRemoved(r.word[1]);
      break;
    case SCNR_STAT_PAGE_COMPLETE:
      event(kEv_SC_PAGE_COMPLETE);
      report(JCQ_PAGE_COMPLETE);
      break;
    case SCNR_STAT_COVER_OPEN:
    case SCNR_STAT_COVER_CLOSED:
      coverStatus(r, r.word[0] == SCNR_STAT_COVER_OPEN);
      break;
    case SCNR_STAT_SIZE_ADJUSTMENT:
      setScannerState(1, width(r));
      // For the ADF a zero in word 6 means that the page is gone; with source 0 the record always
      // counts as an inserted page.
      if (r.word[1] == 0 || (r.word[1] == 1 && r.word[6] != 0))
        pageInserted(r, "SIZE_ADJUSTMENT");
      else if (r.word[1] == 1)
        pageRemoved(1);
      break;
    case SCNR_STAT_SCAN_COMPLETE:
      event(kEv_SC_SCAN_COMPLETE);
      report(JCQ_SCAN_COMPLETE);
      break;
    case SCNR_STAT_ERROR_UPDATE:
      event(kEv_SC_ERROR_UPDATE);
      errorUpdate(r);
      break;
    case SCNR_STAT_VALS_ADJUSTED: {
      // Six words are copied; the remaining 16 bytes of the report stay zero.
      auto* b = static_cast<uint32_t*>(bufAlloc(40));
      memset(b, 0, 40);
      memcpy(b, &r.word[1], 24);
      report(SC_RPT_EDGE_VALUES, b);
      break;
    }
    case SCNR_STAT_CAL_DATA:
      // Kept for SC_REQ_GET_CALIBRATION_DATA, which needs the size and resets it once it has built
      // a reply.
      sc.calibrationSize = r.word[1];
      event(kEv_SC_CALIBRATION_DATA_AVAIL);
      report(SC_RPT_CALIBRATION_DATA_AVAIL);
      break;
    case SCNR_STAT_CAL_NEEDED:
      event(kEv_SC_CALIBRATION_NEEDED);
      report(SC_RPT_CALIBRATION_NEEDED);
      break;
    case SCNR_STAT_SCB_ASSERTED:
      scbAsserted(r);
      break;
    default:
      break;
  }
}

// ---- requests ----

uint32_t word(const ThreadMessage* m) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->pData)); }

// The wire message of a request and its length (0 when it has none).
const uint8_t* wire(const ThreadMessage* m, uint32_t* total) {
  *total = 0;
  if (m->pData == nullptr) return nullptr;
  const auto* b = static_cast<const uint8_t*>(m->pData);
  *total = icTotalLength(b);
  return b;
}

// The value of attribute k (0 first) of a short-form message: at byte 8 + 8 k.
bool attributeValue(const uint8_t* b, uint32_t total, int k, uint32_t* value) {
  // Attribute 1 has its value at byte 16, so the message needs at least 20 bytes. On failure the
  // value is left alone, so the default the caller put there stands.
  const uint32_t at = 8 + 8 * static_cast<uint32_t>(k);
  if (b == nullptr || total < at + 4) return false;
  *value = get32(b + at);
  return true;
}

// The device values the driver reads (0 to 31 but 27) and writes (0 to 37); it answers other
// ids with success and does nothing.
bool readableValue(uint32_t id) { return id < 32 && id != 27; }
bool writableValue(uint32_t id) { return id < 38; }

// A request the scanner refused: the client hears of it, SC goes on.
void refused(const char* what, uint16_t id) {
  // Prints errno, so call this straight after the failed device call, before anything else can
  // change it.
  printf("SC:   %s failed: %d = errno\n", what, errno);
  configReply(eInvalidAttributeId, 4, id);
}

// Converts the windows from 600 dpi to the resolution of the scan mode. An unsupported resolution
// is logged and leaves that axis as it was.
void scaleWindows() {
  scan_req_t& q = sc.request;
  const int32_t x = ssupGet(SSUP_MODE_XDPI);
  const int32_t y = ssupGet(SSUP_MODE_YDPI);
  int32_t* xs[] = {&q.start_x, &q.stop_x, &q.bsstart_x, &q.bsstop_x};
  int32_t* ys[] = {&q.start_y, &q.stop_y, &q.bsstart_y, &q.bsstop_y};
  if (x == 1200)
    for (int32_t* v : xs) *v *= 2;
  else if (x == 300)
    for (int32_t* v : xs) *v /= 2;
  else if (x != 600)
    printf("SC:   %d = ppiX, not supported, something bad will happen!\n", x);
  if (y == 1200) {
    for (int32_t* v : ys) *v *= 2;
  } else if (y == 300) {
    q.stop_y = q.start_y / 2 - 1 + (q.stop_y + 1 - q.start_y) / 2;
    q.bsstop_y = q.bsstart_y / 2 - 1 + (q.bsstop_y + 1 - q.bsstart_y) / 2;
    q.start_y /= 2;
    q.bsstart_y /= 2;
  } else if (y == 150) {
    for (int32_t* v : ys) *v /= 4;
  } else if (y != 600) {
    printf("SC:   %d = ppiY, not supported, something bad will happen!\n", y);
  }
}

void startScan() {
  event(kEv_START_SCANNING_TO_SCW);
  // Scaling changes the request in place. The flag stops a second start with the same window from
  // scaling it again.
  if (!sc.windowScaled) scaleWindows();
  sc.windowScaled = true;
  if (device(SCNRIOCTL_STARTSCAN, &sc.request) == 0) return;
  const scan_req_t& q = sc.request;
  const struct {
    int32_t v;
    const char* name;
  } fields[] = {{q.scanmode, "scanmode"}, {q.modevalid, "modevalid"}, {q.source, "source"}, {q.side, "side"}, {q.start_x, "start.x"}, {q.start_y, "start.y"}, {q.stop_x, "stop.x"}, {q.stop_y, "stop.y"}, {q.bsstart_x, "bsstart.x"}, {q.bsstart_y, "bsstart.y"}, {q.bsstop_x, "bsstop.x"}, {q.bsstop_y, "bsstop.y"}, {q.gapvalms, "gapvalms"}, {q.fpgaoutmode, "fpgaoutmode"}, {q.lineskip, "lineskip"}, {q.boundpad, "boundpad"}, {q.validpixcnt, "validpixcnt"}, {q.minscanlen, "minscanlen"}};
  // Reached only when the driver refused the start: the request is printed field by field and the
  // client gets an exception, while SC keeps running.
  for (const auto& f : fields) printf("SC:    0x%08x = %s\n", static_cast<uint32_t>(f.v), f.name);
  exceptionFlag(eAppCommError, 1);
}

void setWindow(const ThreadMessage* m) {
  int32_t w[14];
  memcpy(w, m->pData, sizeof w);
  scan_req_t& q = sc.request;
  q.start_x = w[0], q.start_y = w[1], q.stop_x = w[2], q.stop_y = w[3];
  q.bsstart_x = w[4], q.bsstart_y = w[5], q.bsstop_x = w[6], q.bsstop_y = w[7];
  q.validpixcnt = w[8], q.minscanlen = w[9], q.scanmode = w[10], q.lineskip = w[11], q.boundpad = w[12], q.fpgaoutmode = w[13];
  q.modevalid = 1;
  q.gapvalms = 0;
  // The new window is in 600 dpi units again, so the next start has to scale it.
  sc.windowScaled = false;
}

void configRequest(const ThreadMessage* m) {
  uint32_t total;
  const uint8_t* b = wire(m, &total);
  if (b == nullptr || total < 12) {
    printf("SC: Invalid configuration request: %d\n", -1);
    return;
  }
  // The first attribute's id says whether this is a get or a set, and its value names what is
  // meant. Later attributes carry the device value's id and, for a set, the new value.
  const uint16_t first = static_cast<uint16_t>(b[4] | b[5] << 8);
  const uint32_t what = get32(b + 8);
  uint32_t id = 0, value = 0;
  if (first == eRequestAttrID && what == eScannerVer) {
    textMessage(SCANNER_CONFIG_REPLY, eScannerVer, sc.versionText);
  } else if (first == eRequestAttrID && what == eSCBdevice) {
    scnr_devval_t v{0, 0};
    const bool named = attributeValue(b, total, 1, &id);
    v.id = id;
    // The range check has to be made here, because the driver answers ids it does not know with
    // success. If the id is missing from the message, the refusal names id 0.
    if (!named || !readableValue(id) || device(SCNRIOCTL_GETDEVICEVALUE, &v) < 0) {
      printf("SC:   getScbDeviceValue(): invalid id: %d\n", static_cast<int>(id));
      configReply(eInvalidAttributeId, 4, id);
      return;
    }
    // A 4-byte header and two attributes of 8 bytes each: the id asked for, then its value.
    auto* r = static_cast<uint8_t*>(bufAlloc(20));
    memset(r, 0, 20);
    r[0] = SCANNER_CONFIG_REPLY;
    put16(r + 2, 20);
    put16(r + 4, eSCBdeviceReply), put16(r + 6, 4), memcpy(r + 8, &id, 4);
    put16(r + 12, eSCBdeviceData), put16(r + 14, 4), memcpy(r + 16, &v.value, 4);
    toClient(newMessage(STATUS_TAG, r));
  } else if (first == eRequestAttrID) {
    printf("SC: Invalid get request: %d\n", static_cast<int>(what));
  } else if (first == eSetAttrID && what == eSCBdevice) {
    // Needs the attributes at positions 1 and 2, so a message of at least 28 bytes. A set that
    // succeeds gets no reply.
    const bool named = attributeValue(b, total, 1, &id) && attributeValue(b, total, 2, &value);
    scnr_devval_t v{id, static_cast<int32_t>(value)};
    if (!named || !writableValue(id) || device(SCNRIOCTL_SETDEVICEVALUE, &v) < 0) {
      printf("SC:   setScbDeviceValue(): invalid id: %d\n", static_cast<int>(id));
      configReply(eInvalidAttributeId, 4, id);
    }
  } else if (first == eSetAttrID) {
    printf("SC: Invalid set request: %d\n", static_cast<int>(what));
  } else {
    printf("SC: Invalid configuration request: %d\n", first);
  }
}

// Overwrites the first attribute's value inside the message, which is how a poll waiting for
// delayed delivery is told to end.
void setPollValue(ThreadMessage* m, uint32_t v) {
  uint32_t total;
  const uint8_t* b = wire(m, &total);
  if (b != nullptr && total >= 12) memcpy(static_cast<uint8_t*>(m->pData) + 8, &v, 4);
}

void pollPaperSensor() {
  uint8_t now[4] = {};
  if (device(SCNRIOCTL_GETSENSORS, now) < 0) {
    refused("SCNRIOCTL_GETSENSORS", eSensorDiagnosticInfo);
    return;
  }
  // Sends a reading when it differs from the last one or when one is forced; otherwise the client
  // hears nothing.
  if (sc.forceReport != 0 || memcmp(now, sc.lastSensor, 4) != 0) configReply(ePaperSensor, 4, get32(now));
  memcpy(sc.lastSensor, now, 4);
}

// False when the message went on (it is not to be released).
bool sensorPoll(ThreadMessage* m) {
  // A message without a value keeps this default, falls through to the last case and is released.
  uint32_t total, v = 0xFFFFFFFF;
  const uint8_t* b = wire(m, &total);
  attributeValue(b, total, 0, &v);
  auto stopCirculating = [&] {
    // The older poll message is still waiting for delivery and cannot be released here. Its value
    // is changed instead, so on arrival it matches no command and is released then. The message
    // being handled is left alone.
    if (sc.poll != nullptr && sc.poll != m) setPollValue(sc.poll, 0xFFFFFFFF);
    sc.poll = nullptr;
  };
  switch (v) {
    // The same message goes round: each delivery reads the sensors and sends it back to this queue
    // 500 ms later.
    case 1:
      stopCirculating();
      sc.poll = m;
      pollPaperSensor();
      // The first reading is forced; the following rounds report changes only.
      sc.forceReport = 0;
      // The delayed delivery now holds the message, so false tells the caller not to release it.
      scDelayedSend(500, m);
      return false;
    case 2:
      stopCirculating();
      sc.forceReport = 1;
      return true;
    case 0:
      stopCirculating();
      pollPaperSensor();
      sc.forceReport = 1;
      return true;
    default:
      // Clears the pointer only if it names this message, since a newer poll may already have
      // taken its place.
      if (sc.poll == m) sc.poll = nullptr;
      return true;
  }
}

void enterPowerSave(const ThreadMessage* m) {
  uint32_t total, deep = 0;
  const uint8_t* b = wire(m, &total);
  attributeValue(b, total, 0, &deep);
  printf("SC:   Calling cpbsEnterSleepMode()\n");
  fflush(stdout);
  cpbsEnterSleepMode();
  printf("SC:   Calling SCNRIOCTL_ENTERSLEEPMODE, deepsleep = %d\n", static_cast<int>(deep));
  fflush(stdout);
  scnr_sleep_t s{deep};
  if (device(SCNRIOCTL_ENTERSLEEPMODE, &s) < 0) {
    refused("SCNRIOCTL_ENTERSLEEPMODE", eEnterPowerSave);
    return;
  }
  // Set only after the driver agreed; exitPowerSave uses it to decide whether to wait first.
  sc.deepSleep = deep;
  configReply(ePowerSave, 1, 1);
}

void exitPowerSave() {
  // A scanner in deep sleep gets five seconds before the wake-up calls, during which SC serves
  // neither its queue nor the device.
  if (sc.deepSleep != 0) waitFor(5000);
  cpbsExitSleepMode();
  const int r = device(SCNRIOCTL_EXITSLEEPMODE);
  // Cleared before the result is checked, so a retry after a failure does not wait again.
  sc.deepSleep = 0;
  if (r < 0) {
    refused("SCNRIOCTL_EXITSLEEPMODE", eExitPowerSave);
    return;
  }
  configReply(ePowerSave, 1, 0);
}

// The colour matrix and the calibration data are buffers; the driver's device values are
// 32-bit words, so no buffer travels through them and these ids are answered as unsupported.
void requestCalibration(ThreadMessage* m) {
  scnr_devval_t v{static_cast<uint32_t>(ssupGet(SSUP_CALIBRATE_ID)), 0};
  if (device(SCNRIOCTL_SETDEVICEVALUE, &v) < 0) printf("SC:   getRequestScannerCalibrationReply(): unsupported\n");
  uint32_t total;
  // The request itself becomes the answer: its type byte gets the reply bit if the message has at
  // least a header, and job control then owns it.
  if (wire(m, &total) != nullptr && total >= 4) static_cast<uint8_t*>(m->pData)[0] |= kReplyBit;
  m->type = SC_RPT_CALIBRATION_ACK;
  thdMqSend(sc.jobQueue, m);
}

void setCalibrationData() {
  const int32_t id = ssupGet(CALDATA_BUFFER);
  if (id != -1) {
    event(kEv_SC_SET_CALIBRATION_DATA);
    printf("SC:   restoreCalibrationDataResponse(): calData unsupported: %d\n", static_cast<int>(id));
  }
  // The acknowledgement goes out whether or not a calibration buffer is configured.
  auto* b = static_cast<uint8_t*>(bufAlloc(4));
  b[0] = SET_CALIBRATION_DATA_ACK, b[1] = 0;
  put16(b + 2, 4);
  report(SC_RPT_SET_CALIBRATION_ACK, b);
}

// Answers only after the scanner has announced calibration data. A size of 1001 is padded to 1004,
// which gives a total of 1024 and an attribute length of 1008. Both 16-bit length fields hold
// 0xFFFF, and the real lengths follow as 32-bit words.
void getCalibrationData(const ThreadMessage* m) {
  const uint32_t size = sc.calibrationSize;
  if (size == 0) return;
  const uint32_t padded = (size + 3) & ~3u;
  // The size comes from the device, so a failed allocation is logged instead of stopping the
  // daemon. The stored size is kept, and the request can be repeated.
  auto* b = static_cast<uint8_t*>(bufTryAlloc(padded + 20));
  if (b == nullptr) {
    printf("SC:   getScannerCalibrationDataReply(): %u bytes not available\n", size);
    return;
  }
  memset(b, 0, padded + 20);
  // The reply type is the request's own type with the reply bit set, or the plain acknowledgement
  // when the request had no payload.
  b[0] = static_cast<uint8_t>(static_cast<const uint8_t*>(m->pData) ? static_cast<const uint8_t*>(m->pData)[0] | kReplyBit : GET_CALIBRATION_DATA_ACK);
  put16(b + 2, 0xFFFF);
  const uint32_t total = padded + 20, attrLength = padded + 4;
  memcpy(b + 4, &total, 4);
  put16(b + 8, eCalibrationData);
  put16(b + 10, 0xFFFF);
  memcpy(b + 12, &attrLength, 4);
  memcpy(b + 16, &size, 4);
  sc.calibrationSize = 0;
  const int32_t id = ssupGet(CALDATA_BUFFER);
  if (id != 0) printf("SC:   getScannerCalibrationDataReply(): ssupGet(CALDATA_BUFFER) unsupported: %d\n", static_cast<int>(id));
  report(SC_RPT_CALIBRATION_DATA, b);
}

void dumpHistory() {
  printf("SC:   Scanner driver history:\n");
  static hist_text_t h;
  // The limit ends the loop even if the driver never reports the end of its history.
  for (int piece = 0; piece < 4096; piece++) {
    h.more = 0;
    if (device(SCNRIOCTL_GETHISTORY, &h) < 0) {
      printf("SC:   SCNRIOCTL_GETHISTORY failed: %d = errno\n", errno);
      return;
    }
    if (h.more == 0) return;
    // Makes sure that printing stops inside the buffer, even when a piece fills it.
    h.text[sizeof h.text - 1] = 0;
    printf("%s", h.text);
  }
}

// A device call of job control's that failed: logged, SC goes on.
void deviceCall(unsigned long code, const char* name, void* record = nullptr) {
  if (device(code, record) < 0) printf("SC:   %s failed: %d = errno\n", name, errno);
}

}  // namespace

void scReadVersions(scnr_versions_t* v) {
  memset(v, 0, sizeof *v);
  if (device(SCNRIOCTL_GETVERSIONS, v) < 0) die(__FILE_NAME__, __LINE__);
  char name[33], adf[33];
  // The names may fill all 32 bytes without a NUL, so each copy has room for one more.
  memcpy(name, v->scanner_name, 32), name[32] = 0;
  memcpy(adf, v->adf_name, 32), adf[32] = 0;
  // Without an ADF name the text holds only the scanner's name and version.
  if (adf[0] == 0)
    snprintf(sc.versionText, sizeof sc.versionText, "%s %d.%d", name, static_cast<int>(v->scanner_major), static_cast<int>(v->scanner_minor));
  else
    snprintf(sc.versionText, sizeof sc.versionText, "%s %d.%d %s %d.%d", name, static_cast<int>(v->scanner_major),
             static_cast<int>(v->scanner_minor), adf, static_cast<int>(v->adf_major), static_cast<int>(v->adf_minor));
  snprintf(sc.fpgaText, sizeof sc.fpgaText, "%d.%d", v->fpga_major, v->fpga_minor);
}

void scReport(uint32_t type, void* data) { report(type, data); }
void scExceptionFlag(uint16_t id, uint32_t value) { exceptionFlag(id, value); }

// Null brings the real wait back.
void scSetWait(ScWait wait) { waitFor = wait ? wait : realWait; }
void scWait(uint32_t ms) { waitFor(ms); }

// Drains every waiting record, so one wake-up of the thread is enough for several events.
void scReadStatus() {
  for (;;) {
    scnr_status_t r{};
    if (device(SCNRIOCTL_GETSTATUS, &r) < 0) die(__FILE_NAME__, __LINE__);
    if (r.word[0] == SCNR_STAT_NO_NEW_STATUS) return;
    handleStatus(r);
  }
}

void scProcessMessage(ThreadMessage* m) {
  bool keep = false;  // passed on
  // Worked out before the switch, because some requests change the type or pass the message on.
  const bool wordPayload = scRequestCarriesWord(m->type);
  switch (m->type) {
    case SC_REQ_SET_SOURCE:
      sc.request.source = static_cast<int32_t>(word(m));
      break;
    case SC_REQ_SET_SIDE:
      sc.request.side = static_cast<int32_t>(word(m));
      break;
    case SC_REQ_SET_MEDIA:
      sc.request.media = static_cast<int32_t>(word(m));
      break;
    case SC_REQ_SET_MINIMUM_OFFSET:
      sc.request.minimumoff = static_cast<int32_t>(word(m));
      break;
    case SC_REQ_SET_WINDOW:
      // This payload is read as a fixed number of words, so a request without one stops the
      // daemon.
      if (m->pData == nullptr) die(__FILE_NAME__, __LINE__);
      setWindow(m);
      break;
    case SC_REQ_PRNUDSNU_ON:
    case SC_REQ_PRNUDSNU_OFF:
      sc.request.prnudsnu = m->type == SC_REQ_PRNUDSNU_ON ? 1 : 0;
      break;
    case SC_REQ_SET_SCANNER_SETUP: {
      if (m->pData == nullptr) die(__FILE_NAME__, __LINE__);
      int32_t w[2];
      memcpy(w, m->pData, sizeof w);
      sc.request.setupflag = w[0], sc.request.setupvalue = w[1];
      break;
    }
    case SC_REQ_START_SCAN:
      startScan();
      break;
    case SC_REQ_CANCEL_SCAN:
      event(kEv_CANCEL_SCANNING_TO_SCW);
      deviceCall(SCNRIOCTL_CANCELSCAN, "SCNRIOCTL_CANCELSCAN");
      break;
    case SC_REQ_CONTINUE_SCAN:
      event(kEv_CONTINUE_SCANNING_TO_SCW);
      deviceCall(SCNRIOCTL_CONTINUESCAN, "SCNRIOCTL_CONTINUESCAN");
      break;
    case SC_REQ_PARK_HEAD:
      if (device(SCNRIOCTL_PARKHEAD) < 0) refused("SCNRIOCTL_PARKHEAD", eParkScanHead);
      break;
    case SC_REQ_FB_DOOR_OPEN:
      deviceCall(SCNRIOCTL_EMERGENCYSTOP, "SCNRIOCTL_EMERGENCYSTOP");
      break;
    case SC_REQ_FLUSH:
      deviceCall(SCNRIOCTL_REINITIALIZE, "SCNRIOCTL_REINITIALIZE");
      // The flush request is turned into its own report and sent on, so it must not be released
      // below.
      m->type = SC_RPT_FLUSHED;
      thdMqSend(sc.jobQueue, m);
      keep = true;
      break;
    case SC_REQ_FAN_CONTROL: {
      uint32_t total, id = 0, value = 0;
      const uint8_t* b = wire(m, &total);
      scnr_devctl_t c{};
      // Both values must be present; otherwise the client gets an invalid-attribute reply and the
      // device is not called.
      if (!attributeValue(b, total, 0, &id) || !attributeValue(b, total, 1, &value)) {
        configReply(eInvalidAttributeId, 4, eFanControl);
        break;
      }
      c.id = id, c.value = value;
      if (device(SCNRIOCTL_DEVICECONTROL, &c) < 0) refused("SCNRIOCTL_DEVICECONTROL", eFanControl);
      break;
    }
    case SC_REQ_CALIBRATE_ADF_WIDTH: {
      scnr_adfcal_t c{word(m)};
      deviceCall(SCNRIOCTL_CALIBRATEADFWIDTH, "SCNRIOCTL_CALIBRATEADFWIDTH", &c);
      break;
    }
    case SC_REQ_LOAD_FPGA_TABLES:
      if (m->pData != nullptr) deviceCall(SCNRIOCTL_LOADFPGATABLES, "SCNRIOCTL_LOADFPGATABLES", m->pData);
      break;
    case SC_REQ_ENTER_POWER_SAVE:
      enterPowerSave(m);
      break;
    case SC_REQ_EXIT_POWER_SAVE:
      exitPowerSave();
      break;
    case SC_REQ_CONFIG:
      configRequest(m);
      break;
    case SC_REQ_SENSOR_POLL:
      keep = !sensorPoll(m);
      break;
    case SC_REQ_CALIBRATION:
      requestCalibration(m);
      keep = true;
      break;
    case SC_REQ_SET_CALIBRATION_DATA:
      setCalibrationData();
      break;
    case SC_REQ_GET_CALIBRATION_DATA:
      getCalibrationData(m);
      break;
    case SC_REQ_DUMP_HISTORY:
      dumpHistory();
      break;
    case SC_REQ_CLOSE:
      if (sc.device != -1) close(sc.device);
      // With -1 the main loop leaves the device out of its wait and reads no more status.
      sc.device = -1;
      break;
    case SC_REQ_SCB_SYNC:
      scbCheckFirmware();
      break;
    default:
      printf("SC:   pMsg = 0x%08x, pMsg->type = 0x%08x\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m)), m->type);
      die(__FILE_NAME__, __LINE__);
  }
  if (keep) return;
  // Here pData is a number, not a buffer, so it is cleared before the message is given back.
  if (wordPayload) m->pData = nullptr;
  release(m);
}

void* scThread(void* start) {
  const int starter = static_cast<ScStart*>(start)->replyQueue;
  tsdAllocate();
  cpbsSetThreadName("SC");
  sc.scQueue = thdMqCreate();
  if (sc.scQueue == -1) die(__FILE_NAME__, __LINE__);
  sc.device = open("/tmp/scanner", O_RDWR);
  if (sc.device < 0) die(__FILE_NAME__, __LINE__);
  static scnr_attributes_t attributes;
  // Tells the starter the number of SC's queue and takes the job-control queue from the answer.
  // The first message to arrive must be that acknowledgement, so no requests may be sent before
  // it.
  auto handshake = [&] {
    ThreadMessage* ready = newMessage(THREAD_READY, bufAlloc(4));
    memcpy(ready->pData, &sc.scQueue, 4);
    thdMqSend(starter, ready);
    ThreadMessage* ack = thdMqReceive(sc.scQueue);
    if (ack == nullptr || ack->type != THREAD_READY_ACK || ack->pData == nullptr) die(__FILE_NAME__, __LINE__);
    memcpy(&sc.jobQueue, ack->pData, 4);
    release(ack);
  };
  // With a scanner that fails to initialise the thread still completes the handshake, so the
  // starter is not left waiting. It then passes on the status records, reports the failure and
  // sleeps for good without serving its queue.
  if (device(SCNRIOCTL_INITIALIZE) < 0) {
    printf("SC:   Scanner initialize FAILED!\n");
    if (device(SCNRIOCTL_GETATTRIBUTES, &attributes) < 0) die(__FILE_NAME__, __LINE__);
    ssupInit(&attributes);
    handshake();
    scReadStatus();
    exceptionFlag(eInitFailError, 1);
    for (;;) {
      timespec parked{15768000, 0};
      nanosleep(&parked, nullptr);
    }
  }
  scnr_debuglevels_t levels{};
  if (device(SCNRIOCTL_SETDEBUGLEVELS, &levels) < 0) die(__FILE_NAME__, __LINE__);
  printf("SC:   Scanner initialized\n");
  if (device(SCNRIOCTL_GETATTRIBUTES, &attributes) < 0) die(__FILE_NAME__, __LINE__);
  // Comes before the main loop, whose requests look up resolutions and calibration ids with
  // ssupGet.
  ssupInit(&attributes);
  scnr_pace_t pace{1, 0, 0};
  if (device(SCNRIOCTL_SETPACEMODE, &pace) < 0) die(__FILE_NAME__, __LINE__);
  printf("SC:   Scanner pace mode set\n");
  ledOff();
  scnr_versions_t v;
  scReadVersions(&v);
  printf("SC:   Scanner Version: %s \n", sc.versionText);
  printf("SC:   FPGA Version: %s\n", sc.fpgaText);
  const bool adf = v.adf_present != 0;
  printf(adf ? "SC:   ADF Installed\n" : "SC:   ADF NOT Installed\n");
  // Cleared before the handshake, since settings may arrive as soon as it is over.
  memset(&sc.request, 0, sizeof sc.request);
  handshake();
  // Needs the job-control queue, so it can be sent only after the handshake.
  if (!adf) exceptionFlag(eADFNotPresent, 1);
  if (ssupGet(SSUP_COLOR_MATRIX_ID) >= 0)
    printf("SC:   colour matrix %d: no buffer device value, none sent\n", static_cast<int>(ssupGet(SSUP_COLOR_MATRIX_ID)));
  for (;;) {
    fd_set wait;
    FD_ZERO(&wait);
    // The set is built anew each round, because select overwrites it with the descriptors that are
    // ready.
    FD_SET(sc.scQueue, &wait);
    if (sc.device != -1) FD_SET(sc.device, &wait);
    const int top = (sc.device > sc.scQueue ? sc.device : sc.scQueue) + 1;
    if (select(top, &wait, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      printf("SC:   %d = errno\n", errno);
      die(__FILE_NAME__, __LINE__);
    }
    // Status goes first, so job control hears of device events before the next request is carried
    // out.
    if (sc.device != -1 && FD_ISSET(sc.device, &wait)) scReadStatus();
    // Takes one message per round; if more are waiting, select returns at once and the device is
    // looked at in between.
    if (FD_ISSET(sc.scQueue, &wait))
      if (ThreadMessage* m = thdMqTryReceive(sc.scQueue)) scProcessMessage(m);
  }
}

// Valid only once scThread has created its queue; until then the queue number is -1.
int scSend(ThreadMessage* msg) { return thdMqSend(sc.scQueue, msg); }
int scPrioritySend(ThreadMessage* msg) { return thdMqPrioritySend(sc.scQueue, msg); }
// Always returns 0, so the result says nothing about the delivery.
int scDelayedSend(uint32_t ms, ThreadMessage* msg) {
  delayDelivery(ms, sc.scQueue, msg);
  return 0;
}
