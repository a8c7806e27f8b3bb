#include "qvUtilFakes.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "tmLib.h"

Hooks &hooks()
{
    static Hooks h;
    return h;
}

namespace {

int dmRead(uint32_t key, void *buffer, int length, int index)
{
    switch (dmKeyType(key)) {
    case DM_TYPE_UINT32: return dmGetUint32(key, (uint32_t *)buffer, (uint32_t)index);
    case DM_TYPE_IPADDR: return dmGetIpAddr(key, (uint32_t *)buffer, (uint32_t)index);
    case DM_TYPE_STRING: return dmGetString(key, (char *)buffer, (uint32_t)length, (uint32_t)index);
    case DM_TYPE_STRUCT: return dmGetStruct(key, buffer, (uint32_t)length, (uint32_t)index);
    default: return dmGetUniCode(key, (unsigned char *)buffer, (uint32_t)length, (uint32_t)index);
    }
}

int dmWrite(uint32_t key, const void *value, int length, int index)
{
    switch (dmKeyType(key)) {
    case DM_TYPE_UINT32: return dmSetUint32(key, *(const uint32_t *)value, (uint32_t)index);
    case DM_TYPE_IPADDR: return dmSetIpAddr(key, *(const uint32_t *)value, (uint32_t)index);
    case DM_TYPE_STRING: return dmSetString(key, (const char *)value, (uint32_t)index);
    case DM_TYPE_STRUCT: return dmSetStruct(key, value, (uint32_t)length, (uint32_t)index);
    default: return dmSetUniCode(key, (const unsigned char *)value, (uint32_t)length, (uint32_t)index);
    }
}

} // namespace

extern "C" {

// The security reset needs real sessions: here it resets nothing and reports failure.
int secUtils_securityReset(void *) { return -1; }

int tmSet(void *session, tmSessionObject_t *o)
{
    FakeSession *s = (FakeSession *)session;
    if (s == nullptr)
        return (int)0x9000000fu;
    s->sets.push_back(*o);
    char line[64];
    snprintf(line, sizeof line, "set %x", (unsigned)o->key);
    s->log.push_back(line);
    if (o->multiBit == 0 && o->index != 0)
        return (int)0xa0000021u;
    if (s->refused.count(o->key) != 0) {
        o->lowerPrecedence = 1;
        return (int)0xa000000cu;
    }
    if (o->key == 0x9001103C && o->length == 274) {
        // The LPD server stores a queue string written in its 274-byte form shorter.
        char stored[114] = {};
        memcpy(stored, o->value, 33);
        strncpy(stored + 33, (const char *)o->value + 33, 80);
        return dmWrite(o->key, stored, sizeof stored, (int)o->index) == 0 ? 0 : (int)0x8000000bu;
    }
    return dmWrite(o->key, o->value, (int)o->length, (int)o->index) == 0 ? 0 : (int)0x8000000bu;
}

int tmGet(void *session, tmSessionObject_t *o)
{
    FakeSession *s = (FakeSession *)session;
    if (s == nullptr)
        return (int)0x9000000fu;
    int r = dmRead(o->key, o->value, (int)o->length, (int)o->index);
    if (r < 0)
        return (int)0x80000001u;
    if (s->readOnly.count(o->key) != 0)
        o->lowerPrecedence = 1;
    return r;
}

// Sessions are made by the tests (FakeSession); these are never reached by the code under test
// and keep the real transaction manager out of this program.
void *tmOpenSession(eSessionConfigurator, int *error)
{
    if (error != nullptr)
        *error = (int)0xa0000011u;
    return nullptr;
}
int tmCommit(void *, int *error)
{
    if (error != nullptr)
        *error = 0;
    return (int)0x9000000fu;
}
int tmAbort(void *) { return 0; }

#ifndef QVU_FAKES_REAL_CONSOLE
int qvUtilStrTcpTftpUpgrade(void *, int operation, char *text, int, int)
{
    hooks().upgrade = std::to_string(operation) + " " + text;
    return 0;
}

#endif

int vslLaunchConsole(void) { return ++hooks().consoles, 0; }

#ifndef QVU_FAKES_REAL_CONSOLE
int sdprintf(void *, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hooks().console += text;
    return n;
}
#endif

} // extern "C"

int dataObjAttrLibClearObject(void *session, uint32_t *key)
{
    char line[64];
    snprintf(line, sizeof line, "clear %x", (unsigned)*key);
    ((FakeSession *)session)->log.push_back(line);
    return 0;
}

int dataObjAttrLibSet(void *session, tmSessionObject_t *o)
{
    char line[64];
    snprintf(line, sizeof line, "attr %x", (unsigned)o->key);
    ((FakeSession *)session)->log.push_back(line);
    return 0;
}
