/* Serial I/O of the board's UART and its device path node. */
#ifndef UEFI_SERIAL_H
#define UEFI_SERIAL_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_SERIAL_IO_PROTOCOL_GUID {0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}}
// clang-format on
#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000u

typedef enum { DefaultParity, NoParity, EvenParity, OddParity, MarkParity, SpaceParity } EFI_PARITY_TYPE;
typedef enum { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits } EFI_STOP_BITS_TYPE;

/* Control bits. */
#define EFI_SERIAL_DATA_TERMINAL_READY 0x0001u
#define EFI_SERIAL_REQUEST_TO_SEND 0x0002u
#define EFI_SERIAL_CLEAR_TO_SEND 0x0010u
#define EFI_SERIAL_DATA_SET_READY 0x0020u
#define EFI_SERIAL_RING_INDICATE 0x0040u
#define EFI_SERIAL_CARRIER_DETECT 0x0080u
#define EFI_SERIAL_OUTPUT_BUFFER_EMPTY 0x0100u
#define EFI_SERIAL_INPUT_BUFFER_EMPTY 0x0200u
#define EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE 0x1000u
#define EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE 0x2000u
#define EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE 0x4000u

typedef struct {
    UINT32 ControlMask;
    UINT32 Timeout; /* us */
    UINT64 BaudRate;
    UINT32 ReceiveFifoDepth;
    UINT32 DataBits;
    UINT32 Parity;
    UINT32 StopBits;
} SERIAL_IO_MODE;

typedef struct _EFI_SERIAL_IO_PROTOCOL EFI_SERIAL_IO_PROTOCOL;
struct _EFI_SERIAL_IO_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *Reset)(EFI_SERIAL_IO_PROTOCOL *This);
    EFI_STATUS(EFIAPI *SetAttributes)
    (EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
     UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
    EFI_STATUS(EFIAPI *SetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
    EFI_STATUS(EFIAPI *GetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
    EFI_STATUS(EFIAPI *Write)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
    EFI_STATUS(EFIAPI *Read)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
    SERIAL_IO_MODE *Mode;
};

/* The UART node of a device path: messaging type 3, subtype 14, 19 bytes. */
#ifndef MESSAGING_DEVICE_PATH
#define MESSAGING_DEVICE_PATH 0x03
#endif
#define MSG_UART_DP 14
#pragma pack(push, 1)
typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT32 Reserved;
    UINT64 BaudRate;
    UINT8 DataBits;
    UINT8 Parity;
    UINT8 StopBits;
} UART_DEVICE_PATH;
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
