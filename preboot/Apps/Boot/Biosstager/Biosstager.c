/* Biosstager: updates the boot firmware in the SPI flash from the files beside its own image
   ("QvFlashMap.fm", "Bios.fd" or "Bios.fd.lz"), keeping the non-volatile variables in
   "SavedNv.nv" across a change of the NV layout, and resets the machine when done. */
#include <string.h>

#include "BiosFormats.h"
#include "InstallerLib.h"
#include "PbLib.h"
#include "Protocol/BusyAnimation.h"
#include "Protocol/SpiFlash.h"
#include "UefiPlatform.h"
#include "UefiShell.h"

#define MODE_RW (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define MODE_CREATE (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)
#define WRITE_TRIES 16
#define SECOND_US 1000000u
#define SAVED_NV "SavedNv.nv"
#define SAVED_NV_REWRITE 56u /* the header and what follows it, written again once complete */

// clang-format off
#define FLASH_MAP_FILE_GUID {0x5B5D13CB, 0x66AB, 0x4C16, {0xA6, 0x58, 0x80, 0x42, 0x09, 0xA1, 0x92, 0xD8}}
// clang-format on

static EFI_GUID gSpiGuid = SPI_FLASH_PROTOCOL_GUID;
static EFI_GUID gBusyGuid = BUSY_ANIMATION2_PROTOCOL_GUID;
static EFI_GUID gErrorDisplayGuid = ERROR_DISPLAY_PROTOCOL_GUID;
static EFI_GUID gFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static EFI_GUID gMapFileGuid = FLASH_MAP_FILE_GUID;
static EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const INSTALLER_OPTIONS gOpts = {FALSE, FALSE, FALSE, "Biosstager"};

typedef struct {
    SPI_FLASH_PROTOCOL *Spi;
    BUSY_ANIMATION2_PROTOCOL *Busy;
    EFI_FILE_PROTOCOL *Dir; /* the installer's own directory */
    UINT8 *CurrentFile; /* the running firmware's map file */
    FLASH_MAP Current, New;
    UINT8 *NewMap;
    UINT64 NewMapSize;
    UINT8 *Image;
    UINT64 ImageSize;
    UINT8 *Block, *Check; /* one erase block each */
    UINT32 BlockSize;
    UINT64 FlashSize;
} RUN;

static VOID busyRefresh(RUN *r)
{
    if (r->Busy)
        r->Busy->AnimationRefresh(r->Busy);
}

/* ---- The running firmware ---- */

/* The current map from the firmware-volume file that holds it (after its section header). */
static EFI_STATUS readCurrentMap(RUN *r)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gFv2Guid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && s == EFI_NOT_FOUND; ++i) {
        EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gFv2Guid, (VOID **)&fv)))
            continue;
        VOID *buf = NULL;
        UINTN size = 0;
        UINT8 type = 0;
        UINT32 attributes = 0, auth = 0;
        if (EFI_ERROR(fv->ReadFile(fv, &gMapFileGuid, &buf, &size, &type, &attributes, &auth)))
            continue;
        s = size > 4 ? FlashMapParse((UINT8 *)buf + 4, size - 4, &r->Current) : EFI_VOLUME_CORRUPTED;
        if (EFI_ERROR(s)) {
            gBS->FreePool(buf);
            break;
        }
        r->CurrentFile = buf;
    }
    gBS->FreePool(hs);
    if (EFI_ERROR(s))
        return s;
    /* the erase block of the map is the unit of every erase: one the part erases, at a boundary
       of the flash */
    r->BlockSize = r->Current.BlockSize;
    if ((r->BlockSize != 0x1000 && r->BlockSize != 0x10000) || r->Current.FlashOffset % r->BlockSize)
        return EFI_VOLUME_CORRUPTED;
    return EFI_SUCCESS;
}

