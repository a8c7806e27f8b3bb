/* The loader's network download (see EbootTftp.h for the packets). NetHandle null: the interface
   that PREFERRED_NET_PROTOCOL names, else the first with the UDP4 service binding. *Size is the
   buffer's size in and the image's size out. Net receives the host's service-admin packet (38
   bytes at most), then the device's MAC and IPv4 address. Statuses: EFI_NOT_FOUND (no
   interface), EFI_TIMEOUT (no write request within 360 s, or 5 s between data blocks),
   EFI_ABORTED (ESC or F10, or the host's TFTP error), EFI_OUT_OF_RESOURCES (an image larger
   than the buffer), and the interface's failures. */
#ifndef EBOOT_SERVER_H
#define EBOOT_SERVER_H

#include "EbootTftp.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS StartTftpDownloadServer(EFI_HANDLE NetHandle, UINT64 *Size, UINT8 *Buffer, NK_NET_RECORD *Net, UINT16 Port);

#ifdef __cplusplus
}
#endif

#endif
