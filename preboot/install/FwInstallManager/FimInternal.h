/* The install manager's state of one protocol call, and its pieces. */
#ifndef FIM_INTERNAL_H
#define FIM_INTERNAL_H

#include "BundleParser.h"
#include "InstallContext.h"
#include "Protocol/FimDownload.h"
#include "Protocol/PacketCapture.h"
#include "Protocol/TcpStream.h"
#include "UefiCrypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FIM_RECEIVE_BUFFER_SIZE 0x400000u
#define FIM_FIRST_READ 4096u
#define FIM_STAGING_ROOM 65536ull /* kept free of pak data for the staging files */

/* A receive buffer of the TCP source and its token (the event notifies at TPL_CALLBACK). */
typedef enum { FimRxIdle = 0, FimRxPending, FimRxDone } FIM_RX_STATE;
typedef struct {
    TCP_STREAM_TOKEN Token;
    FIM_RX_STATE State;
    UINT64 Order; /* posting order: done buffers are taken in it */
    struct FIM_CONTEXT *Owner;
} FIM_RECEIVE_BUFFER;

typedef struct FIM_CONTEXT {
    INSTALL_CONTEXT Repo; /* the repository layer's part */
    BUNDLE_PARSER Parser;
    CRYPTO_HASH_PROTOCOL *Crypto;
    UINT8 *Buffers[2]; /* the receive buffers */
    /* the pak being written into "Temp" */
    EFI_FILE_PROTOCOL *PakDir;
    EFI_FILE_PROTOCOL *OutFile;
    UINT64 SpaceLeft; /* bytes the paks may still take, clusters counted */
    UINT32 ClusterSize;
    /* a file-system or block failure of the repository volume happened (not a verdict on the
       stream): only then is the volume reset after a failed call */
    BOOLEAN VolumeFailed;
    /* the TCP source */
    FIM_RECEIVE_BUFFER Rx[2];
    UINT64 NextOrder;
    volatile BOOLEAN Alive, DataReady;
    BOOLEAN FullRequests; /* the pak table was parsed and both buffers were posted */
    TCP_STREAM_PROTOCOL *Tcp;
    TCP_STREAM_CONNECTION *Conn;
} FIM_CONTEXT;

/* Status line (at most 99 characters; a first byte 0x80 or 0x81 picks the panel line). */
VOID FimStatus(FIM_CONTEXT *C, const CHAR8 *Format, ...) __attribute__((format(printf, 2, 3)));
/* The parser's environment over the repository's "Temp" directory. */
VOID FimParserEnv(FIM_CONTEXT *C, PARSER_ENV *Env);
/* Records a failure of the repository volume when Status is one of a broken volume. */
EFI_STATUS FimVolumeStatus(FIM_CONTEXT *C, EFI_STATUS Status);
/* Closes the open pak directory and output file. */
VOID FimCloseSink(FIM_CONTEXT *C);

/* Sources */
EFI_STATUS FimFileSource(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *File);
EFI_STATUS FimTcpSource(FIM_CONTEXT *C, UINT16 Port);
EFI_STATUS FimUsbSource(FIM_CONTEXT *C);
/* Creates the receive buffers' events; closes them again. */
EFI_STATUS FimTcpPrepare(FIM_CONTEXT *C);
VOID FimTcpRelease(FIM_CONTEXT *C);
/* The packet capture of a TCP install (only when error reporting is enabled), and its data
   once stopped (null when there is none; the caller frees it). */
VOID FimCaptureStart(VOID);
VOID *FimCaptureTake(UINTN *Size);

/* The checkpoint ring */
EFI_STATUS FimRingInstall(EFI_HANDLE Image);
FIM_RING *FimRing(VOID);
VOID FimCheckpoint(UINT32 Code);
VOID FimCheckpointStatus(UINT32 Code, EFI_STATUS Status);

/* The protocol's operations, also for tests that link the manager's code. */
EFI_STATUS EFIAPI FimProcess(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, UINT32 Kind, VOID *Argument);
EFI_STATUS EFIAPI FimCheckBundleFile(FIM_DOWNLOAD_PROTOCOL *This, UINT32 Kind, VOID *Argument);
EFI_STATUS EFIAPI FimIsStagingIncomplete(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk, BOOLEAN *Result);
EFI_STATUS EFIAPI FimResetRepository(FIM_DOWNLOAD_PROTOCOL *This, EFI_HANDLE Disk);
extern FIM_DOWNLOAD_PROTOCOL gFimDownload;

/* Checkpoint codes */
enum {
    CP_PROCESS = 0x0100,
    CP_PROGRESS_TITLE,
    CP_CRYPTO,
    CP_PREPARE,
    CP_SOURCE,
    CP_UNVERIFIED,
    CP_DISPATCHER,
    CP_STAGE,
    CP_RECLAIM,
    CP_UPLOAD,
    CP_CLOSE,
    CP_RESET,
    CP_RESET_FAILED,
    CP_CLEAR_ERROR,
    CP_DONE,
    CP_CHECK_FILE = 0x0200,
    CP_STAGING_QUERY = 0x0300,
    CP_RESET_CALL = 0x0400,
    CP_FILE_READ = 0x0500,
    CP_FILE_CHUNK,
    CP_TCP_LOCATE = 0x0600,
    CP_TCP_OPEN,
    CP_TCP_CONNECT,
    CP_TCP_POST,
    CP_TCP_CHUNK,
    CP_TCP_END,
    CP_TCP_CLOSE,
    CP_CAPTURE_START,
    CP_CAPTURE_TAKE,
    CP_USB_LOCATE = 0x0700,
    CP_USB_CHUNK,
    CP_USB_END,
};

#ifdef __cplusplus
}
#endif

#endif
