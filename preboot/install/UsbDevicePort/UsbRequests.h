/* Control requests of the USB device port: what the printer-class device answers on endpoint 0
   (descriptors at both speeds, the 1284 device id, the port status, SET_CONFIGURATION and
   SET_INTERFACE). The request comes from the host: every answer is bounded by its length field
   and by the 256-byte endpoint-0 transfer; a request not served fails (the port stalls
   endpoint 0). */
#ifndef USB_REQUESTS_H
#define USB_REQUESTS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USB_SPEED_NONE 0u
#define USB_SPEED_LOW 1u
#define USB_SPEED_FULL 2u
#define USB_SPEED_HIGH 3u

#define USB_EP0_TRANSFER 256u
#define USB_EP0_MAX_PACKET 64u
#define USB_PRODUCT_ID 0x6017u

typedef struct {
    UINT8 RequestType, Request;
    UINT16 Value, Index, Length;
} USB_SETUP;

typedef struct {
    UINT8 Data[USB_EP0_TRANSFER];
    UINT32 Length; /* bytes to send: the answer cut to the request's length */
    BOOLEAN ClosingZeroPacket;
    BOOLEAN Send; /* a data stage answers the request */
    BOOLEAN EnableBulk; /* SET_CONFIGURATION: the bulk endpoint with BulkMaxPacket */
    UINT16 BulkMaxPacket;
    BOOLEAN Configured; /* the host selected the configuration */
} USB_REPLY;

/* The 8 bytes of a setup packet (16-bit fields little-endian). */
VOID UsbSetupParse(const UINT8 Packet[8], USB_SETUP *Setup);

/* Handles one request at the bus speed; Posted: receive buffers are posted on the bulk
   endpoint. EFI_SUCCESS with *Reply filled, or the failure (EFI_UNSUPPORTED, EFI_NOT_FOUND for
   a descriptor the device does not have). */
EFI_STATUS UsbHandleRequest(const USB_SETUP *Setup, UINT32 Speed, BOOLEAN Posted, USB_REPLY *Reply);

/* The bytes sent for an answer of Answer bytes to a request for Requested: the smaller of the
   two, and a closing zero-length packet when the answer is shorter and ends on a packet. */
VOID UsbReplyLength(UINT32 Answer, UINT32 Requested, UINT32 *Length, BOOLEAN *ClosingZeroPacket);

/* The printer device id block: a 2-byte big-endian length (of the whole block), then the text. */
UINT32 UsbDeviceIdBlock(UINT8 *Out, UINT32 OutSize);

#ifdef __cplusplus
}
#endif

#endif
