/* The platform's Load File protocol and the DHCP4 service binding as the network boot uses them.
   - LoadFile(This, FilePath, BootPolicy, BufferSize in/out, Buffer): the file the path names
     into Buffer; a missing or small buffer gives EFI_BUFFER_TOO_SMALL with the size needed.
   - Every attached NIC (UefiSimAttachNic) carries the DHCP4 service binding; its children carry
     EFI_DHCP4_PROTOCOL, whose operations answer EFI_UNSUPPORTED (the NIC's address comes from its
     configuration time, UefiSimNic). */
#ifndef UEFI_LOAD_FILE_H
#define UEFI_LOAD_FILE_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_LOAD_FILE_PROTOCOL_GUID {0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
#define EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID {0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}}
#define EFI_DHCP4_PROTOCOL_GUID {0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}}
// clang-format on

typedef struct _EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE_PROTOCOL;
struct _EFI_LOAD_FILE_PROTOCOL {
    EFI_STATUS(EFIAPI *LoadFile)
    (EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
     VOID *Buffer);
};

typedef struct _EFI_DHCP4_PROTOCOL EFI_DHCP4_PROTOCOL;
struct _EFI_DHCP4_PROTOCOL {
    EFI_STATUS(EFIAPI *GetModeData)(EFI_DHCP4_PROTOCOL *This, VOID *ModeData);
    EFI_STATUS(EFIAPI *Configure)(EFI_DHCP4_PROTOCOL *This, VOID *CfgData);
    EFI_STATUS(EFIAPI *Start)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
    EFI_STATUS(EFIAPI *RenewRebind)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent);
    EFI_STATUS(EFIAPI *Release)(EFI_DHCP4_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Stop)(EFI_DHCP4_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Build)
    (EFI_DHCP4_PROTOCOL *This, VOID *SeedPacket, UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
     VOID *AppendList, VOID **NewPacket);
    EFI_STATUS(EFIAPI *TransmitReceive)(EFI_DHCP4_PROTOCOL *This, VOID *Token);
    EFI_STATUS(EFIAPI *Parse)(EFI_DHCP4_PROTOCOL *This, VOID *Packet, UINT32 *OptionCount, VOID *PacketOptionList);
};

#ifdef __cplusplus
}
#endif

#endif
