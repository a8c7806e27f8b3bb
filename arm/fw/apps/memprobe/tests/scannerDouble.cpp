// The scanner double of the menu tests (see scannerDouble.h).
#include "scannerDouble.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <errno.h>
#include <limits.h>
#include <mutex>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

#include "armDevice.h"

namespace scandevsim {
namespace {

constexpr size_t kQueueMax = 10;    // status records kept; a post beyond drops the oldest
// logEntry() trims from the front, so the ring holds the newest entries.
constexpr size_t kHistoryMax = 49;  // entries of the history ring
constexpr size_t kPiece = 1023;     // characters of one history piece

// Indexed by word[0] of a status record, so the order must follow the numeric status kinds. The 13
// texts cover kinds 0 to 12; postLocked() logs a larger kind as unknown.
const char* const kKindText[] = {"Page inserted", "Page removed", "Page complete", "Cover open", "Cover closed",
                                 "Size adjustment", "Scan complete", "Error update", "No new status", "vals adjusted",
                                 "Calibration Data Available", "Calibration Needed", "SCB Asserted:Error!!!"};

class ScannerFile;

// One scripted record waiting for its time; due is in milliseconds on the clock that now() reads.
struct Pending {
  uint64_t due;
  scnr_status_t record;
};

// Shared by every open file, the worker and the test functions. Where both locks are taken,
// ioctlLock comes first; the test functions take only lock, so they can run while a control code
// waits.
struct State {
  std::mutex ioctlLock;  // one control code at a time, as in the driver
  std::mutex lock;       // everything below
  // The worker, a delayed attributes request and awaitRequests() all wait here for different
  // conditions, so a change needs notify_all; waking just one could pick the wrong waiter.
  std::condition_variable changed;
  bool configured = false;  // settings taken (by a test, or read at the first open)
  bool stepped = false;
  Settings settings;
  uint64_t steppedNow = 0;
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  std::deque<scnr_status_t> queue;
  std::deque<Pending> pending;  // in due order
  std::deque<std::string> history;
  std::string snapshot;  // the history being handed out
  // Offset of the next piece in snapshot; 0 means the next history request takes a new snapshot.
  size_t pieceAt = 0;
  std::vector<scan_req_t> requests;
  std::vector<Piece> pieces;
  std::map<unsigned long, int> calls;
  std::map<uint32_t, int32_t> deviceValues;
  std::set<ScannerFile*> files;
  // Set once and not cleared by reset(), so at most one worker thread is ever started.
  bool worker = false;
};

State& state() {
  static auto* s = new State;  // never destroyed: the worker may run at exit
  return *s;
}

// Milliseconds since the last reset or first configuration. In stepped mode time stands still
// until advance() moves it. Call with lock held.
uint64_t now(State& s) {
  if (s.stepped) return s.steppedNow;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.epoch).count());
}

// The stamp is seconds and milliseconds: t = 12345 gives 12.345, with the seconds padded to six
// places. Each entry carries its own newline, so historyLocked() can simply join them.
void logEntry(State& s, const std::string& text) {
  char stamp[32];
  uint64_t t = now(s);
  snprintf(stamp, sizeof stamp, "%6llu.%03llu ", static_cast<unsigned long long>(t / 1000), static_cast<unsigned long long>(t % 1000));
  s.history.push_back(stamp + text + "\n");
  while (s.history.size() > kHistoryMax) s.history.pop_front();
}

// Defined after ScannerFile, whose members it needs.
void notifyFiles(State& s);

