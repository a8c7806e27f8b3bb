// The receiver of file fields: the Kerberos page's configuration file and key table, and the
// certificate pages' files, each to its page's upload receiver; any other upload is refused.
#include <string.h>

#include "ewsForm.h"
#include "ewsInternal.h"
#include "ewsPage.h"
#include "webuiKerb.h"
#include "webuiWizard.h"

extern "C" void *ewsUploadReceiver(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem)
{
    if (fileSystem != nullptr)
        *fileSystem = nullptr;
    const char *url = context != nullptr ? context->url : nullptr;
    if (url == nullptr)
        return nullptr;
    if (strncmp(url, "/kerberos_config.htm", 20) == 0)
        return webuiKrbFilePost(context, parameters, fileSystem);
    if (strncmp(url, "/websecurity/", 13) == 0)
        return webuiCertFilePost(context, parameters, fileSystem);
    return nullptr;
}
