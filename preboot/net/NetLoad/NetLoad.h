/* NetLoad: a Load File interface on every network controller with the DHCP4 and MTFTP4 service
   bindings; the boot file comes over TFTP from the path's server, NetBootServer or the private
   subnet's default, named by the path, NetBootFilename or "BOOTIA32.EFI". */
#ifndef NET_LOAD_H
#define NET_LOAD_H

#include "UefiLoadFile.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NET_LOAD_SIGNATURE 0x4C54454Eu /* "NETL" */

EFI_STATUS NetLoadEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/* The default server of a station address (10/8, 172.16/12, 192.168.0/24); EFI_NOT_FOUND. */
EFI_STATUS NetLoadDefaultServer(const UINT8 Station[4], UINT8 Server[4]);
/* The value of the last option whose name begins with "tsize" in an option answer. */
EFI_STATUS NetLoadTsize(const UINT8 *Packet, UINT32 Length, UINT64 *Size);

#ifdef __cplusplus
}
#endif

#endif
