// DrovlinkTest: the engine link driver's test harness.
#include "DrovlinkTest.h"

int wmain(int argc, WCHAR **argv) { return drovlinktest::DrovlinkTestMain(argc, argv); }
