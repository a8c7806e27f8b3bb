/* What usbdl and tftp share: the destination file, opened or created, emptied. */
#ifndef CMD_DOWNLOAD_H
#define CMD_DOWNLOAD_H

#include "ShellCmdExt.h"

typedef struct {
    SHELL_FILE_ARG *List;
    UINTN Count;
    EFI_FILE_PROTOCOL *File;
    BOOLEAN Created; /* the command created the file and closes it */
} DL_DEST;

/* Exactly one match of Arg: an existing file opened for writing is emptied, otherwise the file is
   created in its directory. EFI_NOT_FOUND (no match), EFI_INVALID_PARAMETER (several, or no
   directory), or the file system's status. */
EFI_STATUS DlOpenDest(const CHAR16 *Arg, DL_DEST *Dest);
VOID DlCloseDest(DL_DEST *Dest);
/* Writes all of Size bytes; a short write is EFI_VOLUME_FULL. */
EFI_STATUS DlWrite(DL_DEST *Dest, const VOID *Data, UINTN Size);

#endif