// The one way into the status queue, for scripted, cancelled and test-made records alike. The
// caller holds lock.
void postLocked(State& s, const scnr_status_t& r) {
  std::string text = "Status: ";
  text += r.word[0] < sizeof kKindText / sizeof kKindText[0] ? kKindText[r.word[0]] : "STATUS-unknown!";
  char words[96];
  snprintf(words, sizeof words, " [%u %u %u %u %u]", r.word[1], r.word[2], r.word[3], r.word[4], r.word[5]);
  logEntry(s, text + words);
  // Dropping before the push keeps the queue from ever exceeding kQueueMax.
  if (s.queue.size() == kQueueMax) s.queue.pop_front();
  s.queue.push_back(r);
  // Runs after the push, so a woken reader finds the record. It also runs under lock, which is not
  // recursive: notify() must not call poll() or ioctl() on this thread.
  notifyFiles(s);
  s.changed.notify_all();
}

// Posts what is due.
void runDue(State& s) {
  // The time is read once, and the due order lets the loop stop at the first record that lies
  // ahead.
  uint64_t t = now(s);
  while (!s.pending.empty() && s.pending.front().due <= t) {
    scnr_status_t r = s.pending.front().record;
    s.pending.pop_front();
    postLocked(s, r);
  }
}

// Plays out pending records in real time. The lock is held except during the waits, and every wake
// starts the loop over, so a reset, a new scan or a spurious wake is handled by looking at the
// state again.
void workerLoop() {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    // In stepped mode advance() does the posting; a worker left from an earlier real-time run just
    // sleeps until a reset brings real time back.
    if (s.stepped) {
      s.changed.wait(g);
      continue;
    }
    runDue(s);
    if (s.pending.empty()) {
      s.changed.wait(g);
    } else {
      s.changed.wait_for(g, std::chrono::milliseconds(s.pending.front().due - now(s)));
    }
  }
}

// Called with lock held, which protects the worker flag; the new thread blocks on that lock until
// the caller releases it.
void startWorker(State& s) {
  if (s.stepped || s.worker) return;
  s.worker = true;
  std::thread(workerLoop).detach();
}

std::string historyLocked(State& s) {
  std::string text = "Scanner double history\n";
  char line[128];
  snprintf(line, sizeof line, "Scanner: %s v%u.%u, %zu modes, %zu status records queued\n", s.settings.name.c_str(), s.settings.major, s.settings.minor, s.settings.modes.size(), s.queue.size());
  text += line;
  for (const std::string& e : s.history) text += e;
  text += "End of history\n";
  return text;
}

// A file opened before any reset() takes the default settings on a real-time clock.
int configure(State& s) {
  if (s.configured) return 0;
  s.settings = defaultSettings();
  s.stepped = false;
  s.epoch = std::chrono::steady_clock::now();
  s.configured = true;
  return 0;
}

// Counts the leading valid modes and stops at the first gap: valid flags 1, 1, 0, 1 give 2, so the
// fourth mode cannot be chosen for a scan.
size_t modeCount(const Settings& st) {
  size_t n = 0;
  while (n < st.modes.size() && n < SCNR_MODES && st.modes[n].valid != 0) n++;
  return n;
}

