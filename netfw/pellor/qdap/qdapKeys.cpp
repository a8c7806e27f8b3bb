// The agent's keys (group 0x63) and their validators.
#include <string.h>

#include "dmKeys63.h"
#include "dmLib.h"
#include "iosLib.h"
#include "qdapAgent.h"
#include "qvApi.h"
#include "valLib.h"

namespace {

uint32_t g_announceState = 1;
uint32_t g_requireTrustedAuth = 0;
char g_manualAddr[QDAP_ADDR_TEXT];
QdapAddrRecord g_connectedIP;
QdapAddrRecord g_currentStatus;
// While the keys are being created the status record and the manual address take any value.
bool g_creating;

int refuse()
{
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int validateFlag(const void *value, uint32_t length)
{
    if (value == nullptr || length < 4)
        return refuse();
    uint32_t v;
    memcpy(&v, value, 4);
    return v <= 1 ? 0 : refuse();
}

// The record's text, ended within its 48 bytes; null when it is not.
const char *recordText(const void *value, uint32_t length, uint32_t *word)
{
    if (value == nullptr || length < sizeof(QdapAddrRecord))
        return nullptr;
    const QdapAddrRecord *r = (const QdapAddrRecord *)value;
    if (memchr(r->text, 0, sizeof r->text) == nullptr)
        return nullptr;
    *word = r->value;
    return r->text;
}

int validateRecord(const void *value, uint32_t length, uint32_t limit)
{
    uint32_t word = 0;
    const char *text = recordText(value, length, &word);
    if (text == nullptr || word >= limit)
        return refuse();
    return text[0] == 0 || qdapAgentValidAddressText(text) ? 0 : -1;
}

} // namespace

int qdapAgentValidAddressText(const char *text)
{
    if (text == nullptr || strnlen(text, QDAP_ADDR_TEXT) >= QDAP_ADDR_TEXT)
        return 0;
    struct rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    int length = (int)sizeof a;
    if (inet_verify_addr(text, &a, &length, nullptr) != 1)
        return 0;
    if (a.ss_family == RTOS_AF_INET) {
        const struct rtos_sockaddr_in *v4 = (const struct rtos_sockaddr_in *)&a;
        return tcpMgrValidateIP2(v4->sin_addr.s_addr, 0, 0) ? 1 : 0;
    }
    if (a.ss_family == RTOS_AF_INET6) {
        const uint8_t *b = ((const struct rtos_sockaddr_in6 *)&a)->sin6_addr.s6_bytes;
        static const uint8_t kZero[16] = {0};
        static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return memcmp(b, kZero, 16) != 0 && memcmp(b, kLoopback, 16) != 0 && b[0] != 0xFF ? 1 : 0;
    }
    return 0;
}

int qdapAgentValidateAnnounceState(uint32_t, const void *value, uint32_t length) { return validateFlag(value, length); }

int qdapAgentValidateRequireTrustedAuth(uint32_t, const void *value, uint32_t length)
{
    return validateFlag(value, length);
}

int qdapAgentValidateManualAddrInfo(uint32_t, const void *value, uint32_t length)
{
    if (g_creating)
        return 0;
    const char *text = (const char *)value;
    if (text == nullptr || memchr(text, 0, length) == nullptr)
        return refuse();
    return text[0] == 0 || qdapAgentValidAddressText(text) ? 0 : -1;
}

int qdapAgentValidateConnectedIP(uint32_t, const void *value, uint32_t length)
{
    return validateRecord(value, length, QDAP_ADDR_MAX);
}

int qdapAgentValidateCurrentStatus(uint32_t, const void *value, uint32_t length)
{
    if (g_creating)
        return 0;
    return validateRecord(value, length, 65);
}

int qdapAgentCreateDmKeys(void)
{
    static const QdapAddrRecord kZero = {};
    g_creating = true;
    int r = dmCreateUint32(cKeyQvDapAnnounceState, dmGetDefault, dmSetDefault, qdapAgentValidateAnnounceState, 1,
                           &g_announceState, 1);
    if (r == 0)
        r = dmCreateUint32(cKeyQvDapRequireTrustedAuth, dmGetDefault, dmSetDefault, qdapAgentValidateRequireTrustedAuth,
                           0, &g_requireTrustedAuth, 1);
    if (r == 0)
        r = dmCreateString(cKeyQvDapManualServer, dmGetDefault, dmSetDefault, qdapAgentValidateManualAddrInfo, "",
                           QDAP_ADDR_TEXT - 1, g_manualAddr, 1);
    if (r == 0)
        r = dmCreateStruct(cKeyQdapAgentConnectedIP, dmGetDefault, dmSetDefault, qdapAgentValidateConnectedIP, &kZero,
                           sizeof kZero, &g_connectedIP, 1);
    if (r == 0)
        r = dmCreateStruct(cKeyQdapAgentCurrentStatus, dmGetDefault, dmSetDefault, qdapAgentValidateCurrentStatus,
                           &kZero, sizeof kZero, &g_currentStatus, 1);
    g_creating = false;
    return r;
}
