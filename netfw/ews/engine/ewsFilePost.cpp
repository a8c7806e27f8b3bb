// The post hook of file fields: the receiver the server registered at its start, or none (the
// upload is refused). A file of its own, so that a test linking its own hook never pulls this
// one from the archive.
#include "ewsForm.h"

namespace {
EwsFilePostFn g_receiver;
}

extern "C" {

void ewsFilePostRegister(EwsFilePostFn receiver) { g_receiver = receiver; }

void *ewaFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem)
{
    if (fileSystem != nullptr)
        *fileSystem = nullptr;
    return g_receiver != nullptr ? g_receiver(context, parameters, fileSystem) : nullptr;
}

} // extern "C"
