/* PasswordStore.so: the driver's entry as the platform loads it. */
#include "PasswordStore.h"
#include "PbLib.h"

PB_MODULE_ENTRY(PasswordStoreEntry, PB_SUBSYSTEM_BOOT_DRIVER)
