/* The EFI 1.1 shell's application library, as the shell's internal commands link it.
   - ShellAppInit: the command's arguments from its image handle (EFI_SHELL_INTERFACE) and the
     shell's environment; EFI_ABORTED when either is missing.
   - ShellPrint formats like the platform's Print: "%s" UTF-16 text, "%a" ASCII text, "%r" a
     status's name, "%g" a GUID, "%c" a character, "%d" "%u" "%x" "%X" with "0", a width and "l"
     for 64 bits; a line feed goes out as CR LF. At most 1023 characters per call.
   - ShellExecute runs a shell command line ("map -r"); ShellNameToPath gives the device path of a
     device name ("blk4"); ShellFileArgs / ShellFreeFileArgs expand file arguments; ShellBreak is TRUE
     once the user asked to stop. */
#ifndef UEFI_SHELL_LIB_H
#define UEFI_SHELL_LIB_H

#include <stdarg.h>

#include "UefiShell.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS ShellAppInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN *Argc, CHAR16 ***Argv);
UINTN ShellPrint(const CHAR16 *Format, ...);
UINTN ShellVPrint(const CHAR16 *Format, va_list Args);
/* Formats into Out (OutChars characters with the terminator); the characters written. */
UINTN ShellSPrint(CHAR16 *Out, UINTN OutChars, const CHAR16 *Format, ...);
UINTN ShellVSPrint(CHAR16 *Out, UINTN OutChars, const CHAR16 *Format, va_list Args);
EFI_STATUS ShellExecute(EFI_HANDLE ImageHandle, const CHAR16 *CommandLine);
EFI_DEVICE_PATH_PROTOCOL *ShellNameToPath(const CHAR16 *Name);
EFI_STATUS ShellFileArgs(const CHAR16 *Arg, SHELL_FILE_ARG **Args, UINTN *Count);
VOID ShellFreeFileArgs(SHELL_FILE_ARG *Args, UINTN Count);
BOOLEAN ShellBreak(VOID);
/* The name of a status, as "%r" prints it. */
const CHAR16 *ShellStatusName(EFI_STATUS Status);

#ifdef __cplusplus
}
#endif

#endif
