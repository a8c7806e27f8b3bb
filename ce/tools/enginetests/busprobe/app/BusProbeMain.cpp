// BusProbe: the engine bus driver's test harness.
#include "BusProbe.h"

int wmain(int argc, WCHAR **argv) { return busprobe::BusProbeMain(argc, argv); }
