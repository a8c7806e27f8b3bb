/* DriveLockCrypto's module entry. */
#include "DriveLockCrypto.h"

PB_MODULE_ENTRY(DriveLockCryptoEntry, PB_SUBSYSTEM_BOOT_DRIVER)
