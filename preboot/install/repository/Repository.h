/* The install manager's repository on the "PREBOOT" volume: generations, "Temp", the package
   lists and the state file "Download.st". */
#ifndef REPOSITORY_H
#define REPOSITORY_H

#include "InstallContext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REPO_VOLUME_LABEL "PREBOOT"
#define REPO_DISK_SIGNATURE 0x6C657671u /* "qvel" */
#define REPO_SPARE_BYTES 2097152ull
#define DOWNLOAD_STATE_RECEIVING 1u
#define DOWNLOAD_STATE_STAGING 2u

/* Finds the repository volume of a disk: its root (the caller closes it), its file-system
   information (pool memory, the caller frees it; may be null) and its partition handle. */
EFI_STATUS RepoFindVolume(EFI_HANDLE Disk, EFI_FILE_PROTOCOL **Root, EFI_FILE_SYSTEM_INFO **Info,
                          EFI_HANDLE *Partition);
/* Opens the repository for a bundle of BytesNeeded bytes (creating the partition on a disk without
   one), empties "Temp" and numbers the new generation. Nothing is removed to make room: a bundle
   that does not fit beside the generations there are fails with EFI_OUT_OF_RESOURCES. */
EFI_STATUS RepoOpen(INSTALL_CONTEXT *C, UINT64 BytesNeeded);
/* Records a pak just written to "Temp" (Path: "Group\Pak\Datecode"). */
EFI_STATUS RepoRegisterPackage(INSTALL_CONTEXT *C, const CHAR8 *Path);
EFI_STATUS RepoCopyDispatcher(INSTALL_CONTEXT *C);
/* Moves the received paks into place and records the new generation. */
EFI_STATUS RepoStage(INSTALL_CONTEXT *C);
/* After a staged bundle: removes the oldest older generations until the free space reaches Needed
   (bytes with the spare already added, as RepoOpen kept in BytesNeeded); never the new one. */
EFI_STATUS RepoReclaim(INSTALL_CONTEXT *C, UINT64 Needed);
/* Closes the repository and deletes "Temp". */
EFI_STATUS RepoClose(INSTALL_CONTEXT *C);
/* Frees the package lists of the context. */
VOID RepoFreeLists(INSTALL_CONTEXT *C);

EFI_STATUS RepoReset(EFI_HANDLE Disk);
EFI_STATUS RepoStagingIncomplete(EFI_HANDLE Disk, BOOLEAN *Incomplete);

EFI_STATUS RepoWriteState(INSTALL_CONTEXT *C, UINT32 Value);
EFI_STATUS RepoDeleteState(INSTALL_CONTEXT *C);

/* Deletes a directory below Parent with everything in it. */
EFI_STATUS RepoDeleteTree(EFI_FILE_PROTOCOL *Parent, const CHAR16 *Name);

/* Splits a "packages" file into lines. Keep: an empty line is an empty entry (the list a new
   generation inherits); otherwise empty lines are dropped and every CR and LF ends a line. */
EFI_STATUS RepoSplitLines(const CHAR8 *Text, UINTN Size, BOOLEAN KeepEmpty, CHAR8 ***Lines, UINTN *Count);
VOID RepoFreeLines(CHAR8 **Lines, UINTN Count);

#ifdef __cplusplus
}
#endif

#endif
