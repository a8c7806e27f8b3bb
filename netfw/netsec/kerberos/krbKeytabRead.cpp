// The first entry of a key table in the MIT format (version 0x0502): every length is bounded
// by the bytes given and by the record's principal field.
#include <stdio.h>
#include <string.h>

#include "krbLib.h"
#include "vslBytes.h"

namespace {

struct Reader {
    const unsigned char *at;
    size_t left;
    bool ok = true;

    const unsigned char *take(size_t n)
    {
        if (!ok || n > left) {
            ok = false;
            return nullptr;
        }
        const unsigned char *p = at;
        at += n;
        left -= n;
        return p;
    }
    uint32_t u8()
    {
        const unsigned char *p = take(1);
        return p != nullptr ? p[0] : 0;
    }
    uint32_t u16()
    {
        const unsigned char *p = take(2);
        return p != nullptr ? getBe16(p) : 0;
    }
    uint32_t u32()
    {
        const unsigned char *p = take(4);
        return p != nullptr ? getBe32(p) : 0;
    }
};

} // namespace

extern "C" int keytabFirstKey(const unsigned char *bytes, size_t length, KrbConfigInfo *out, uint16_t *version,
                              uint16_t *components, uint32_t *nameType, uint32_t *timeStamp, const unsigned char **key,
                              uint32_t *keyLength)
{
    if (bytes == nullptr || out == nullptr)
        return -1;
    Reader r{bytes, length > KRB_FILE_MAX ? (size_t)KRB_FILE_MAX : length};
    uint16_t v = (uint16_t)r.u16();
    int32_t size = (int32_t)r.u32();
    if (!r.ok || size <= 0 || (size_t)size > r.left)
        return -1;
    r.left = (size_t)size; // the entry alone
    uint16_t count = (uint16_t)r.u16();
    uint32_t realmLength = r.u16();
    const unsigned char *realm = r.take(realmLength);
    // Every component is read past; the first names the principal.
    uint32_t nameLength = 0;
    const unsigned char *name = nullptr;
    for (uint32_t i = 0; r.ok && i < count; i++) {
        uint32_t n = r.u16();
        const unsigned char *p = r.take(n);
        if (i == 0) {
            nameLength = n;
            name = p;
        }
    }
    uint32_t type = r.u32();
    uint32_t stamp = r.u32();
    uint32_t keyVersion = r.u8();
    uint32_t keyType = r.u16();
    if (key != nullptr) {
        *keyLength = r.u16();
        *key = r.take(*keyLength);
    }
    if (!r.ok || count == 0 || nameLength + 1 + realmLength >= sizeof out->principalRealm)
        return -1;
    snprintf(out->principalRealm, sizeof out->principalRealm, "%.*s@%.*s", (int)nameLength, (const char *)name,
             (int)realmLength, (const char *)realm);
    out->keyVersion = keyVersion;
    out->encryptionType = keyType == KRB_KEYTYPE_DES3 ? (uint32_t)KRB_ETYPE_DES3 : keyType;
    out->counter = 0;
    if (version != nullptr)
        *version = v;
    if (components != nullptr)
        *components = count;
    if (nameType != nullptr)
        *nameType = type;
    if (timeStamp != nullptr)
        *timeStamp = stamp;
    return 0;
}

extern "C" int keytabValidate(const unsigned char *bytes, size_t length, KrbConfigInfo *out, uint16_t *version,
                              uint16_t *components, uint32_t *nameType, uint32_t *timeStamp)
{
    return keytabFirstKey(bytes, length, out, version, components, nameType, timeStamp, nullptr, nullptr);
}
