// The scanner operations menu: the state its choices share, the scanner initialisation,
// the failure exit and the event line.
#pragma once

#include <functional>

#include "scandev.h"

struct ScanMenuState {
  int fd;                  // "/dev/scanner", open for the visit
  scnr_attributes_t attr;  // read once at entry
  int initialised;         // set when this visit has initialised the scanner
  scnr_versions_t version;
  int choice;
};

// INITIALIZE, then "Initializing scanner...", the versions and the version line. 1 when
// done; 0 after "Error:  INITIALIZE failed!\n", and the caller takes the failure exit.
int scanner_initialize(ScanMenuState* st);

// The menu ends on a failure: the descriptor is closed; the result (0) is the menu's.
int scan_failure_exit(ScanMenuState* st);

// Prints the event line of a status record (kind not 8). A scan complete leaves it open.
void scan_event_line(const scnr_status_t* ev);

// Longest silence of the scanner while a choice waits for an event.
constexpr int SCAN_EVENT_WAIT_SECONDS = 60;

// Takes the scanner's events until one of kind `want`: each printed as its event line when
// `print`, each given to `seen` first. false when none came for SCAN_EVENT_WAIT_SECONDS; a
// failed select prints "Select failed!\n", pauses a tenth of a second and counts towards it.
bool scan_await_event(ScanMenuState* st, uint32_t want, bool print,
                      const std::function<void(const scnr_status_t&)>& seen = nullptr);

// Choices of the menu: 1 back to the menu, 0 the failure exit was taken.
int scanop_startscan(ScanMenuState* st);    // 3
int scanop_monitor(ScanMenuState* st);      // 4
int scanop_powersave(ScanMenuState* st);    // 5
int scanop_calibration(ScanMenuState* st);  // 6
int scanop_pacing(ScanMenuState* st);       // 7
int scanop_programscb(ScanMenuState* st);   // 8
int scanop_misctests(ScanMenuState* st);    // 9
