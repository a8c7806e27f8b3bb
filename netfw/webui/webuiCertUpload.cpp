// The post hook of the certificate pages' file fields: a PKCS#12 file for the import page (a
// name ending in ".pfx") and a certificate for the install page.
#include <stdio.h>
#include <string.h>

#include "ewsPage.h"
#include "webuiWizard.h"

namespace {

// State of one upload, handed out as the file handle. There is a single instance, so a new upload
// overwrites the previous one.
struct Upload {
    uint32_t first, second;
    char name[128];
};
Upload g_upload;
EwsFileSystem *g_uploadFs;

} // namespace

extern "C" void *webuiCertFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem)
{
    // Cleared first, so each early return leaves the caller without a file system.
    if (fileSystem != nullptr)
        *fileSystem = nullptr;
    const char *url = context != nullptr ? context->url : nullptr;
    if (url == nullptr || parameters == nullptr)
        return nullptr;
    size_t size = 0;
    // Compares only the 28 characters of the path, so a query string may follow.
    if (strncmp(url, "/websecurity/cert_import.htm", 28) == 0) {
        if (parameters->fileName[0] == 0) {
            // Tells importSubmit, which runs later, that the name was refused.
            fileNameInvalid = 1;
            return nullptr;
        }
        // The last dot counts and case matters: "a.b.pfx" passes, "a.PFX" doesn't.
        const char *dot = strrchr(parameters->fileName, '.');
        if (dot == nullptr || strcmp(dot, ".pfx") != 0) {
            fileNameInvalid = 1;
            return nullptr;
        }
        size = WEBUI_CERT_IMPORT_LIMIT;
    } else if (strncmp(url, "/websecurity/cert_install.html", 30) == 0 && parameters->fileName[0] != 0) {
        size = WEBUI_CERT_INSTALL_LIMIT;
    } else {
        return nullptr;
    }
    if (!webuiCertBufferAllocate(size))
        return nullptr;
    fileNameInvalid = 0;
    // Registered once and kept; after a failure the next upload tries again.
    if (g_uploadFs == nullptr)
        g_uploadFs = ewaExtAppRegister(nullptr, nullptr, nullptr, nullptr, cert_write, cert_close);
    if (g_uploadFs == nullptr)
        return nullptr;
    ewaExtAppReset(context);
    g_upload.first = 0;
    g_upload.second = 1;
    snprintf(g_upload.name, sizeof g_upload.name, "%s", parameters->fileName);
    certSubmitDone = 0;
    if (fileSystem != nullptr)
        *fileSystem = g_uploadFs;
    return &g_upload;
}