// Checks the request, records it and schedules its script. A refused request returns -EINVAL
// before it reaches requests or the history.
long startScan(State& s, const scan_req_t& req) {
  const Settings& st = s.settings;
  if (req.scanmode < 0 || static_cast<size_t>(req.scanmode) >= modeCount(st)) return -EINVAL;
  const scnr_mode_attr_t& m = st.modes[static_cast<size_t>(req.scanmode)];
  const std::vector<ScriptStep>* script;
  if (req.source == 0) {
    if (m.flatbed == 0) return -EINVAL;
    script = &st.flatbed;
  } else if (req.source == 1) {
    if (m.adf == 0) return -EINVAL;
    // Only side 2 selects the duplex script; any other side value feeds a single side.
    script = req.side == 2 ? &st.duplex : &st.feeder;
  } else {
    return -EINVAL;
  }
  s.requests.push_back(req);
  char text[160];
  snprintf(text, sizeof text, "Scan start: source %d side %d mode %d window %d,%d-%d,%d", req.source, req.side, req.scanmode, req.start_x, req.start_y, req.stop_x, req.stop_y);
  logEntry(s, text);
  // A scan started while another is pending is lined up behind it, which keeps pending in due
  // order. With the default feeder script at time 0, records fall due at 10, 20, 30 and 40, and a
  // second scan begins at 50.
  uint64_t due = s.pending.empty() ? now(s) : s.pending.back().due;
  for (const ScriptStep& step : *script) {
    due += step.afterMs;
    scnr_status_t r = step.record;
    // A script that leaves both sizes zero gets them from the requested window: 0,0-2550,3300
    // gives word[2] = 3300 and word[3] = 2550. If either is set, both stay as scripted.
    if (r.word[0] == SCNR_STAT_PAGE_COMPLETE && r.word[2] == 0 && r.word[3] == 0) {
      r.word[2] = static_cast<uint32_t>(req.stop_y - req.start_y);
      r.word[3] = static_cast<uint32_t>(req.stop_x - req.start_x);
    }
    s.pending.push_back({due, r});
  }
  startWorker(s);
  // Wakes a worker sleeping on an empty pending list, and any awaitRequests() caller.
  s.changed.notify_all();
  return 0;
}

// Hands out the history one piece per call. A text of 2500 characters comes as 1023, 1023 and 454
// with more 1, then an empty record with more 0 that rewinds for the next reading. The position is
// shared by all open files.
long getHistory(State& s, unsigned long arg) {
  hist_text_t rec;
  memset(&rec, 0, sizeof rec);
  // Taken only at the start, so entries logged during a reading cannot shift the text between
  // pieces.
  if (s.pieceAt == 0) s.snapshot = historyLocked(s);
  // As the driver: the end of the log (more 0) is no failure.
  long result = 0;
  if (s.pieceAt >= s.snapshot.size()) {
    s.pieceAt = 0;
  } else {
    size_t n = std::min(kPiece, s.snapshot.size() - s.pieceAt);
    memcpy(rec.text, s.snapshot.data() + s.pieceAt, n);
    s.pieceAt += n;
    rec.more = 1;
  }
  memcpy(reinterpret_cast<void*>(arg), &rec, sizeof rec);
  return result;
}

