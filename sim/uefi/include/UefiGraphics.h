/* The platform's display, pointer and USB protocols: Graphics Output, Absolute Pointer and
   USB I/O. */
#ifndef UEFI_GRAPHICS_H
#define UEFI_GRAPHICS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Graphics Output ---- */
// clang-format off
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID {0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}}
// clang-format on

typedef struct {
    UINT32 RedMask, GreenMask, BlueMask, ReservedMask;
} EFI_PIXEL_BITMASK;

typedef enum {
    PixelRedGreenBlueReserved8BitPerColor,
    PixelBlueGreenRedReserved8BitPerColor,
    PixelBitMask,
    PixelBltOnly,
    PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;
    UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

typedef struct {
    UINT32 MaxMode;
    UINT32 Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
    UINTN SizeOfInfo;
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

typedef struct {
    UINT8 Blue, Green, Red, Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

typedef enum {
    EfiBltVideoFill,
    EfiBltVideoToBltBuffer,
    EfiBltBufferToVideo,
    EfiBltVideoToVideo,
    EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

typedef struct _EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;
struct _EFI_GRAPHICS_OUTPUT_PROTOCOL {
    EFI_STATUS(EFIAPI *QueryMode)
    (EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
    EFI_STATUS(EFIAPI *SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
    /* Delta: bytes from one row of BltBuffer to the next (0: Width pixels). */
    EFI_STATUS(EFIAPI *Blt)
    (EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
     EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
     UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};

/* ---- Absolute pointer (touch screens) ---- */
// clang-format off
#define EFI_ABSOLUTE_POINTER_PROTOCOL_GUID {0x8D59D32B, 0xC655, 0x4AE9, {0x9B, 0x15, 0xF2, 0x59, 0x04, 0x99, 0x2A, 0x43}}
// clang-format on
#define EFI_ABSP_TOUCH_ACTIVE 0x00000001u

typedef struct {
    UINT64 AbsoluteMinX, AbsoluteMinY, AbsoluteMinZ;
    UINT64 AbsoluteMaxX, AbsoluteMaxY, AbsoluteMaxZ;
    UINT32 Attributes;
} EFI_ABSOLUTE_POINTER_MODE;

typedef struct {
    UINT64 CurrentX, CurrentY, CurrentZ;
    UINT32 ActiveButtons;
} EFI_ABSOLUTE_POINTER_STATE;

typedef struct _EFI_ABSOLUTE_POINTER_PROTOCOL EFI_ABSOLUTE_POINTER_PROTOCOL;
struct _EFI_ABSOLUTE_POINTER_PROTOCOL {
    EFI_STATUS(EFIAPI *Reset)(EFI_ABSOLUTE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
    /* EFI_NOT_READY when the state has not changed since the last call. */
    EFI_STATUS(EFIAPI *GetState)(EFI_ABSOLUTE_POINTER_PROTOCOL *This, EFI_ABSOLUTE_POINTER_STATE *State);
    EFI_EVENT WaitForInput;
    EFI_ABSOLUTE_POINTER_MODE *Mode;
};

/* ---- USB I/O: one interface of a USB device ---- */
// clang-format off
#define EFI_USB_IO_PROTOCOL_GUID {0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}}
// clang-format on

#pragma pack(push, 1)
typedef struct {
    UINT8 RequestType;
    UINT8 Request;
    UINT16 Value;
    UINT16 Index;
    UINT16 Length;
} EFI_USB_DEVICE_REQUEST;

typedef struct {
    UINT8 Length, DescriptorType;
    UINT16 BcdUSB;
    UINT8 DeviceClass, DeviceSubClass, DeviceProtocol, MaxPacketSize0;
    UINT16 IdVendor, IdProduct, BcdDevice;
    UINT8 StrManufacturer, StrProduct, StrSerialNumber, NumConfigurations;
} EFI_USB_DEVICE_DESCRIPTOR;

typedef struct {
    UINT8 Length, DescriptorType;
    UINT16 TotalLength;
    UINT8 NumInterfaces, ConfigurationValue, Configuration, Attributes, MaxPower;
} EFI_USB_CONFIG_DESCRIPTOR;

typedef struct {
    UINT8 Length, DescriptorType, InterfaceNumber, AlternateSetting, NumEndpoints;
    UINT8 InterfaceClass, InterfaceSubClass, InterfaceProtocol, Interface;
} EFI_USB_INTERFACE_DESCRIPTOR;

typedef struct {
    UINT8 Length, DescriptorType, EndpointAddress, Attributes;
    UINT16 MaxPacketSize;
    UINT8 Interval;
} EFI_USB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

typedef enum { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData } EFI_USB_DATA_DIRECTION;

/* Transfer results (the Status words of the transfers). */
#define EFI_USB_NOERROR 0x00u
#define EFI_USB_ERR_NOTEXECUTE 0x01u
#define EFI_USB_ERR_STALL 0x02u
#define EFI_USB_ERR_BUFFER 0x04u
#define EFI_USB_ERR_BABBLE 0x08u
#define EFI_USB_ERR_NAK 0x10u
#define EFI_USB_ERR_CRC 0x20u
#define EFI_USB_ERR_TIMEOUT 0x40u
#define EFI_USB_ERR_BITSTUFF 0x80u
#define EFI_USB_ERR_SYSTEM 0x100u

/* An asynchronous interrupt transfer's report: called at TPL_CALLBACK from the host controller's
   polling, with the report or, after a failed poll, no data and the failure in Status. */
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context, UINT32 Status);

typedef struct _EFI_USB_IO_PROTOCOL EFI_USB_IO_PROTOCOL;
struct _EFI_USB_IO_PROTOCOL {
    EFI_STATUS(EFIAPI *UsbControlTransfer)
    (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
     VOID *Data, UINTN DataLength, UINT32 *Status);
    EFI_STATUS(EFIAPI *UsbBulkTransfer)
    (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
    /* IsNewTransfer: start polling DeviceEndpoint every PollingInterval ms for DataLength bytes;
       FALSE: stop the endpoint's transfer. */
    EFI_STATUS(EFIAPI *UsbAsyncInterruptTransfer)
    (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval, UINTN DataLength,
     EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
    EFI_STATUS(EFIAPI *UsbSyncInterruptTransfer)
    (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
    EFI_STATUS(EFIAPI *UsbIsochronousTransfer)
    (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength, UINT32 *Status);
    EFI_STATUS(EFIAPI *UsbAsyncIsochronousTransfer)
    (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
     EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
    EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)
    (EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *UsbGetStringDescriptor)
    (EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
    EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
    EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};

#ifdef __cplusplus
}
#endif

#endif