/* The part's size from its identification (the capacity byte is log2 of the size). */
static EFI_STATUS flashSize(RUN *r)
{
    UINT8 id[4] = {0};
    UINTN n = sizeof id;
    EFI_STATUS s = r->Spi->Access(r->Spi, SPI_FLASH_IDENTIFY, 0, &n, id);
    if (EFI_ERROR(s))
        return s;
    if (id[2] < 16 || id[2] > 24)
        return EFI_DEVICE_ERROR;
    r->FlashSize = 1ull << id[2];
    return EFI_SUCCESS;
}

/* ---- The install mode ---- */

static EFI_STATUS openParent(RUN *r, EFI_FILE_PROTOCOL **Parent)
{
    if (!r->Dir) {
        InstPrint("failed to open installer directory!\n");
        return EFI_NOT_FOUND;
    }
    EFI_STATUS s = OpenFsPathDir(r->Dir, MODE_RW, 0, Parent, "..");
    if (EFI_ERROR(s))
        InstPrint("failed to open parent directory!\n");
    return s;
}

static UINT32 readMode(RUN *r)
{
    EFI_FILE_PROTOCOL *parent = NULL;
    UINT32 mode = INSTALL_MODE_AUTO;
    if (EFI_ERROR(openParent(r, &parent)))
        return mode;
    if (EFI_ERROR(ReadInstallFlags(parent, &mode)))
        mode = INSTALL_MODE_AUTO;
    parent->Close(parent);
    return mode;
}

static VOID writeModeAuto(RUN *r)
{
    EFI_FILE_PROTOCOL *parent = NULL;
    if (EFI_ERROR(openParent(r, &parent)))
        return;
    WriteInstallFlags(parent, INSTALL_MODE_AUTO);
    parent->Close(parent);
}

/* The directory of the image's file path, opened on its volume. */
static EFI_STATUS openOwnDir(EFI_HANDLE Image, EFI_HANDLE Device, EFI_FILE_PROTOCOL **Dir)
{
    EFI_LOADED_IMAGE_PROTOCOL *li = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Image, &gLoadedImageGuid, (VOID **)&li);
    if (EFI_ERROR(s) || !li->FilePath)
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    CHAR8 dir[INST_PATH_CHARS] = "";
    UINTN at = 0;
    for (const EFI_DEVICE_PATH_PROTOCOL *n = li->FilePath; !PbDpIsEnd(n) && PbDpNodeLength(n) >= 4; n = PbDpNext(n)) {
        if (n->Type != MEDIA_DEVICE_PATH || n->SubType != MEDIA_FILEPATH_DP)
            continue;
        const CHAR16 *p = ((const FILEPATH_DEVICE_PATH *)n)->PathName;
        for (UINTN i = 0; i < (PbDpNodeLength(n) - 4) / 2 && p[i]; ++i) {
            if (at + 1 >= sizeof dir)
                return EFI_BAD_BUFFER_SIZE;
            dir[at++] = (CHAR8)p[i];
        }
    }
    dir[at] = 0;
    CHAR8 *slash = strrchr(dir, '\\');
    if (slash)
        slash[1] = 0;
    else
        dir[0] = 0;
    return OpenFsPath(Device, MODE_RW, 0, Dir, "%s", dir[0] ? dir : ".");
}

/* ---- The saved NV variables ---- */

/* Walks the variable names; Visit sees each (with its data) and its size. */
typedef EFI_STATUS (*VISIT)(VOID *Context, const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                            const VOID *Data, UINTN DataSize);

