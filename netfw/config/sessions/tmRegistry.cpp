// Registries of configuration managers and data objects, and the start of the transaction
// manager: its log id, the session-state objects and the registries.
#include <string.h>

#include "dmLib.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "dmKeys01.h"
#include "dmKeys4E.h"

TMRegConfigMgrs *pTMRegConfigMgrs;
TMRegDataObjects *pTmRegDataObjects;

extern "C" {
uint32_t TM_ModuleLogId;
uint32_t tmSessionStatus;
uint32_t tmCurSessionConfigurator;
uint32_t tmSessionObject;
}

namespace {

// Registrations may come before the module start; the registries then exist from the first.
TMRegConfigMgrs *managers()
{
    taskLock();
    if (pTMRegConfigMgrs == nullptr)
        pTMRegConfigMgrs = new TMRegConfigMgrs();
    taskUnlock();
    return pTMRegConfigMgrs;
}

TMRegDataObjects *objects()
{
    taskLock();
    if (pTmRegDataObjects == nullptr)
        pTmRegDataObjects = new TMRegDataObjects();
    taskUnlock();
    return pTmRegDataObjects;
}

} // namespace

TMRegConfigMgr::TMRegConfigMgr(eConfigMgr m, const tmManagerRegistration_t *r) : manager(m), reg(*r) {}

int TMRegConfigMgr::getConfigMgrInfo(tmManagerRegistration_t *out) const
{
    *out = reg;
    return 0;
}

TMRegDataObject::TMRegDataObject(eConfigMgr o, const tmObjectRegistration_t *r) : owner(o), reg(*r) {}

int TMRegDataObject::getObjectInfo(tmObjectRegistration_t *out) const
{
    *out = reg;
    return 0;
}

int TMRegConfigMgrs::AddConfigManager(eConfigMgr manager, const tmManagerRegistration_t *registration)
{
    TMRegConfigMgr *entry = new TMRegConfigMgr(manager, registration);
    if (entry == nullptr)
        return -1;
    taskLock();
    int r = managers.push_back(entry);
    taskUnlock();
    if (r != 0)
        delete entry;
    return r;
}

TMRegConfigMgr *TMRegConfigMgrs::at(unsigned i) const
{
    taskLock();
    TMRegConfigMgr *m = managers[i];
    taskUnlock();
    return m;
}

int TMRegDataObjects::AddDataObject(eConfigMgr owner, const tmObjectRegistration_t *registration)
{
    TMRegDataObject *entry = new TMRegDataObject(owner, registration);
    if (entry == nullptr)
        return -1;
    taskLock();
    int r = objects.push_back(entry);
    taskUnlock();
    if (r != 0)
        delete entry;
    return r;
}

TMRegDataObject *TMRegDataObjects::find(uint32_t key) const
{
    TMRegDataObject *found = nullptr;
    taskLock();
    for (unsigned i = 0; i < objects.size() && found == nullptr; i++)
        if (objects[i]->reg.key == key)
            found = objects[i];
    taskUnlock();
    return found;
}

TMRegDataObject *TMRegDataObjects::at(unsigned i) const
{
    taskLock();
    TMRegDataObject *o = objects[i];
    taskUnlock();
    return o;
}

int transmgrRegisterManager(eConfigMgr manager, tmManagerRegistration_t *registration)
{
    if (registration == nullptr)
        return 0;
    TMRegConfigMgrs *r = managers();
    if (r != nullptr)
        r->AddConfigManager(manager, registration);
    return 0;
}

int transmgrRegisterObject(eConfigMgr owner, tmObjectRegistration_t *registration)
{
    if (registration == nullptr)
        return 0;
    TMRegDataObjects *r = objects();
    if (r != nullptr)
        r->AddDataObject(owner, registration);
    return 0;
}

extern "C" {

int tmRegisterManager(eConfigMgr manager, tmManagerRegistration_t *registration, int *)
{
    return transmgrRegisterManager(manager, registration);
}

int tmRegisterObject(eConfigMgr owner, tmObjectRegistration_t *registration, int *)
{
    return transmgrRegisterObject(owner, registration);
}

int tmCreateDataObjects(void)
{
    dmCreateUint32(mirlKeyTmSessionObject, dmGetDefault, dmSetDefault, nullptr, 0, &tmSessionObject, 1);
    dmCreateUint32(mirlKeyTmCurSessionConfigurator, dmGetDefault, dmSetDefault, nullptr, 0, &tmCurSessionConfigurator,
                   1);
    dmCreateUint32(mirlKeyTmSessionStatus, dmGetDefault, dmSetDefault, nullptr, 0, &tmSessionStatus, 1);
    return 0;
}

int transMgrModuleTest(void)
{
    tmObjectRegistration_t object;
    tmManagerRegistration_t manager;
    if (pTmRegDataObjects != nullptr)
        for (unsigned i = 0; TMRegDataObject *o = pTmRegDataObjects->at(i); i++)
            o->getObjectInfo(&object);
    if (pTMRegConfigMgrs != nullptr)
        for (unsigned i = 0; TMRegConfigMgr *m = pTMRegConfigMgrs->at(i); i++)
            m->getConfigMgrInfo(&manager);
    uint32_t status = 0;
    int r = qvDataGet(mirlKeyTmSessionStatus, 0, &status, 4);
    if (r >= 0 && status == 1) {
        uint32_t configurator = 0;
        r = qvDataGet(mirlKeyTmCurSessionConfigurator, 0, &configurator, 4);
    }
    return r;
}

int transMgrShow(void) { return transMgrModuleTest(); }

int TransactionManagerInit(void)
{
    qvLogModuleRegister(&TM_ModuleLogId, "TM ASSET", transMgrModuleTest);
    tmCreateDataObjects();
    objects();
    managers();
    return 0;
}

int TransactionManagerActv(void) { return 0; }

int vantor_tmInit(void) { return TransactionManagerInit(); }

int vantor_tmActv(void) { return TransactionManagerActv(); }

} // extern "C"
