// The logging manager's second stage (lmInit2): once the data manager and the backplane link
// are up, it connects them and the language support to the fatal reports, creates the
// error-behaviour object and builds the default diagnostic page.
#include <string.h>

#include "bpLib.h"
#include "dmLib.h"
#include "lmManager.h"
#include "nls.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys31.h"

namespace {

int errorBehaviorSet(void *, const void *value, uint32_t, uint32_t, uint32_t index)
{
    if (value == nullptr || index != 0)
        return -1;
    uint32_t v;
    memcpy(&v, value, sizeof v);
    return LoggingManager::lmSetErrorBehavior(v);
}

int errorBehaviorValidate(uint32_t, const void *value, uint32_t)
{
    if (value == nullptr)
        return -1;
    uint32_t v;
    memcpy(&v, value, sizeof v);
    return LoggingManager::lmValidateErrorBehavior(v);
}

int readCardId(uint32_t *value) { return dmGetUint32(cKeySuCardId, value, 0); }
int readNetworkType(uint32_t *value) { return dmGetUint32(cKeyFpNetworkType, value, 0); }

const LmConnections kCard = {bpGetPeriphFormatValues, bpPrintException, bpHandleException, nlsGetNonblockingStrPtr,
                             nlsGetMaxLength,         readCardId,       readNetworkType};

} // namespace

extern "C" int lmInit2(void)
{
    lmConnect(&kCard);
    dmCreateUint32(cKeyLmErrorBehavior, dmGetDefault, errorBehaviorSet, errorBehaviorValidate, 3,
                   &LoggingManager::errorBehavior, 1);
    return LoggingManager::init();
}
