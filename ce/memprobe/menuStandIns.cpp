// Menus not built yet on this build: each prints nothing and returns 1. An entry leaves this
// file when its menu is built.
#include "ceMemprobe.h"

int shmiomenu(int, const char *, int) { return 1; }
