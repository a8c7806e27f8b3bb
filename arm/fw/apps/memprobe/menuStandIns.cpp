// Menus not built yet: each prints nothing and returns 1. An entry leaves this file when its
// menu is built.
#include "memprobe.h"
#include "scanMenu.h"

// Choices of the scanner operations menu: 1 back to the menu.
int scanop_powersave(ScanMenuState*) { return 1; }
int scanop_calibration(ScanMenuState*) { return 1; }
int scanop_pacing(ScanMenuState*) { return 1; }
int scanop_programscb(ScanMenuState*) { return 1; }
int scanop_misctests(ScanMenuState*) { return 1; }