static EFI_STATUS walkVariables(VISIT Visit, VOID *Context)
{
    UINTN nameCap = 256, dataCap = 256;
    CHAR16 *name = PbAllocZero(nameCap);
    UINT8 *data = PbAlloc(dataCap);
    EFI_GUID guid;
    memset(&guid, 0, sizeof guid);
    EFI_STATUS s = name && data ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    while (!EFI_ERROR(s)) {
        UINTN n = nameCap;
        s = gRT->GetNextVariableName(&n, name, &guid);
        if (s == EFI_BUFFER_TOO_SMALL) {
            CHAR16 *bigger = PbAllocZero(n);
            if (!bigger) {
                s = EFI_OUT_OF_RESOURCES;
                break;
            }
            memcpy(bigger, name, nameCap);
            PbFree(name);
            name = bigger;
            nameCap = n;
            continue;
        }
        if (s == EFI_NOT_FOUND) {
            s = EFI_SUCCESS;
            break;
        }
        if (EFI_ERROR(s))
            break;
        UINT32 attributes = 0;
        UINTN size = dataCap;
        s = gRT->GetVariable(name, &guid, &attributes, &size, data);
        if (s == EFI_BUFFER_TOO_SMALL) {
            PbFree(data);
            dataCap = size;
            data = PbAlloc(dataCap ? dataCap : 1);
            if (!data) {
                s = EFI_OUT_OF_RESOURCES;
                break;
            }
            s = gRT->GetVariable(name, &guid, &attributes, &size, data);
        }
        if (EFI_ERROR(s))
            break;
        s = Visit(Context, name, (PbStrLen(name) + 1) * sizeof(CHAR16), &guid, attributes, data, size);
    }
    PbFree(name);
    PbFree(data);
    return s;
}

typedef struct {
    UINT8 *File;
    UINT64 Size, Used;
    UINT32 Count;
} SAVE;

static EFI_STATUS measure(VOID *Context, const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                          const VOID *Data, UINTN DataSize)
{
    (VOID) Name, (VOID)Guid, (VOID)Attributes, (VOID)Data;
    ((SAVE *)Context)->Size += 36 + (UINT64)NameSize + DataSize;
    return EFI_SUCCESS;
}

static EFI_STATUS record(VOID *Context, const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                         const VOID *Data, UINTN DataSize)
{
    SAVE *v = Context;
    if (!(Attributes & EFI_VARIABLE_NON_VOLATILE))
        return EFI_SUCCESS;
    UINT64 n = SavedNvRecordSize(NameSize, DataSize);
    if (v->Used + n > v->Size)
        return EFI_BUFFER_TOO_SMALL; /* the store changed between the walks */
    SavedNvPutRecord(v->File + v->Used, Name, (UINT32)NameSize, Guid, Attributes, Data, (UINT32)DataSize);
    v->Used += n;
    v->Count++;
    return EFI_SUCCESS;
}

static EFI_STATUS saveNv(RUN *r)
{
    EFI_FILE_PROTOCOL *f = NULL;
    if (!EFI_ERROR(OpenFsPathDir(r->Dir, MODE_RW, 0, &f, SAVED_NV))) {
        EFI_STATUS d = f->Delete(f);
        if (d != EFI_SUCCESS)
            return EFI_ERROR(d) ? d : EFI_ACCESS_DENIED;
    }
    SAVE v = {NULL, 56, SAVED_NV_HEADER, 0};
    EFI_STATUS s = walkVariables(measure, &v);
    if (EFI_ERROR(s))
        return s;
    if (v.Size >= 0x100000000ull)
        return EFI_OUT_OF_RESOURCES;
    v.File = PbAllocZero((UINTN)v.Size);
    if (!v.File)
        return EFI_OUT_OF_RESOURCES;
    s = walkVariables(record, &v);
    if (!EFI_ERROR(s)) {
        SavedNvFinish(v.File, (UINT32)v.Used, v.Count, 0);
        s = OpenFsPathDir(r->Dir, MODE_CREATE, 0, &f, SAVED_NV);
    }
    if (!EFI_ERROR(s)) {
        UINTN n = (UINTN)v.Used;
        s = f->Write(f, &n, v.File);
        if (!EFI_ERROR(s))
            s = f->SetPosition(f, 0);
        if (!EFI_ERROR(s)) {
            /* complete only once every record is in the file */
            SavedNvFinish(v.File, (UINT32)v.Used, v.Count, SAVED_NV_COMPLETE);
            n = v.Used < SAVED_NV_REWRITE ? (UINTN)v.Used : SAVED_NV_REWRITE;
            s = f->Write(f, &n, v.File);
        }
        if (!EFI_ERROR(s))
            s = f->Flush(f);
        f->Close(f);
    }
    PbFree(v.File);
    return s;
}