// Serves every ioctl. Results are 0 or a negative errno, and records are copied in and out through
// arg.
long control(unsigned long code, unsigned long arg) {
  State& s = state();
  std::lock_guard<std::mutex> serial(s.ioctlLock);
  std::unique_lock<std::mutex> g(s.lock);
  // Counted before the failure check, so calls() includes requests that were made to fail.
  s.calls[code]++;
  // A set failure replaces the normal handling entirely. The stored errno is positive and negated
  // on return; a stored 0 therefore reports success without doing the work.
  auto failing = s.settings.fail.find(code);
  if (failing != s.settings.fail.end()) {
    // A version request that fails still writes the status word.
    if (code == SCNRIOCTL_GETVERSIONS && arg != 0) {
      uint32_t status = 1;
      memcpy(reinterpret_cast<char*>(arg) + offsetof(scnr_versions_t, adf_present), &status, sizeof status);
    }
    return -failing->second;
  }
  switch (code) {
    case SCNRIOCTL_SETDEBUGLEVELS: {
      if (arg == 0) return -EFAULT;
      scnr_debuglevels_t levels;
      memcpy(&levels, reinterpret_cast<const void*>(arg), sizeof levels);
      return 0;
    }
    case SCNRIOCTL_GETATTRIBUTES: {
      if (arg == 0) return -EFAULT;
      // Holds the reply back until the clock reaches attributesAfterMs. Waiting releases lock but
      // not ioctlLock, so other control codes queue up behind it. In stepped mode another thread
      // must call advance() or reset() to end the wait.
      while (now(s) < s.settings.attributesAfterMs) {
        if (s.stepped) {
          s.changed.wait(g);
        } else {
          s.changed.wait_for(g, std::chrono::milliseconds(s.settings.attributesAfterMs - now(s)));
        }
      }
      scnr_attributes_t attr;
      memset(&attr, 0, sizeof attr);
      // Unused entries stay zeroed, and so read as not valid.
      for (size_t i = 0; i < s.settings.modes.size() && i < SCNR_MODES; i++) attr.modes[i] = s.settings.modes[i];
      memcpy(reinterpret_cast<void*>(arg), &attr, sizeof attr);
      return 0;
    }
    case SCNRIOCTL_INITIALIZE:
      logEntry(s, "Initialize");
      return 0;
    case SCNRIOCTL_REINITIALIZE:
      logEntry(s, "Re-initialize");
      return 0;
    case SCNRIOCTL_GETVERSIONS: {
      if (arg == 0) return -EFAULT;
      scnr_versions_t v;
      memset(&v, 0, sizeof v);
      snprintf(v.scanner_name, sizeof v.scanner_name, "%s", s.settings.name.c_str());
      v.scanner_major = s.settings.major;
      v.scanner_minor = s.settings.minor;
      v.adf_present = 1;
      v.driver_major = 0x2011;
      v.driver_minor = 0x514;
      memcpy(reinterpret_cast<void*>(arg), &v, sizeof v);
      return 0;
    }
    case SCNRIOCTL_STARTSCAN: {
      if (arg == 0) return -EFAULT;
      scan_req_t req;
      memcpy(&req, reinterpret_cast<const void*>(arg), sizeof req);
      return startScan(s, req);
    }
    case SCNRIOCTL_CANCELSCAN: {
      logEntry(s, "Cancel scan");
      // With nothing pending, a cancel leaves only a history entry and no status record.
      if (s.pending.empty()) return 0;
      // Drops the remaining records of all scheduled scans, then posts a single scan-complete at
      // once. Records already queued stay readable.
      s.pending.clear();
      scnr_status_t done = {};
      done.word[0] = SCNR_STAT_SCAN_COMPLETE;
      postLocked(s, done);
      return 0;
    }
    case SCNRIOCTL_GETSTATUS: {
      if (arg == 0) return -EFAULT;
      scnr_status_t r = {};
      // An empty queue is not an error: the caller gets a no-new-status record with the three
      // configured status words. Otherwise the oldest record is handed out and removed.
      if (s.queue.empty()) {
        r.word[0] = SCNR_STAT_NO_NEW_STATUS;
        for (int i = 0; i < 3; i++) r.word[1 + i] = s.settings.status[i];
      } else {
        r = s.queue.front();
        s.queue.pop_front();
      }
      memcpy(reinterpret_cast<void*>(arg), &r, sizeof r);
      return 0;
    }
    case SCNRIOCTL_GETHISTORY:
      if (arg == 0) return -EFAULT;
      return getHistory(s, arg);
    case SCNRIOCTL_PROGRAMSCB: {
      if (arg == 0) return -EFAULT;
      scnr_xfer_t x;
      memcpy(&x, reinterpret_cast<const void*>(arg), sizeof x);
      // Checked before the length is used as a copy range; 65536 itself is accepted.
      if (x.length < 0 || x.length > 65536) return -EINVAL;
      Piece p{x.first, x.last, {}};
      const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(x.data));
      // The bytes are copied, so the caller may reuse its buffer. With length 0 the data address
      // is not read, and the piece is kept with no bytes.
      if (x.length > 0) p.bytes.assign(data, data + x.length);
      s.pieces.push_back(p);
      return 0;
    }
    case SCNRIOCTL_ENTERSLEEPMODE:
    case SCNRIOCTL_SETCANCELWINDOW:
    case SCNRIOCTL_CALIBRATEADFWIDTH: {
      if (arg == 0) return -EFAULT;
      uint32_t word;
      memcpy(&word, reinterpret_cast<const void*>(arg), sizeof word);
      char text[64];
      // The word is logged as signed, so 0xFFFFFFFF appears as -1.
      snprintf(text, sizeof text, "Control 0x%lX: %d", code, static_cast<int32_t>(word));
      logEntry(s, text);
      return 0;
    }
    case SCNRIOCTL_SETPACEMODE: {
      if (arg == 0) return -EFAULT;
      scnr_pace_t pace;
      memcpy(&pace, reinterpret_cast<const void*>(arg), sizeof pace);
      char text[64];
      snprintf(text, sizeof text, "Pace mode %u", pace.mode);
      logEntry(s, text);
      return 0;
    }
    case SCNRIOCTL_EXITSLEEPMODE:
    case SCNRIOCTL_CONTINUESCAN:
    case SCNRIOCTL_FLASHANALOGBOARD: {
      char text[32];
      snprintf(text, sizeof text, "Control 0x%lX", code);
      logEntry(s, text);
      return 0;
    }
    case SCNRIOCTL_GETSENSORS:
      if (arg == 0) return -EFAULT;
      memcpy(reinterpret_cast<void*>(arg), &s.settings.sensors, sizeof s.settings.sensors);
      return 0;
    case SCNRIOCTL_GETDEVICEVALUE:
    case SCNRIOCTL_SETDEVICEVALUE: {
      if (arg == 0) return -EFAULT;
      scnr_devval_t v;
      memcpy(&v, reinterpret_cast<const void*>(arg), sizeof v);
      // Setting adds or replaces a value. Reading an id that has not been set since the last reset
      // gives -EINVAL.
      if (code == SCNRIOCTL_SETDEVICEVALUE) {
        s.deviceValues[v.id] = v.value;
        return 0;
      }
      auto known = s.deviceValues.find(v.id);
      if (known == s.deviceValues.end()) return -EINVAL;
      v.value = known->second;
      memcpy(reinterpret_cast<void*>(arg), &v, sizeof v);
      return 0;
    }
    default:
      return -EINVAL;  // codes whose menus are not built yet, and unknown codes
  }
}

