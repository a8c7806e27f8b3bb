// Where the management pages are served, and whether the printer's own web server is in use.
#include "dmKeys30.h"
#include "dmKeys32.h"
#include "dmKeys34.h"
#include "ewsLang.h"
#include "qvApi.h"

extern "C" {

int isEWSLocal(void)
{
    uint32_t where = 2;
    if (qvNgDataGet(cKeyNlsPagesServedBy, QV_DATA_UINT32, &where, 4) < 0)
        where = 2;
    return where != 1 ? 1 : 0;
}

int isSecondaryServer(void)
{
    uint32_t port = 0, status = 0;
    if (qvNgDataGet(cKeyXip2PrinterWebPort, QV_DATA_UINT32, &port, 4) != 4)
        return 0;
    if (qvNgDataGet(cKeyVoraWebPepriperalPrivateWSStatus, QV_DATA_UINT32, &status, 4) < 0)
        return 0;
    return status > 1 ? 1 : 0;
}

} // extern "C"