static EFI_STATUS restoreNv(RUN *r)
{
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(r->Dir, MODE_RW, 0, &f, SAVED_NV);
    if (EFI_ERROR(s))
        return s;
    UINT8 *file = NULL;
    UINT64 size = 0;
    s = ReadFileIntoBuffer(f, &file, &size);
    if (!EFI_ERROR(s))
        s = SavedNvCheck(file, size);
    if (EFI_ERROR(s)) {
        f->Close(f);
        PbFree(file);
        return s == EFI_NOT_FOUND ? EFI_VOLUME_CORRUPTED : s;
    }
    InstPrint("Restoring NVRAM from file...\n");
    UINT32 at = SAVED_NV_HEADER;
    SAVED_NV_RECORD rec;
    while (SavedNvNext(file, size, &at, &rec)) {
        /* an aligned copy of the name (records follow one another unaligned) */
        CHAR16 *name = PbAlloc(rec.NameSize);
        if (!name) {
            s = EFI_OUT_OF_RESOURCES;
            break;
        }
        memcpy(name, rec.Name, rec.NameSize);
        UINTN n = 0;
        EFI_STATUS e = gRT->GetVariable(name, &rec.Guid, NULL, &n, NULL);
        if (e == EFI_NOT_FOUND) {
            e = gRT->SetVariable(name, &rec.Guid, rec.Attributes, rec.DataSize, (VOID *)rec.Data);
            if (EFI_ERROR(e)) {
                CHAR8 ascii[256];
                UINTN i = 0;
                for (; i + 1 < sizeof ascii && name[i]; ++i)
                    ascii[i] = name[i] < 0x80 ? (CHAR8)name[i] : '?';
                ascii[i] = 0;
                InstPrint("Warning: unable to restore NV variable: %s (%s)\n", ascii, PbStatusName(e));
            }
        }
        PbFree(name);
    }
    PbFree(file);
    if (EFI_ERROR(s)) {
        f->Close(f); /* kept for the next run */
        return s;
    }
    EFI_STATUS d = f->Delete(f);
    return d == EFI_SUCCESS ? EFI_SUCCESS : EFI_ERROR(d) ? d : EFI_ACCESS_DENIED;
}

/* ---- The new files ---- */

static EFI_STATUS readNewMap(RUN *r)
{
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(r->Dir, EFI_FILE_MODE_READ, 0, &f, "QvFlashMap.fm");
    if (EFI_ERROR(s)) {
        InstPrint("Unable to open new flash map\n");
        return s;
    }
    s = ReadFileIntoBuffer(f, &r->NewMap, &r->NewMapSize);
    f->Close(f);
    if (!EFI_ERROR(s))
        s = FlashMapParse(r->NewMap, r->NewMapSize, &r->New);
    if (EFI_ERROR(s))
        InstPrint("Unable to read new flash map\n");
    return s;
}

