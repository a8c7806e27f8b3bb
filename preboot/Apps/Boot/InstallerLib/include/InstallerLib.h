/* The installer applications' common library: their volume and disk, paths and files, the
   install mode and version files, the packages of the current bundle, the install decision and
   ".lz" decompression. Each installer links it and sets its options at start.

   Damaged files are refused: an "installflags" under 4 bytes (read as automatic), a version file
   under 264 bytes or without a NUL in its datecode (read as missing), a "pak.hdr" whose header
   size is below 816 or past the file, a ".lz" file under 13 bytes, unfinished, with input left
   over or of 4 GiB and more. Names taken from directory entries must be plain file names. */
#ifndef INSTALLER_LIB_H
#define INSTALLER_LIB_H

#include "BundleFormat.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define BOOTSTAGER_GUID {0x3C933922, 0xAC98, 0x43A5, {0xB3, 0x20, 0x02, 0x6D, 0x61, 0xA8, 0xA6, 0x8C}}
#define PARTSTAGER_GUID {0x5301A1CF, 0xCF26, 0x4C9C, {0x97, 0x11, 0x24, 0x29, 0x63, 0x42, 0xB0, 0x96}}
#define FILESTAGER_GUID {0xF49D404A, 0x5E98, 0x40CB, {0xBB, 0x2A, 0xA2, 0xA2, 0x21, 0x66, 0xEC, 0xB6}}
// clang-format on

#define INSTALL_MODE_AUTO 0u
#define INSTALL_MODE_DISABLED 1u
#define INSTALL_MODE_FORCE 2u
#define VER_FILE_SIZE 264u
#define LZ_HEADER_SIZE 13u
#define INST_PATH_CHARS 512u
#define INST_ENTRY_BUFFER 1112u

#pragma pack(push, 1)
typedef struct {
    UINT32 Revision[2];
    CHAR8 Datecode[256];
} VER_FILE;
#pragma pack(pop)

/* Where the installers differ (Filestager's copy of the library). */
typedef struct {
    BOOLEAN NotFoundWithoutMatch; /* LoadPackagesForInstaller: EFI_NOT_FOUND when none matched */
    BOOLEAN ExactSizeRead; /* ReadAndDecompressFileToBuffer: exact-size buffer, size 0: EFI_DEVICE_ERROR */
    BOOLEAN ConsoleErrors; /* error-level debug lines and the decoder's failures on the console */
    const CHAR8 *Name; /* the installer's name in debug lines */
} INSTALLER_OPTIONS;

typedef struct {
    UINT32 Magic, Version, Size, Reserved;
    UINT32 Revision[2];
    CHAR8 Datecode[256];
    UINT8 Flags, Schema;
    UINT8 Reserved2[2];
    UINT32 PathSize;
    /* the device path follows */
} PARTITION_STATE_HEAD;

typedef struct {
    EFI_FILE_PROTOCOL *Settings; /* Repository\Group\Pak */
    EFI_FILE_PROTOCOL *PackageDir; /* Repository\Group\Pak\Datecode */
    PakHeader *Header; /* the whole "pak.hdr" */
    UINTN HeaderSize;
    VOID *ImageHeader; /* Partstager: the partition image header */
    PARTITION_STATE_HEAD *PartState; /* Partstager: the package's state */
} INSTALL_ENTRY;

VOID InstLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const INSTALLER_OPTIONS *Options);
const INSTALLER_OPTIONS *InstOptions(VOID);

/* Console lines and debug lines (error lines pass, information lines are dropped unless the
   options send them to the console). */
