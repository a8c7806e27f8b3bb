/* The module's entry: the EEPROM variable store, a runtime driver. */
#include "VarStoreBound.h"
#include "PbLib.h"

PB_MODULE_ENTRY(VarStoreBoundEntry, PB_SUBSYSTEM_RUNTIME_DRIVER)
