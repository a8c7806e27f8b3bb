/* FwInstallManager: installs FimDownload, through which a bundle is received, checked and staged
   as a new generation of a disk's repository. */
#include <string.h>

#include "FimInternal.h"
#include "PbLib.h"
#include "Protocol/BootError.h"
#include "Protocol/ErrorLog.h"
#include "Repository.h"

static EFI_GUID gFimGuid = FIM_DOWNLOAD_PROTOCOL_GUID;
static EFI_GUID gProgressGuid = OPERATION_PROGRESS_PROTOCOL_GUID;
static EFI_GUID gCryptoGuid = CRYPTO_HASH_PROTOCOL_GUID;
static EFI_GUID gErrorLogGuid = ERROR_LOG_PROTOCOL_GUID;
static EFI_GUID gBootErrorGuid = BOOT_ERROR_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

static const CHAR16 *titleOf(UINT32 Kind)
{
    switch (Kind) {
    case FIM_SOURCE_TCP: return u"  TCP Downloading   ";
    case FIM_SOURCE_USB: return u"  USB Downloading   ";
    default: return u"    Downloading ";
    }
}

static VOID flushDisk(EFI_HANDLE Disk)
{
    EFI_BLOCK_IO_PROTOCOL *b = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Disk, &gBlockIoGuid, (VOID **)&b)))
        b->FlushBlocks(b);
}

static FIM_CONTEXT *newContext(EFI_HANDLE Disk)
{
    FIM_CONTEXT *c = PbAllocZero(sizeof *c);
    if (c)
        c->Repo.Disk = Disk;
    return c;
}

static EFI_STATUS allocBuffers(FIM_CONTEXT *C)
{
    for (UINTN i = 0; i < 2; ++i) {
        C->Buffers[i] = PbAllocZero(FIM_RECEIVE_BUFFER_SIZE);
        if (!C->Buffers[i])
            return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
}

static VOID freeContext(FIM_CONTEXT *C)
{
    FimCloseSink(C);
    FimTcpRelease(C);
    ParserFree(&C->Parser);
    RepoFreeLists(&C->Repo);
    PbFree(C->Buffers[0]);
    PbFree(C->Buffers[1]);
    PbFree(C);
}

EFI_STATUS EFIAPI FimProcess(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, UINT32 Kind, VOID *Argument)
{
    (void)This;
    FimCheckpoint(CP_PROCESS);
    FIM_CONTEXT *c = newContext(Disk);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = EFI_SUCCESS;
    OPERATION_PROGRESS_PROTOCOL *progress = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gProgressGuid, NULL, (VOID **)&progress)) && progress) {
        c->Repo.Progress = progress;
        s = progress->StatusBegin(progress, (UINTN)gST->ConOut, (CHAR16 *)titleOf(Kind));
        if (EFI_ERROR(s))
            FimCheckpointStatus(CP_PROGRESS_TITLE, s);
    }
    if (!EFI_ERROR(s)) {
        s = gBS->LocateProtocol(&gCryptoGuid, NULL, (VOID **)&c->Crypto);
        if (EFI_ERROR(s))
            FimCheckpointStatus(CP_CRYPTO, s);
    }
    if (!EFI_ERROR(s)) {
        s = allocBuffers(c);
        if (!EFI_ERROR(s))
            s = FimTcpPrepare(c);
        if (EFI_ERROR(s))
            FimCheckpointStatus(CP_PREPARE, s);
    }
    if (!EFI_ERROR(s)) {
        PARSER_ENV env;
        FimParserEnv(c, &env);
        ParserInit(&c->Parser, &env);
        switch (Kind) {
        case FIM_SOURCE_TCP:
            if (!Argument) {
                s = EFI_INVALID_PARAMETER;
                break;
            }
            FimCaptureStart();
            s = FimTcpSource(c, *(UINT16 *)Argument);
            break;
        case FIM_SOURCE_USB: s = FimUsbSource(c); break;
        case FIM_SOURCE_FILE:
            s = Argument ? FimFileSource(c, *(EFI_FILE_PROTOCOL **)Argument) : EFI_INVALID_PARAMETER;
            break;
        default: s = EFI_INVALID_PARAMETER; break;
        }
        FimCloseSink(c);
        if (EFI_ERROR(s))
            FimCheckpointStatus(CP_SOURCE, s);
    }
    if (!EFI_ERROR(s)) {
        if (c->Parser.Required != HashNone && !c->Parser.Verified) {
            s = EFI_DEVICE_ERROR; /* a verdict on the stream, not a failure of the volume */
            FimCheckpointStatus(CP_UNVERIFIED, s);
        } else {
            FimCheckpointStatus(CP_DISPATCHER, RepoCopyDispatcher(&c->Repo));
            s = FimVolumeStatus(c, RepoStage(&c->Repo));
            FimCheckpointStatus(CP_STAGE, s);
            if (!EFI_ERROR(s)) {
                /* the bundle is staged: now old generations may make room for the next one */
                EFI_STATUS r = RepoReclaim(&c->Repo, c->Repo.BytesNeeded);
                if (EFI_ERROR(r))
                    FimCheckpointStatus(CP_RECLAIM, r);
            }
        }
    }
    /* finishing, whatever happened */
    UINTN pcapSize = 0;
    VOID *pcap = FimCaptureTake(&pcapSize);
    if (EFI_ERROR(s)) {
        PbDebug("Fim: Process failed: %s\n", PbStatusName(s));
        ERROR_LOG_PROTOCOL *log = NULL;
        if (!EFI_ERROR(gBS->LocateProtocol(&gErrorLogGuid, NULL, (VOID **)&log)) && log && log->IsEnabled()) {
            FimCheckpointStatus(CP_UPLOAD, log->UploadDebugLog((CHAR16 *)u"Fim"));
            if (pcap)
                FimCheckpointStatus(CP_UPLOAD, log->UploadFile((CHAR16 *)u"FimPcap", (CHAR8 *)"pcap", pcapSize, pcap));
        }
    }
    PbFree(pcap);
    ParserFree(&c->Parser);
    FimCheckpointStatus(CP_CLOSE, RepoClose(&c->Repo));
    if (EFI_ERROR(s) && (c->VolumeFailed || c->Repo.ReclaimMode)) {
        FimCheckpoint(CP_RESET);
        EFI_STATUS r = RepoReset(Disk);
        if (EFI_ERROR(r))
            FimCheckpointStatus(CP_RESET_FAILED, r);
        c->Repo.ReclaimMode = FALSE;
    } else if (!EFI_ERROR(s)) {
        BOOT_ERROR_PROTOCOL *be = NULL;
        if (!EFI_ERROR(gBS->LocateProtocol(&gBootErrorGuid, NULL, (VOID **)&be)) && be) {
            be->SetBootError(be, NULL, NULL, NULL, BOOT_ERROR_CLEAR);
            FimCheckpoint(CP_CLEAR_ERROR);
        }
    }
    if (c->Conn) {
        FimCheckpointStatus(CP_TCP_CLOSE, c->Tcp->Close(c->Conn));
        c->Conn = NULL;
    }
    if (c->Repo.Progress)
        c->Repo.Progress->StatusComplete(c->Repo.Progress);
    flushDisk(Disk);
    freeContext(c);
    FimCheckpointStatus(CP_DONE, s);
    return s;
}

