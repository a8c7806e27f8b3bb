/* The state of one call of the install manager's protocol. The repository layer keeps its part
   here; the stream parser and the sources add theirs. */
#ifndef INSTALL_CONTEXT_H
#define INSTALL_CONTEXT_H

#include "BundleFormat.h"
#include "Protocol/OperationProgress.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    EFI_HANDLE Disk;
    OPERATION_PROGRESS_PROTOCOL *Progress; /* status lines go to the console without it */

    /* Repository */
    EFI_FILE_PROTOCOL *RepoDir; /* "Repository" */
    EFI_FILE_PROTOCOL *TempDir; /* "Repository\Temp" */
    EFI_FILE_PROTOCOL *GenDir; /* the new generation's directory */
    UINT64 NewGeneration;
    CHAR8 **Retained; /* package paths the new generation inherits */
    UINTN RetainedCount;
    CHAR8 **NewList; /* package paths of the bundle being received */
    UINTN NewCount;
    BOOLEAN ReclaimMode; /* set while RepoReclaim removes old generations */
    UINT64 BytesNeeded; /* the bundle's size with the spare, from RepoOpen */
    CHAR8 *DispatcherPath; /* "Temp\Group\Pak\Datecode" of the dispatcher's pak, pool memory */
    /* A disk that holds partitions is only given a fresh table when this is set by a caller that
       has the user's explicit request for it. */
    BOOLEAN MayInitializeDisk;

    /* From the stream parser */
    BundleHeader Header; /* the received bundle header */
} INSTALL_CONTEXT;

#ifdef __cplusplus
}
#endif

#endif
