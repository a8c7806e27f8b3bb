// Firmware-side caller of strcasestr, so the tests reach the firmware's own.
#include <stddef.h>

extern "C" char *strcasestr(const char *text, const char *part);

extern "C" const char *fwStrcasestr(const char *text, const char *part) { return strcasestr(text, part); }