// An open handle with no state of its own: a status record read through one file is gone for the
// others. Registering under lock keeps the set stable while notifyFiles() walks it.
class ScannerFile : public armdev::File {
 public:
  ScannerFile() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.files.insert(this);
  }
  ~ScannerFile() override {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.files.erase(this);
  }
  long ioctl(unsigned long code, unsigned long arg) override { return control(code, arg); }
  uint32_t poll() override {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Readable exactly when a status request would return a queued record.
    return s.queue.empty() ? 0 : armdev::kPollIn;
  }
};

void notifyFiles(State& s) {
  for (ScannerFile* f : s.files) f->notify();
}

class ScannerDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    State& s = state();
    {
      // The inner scope must end before the file is created, because the ScannerFile constructor
      // takes the same lock.
      std::lock_guard<std::mutex> g(s.lock);
      int r = configure(s);
      if (r != 0) return r;
      if (s.settings.failOpen != 0) return -s.settings.failOpen;
    }
    *file = new ScannerFile;
    return 0;
  }
};

// Registers during static initialization; both paths lead to the same driver and the same state.
struct Registrar {
  Registrar() {
    static ScannerDriver driver;
    armdev::registerDevice("/dev/scanner", &driver);
    armdev::registerDevice("/tmp/scanner", &driver);
  }
} registrar;

scnr_mode_attr_t mode(uint32_t flatbed, uint32_t adf, uint32_t color, uint32_t xdpi, uint32_t ydpi, uint32_t ipm) {
  scnr_mode_attr_t m = {};
  m.valid = 1;
  m.flatbed = flatbed;
  m.adf = adf;
  m.color = color;
  m.xdpi = xdpi;
  m.ydpi = ydpi;
  m.ipm = ipm;
  return m;
}

