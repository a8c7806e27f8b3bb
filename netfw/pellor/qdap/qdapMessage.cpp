// The announcement request, the check of the server's answer and the resolver results kept:
// byte work only, free of sockets and keys.
#include <stdio.h>
#include <string.h>

#include <openssl/sha.h>
#include <zlib.h>

#include "qdapAgent.h"
#include "qvApi.h"
#include "vslBytes.h"

namespace {

enum class Item : uint16_t {
    Product = 0x03F9,
    Mac = 0x0401,
    LocalAddress = 0x0402,
    Serial = 0x0404,
    HostName = 0x0406,
    Digest = 0x0456,
};

// The largest size of each item, header included; checked before the item is added.
constexpr int kProductMax = 68, kMacMax = 16, kAddressMax = 50, kSerialMax = 36, kHostMax = 37, kDigestMax = 68;
constexpr int kHeader = 12;

struct Writer {
    uint8_t *buffer;
    int size;
    int at;

    bool add(Item type, const void *value, int length, int largest)
    {
        if (at + largest > size || length + 4 > largest)
            return false;
        putLe16(buffer + at, (uint16_t)type);
        putLe16(buffer + at + 2, (uint16_t)length);
        memcpy(buffer + at + 4, value, (size_t)length);
        at += 4 + length;
        return true;
    }
    bool text(Item type, const char *value, int longest, int largest)
    {
        if (value == nullptr)
            return false;
        size_t n = strnlen(value, (size_t)longest + 1);
        return (int)n <= longest && add(type, value, (int)n, largest);
    }
};

void upperHex(const uint8_t *bytes, int count, char *out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int k = 0; k < count; k++) {
        out[2 * k] = kDigits[bytes[k] >> 4];
        out[2 * k + 1] = kDigits[bytes[k] & 15];
    }
}

// SHA-256 of one zero byte followed by the password's characters, as 64 upper-case digits.
bool passwordDigest(const char *password, char out[64])
{
    size_t n = strnlen(password, 17);
    if (n > 16)
        return false;
    uint8_t data[17] = {0};
    memcpy(data + 1, password, n);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data, n + 1, digest);
    upperHex(digest, (int)sizeof digest, out);
    memset(data, 0, sizeof data);
    return true;
}

} // namespace

int qdapAgentBuildRequest(const QdapDeviceInfo *info, uint8_t *buffer, int size)
{
    if (info == nullptr || buffer == nullptr || size < QDAP_REQUEST_MAX)
        return -1;
    memset(buffer, 0, QDAP_REQUEST_MAX);
    Writer w{buffer, QDAP_REQUEST_MAX, kHeader};
    char mac[12];
    upperHex(info->mac, 6, mac);
    if (info->product == nullptr || info->product[0] == 0 || !w.text(Item::Product, info->product, 62, kProductMax) ||
        !w.add(Item::Mac, mac, 12, kMacMax) || !w.text(Item::LocalAddress, info->localAddress, 45, kAddressMax) ||
        !w.text(Item::Serial, info->serial, 30, kSerialMax))
        return -1;
    if (info->hostName != nullptr && info->hostName[0] != 0 && !w.text(Item::HostName, info->hostName, 32, kHostMax))
        return -1;
    if (info->sendDigest) {
        char digest[64];
        if (info->password == nullptr || !passwordDigest(info->password, digest) ||
            !w.add(Item::Digest, digest, 64, kDigestMax))
            return -1;
        memset(digest, 0, sizeof digest);
    }
    buffer[0] = 1;
    putLe32(buffer + 8, (uint32_t)w.at);
    putLe32(buffer + 4, (uint32_t)crc32(0L, buffer, (uInt)w.at));
    return w.at;
}

int qdapAgentCheckResponse(const uint8_t *answer, int length)
{
    if (answer == nullptr || length < QDAP_RESPONSE_SIZE)
        return -1;
    return answer[2] == 0 ? 1 : 0;
}

int qdapAgentKeepAddresses(const struct rtos_addrinfo *list, char (*texts)[QDAP_ADDR_TEXT], int max)
{
    if (texts == nullptr || max <= 0)
        return 0;
    if (max > QDAP_ADDR_MAX)
        max = QDAP_ADDR_MAX;
    int count = 0;
    for (const struct rtos_addrinfo *a = list; a != nullptr && count < max; a = a->ai_next) {
        if (a->ai_addr == nullptr)
            continue;
        const void *address = nullptr;
        if (a->ai_family == RTOS_AF_INET && a->ai_addrlen >= sizeof(struct rtos_sockaddr_in))
            address = &((const struct rtos_sockaddr_in *)a->ai_addr)->sin_addr;
        else if (a->ai_family == RTOS_AF_INET6 && a->ai_addrlen >= sizeof(struct rtos_sockaddr_in6))
            address = &((const struct rtos_sockaddr_in6 *)a->ai_addr)->sin6_addr;
        if (address == nullptr || qvBSDInet_ntop(a->ai_family, address, texts[count], QDAP_ADDR_TEXT) == nullptr)
            continue;
        texts[count][QDAP_ADDR_TEXT - 1] = 0;
        count++;
    }
    return count;
}
