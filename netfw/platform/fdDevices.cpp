// The select-loop devices "/dev/fdsignal", "/dev/fdtimer" and "/dev/fdnslookup".
#include "vslPending.h"

extern "C" int utilInit(void) { return 0; }