VOID InstPrint(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID InstDebugError(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
VOID InstDebugInfo(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));

EFI_STATUS GetImagePartHandle(EFI_HANDLE ImageHandle, EFI_HANDLE *Device);
EFI_STATUS GetDriveHandle(EFI_HANDLE Device, EFI_HANDLE *Disk);
EFI_STATUS SearchForPartHandleFromLabel(EFI_HANDLE Device, const CHAR8 *Label, EFI_HANDLE *Handle);
/* Paths are ASCII, formatted with the C conventions, at most 511 characters. */
EFI_STATUS OpenFsPath(EFI_HANDLE Device, UINT64 Mode, UINT64 Attributes, EFI_FILE_PROTOCOL **File, const CHAR8 *Format,
                      ...) __attribute__((format(printf, 5, 6)));
EFI_STATUS OpenFsPathDir(EFI_FILE_PROTOCOL *Dir, UINT64 Mode, UINT64 Attributes, EFI_FILE_PROTOCOL **File,
                         const CHAR8 *Format, ...) __attribute__((format(printf, 5, 6)));
EFI_STATUS GetFileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size);
/* The whole file in a new buffer one byte larger than the file. */
EFI_STATUS ReadFileIntoBuffer(EFI_FILE_PROTOCOL *File, UINT8 **Buffer, UINT64 *Size);
EFI_STATUS ReadInstallFlags(EFI_FILE_PROTOCOL *Settings, UINT32 *Mode);
EFI_STATUS WriteInstallFlags(EFI_FILE_PROTOCOL *Settings, UINT32 Mode);
/* Reads a version file: EFI_VOLUME_CORRUPTED for a damaged one. */
EFI_STATUS ReadVerFile(EFI_FILE_PROTOCOL *File, VER_FILE *Ver);
VOID VerFileOf(const PakHeader *Header, VER_FILE *Ver);

/* Splits a "packages" file: LF, CR LF or a lone CR (not the last byte) end a line. */
EFI_STATUS SplitPackageLines(const CHAR8 *Text, UINTN Size, CHAR8 ***Names, UINTN *Count);
VOID FreeNames(CHAR8 **Names, UINTN Count);
EFI_STATUS GetPackagesInCurrentBundle(EFI_HANDLE Device, CHAR8 ***Names, UINTN *Count);
EFI_STATUS OpenPackage(EFI_HANDLE Device, const CHAR8 *Name, const EFI_GUID *Installer, INSTALL_ENTRY **Entry);
VOID FreeEntry(INSTALL_ENTRY *Entry);
VOID FreeEntries(INSTALL_ENTRY **Entries, UINTN Count);
EFI_STATUS LoadPackagesForInstaller(EFI_HANDLE Device, const EFI_GUID *Installer, INSTALL_ENTRY ***Entries,
                                    UINTN *Count);
/* The VerFile form of the decision: the version file VerDir\PakName.ver on Target ("" VerDir: the
   root). EFI_SUCCESS to install, EFI_NOT_STARTED when not needed. */
EFI_STATUS CheckPackageInstallNeeded(EFI_FILE_PROTOCOL *Target, const CHAR8 *VerDir, INSTALL_ENTRY *Entry);

typedef EFI_STATUS (*INSTALL_DECISION)(VOID *Context, INSTALL_ENTRY *Entry);
/* Loads the installer's packages and keeps those the decision selects; EFI_NOT_FOUND when none
   is left. */
EFI_STATUS LocatePaksNeedingInstall(EFI_HANDLE Device, const EFI_GUID *Installer, INSTALL_DECISION Decide,
                                    VOID *Context, INSTALL_ENTRY ***Entries, UINTN *Count);

EFI_STATUS Decompress(const UINT8 *Input, UINT64 Size, UINT8 **Output, UINT64 *OutputSize);
EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_PROTOCOL *File, UINT8 **Output, UINT64 *OutputSize);

/* A name read from a directory that may become a file name in another directory. */
BOOLEAN PlainFileName(const CHAR16 *Name);
/* Copies a plain file (or decompresses a ".lz" one, Strip set) from Source into Destination,
   replacing what is there. Prefix: the messages' name ("RamBoot", "Filestager"). */
EFI_STATUS CopyOneFile(EFI_FILE_PROTOCOL *Destination, EFI_FILE_PROTOCOL *Source, const CHAR16 *Name,
                       BOOLEAN Compressed);

#ifdef __cplusplus
}
#endif

#endif