static EFI_STATUS readImage(RUN *r)
{
    EFI_FILE_PROTOCOL *f = NULL;
    EFI_STATUS s = OpenFsPathDir(r->Dir, EFI_FILE_MODE_READ, 0, &f, "Bios.fd");
    if (s != EFI_NOT_FOUND) {
        InstPrint("Processing %s\n", "Bios.fd");
        if (EFI_ERROR(s)) {
            InstPrint("Unable to open new bios image: %s\n", "Bios.fd");
            return s;
        }
        s = ReadFileIntoBuffer(f, &r->Image, &r->ImageSize);
        f->Close(f);
        if (EFI_ERROR(s)) {
            InstPrint("Unable to read new bios image: %s\n", "Bios.fd");
            return s;
        }
    } else if ((s = OpenFsPathDir(r->Dir, EFI_FILE_MODE_READ, 0, &f, "Bios.fd.lz")) != EFI_NOT_FOUND) {
        InstPrint("Processing %s\n", "Bios.fd.lz");
        if (EFI_ERROR(s)) {
            InstPrint("Unable to open new bios image: %s\n", "Bios.fd.lz");
            return EFI_INVALID_PARAMETER;
        }
        s = ReadAndDecompressFileToBuffer(f, &r->Image, &r->ImageSize);
        f->Close(f);
        if (EFI_ERROR(s)) {
            InstPrint("Unable to read new bios image: %s\n", "Bios.fd.lz");
            return s;
        }
    } else {
        InstPrint("Unable to find new bios image\n");
    }
    if (!r->Image || r->ImageSize < r->New.MinimumSize || r->ImageSize == 0) {
        InstPrint("New bios image is too small\n");
        return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

/* ---- Writing ---- */

static EFI_STATUS spi(RUN *r, UINT32 Type, UINT64 Offset, VOID *Buffer, EFI_TPL Tpl)
{
    UINTN n = r->BlockSize;
    EFI_TPL old = gBS->RaiseTPL(Tpl);
    EFI_STATUS s = r->Spi->Access(r->Spi, Type, (UINT32)Offset, &n, Buffer);
    gBS->RestoreTPL(old);
    return s;
}

/* One erase block of a region, from image address A (Left bytes of the region left); *Done the
   bytes of the region it covered. */
static EFI_STATUS writeBlock(RUN *r, UINT64 A, UINT64 Left, UINT64 *Done)
{
    UINT64 o = A % r->BlockSize, start = A - o;
    UINT64 len = r->BlockSize - o < Left ? r->BlockSize - o : Left;
    UINT64 at = (UINT64)r->New.FlashOffset + start;
    *Done = len;
    EFI_STATUS s = spi(r, SPI_FLASH_READ, at, r->Block, TPL_NOTIFY);
    if (EFI_ERROR(s)) {
        InstPrint("Error reading spi block %x\n", (unsigned)at);
        return s;
    }
    if (memcmp(r->Block + o, r->Image + A, (UINTN)len) == 0) {
        InstPrint(".");
        busyRefresh(r);
        return EFI_SUCCESS;
    }
    InstPrint("o");
    busyRefresh(r);
    memcpy(r->Block + o, r->Image + A, (UINTN)len);
    UINTN tries = 0;
    for (; tries < WRITE_TRIES; ++tries) {
        s = spi(r, SPI_FLASH_ERASE, at, r->Block, TPL_HIGH_LEVEL);
        if (EFI_ERROR(s)) {
            InstPrint("SPI erase error at offset %x, retrying...\n", (unsigned)at);
            gBS->Stall(3 * SECOND_US);
            continue;
        }
        s = spi(r, SPI_FLASH_PROGRAM, at, r->Block, TPL_HIGH_LEVEL);
        if (EFI_ERROR(s)) {
            InstPrint("SPI write error at offset %x, retrying...\n", (unsigned)at);
            continue;
        }
        break;
    }
    if (tries == WRITE_TRIES) {
        InstPrint("Error writing spi block %x\n", (unsigned)at);
        return s;
    }
    s = spi(r, SPI_FLASH_READ, at, r->Check, TPL_NOTIFY);
    if (EFI_ERROR(s)) {
        InstPrint("Error re-reading spi block %x\n", (unsigned)at);
        return s;
    }
    if (memcmp(r->Check, r->Block, r->BlockSize) != 0) {
        InstPrint("Error verifying block write (0x%x)\n", (unsigned)at);
        return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS writeRegions(RUN *r, BOOLEAN NvReinit)
{
    EFI_STATUS s = EFI_SUCCESS;
    EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
    for (UINT32 i = 0; i < r->New.RegionCount && !EFI_ERROR(s); ++i) {
        FLASH_REGION g;
        FlashMapRegion(&r->New, i, &g);
        if (!FlashMapWritable(&g, NvReinit))
            continue;
        InstPrint("Updating 0x%06x - 0x%06x  %s\n", g.Offset, (unsigned)(g.Offset + (UINT64)g.Size - 1),
                  FlashRegionName(&g.Type));
        UINT64 a = g.Offset, end = (UINT64)g.Offset + g.Size;
        while (a < end && !EFI_ERROR(s)) {
            UINT64 done = 0;
            s = writeBlock(r, a, end - a, &done);
            a += done;
        }
        InstPrint("\n");
    }
    gBS->RestoreTPL(old);
    return s;
}

static VOID flushDisks(VOID)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, NULL, &n, &hs)))
        return;
    for (UINTN i = 0; i < n; ++i) {
        EFI_BLOCK_IO_PROTOCOL *b = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gBlockIoGuid, (VOID **)&b)))
            b->FlushBlocks(b);
    }
    gBS->FreePool(hs);
}

