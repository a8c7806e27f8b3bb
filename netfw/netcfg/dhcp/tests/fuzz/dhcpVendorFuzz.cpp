// Fuzz target: the options area of a reply as the vendor options read it (from the cookie on,
// 312 bytes as the client hands it over, or shorter). The block's texts must stay terminated
// and the stored search list must decode within its 258 bytes, its pointers pointing back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dhcpVendor.h"
#include "tmLib.h"

// The configuration the parser reads and writes, as plain words.
extern "C" {
static uint32_t g_words[8];
int dmGetUint32(uint32_t key, uint32_t *out, uint32_t)
{
    *out = g_words[key & 7];
    return 0;
}
int dmSetUint32(uint32_t key, uint32_t value, uint32_t)
{
    g_words[key & 7] = value;
    return 0;
}
int statusWarn(uint32_t, uint32_t, uint32_t) { return 0; }
int statusClearRange(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void *tmOpenSession(eSessionConfigurator, int *) { return nullptr; }
int tmSet(void *, tmSessionObject_t *) { return -1; }
int tmCommit(void *, int *) { return -1; }
void tmFillSessObjStruct(tmSessionObject_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t) {}
}

static void checkList(const uint8_t *list)
{
    int at = 0;
    while (at < ZV_SEARCH_LIST_LEN && list[at] != 0) {
        int p = at, next = -1, wire = 1;
        for (;;) {
            if (p >= ZV_SEARCH_LIST_LEN)
                abort();
            uint8_t b = list[p];
            if ((b & 0xC0) == 0xC0) {
                if (p + 1 >= ZV_SEARCH_LIST_LEN)
                    abort();
                int target = ((b & 0x3F) << 8) | list[p + 1];
                if (target >= p)
                    abort();
                if (next < 0)
                    next = p + 2;
                p = target;
                continue;
            }
            if (b > 63 || p + 1 + b > ZV_SEARCH_LIST_LEN)
                abort();
            if (b == 0)
                break;
            wire += 1 + b;
            if (wire > 255)
                abort();
            p += 1 + b;
        }
        if (next < 0)
            next = p + 1;
        if (list[at] < 2 || list[at + 1] != '@')
            abort(); // every name's first label carries the tag
        at = next;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t length = size < 312 ? size : 312;
    uint8_t *area = (uint8_t *)malloc(length + 1); // exactly length bytes are read
    memcpy(area, data, length);
    ZVParams b;
    memset(&b, 0, sizeof b);
    tcpAutoConfigParseZVOptions(area, (int)length, &b);
    if (memchr(b.configFile, 0, sizeof b.configFile) == nullptr ||
        memchr(b.fqdnHost, 0, sizeof b.fqdnHost) == nullptr || memchr(b.fqdnDomain, 0, sizeof b.fqdnDomain) == nullptr)
        abort();
    checkList(b.searchList);
    free(area);
    return 0;
}
