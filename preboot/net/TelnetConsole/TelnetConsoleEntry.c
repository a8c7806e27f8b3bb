/* The module's entry: the telnet console server. */
#include "PbLib.h"
#include "TelnetConsole.h"

PB_MODULE_ENTRY(TelnetConsoleEntry, PB_SUBSYSTEM_BOOT_DRIVER)
