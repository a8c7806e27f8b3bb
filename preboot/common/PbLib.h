/* Small library every preboot module links: the image's tables, pool helpers, device paths,
   strings and console output. */
#ifndef PB_LIB_H
#define PB_LIB_H

#include <stdarg.h>

#include "Uefi.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

/* Records the image's handle and tables; every entry point calls it first. */
void PbLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The module's entry point as the core looks it up. Subsystem: 10 application, 11 boot-service
   driver, 12 runtime driver. */
#define PB_MODULE_ENTRY(Function, Subsystem)                                                          \
    __attribute__((visibility("default"))) const UINT32 UefiModuleSubsystem = (Subsystem);            \
    __attribute__((visibility("default"))) EFI_STATUS EFIAPI UefiModuleEntry(EFI_HANDLE ImageHandle,  \
                                                                             EFI_SYSTEM_TABLE *Table) \
    {                                                                                                 \
        PbLibInit(ImageHandle, Table);                                                                \
        return Function(ImageHandle, Table);                                                          \
    }

#define PB_SUBSYSTEM_APPLICATION 10
#define PB_SUBSYSTEM_BOOT_DRIVER 11
#define PB_SUBSYSTEM_RUNTIME_DRIVER 12

/* Pool memory (boot-services data). */
VOID *PbAlloc(UINTN Size);
VOID *PbAllocZero(UINTN Size);
VOID PbFree(VOID *Buffer); /* null is ignored */

BOOLEAN PbGuidEq(const EFI_GUID *A, const EFI_GUID *B);

/* Device paths. */
UINTN PbDpNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN PbDpIsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *PbDpNext(const EFI_DEVICE_PATH_PROTOCOL *Node);
UINTN PbDpSize(const EFI_DEVICE_PATH_PROTOCOL *Path); /* bytes without the end node */
EFI_DEVICE_PATH_PROTOCOL *PbDpLastNode(const EFI_DEVICE_PATH_PROTOCOL *Path); /* null for an empty path */
/* A pool copy of the path without its last node (an end node closes it). */
EFI_DEVICE_PATH_PROTOCOL *PbDpWithoutLast(const EFI_DEVICE_PATH_PROTOCOL *Path);
/* TRUE when Path begins with Prefix (all of Prefix but its end node, byte for byte). */
BOOLEAN PbDpStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix);

/* Strings. */
/* The last node of Path is the 28-byte vendor node of an ASIC child with ChipletIo and Tag
   ("usbd", "umac", "tlvi"). */
BOOLEAN PbIsChipletChild(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR8 *Tag);
/* A driver binding's Supported for the ASIC child Tag: ChipletIo and the device path open by
   driver (a failure to open ChipletIo is returned), the path checked, both closed again. */
EFI_STATUS PbChipletChildSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, const CHAR8 *Tag);

UINTN PbStrLen(const CHAR16 *S);
UINTN PbAsciiLen(const CHAR8 *S);
/* ASCII to UTF-16 into Out of OutChars characters (always terminated). */
VOID PbAsciiToStr(const CHAR8 *In, CHAR16 *Out, UINTN OutChars);
/* A pool UTF-16 copy of an ASCII text. */
CHAR16 *PbAsciiToStrAlloc(const CHAR8 *In);

/* Formats with the C conventions into Out (at most OutSize bytes with the terminator). */
UINTN PbFormat(CHAR8 *Out, UINTN OutSize, const CHAR8 *Format, ...) __attribute__((format(printf, 3, 4)));
UINTN PbVFormat(CHAR8 *Out, UINTN OutSize, const CHAR8 *Format, va_list Args);
/* ASCII text on the console output; each LF goes out as CR LF. */
VOID PbPrint(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID PbVPrint(const CHAR8 *Format, va_list Args);
/* A debug line (at most 255 characters) posted as a status-code record into the platform's Data
   Hub, where the error report collects the debug log; nothing happens without a Data Hub. */
VOID PbDebug(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID PbVDebug(const CHAR8 *Format, va_list Args);
/* A driver's binding (its image and binding handles set to ImageHandle) and, when given, its
   component name, installed on the image handle in one call. */
EFI_STATUS PbInstallDriver(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *Binding,
                           EFI_COMPONENT_NAME_PROTOCOL *Name);

/* Component names: Text as the name in "eng" (EFI_UNSUPPORTED for another language), and a
   controller-name slot for drivers that name no controllers. */
EFI_STATUS PbEnglishName(const CHAR8 *Language, CHAR16 **Name, CHAR16 *Text);
EFI_STATUS EFIAPI PbNoControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name);

/* The name of a status, as "%r" prints it. */
const CHAR8 *PbStatusName(EFI_STATUS Status);

/* The board id: 0x100 OR bits 2 to 5 of the GPIO level register (the GPIO base is register 0x48 of
   bus 0 device 31 function 0); 0x100 without the platform's CPU I/O. */
UINT32 PbBoardId(VOID);

#ifdef __cplusplus
}
#endif

#endif
