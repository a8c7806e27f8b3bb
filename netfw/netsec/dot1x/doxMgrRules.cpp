// The rules of the 802.1X settings: each value on its own, and the commit rule across them.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys4A.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "iosLib.h"
#include "valLib.h"

namespace {

const int kTextSize = 130;

bool textWithin(const void *value, uint32_t length, size_t limit)
{
    return value != nullptr && strnlen(static_cast<const char *>(value), length) <= limit;
}

int refuse(int code)
{
    if (code != 0)
        errnoSet(code);
    return -1;
}

} // namespace

extern "C" {

int dom_val(uint32_t key, const void *value, uint32_t length)
{
    if (value == nullptr)
        return refuse(0);
    uint32_t word = 0;
    if (length >= 4)
        memcpy(&word, value, 4);
    switch (key) {
    case cKeyDot1xMgrEnabled:
    case cKeyDot1xMgrFailSafe: return length >= 4 && word <= 1 ? 0 : refuse(0);
    case mirlKeyTmDot1xServerAuthentication:
        // Bit 1 (EAP-MD5) is in no accepted value.
        return length >= 4 && ((word <= 14 && word % 2 == 0) || word == 128) ? 0 : refuse(0);
    case mirlKeyTmDot1xMD5Identity:
    case mirlKeyTmDot1xMD5Secret: return textWithin(value, length, kTextSize) ? 0 : refuse(0);
    case mirlKeyTcpConfigDot1xRecord: {
        const char *text = static_cast<const char *>(value);
        size_t n = strnlen(text, length < 257 ? length : 257);
        if (length < sizeof(Dot1xServerId) || n >= 257)
            return refuse(0x3270035);
        char name[257];
        memcpy(name, text, n);
        name[n] = '\0';
        return tcpMgrValidateDomainName(name) == 1 ? 0 : refuse(0x3270035);
    }
    default: return refuse(0);
    }
}

int domCheckSettings(uint32_t enabled, uint32_t mask, const char *identity, const char *password,
                     int haveIdentityCertificate, int haveTrustedCa)
{
    if (enabled == 0)
        return 0;
    bool noIdentity = identity == nullptr || identity[0] == '\0';
    bool noPassword = password == nullptr || password[0] == '\0';
    if (mask == 0 && (!noIdentity || !noPassword))
        return 0x327000d;
    if ((mask & 4) && noIdentity)
        return 0x3270022;
    if ((mask & 4) && noPassword)
        return 0x3270024;
    if ((mask & (2 | 8)) && noIdentity)
        return 0x3270023;
    if ((mask & 2) && !haveIdentityCertificate)
        return 0x3270026;
    if ((mask & (2 | 8)) && !haveTrustedCa)
        return 0x3270027;
    if ((mask & 8) && noPassword)
        return 0x3270034;
    return 0;
}

} // extern "C"
