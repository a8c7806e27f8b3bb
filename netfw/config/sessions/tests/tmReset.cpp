// The transaction manager back to its state before the start, between tests (tmInternal.h).
#include "tmInternal.h"

void tmSessionsReset(void)
{
    TransactionManager::sTransId = 0;
    TransactionManager::sTransInProgress = 0;
    TransactionManager::sFirstNumbered = nullptr;
    TransactionManager::sLastNumbered = nullptr;
}

void tmRegistriesClear(void)
{
    delete pTMRegConfigMgrs;
    pTMRegConfigMgrs = nullptr;
    delete pTmRegDataObjects;
    pTmRegDataObjects = nullptr;
}

void dataObjAttrLibReset(void)
{
    dataObjAttrLibIsReady = 0;
    delete pDataObjAttrLibParams;
    pDataObjAttrLibParams = nullptr;
}
