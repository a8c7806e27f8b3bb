/* Receive-and-execute: one UEFI image from a TCP connection on port 8816 into memory, started at
   once, outside production mode only. */
#ifndef NET_EXEC_H
#define NET_EXEC_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETEXEC_PORT 8816
#define NETEXEC_BUFFER 0xA00000u

/* Refuses in production mode (EFI_SECURITY_VIOLATION, nothing received). Otherwise receives up
   to 10 MiB until the peer closes, loads the bytes with Parent as the parent image and starts
   them: success once the image was started, whatever it returned. A transfer that fails (a reset,
   the inactivity time-out) is not loaded: its status is returned. */
EFI_STATUS NetExecRun(EFI_HANDLE Parent);

/* The station's IPv4 address as the preboot network stack has it: a TCP4 child on the interface
   that `PreferredNet` answers (else the first with the TCP4 service binding), configured on a
   free port (never the telnet server's 23), waiting up to 15 s for an address. The address is
   0.0.0.0 when none came; the status is the configuration's. */
EFI_STATUS NetGetStationAddress(UINT8 Address[4]);

/* The interface the telnet server runs on, always one with the TCP4 service binding: the one
   `PreferredNet` answers when it has it, else the first that also has packet capture, else the
   first; null when there is none. */
EFI_HANDLE NetFindNetworkInterface(VOID);

#ifdef __cplusplus
}
#endif

#endif
