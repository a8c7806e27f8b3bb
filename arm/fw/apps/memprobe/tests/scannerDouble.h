// The scanner double of memprobe's menu tests: "/dev/scanner" and "/tmp/scanner" served in
// the test's process by a scanner whose answers, failures and events the test sets (the
// programs link the driver over the scan hardware simulator instead).
//
// It serves SETDEBUGLEVELS (ignored), GETATTRIBUTES (waits until the attributes are known),
// INITIALIZE, REINITIALIZE, GETVERSIONS, STARTSCAN (returns at once; the job's status records
// follow its source's script on the double's clock), CANCELSCAN (the job ends with a
// scan-complete record), GETSTATUS (oldest first, ten kept; empty: kind 8 and the three
// status words), GETHISTORY (pieces of at most 1023 characters, then 0 with more 0, as the
// driver, then from the start again), PROGRAMSCB (each piece kept; a length below 0 or above
// 65536 refused), the service codes (sleep in and out, pace mode, continue, cancel window,
// width calibration, analog reflash: taken and logged; GETSENSORS gives the sensor word;
// SETDEVICEVALUE keeps a value that GETDEVICEVALUE then gives) and poll. Every other code
// gives -EINVAL. Records are
// copied in and out; the caller's request is never written.
//
// Tests call reset() and step the clock with advance().
#pragma once

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

#include "scandev.h"

namespace scandevsim {

// One record of a script, posted afterMs after the one before it (the first: after the
// start). A page-complete record with length and width 0 takes them from the request's
// window (stop minus start).
struct ScriptStep {
  uint32_t afterMs;
  scnr_status_t record;
};

struct Settings {
  std::vector<scnr_mode_attr_t> modes;  // at most 32
  uint32_t attributesAfterMs = 0;       // GETATTRIBUTES waits until the clock reaches it
  std::string name;                     // at most 31 characters
  uint32_t major = 0, minor = 0;
  uint32_t status[3] = {0, 0, 0};  // words 1 to 3 of a "no new status" record
  uint32_t sensors = 0;            // the word of GETSENSORS
  std::vector<ScriptStep> flatbed, feeder, duplex;
  int failOpen = 0;                   // errno of a refused open, 0: opens succeed
  std::map<unsigned long, int> fail;  // control code and the errno its calls fail with
  bool realTime = false;              // the records follow on a real-time clock, not advance()
};

// Four modes (flatbed only, feeder only, both in colour, both in mono), version 2.7 of
// "SCB-SIM 600", and the scripts: flatbed page complete, scan complete; feeder page inserted,
// page complete, page removed, scan complete; duplex with a back-side page complete as well.
// Records 10 ms apart.
Settings defaultSettings();

// Tests: these settings, the clock at 0 and stepped only by advance() (unless realTime),
// nothing queued, no history, no requests, no calls counted.
void reset(const Settings& settings);
void advance(uint32_t ms);
// From now on calls of this code fail with this errno.
void setFailure(unsigned long code, int err);
// Waits until n requests were taken, or this long (real time) has passed: whether they were.
bool awaitRequests(size_t n, uint32_t realMs);

// What the double saw and holds.
std::vector<scan_req_t> requests();
// The firmware pieces taken, in order.
struct Piece {
  uint32_t first, last;
  std::vector<uint8_t> bytes;
};
std::vector<Piece> pieces();
int calls(unsigned long code);
int openFiles();
size_t queued();
void post(const scnr_status_t& record);
std::string historyText();  // the history log as GETHISTORY gives it now, whole

}  // namespace scandevsim
