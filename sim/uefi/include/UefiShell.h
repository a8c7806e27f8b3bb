/* The platform's EFI 1.1 shell as the shell's internal commands see it.
   - EFI_SHELL_ENVIRONMENT is installed when the shell starts. AddCmd registers an internal command
     (its handler, its name, its line-help function; a name already taken: EFI_ALREADY_STARTED);
     AddProt gives a protocol a name for the handle listings ("dh"). Execute runs one command line
     as if typed ("map -r" rebuilds the device names). NameToPath turns a device name ("blk4",
     "fs0", case-insensitive) into its device path (null when there is no such name).
     FileMetaArg expands a file argument ("fs0:\dir\name" or relative to the current directory;
     "*" and "?" in the last component): one SHELL_FILE_ARG per match, or, when nothing matches a
     name without wildcards, one entry with Status EFI_NOT_FOUND, no Handle and its Parent
     directory open; FreeFileArgs closes and frees them. GetExecutionBreak is TRUE once the user
     asked to stop the running command.
   - When the shell starts it calls every SHELL_EXTENSION_PROTOCOL record's registration routine
     with its environment (the first argument is the record's handle).
   - Each internal command runs with a fresh image handle that carries EFI_SHELL_INTERFACE (the
     arguments, argument 0 the command as typed); a command's output goes to the console. */
#ifndef UEFI_SHELL_H
#define UEFI_SHELL_H

#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_SHELL_ENVIRONMENT_GUID {0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
#define EFI_SHELL_INTERFACE_GUID {0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
#define SHELL_EXTENSION_PROTOCOL_GUID {0x7664CAC5, 0x1352, 0x43D9, {0xB8, 0xEC, 0x67, 0xFB, 0x1D, 0x14, 0x28, 0x69}}
// clang-format on

typedef EFI_STATUS(EFIAPI *SHELLENV_INTERNAL_COMMAND)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
typedef EFI_STATUS(EFIAPI *SHELLCMD_GET_LINE_HELP)(CHAR16 **Str);

typedef struct {
    EFI_STATUS Status; /* EFI_NOT_FOUND for a name that does not exist yet */
    EFI_FILE_PROTOCOL *Parent; /* the directory that holds (or would hold) the file */
    EFI_FILE_PROTOCOL *Handle; /* opened for reading and writing (reading only when it is read-only) */
    UINT64 OpenMode;
    CHAR16 *FullName; /* "fs0:\dir\name" */
    CHAR16 *FileName; /* "name" */
    EFI_FILE_INFO *Info; /* null without a Handle */
} SHELL_FILE_ARG;

typedef struct _EFI_SHELL_ENVIRONMENT EFI_SHELL_ENVIRONMENT;
struct _EFI_SHELL_ENVIRONMENT {
    EFI_STATUS(EFIAPI *Execute)(EFI_HANDLE ParentImageHandle, CHAR16 *CommandLine, BOOLEAN DebugOutput);
    EFI_STATUS(EFIAPI *AddCmd)(SHELLENV_INTERNAL_COMMAND Handler, CHAR16 *Cmd, SHELLCMD_GET_LINE_HELP GetLineHelp);
    EFI_STATUS(EFIAPI *AddProt)(EFI_GUID *Protocol, VOID *DumpToken, VOID *DumpInfo, CHAR16 *IdString);
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *NameToPath)(CHAR16 *Name);
    EFI_STATUS(EFIAPI *FileMetaArg)(CHAR16 *Arg, SHELL_FILE_ARG **Args, UINTN *Count);
    EFI_STATUS(EFIAPI *FreeFileArgs)(SHELL_FILE_ARG *Args, UINTN Count);
    BOOLEAN(EFIAPI *GetExecutionBreak)(VOID);
};

typedef struct {
    EFI_HANDLE ImageHandle;
    VOID *Info;
    CHAR16 **Argv;
    UINTN Argc;
} EFI_SHELL_INTERFACE;

/* The record a driver installs under SHELL_EXTENSION_PROTOCOL_GUID before the shell runs: word 0
   the registration routine, word 1 the handle it is installed on. */
typedef EFI_STATUS(EFIAPI *SHELL_EXTENSION_REGISTER)(VOID *Context, EFI_SHELL_ENVIRONMENT *Environment);
typedef struct {
    UINT32 Register; /* a SHELL_EXTENSION_REGISTER */
    UINT32 Handle;
} SHELL_EXTENSION_PROTOCOL;

/* ---- Unicode collation ---- */
// clang-format off
#define EFI_UNICODE_COLLATION_PROTOCOL_GUID {0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
// clang-format on
typedef struct _EFI_UNICODE_COLLATION_PROTOCOL EFI_UNICODE_COLLATION_PROTOCOL;
struct _EFI_UNICODE_COLLATION_PROTOCOL {
    INTN(EFIAPI *StriColl)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str1, CHAR16 *Str2);
    /* "*" any run, "?" one character, "[abc]"/"[a-z]" a set; case-insensitive */
    BOOLEAN(EFIAPI *MetaiMatch)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, CHAR16 *Pattern);
    VOID(EFIAPI *StrLwr)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
    VOID(EFIAPI *StrUpr)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
    VOID(EFIAPI *FatToStr)(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, CHAR8 *Fat, CHAR16 *String);
    /* upper case, characters outside the FAT set become "_", at most FatSize bytes (not terminated);
       TRUE when a character was replaced */
    BOOLEAN(EFIAPI *StrToFat)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, UINTN FatSize, CHAR8 *Fat);
    CHAR8 *SupportedLanguages;
};

/* ---- Boot error display ---- */
// clang-format off
#define ERROR_DISPLAY_PROTOCOL_GUID {0x49E71A92, 0xBD57, 0x410E, {0xB4, 0x20, 0x91, 0x49, 0x0E, 0xDC, 0x57, 0x33}}
// clang-format on
/* ShowError shows a boot error screen (code, title, text; ASCII) and records it; Halt holds the
   boot there: on this stand-in the running image ends at once (EFI_ABORTED to whoever started it)
   and the simulated boot is over. */
typedef struct _ERROR_DISPLAY_PROTOCOL ERROR_DISPLAY_PROTOCOL;
struct _ERROR_DISPLAY_PROTOCOL {
    EFI_STATUS(EFIAPI *ShowError)(ERROR_DISPLAY_PROTOCOL *This, CHAR8 *Code, CHAR8 *Title, CHAR8 *Text);
    VOID(EFIAPI *Halt)(ERROR_DISPLAY_PROTOCOL *This);
};

#ifdef __cplusplus
}
#endif

#endif
