/* UdpService: UDP_LOG_PROTOCOL over the preferred interface's UDP4. */
#ifndef UDP_SERVICE_H
#define UDP_SERVICE_H

#include "Protocol/UdpLog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs UDP_LOG_PROTOCOL on a new handle. */
EFI_STATUS UdpServiceInstall(VOID);

/* The directed broadcast address of Station under Mask. */
VOID UdpBroadcastAddress(const UINT8 Station[4], const UINT8 Mask[4], UINT8 Out[4]);

#ifdef __cplusplus
}
#endif

#endif
