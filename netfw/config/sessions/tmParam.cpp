// Parameter model of the configuration sessions: meta descriptions, parameters bound to them,
// composite parameters and owning parameter sets.
#include <stdlib.h>
#include <string.h>

#include "lmLib.h"
#include "tmLib.h"

namespace {

// Location codes: module 0x5c, file 1.
uint32_t where(int line) { return 0x5c010000u | ((uint32_t)line & 0xffffu); }

// Zero bytes kept past a value: a text stays terminated, and a 32-bit read of a shorter
// value stays inside the copy.
const size_t kSpare = 4;

} // namespace

#define TM_FATAL(...) lmcLog(LM_LEVEL_FATAL, where(__LINE__), nullptr, __LINE__, TM_ModuleLogId, 0, 0, __VA_ARGS__)

void *tmVectorResize(void *items, unsigned bytes) { return realloc(items, bytes); }

void tmVectorFree(void *items) { free(items); }

// ---- cTcpMetaParam

cTcpMetaParam::cTcpMetaParam()
    : key(0), dataType(0), multiBit(0), initValue(nullptr), maxLength(0), numObjs(0), length(0)
{}

cTcpMetaParam::cTcpMetaParam(uint32_t k, const void *init, uint32_t len, uint32_t objs)
    : key(k), dataType(0), multiBit(0), initValue(nullptr), maxLength(len), numObjs(objs), length(len)
{
    commonInit(init);
}

cTcpMetaParam::~cTcpMetaParam() { free(initValue); }

void cTcpMetaParam::commonInit(const void *value)
{
    free(initValue);
    initValue = (uint8_t *)calloc(1, length + 1);
    if (initValue != nullptr && value != nullptr)
        memcpy(initValue, value, length);
}

// ---- cDmMetaParam

cDmMetaParam::cDmMetaParam(uint32_t k, uint32_t type, uint32_t len, uint32_t multi)
    : dmKey(k), dmDataType(type), dmMultiBit(multi), dmLength(len), zero(nullptr)
{
    zero = (uint8_t *)calloc(1, (size_t)len + 1);
    if (zero == nullptr)
        TM_FATAL("Memory failure in cDmMetaParam::cDmMetaParam()");
}

cDmMetaParam::~cDmMetaParam() { free(zero); }

// ---- cTcpParam

cTcpParam::cTcpParam(cTcpMetaParam *m) : length(m->getLength()), index(TCP_PARAM_NO_INDEX), meta(m), value(nullptr) {}

cTcpParam::cTcpParam(cTcpMetaParam *m, unsigned i) : length(m->getLength()), index(i), meta(m), value(nullptr)
{
    uint32_t room = m->getMaxLength() > length ? m->getMaxLength() : length;
    value = (uint8_t *)calloc(1, (size_t)room + kSpare);
    if (value == nullptr) {
        TM_FATAL("cTcpParam::cTcpParam(metaParam,index_), pValue = 0x%x", 0u);
        return;
    }
    const void *init = m->getInitValue();
    if (init != nullptr)
        memcpy(value, init, length);
}

cTcpParam::~cTcpParam()
{
    if (meta != nullptr && meta->isa() == 1)
        delete meta;
    free(value);
}

int cTcpParam::tcpGet(void *buffer, unsigned size) const
{
    if (length > size)
        return (int)TM_S_LENGTH;
    if (length > 0 && value != nullptr)
        memcpy(buffer, value, length);
    return 0;
}

int cTcpParam::tcpSet(const void *newValue, unsigned n)
{
    if (!meta->validLength(n))
        return (int)TM_S_LENGTH;
    if (!meta->validRange(newValue))
        return (int)TM_S_REJECTED;
    if (n == length && value != nullptr) {
        memmove(value, newValue, n);
        return 0;
    }
    uint8_t *fresh = (uint8_t *)malloc((size_t)n + kSpare);
    if (fresh == nullptr) {
        TM_FATAL("cTcpParam::tcpSet() pValue = 0x%x\n", 0u);
        free(value);
        value = nullptr;
        return (int)TM_S_FAILED;
    }
    if (n > 0)
        memcpy(fresh, newValue, n);
    memset(fresh + n, 0, kSpare);
    free(value);
    value = fresh;
    length = n;
    return 0;
}

cTcpParam *cTcpParam::create(cTcpMetaParam *m, unsigned i)
{
    cTcpParam *p = new cTcpParam(m, i);
    if (p == nullptr)
        TM_FATAL("cTcpParam::create(metaParam,index_)");
    return p;
}

cTcpParam *cTcpParam::create(cTcpMetaParam *m)
{
    cTcpParam *p;
    if (m->getNumObjs() > 1)
        p = new cTcpCompositeParam(m);
    else
        p = new cTcpParam(m, 0);
    if (p == nullptr)
        TM_FATAL("cTcpParam::create(metaParam)");
    return p;
}

// ---- cTcpCompositeParam

cTcpCompositeParam::cTcpCompositeParam(cTcpMetaParam *m) : cTcpParam(m), elements(200, 20)
{
    for (unsigned i = 0; i < m->getNumObjs(); i++) {
        cTcpParam *element = cTcpParam::create(m, i);
        if (element == nullptr || elements.push_back(element) != 0) {
            delete element;
            break;
        }
    }
}

cTcpCompositeParam::~cTcpCompositeParam() { elements.deleteAll(); }

cTcpParam *cTcpCompositeParam::operator[](unsigned i) { return elements[i]; }

// ---- cTcpParams

cTcpParams::cTcpParams() : paramsConfigurator(eCfgInternal), params(200, 20) {}

cTcpParams::cTcpParams(eSessionConfigurator c) : paramsConfigurator(c), params(200, 20) {}

cTcpParams::~cTcpParams() { params.deleteAll(); }
