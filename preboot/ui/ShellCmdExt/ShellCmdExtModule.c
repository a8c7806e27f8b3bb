/* ShellCmdExt's image entry. */
#include "PbLib.h"
#include "ShellCmdExt.h"

PB_MODULE_ENTRY(ShellCmdExtEntry, PB_SUBSYSTEM_BOOT_DRIVER)
