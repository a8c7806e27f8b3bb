/* SmbusHost: EFI_SMBUS_HC_PROTOCOL on the chipset's SMBus host controller (PCI bus 0, device 31,
   function 3), installed at load on a new handle. */
#ifndef SMBUS_HOST_H
#define SMBUS_HOST_H

#include "Protocol/SmbusHc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SMBUS_MAP_MAX 107u

EFI_STATUS SmbusHostInstall(VOID);
/* TRUE when the 7-bit Address may be handed out by address resolution (not in the map, not
   reserved). */
BOOLEAN SmbusAddressFree(UINT8 Address);

#ifdef __cplusplus
}
#endif

#endif
