/* The destination file of usbdl and tftp. */
#include <string.h>

#include "CmdDownload.h"
#include "PbLib.h"

static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;

static EFI_STATUS emptyFile(EFI_FILE_PROTOCOL *F)
{
    UINTN size = 0;
    EFI_STATUS s = F->GetInfo(F, &gFileInfoGuid, &size, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    EFI_FILE_INFO *info = PbAllocZero(size);
    if (!info)
        return EFI_OUT_OF_RESOURCES;
    s = F->GetInfo(F, &gFileInfoGuid, &size, info);
    if (!EFI_ERROR(s)) {
        info->FileSize = 0;
        s = F->SetInfo(F, &gFileInfoGuid, size, info);
    }
    PbFree(info);
    if (!EFI_ERROR(s))
        s = F->SetPosition(F, 0);
    return s;
}

EFI_STATUS DlOpenDest(const CHAR16 *Arg, DL_DEST *Dest)
{
    memset(Dest, 0, sizeof *Dest);
    EFI_STATUS s = ShellFileArgs(Arg, &Dest->List, &Dest->Count);
    if (EFI_ERROR(s))
        return s;
    if (Dest->Count == 0)
        return EFI_NOT_FOUND;
    if (Dest->Count > 1)
        return EFI_INVALID_PARAMETER;
    SHELL_FILE_ARG *a = &Dest->List[0];
    if (a->Handle && (a->OpenMode & EFI_FILE_MODE_WRITE)) {
        s = emptyFile(a->Handle);
        if (!EFI_ERROR(s))
            Dest->File = a->Handle;
        return s;
    }
    if (!a->Parent || !a->FileName)
        return EFI_INVALID_PARAMETER;
    s = a->Parent->Open(a->Parent, &Dest->File, a->FileName,
                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(s)) {
        Dest->File = NULL;
        return s;
    }
    Dest->Created = TRUE;
    return emptyFile(Dest->File);
}

VOID DlCloseDest(DL_DEST *Dest)
{
    if (Dest->Created && Dest->File)
        Dest->File->Close(Dest->File);
    if (Dest->List)
        ShellFreeFileArgs(Dest->List, Dest->Count);
    memset(Dest, 0, sizeof *Dest);
}

EFI_STATUS DlWrite(DL_DEST *Dest, const VOID *Data, UINTN Size)
{
    UINTN n = Size;
    EFI_STATUS s = Dest->File->Write(Dest->File, &n, (VOID *)Data);
    return EFI_ERROR(s) ? s : n != Size ? EFI_VOLUME_FULL : EFI_SUCCESS;
}
