// SerProbe: the engine serial driver's test harness.
#include "SerProbe.h"

int wmain(int argc, WCHAR **argv) { return serprobe::SerProbeMain(argc, argv); }
