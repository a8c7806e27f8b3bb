#include "SerialPort.h"

static EFI_STATUS SerialPortMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    return SerialPortInstall(ImageHandle);
}

PB_MODULE_ENTRY(SerialPortMain, PB_SUBSYSTEM_BOOT_DRIVER)