static VOID waitKey(VOID)
{
    UINTN index = 0;
    EFI_INPUT_KEY key;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index);
    gST->ConIn->ReadKeyStroke(gST->ConIn, &key);
}

/* ---- The run ---- */

/* EFI_SUCCESS with *Update and *NvReinit set from the two maps (EFI_UNSUPPORTED for a map of
   another kind). */
static EFI_STATUS decide(RUN *r, UINT32 Mode, BOOLEAN *Update, BOOLEAN *NvReinit)
{
    const FLASH_MAP *c = &r->Current, *n = &r->New;
    *Update = *NvReinit = FALSE;
    if (n->Signature != c->Signature) {
        InstPrint("ERROR: Unrecognized flash map signature, BIOS update must be performed manually\n");
        waitKey();
        return EFI_UNSUPPORTED;
    }
    if (n->Revision != c->Revision) {
        InstPrint("Unrecognized flash map revision\n");
        *Update = *NvReinit = TRUE;
        return EFI_SUCCESS;
    }
    if (Mode == INSTALL_MODE_FORCE) {
        InstPrint("Install mode set to force, will update\n");
        *Update = TRUE;
    } else if (strcmp(n->Version, c->Version) != 0) {
        InstPrint("BIOS versions different, update required\n");
        *Update = TRUE;
    } else if (strcmp(n->Datecode, c->Datecode) != 0) {
        InstPrint("BIOS datecodes different, update required\n");
        *Update = TRUE;
    }
    if (n->Schema != c->Schema) {
        InstPrint("Different NV schema detected, NV will be re-initialized\n");
        *Update = *NvReinit = TRUE;
    }
    if (*Update)
        InstPrint("Previous version was %s (%s)\n", c->Version, c->Datecode);
    return EFI_SUCCESS;
}

static EFI_STATUS update(RUN *r, UINT32 Mode)
{
    EFI_STATUS s = readNewMap(r);
    if (EFI_ERROR(s))
        return s;
    InstPrint("Using block size of %d KB\n", (int)(r->BlockSize / 1024));
    BOOLEAN go = FALSE, nvReinit = FALSE;
    s = decide(r, Mode, &go, &nvReinit);
    if (EFI_ERROR(s))
        return s;
    if (!go) {
        InstPrint("BIOS update not needed\n");
        return EFI_SUCCESS;
    }
    if (r->Busy) {
        r->Busy->AnimationConfigure(r->Busy, 0, 1);
        r->Busy->AnimationStart(r->Busy);
    }
    InstPrint("Upgrading to version %s (%s)\n", r->New.Version, r->New.Datecode);
    r->Block = PbAlloc(r->BlockSize);
    r->Check = PbAlloc(r->BlockSize);
    if (!r->Block || !r->Check)
        return EFI_OUT_OF_RESOURCES;
    s = readImage(r);
    if (EFI_ERROR(s))
        return s;
    /* every region written lies in the image and, where it goes, in the part */
    s = FlashMapCheckRegions(&r->New, r->ImageSize, r->FlashSize, nvReinit);
    if (EFI_ERROR(s)) {
        InstPrint("New flash map regions lie outside the image or the flash\n");
        return s;
    }
    if (nvReinit) {
        InstPrint("Backing up NVRAM to file...\n");
        s = saveNv(r);
        if (EFI_ERROR(s)) {
            InstPrint("Unable to save NVRAM to file\n");
            return s;
        }
    }
    s = writeRegions(r, nvReinit);
    if (EFI_ERROR(s))
        return s;
    InstPrint("Bios update complete, rebooting...\n");
    if (Mode == INSTALL_MODE_FORCE) {
        InstPrint("Setting install mode flags back to auto\n");
        writeModeAuto(r);
    }
    flushDisks();
    if (r->Busy)
        r->Busy->AnimationStop(r->Busy);
    gBS->Stall(2 * SECOND_US);
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
    return EFI_SUCCESS; /* a platform whose reset returns */
}

