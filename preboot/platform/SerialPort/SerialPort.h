/* SerialPort ("gPCI Serial Driver"): Serial I/O over the chipset's PCI UART (0x8086:0x500E), a
   16550 with a unit-enable bit behind I/O BAR 3, on a child handle with a UART device path
   node. */
#ifndef SERIAL_PORT_H
#define SERIAL_PORT_H

#include "PbLib.h"
#include "UefiSerial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERIAL_VENDOR_ID 0x8086
#define SERIAL_DEVICE_ID 0x500E
#define SERIAL_UART_CLOCK 14745600u

/* The driver binding and component name on ImageHandle. */
EFI_STATUS SerialPortInstall(EFI_HANDLE ImageHandle);
extern EFI_DRIVER_BINDING_PROTOCOL gSerialPortBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gSerialPortName;

#ifdef __cplusplus
}
#endif

#endif
