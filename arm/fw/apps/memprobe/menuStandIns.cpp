// Menus not built yet: each prints nothing and returns 1. An entry leaves this file when its
// menu is built.
#include "memprobe.h"

int cpbsysmenu() { return 1; }
int miscmenu() { return 1; }
int netmenu() { return 1; }
int threadmenu() { return 1; }
int i2cmenu() { return 1; }
int memrwmenu() { return 1; }
int scnrmemrwmenu() { return 1; }
int cpbsysmemrwmenu() { return 1; }
int devmemrwmenu() { return 1; }