EFI_STATUS EFIAPI FimCheckBundleFile(FIM_DOWNLOAD_PROTOCOL *This, UINT32 Kind, VOID *Argument)
{
    (void)This;
    FIM_CONTEXT *c = newContext(NULL);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = allocBuffers(c);
    if (!EFI_ERROR(s) && (Kind != FIM_SOURCE_FILE || !Argument || !*(EFI_FILE_PROTOCOL **)Argument))
        s = EFI_INVALID_PARAMETER;
    if (!EFI_ERROR(s)) {
        EFI_FILE_PROTOCOL *f = *(EFI_FILE_PROTOCOL **)Argument;
        UINTN n = FIM_FIRST_READ;
        s = f->Read(f, &n, c->Buffers[0]);
        if (!EFI_ERROR(s)) {
            PARSER_ENV env;
            FimParserEnv(c, &env);
            s = ParserCheckHeader(&env, c->Buffers[0], n);
            if (!EFI_ERROR(s))
                s = f->SetPosition(f, 0);
        }
    }
    FimCheckpointStatus(CP_CHECK_FILE, s);
    freeContext(c);
    return s;
}

EFI_STATUS EFIAPI FimIsStagingIncomplete(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, BOOLEAN *Result)
{
    (void)This;
    FIM_CONTEXT *c = newContext(Disk);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = RepoStagingIncomplete(Disk, Result);
    FimCheckpointStatus(CP_STAGING_QUERY, s);
    freeContext(c);
    return s;
}

EFI_STATUS EFIAPI FimResetRepository(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk)
{
    (void)This;
    FIM_CONTEXT *c = newContext(Disk);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = RepoReset(Disk);
    flushDisk(Disk);
    FimCheckpointStatus(CP_RESET_CALL, s);
    freeContext(c);
    return s;
}

FIM_DOWNLOAD_PROTOCOL gFimDownload = {FIM_DOWNLOAD_REVISION, FimProcess, FimCheckBundleFile, FimIsStagingIncomplete,
                                      FimResetRepository};

EFI_STATUS FimEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    EFI_STATUS s = FimRingInstall(ImageHandle);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gFimGuid, EFI_NATIVE_INTERFACE, &gFimDownload);
}