// Builds a step 10 ms after the one before it. The kind goes in word[0] and the given words follow
// from word[1]; the rest stay zero.
ScriptStep step(uint32_t kind, std::vector<uint32_t> words = {}) {
  ScriptStep st = {10, {}};
  st.record.word[0] = kind;
  for (size_t i = 0; i < words.size() && i < 16; i++) st.record.word[1 + i] = words[i];
  return st;
}

}  // namespace

Settings defaultSettings() {
  Settings s;
  // Mode 0 is flatbed only and mode 1 feeder only, so each is refused for the other source; modes
  // 2 and 3 take both.
  s.modes = {mode(1, 0, 1, 600, 600, 20), mode(0, 1, 0, 300, 300, 40), mode(1, 1, 1, 300, 300, 30), mode(1, 1, 0, 600, 600, 25)};
  s.name = "SCB-SIM 600";
  s.major = 2;
  s.minor = 7;
  const ScriptStep inserted = step(SCNR_STAT_PAGE_INSERTED, {1, 1, 0, 1, 1});
  const ScriptStep removed = step(SCNR_STAT_PAGE_REMOVED, {1});
  const ScriptStep complete = step(SCNR_STAT_SCAN_COMPLETE);
  // The page-complete steps leave their sizes zero, so startScan() fills them from the window.
  s.flatbed = {step(SCNR_STAT_PAGE_COMPLETE, {0}), complete};
  s.feeder = {inserted, step(SCNR_STAT_PAGE_COMPLETE, {0}), removed, complete};
  s.duplex = {inserted, step(SCNR_STAT_PAGE_COMPLETE, {0}), step(SCNR_STAT_PAGE_COMPLETE, {1}), removed, complete};
  return s;
}

// Replaces settings, including set failures, and clears all records and counts. Open files stay
// registered and a running worker lives on; the final notify makes it see the new mode.
void reset(const Settings& settings) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.settings = settings;
  s.configured = true;
  s.stepped = !settings.realTime;
  s.steppedNow = 0;
  s.epoch = std::chrono::steady_clock::now();
  s.queue.clear();
  s.pending.clear();
  s.history.clear();
  s.snapshot.clear();
  s.pieceAt = 0;
  s.requests.clear();
  s.pieces.clear();
  s.calls.clear();
  s.deviceValues.clear();
  s.changed.notify_all();
}

// Moves the stepped clock and posts what falls due on the way. With records due at 10, 20 and 30,
// advance(25) posts two, stamped 0.010 and 0.020, and leaves the clock at 25.
void advance(uint32_t ms) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  uint64_t end = s.steppedNow + ms;
  // Records come in order, each at its own time.
  while (!s.pending.empty() && s.pending.front().due <= end) {
    s.steppedNow = std::max(s.steppedNow, s.pending.front().due);
    runDue(s);
  }
  s.steppedNow = end;
  s.changed.notify_all();
}

// Lasts until the next reset() replaces the settings.
void setFailure(unsigned long code, int err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.settings.fail[code] = err;
}

// Waits in real time even when the clock is stepped. n is the total accepted since the last reset,
// not the number of new ones; false means the time ran out.
bool awaitRequests(size_t n, uint32_t realMs) {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  return s.changed.wait_for(g, std::chrono::milliseconds(realMs), [&] { return s.requests.size() >= n; });
}

std::vector<Piece> pieces() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.pieces;
}

std::vector<scan_req_t> requests() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.requests;
}

int calls(unsigned long code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.calls.find(code);
  return it == s.calls.end() ? 0 : it->second;
}

int openFiles() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return static_cast<int>(s.files.size());
}

size_t queued() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.queue.size();
}

// Bypasses the pending list and the clock, so the record is readable at once.
void post(const scnr_status_t& record) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  postLocked(s, record);
}

// Builds fresh text without touching snapshot or pieceAt, so a reading in progress through ioctl
// is undisturbed.
std::string historyText() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return historyLocked(s);
}

}  // namespace scandevsim
