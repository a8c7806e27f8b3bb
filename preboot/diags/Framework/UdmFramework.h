/* The framework of the larger test modules: the self-describing catalogue, option validation,
   usage texts and the XML catalogue, message output with its levels and "Debug.log", progress,
   and the module's start-up that installs UDM_TEST_MODULE_PROTOCOL.
   All state is module-wide and used from the boot processor only. */
#ifndef UDM_FRAMEWORK_H
#define UDM_FRAMEWORK_H

#include <stdarg.h>

#include "Protocol/Udm.h"
#include "Uefi.h"
#include "UdmText.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UdmArgNone = 0,
    UdmArgString = 1,
    UdmArgInteger = 2,
    UdmArgBoolean = 3,
} UDM_ARG_TYPE;

typedef struct {
    const CHAR8 *Name; /* as typed, with its dash: "-p" */
    const CHAR8 *Description;
    UINT32 Type; /* UDM_ARG_TYPE */
    const CHAR8 *Default, *Low, *High; /* or null */
    const CHAR8 *const *List; /* null-terminated, or null */
    BOOLEAN Required;
} UDM_ARGUMENT_DESCRIPTOR;

typedef struct {
    const CHAR8 *Name; /* null ends the table */
    const CHAR8 *Description;
    const UDM_ARGUMENT_DESCRIPTOR *Arguments; /* ended by a null Name, or null */
} UDM_TEST_DESCRIPTOR;

typedef struct {
    const CHAR8 *Name;
    const CHAR8 *FileName;
    CHAR8 Version[256]; /* filled at start-up */
    const UDM_TEST_DESCRIPTOR *Tests;
} UDM_DIAGNOSTIC_DESCRIPTOR;

/* One validated value: a text, a number or a boolean by TypeTag. */
typedef struct {
    const CHAR8 *Name;
    UINT32 TypeTag;
    UINTN Value;
    UINT8 Given;
} UDM_OPTION_VALUE;
#define UDM_OPTION_VALUES_MAX 64u

/* What a module hands the framework at its entry. */
typedef struct {
    UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor;
    UINT32 Major, Minor;
    /* Module-specific start-up (after Loaded Image, before the manager is located); may be null. */
    EFI_STATUS (*Init)(EFI_HANDLE ImageHandle);
    EFI_STATUS(EFIAPI *GetTestRunTime)(UINT32 Parm, CHAR16 *Options, UINT32 *Seconds);
    EFI_STATUS(EFIAPI *ExecuteTest)(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode);
} UDM_MODULE;

/* The module's driver entry: start-up in the framework's order, the protocol installed. */
EFI_STATUS UdmFrameworkEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const UDM_MODULE *Module);
EFI_STATUS EFIAPI UdmUnloadTestModule(EFI_HANDLE ImageHandle);

/* The version text: "%d.%d.%s build %04d, %a" with the build date and time. */
VOID UdmBuildVersion(UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, UINT32 Major, UINT32 Minor);

/* ---- Validation and texts ---- */
const UDM_TEST_DESCRIPTOR *UdmFindTest(const UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, const CHAR8 *TestName);
BOOLEAN UdmValidateTestArguments(const UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, const CHAR8 *TestName);
/* The OptionValue table (module-wide; entries are never removed). */
UDM_OPTION_VALUE *UdmOptionFind(const CHAR8 *Name, UINTN Occurrence);
UINTN UdmOptionCount(VOID);
VOID UdmOptionReset(VOID); /* for tests of the framework alone */

/* Usage of Name, else of the selected test, else the general usage. */
VOID UdmPrintUsage(const CHAR8 *Name);
/* The catalogue to the file FileName on the image's volume, or to the console without one. */
VOID UdmPrintCatalog(const CHAR8 *FileName);
/* A path made absolute under the image directory, with "." and ".." applied, into Out. */
VOID UdmResolvePath(const CHAR8 *Name, CHAR8 *Out, UINTN OutSize);

/* ---- Output ---- */
VOID UdmPrintInfo(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID UdmPrintError(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID UdmPrintDebug(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID UdmPrintLogOnly(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID UdmPrintHelp(UINTN Attribute, const CHAR8 *Format, ...) __attribute__((format(printf, 2, 3)));
VOID UdmPrintEngine(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
/* Progress: through the manager, or printed with F8 (fail) and Esc (cancel) read from the keys. */
VOID UdmReportProgress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action);
/* One named detail of a failure, through the manager (printed at info level without it). */
VOID UdmReportResultValue(const CHAR8 *Key, const CHAR8 *Format, ...) __attribute__((format(printf, 2, 3)));

/* ---- Shared routines ---- */
UINT32 UdmElapsedSeconds(const EFI_TIME *Start, const EFI_TIME *Now);
EFI_STATUS UdmFindVariableByName(const CHAR16 *Name, BOOLEAN *Found, UINTN *Size, VOID *Data);
EFI_STATUS UdmFindSmbiosStructures(UINT8 Type, VOID ***Array, UINTN *Count);

/* ---- Module-wide state ---- */
typedef struct {
    BOOLEAN Echo;
    UINT32 DebugLevel;
    UDM_MANAGER_PROTOCOL *Manager;
    UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor;
    CHAR8 ImageDir[512];
    CHAR8 LogPath[512];
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
    const UINT8 *Smbios;
    UINT32 SmbiosLength;
    CHAR8 SelectedTest[256];
    UDM_TEST_MODULE_PROTOCOL *Interface;
} UDM_STATE;
extern UDM_STATE gUdm;

#ifdef __cplusplus
}
#endif

#endif
