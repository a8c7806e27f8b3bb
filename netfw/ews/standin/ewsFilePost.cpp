// Uploads of file fields, pending: the post hook of the access checks refuses them. A file of
// its own, so that a test linking its own hook never pulls this one from the archive.
#include "ewsForm.h"

extern "C" void *ewaFilePost(EwsContext_s *, EwsFileParams_s *, EwsFileSystem **fileSystem)
{
    if (fileSystem != nullptr)
        *fileSystem = nullptr;
    return nullptr;
}
