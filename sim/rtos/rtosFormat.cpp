// Formatted printing of the RTOS support libraries: the host's C library formats floating
// point values without set-up.
#include "rtosLib.h"

extern "C" void floatInit(void) {}