static VOID release(RUN *r)
{
    if (r->Dir)
        r->Dir->Close(r->Dir);
    if (r->CurrentFile)
        gBS->FreePool(r->CurrentFile);
    PbFree(r->NewMap);
    PbFree(r->Image);
    PbFree(r->Block);
    PbFree(r->Check);
}

static EFI_STATUS run(RUN *r, EFI_HANDLE ImageHandle)
{
    EFI_HANDLE dev = NULL;
    EFI_STATUS s = GetImagePartHandle(ImageHandle, &dev);
    if (!EFI_ERROR(s) && EFI_ERROR(openOwnDir(ImageHandle, dev, &r->Dir)))
        r->Dir = NULL;
    UINT32 mode = readMode(r);
    if (mode == INSTALL_MODE_DISABLED) {
        InstPrint("Install mode set to disable for BIOSUpdate, skipping installation \n");
        InstPrint("BIOS update disabled\n");
        return EFI_SUCCESS;
    }
    s = gBS->LocateProtocol(&gSpiGuid, NULL, (VOID **)&r->Spi);
    if (EFI_ERROR(s)) {
        InstPrint("Unable to locate SPI protocol\n");
        return s;
    }
    s = readCurrentMap(r);
    if (!EFI_ERROR(s))
        s = flashSize(r);
    if (EFI_ERROR(s)) {
        InstPrint("Unable to obtain current flash map\n");
        return s;
    }
    s = GetImagePartHandle(ImageHandle, &dev);
    if (EFI_ERROR(s))
        return s;
    if (!r->Dir) {
        InstPrint("Unable to open installer directory\n");
        return EFI_NOT_FOUND;
    }
    s = restoreNv(r);
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        InstPrint("WARNING: Unable to restore NVRAM contents from file\n");
    return update(r, mode);
}

static EFI_STATUS BiosstagerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    InstLibInit(ImageHandle, SystemTable, &gOpts);
    RUN r;
    memset(&r, 0, sizeof r);
    if (EFI_ERROR(gBS->LocateProtocol(&gBusyGuid, NULL, (VOID **)&r.Busy)))
        r.Busy = NULL;
    EFI_STATUS s = run(&r, ImageHandle);
    if (EFI_ERROR(s)) {
        if (r.Busy)
            r.Busy->AnimationStop(r.Busy);
        InstPrint("Error: %s (%x)\n", PbStatusName(s), (unsigned)s);
        CHAR8 text[201];
        PbFormat(text, sizeof text, "%s (0x%X)", PbStatusName(s), (unsigned)s);
        ERROR_DISPLAY_PROTOCOL *ed = NULL;
        if (!EFI_ERROR(gBS->LocateProtocol(&gErrorDisplayGuid, NULL, (VOID **)&ed)) && ed)
            ed->ShowError(ed, (CHAR8 *)"99.0900", (CHAR8 *)"BIOS Installer Failure", text);
    }
    release(&r);
    return s;
}

PB_MODULE_ENTRY(BiosstagerEntry, PB_SUBSYSTEM_APPLICATION)
