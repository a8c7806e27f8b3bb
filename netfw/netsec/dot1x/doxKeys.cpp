// The per-port key store: the session keys the methods derive.
#include <stdlib.h>
#include <string.h>

#include "dot1xTls.h"

namespace {

struct KeyRecord {
    uint32_t receiveLength;
    uint8_t receive[32];
    uint32_t sendLength;
    uint8_t send[32];
};

KeyRecord *g_keys = nullptr;
int g_count = 0;

KeyRecord *record(int port) { return port >= 0 && port < g_count ? &g_keys[port] : nullptr; }

void copyKey(uint8_t *to, uint32_t *toLength, const uint8_t *key, int length)
{
    memset(to, 0, 32);
    if (key != nullptr && length > 0)
        memcpy(to, key, (size_t)(length < 32 ? length : 32));
    *toLength = (uint32_t)(length > 0 ? length : 0);
}

} // namespace

extern "C" {

int dox_rc4_activate(int portCount)
{
    free(g_keys);
    g_count = 0;
    g_keys = portCount > 0 ? static_cast<KeyRecord *>(calloc((size_t)portCount, sizeof(KeyRecord))) : nullptr;
    if (g_keys == nullptr)
        return -1;
    g_count = portCount;
    return 0;
}

void dox_rc4_set_keys(int port, const uint8_t *receiveKey, int receiveLength, const uint8_t *sendKey, int sendLength)
{
    KeyRecord *r = record(port);
    if (r == nullptr)
        return;
    copyKey(r->receive, &r->receiveLength, receiveKey, receiveLength);
    copyKey(r->send, &r->sendLength, sendKey, sendLength);
}

void dox_rc4_set_mppesend_keys(int port, const uint8_t *key, int length)
{
    KeyRecord *r = record(port);
    if (r != nullptr)
        copyKey(r->send, &r->sendLength, key, length);
}

int doxGetKeys(int port, uint8_t *receiveKey, int *receiveLength, uint8_t *sendKey, int *sendLength)
{
    KeyRecord *r = record(port);
    if (r == nullptr)
        return -1;
    memcpy(receiveKey, r->receive, 32);
    memcpy(sendKey, r->send, 32);
    *receiveLength = (int)r->receiveLength;
    *sendLength = (int)r->sendLength;
    return 0;
}

} // extern "C"
