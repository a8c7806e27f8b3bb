// A one-entry key table (MIT format 0x0502) with the key the library derives from a password
// and the principal's default salt (realm, then the name).
#include <krb5.h>
#include <stdio.h>
#include <string.h>

#include "krbContext.h"
#include "krbLib.h"
#include "vslBytes.h"

extern "C" int krbPasswordCreate(const char *name, const char *realm, const char *password, uint32_t keyVersion,
                                 uint32_t encryptionType, uint32_t iterations, unsigned char *out, size_t size,
                                 uint32_t *length)
{
    if (name == nullptr || realm == nullptr || password == nullptr || out == nullptr || length == nullptr)
        return -1;
    bool aes = encryptionType == KRB_ETYPE_AES128 || encryptionType == KRB_ETYPE_AES256;
    if (!aes && encryptionType != KRB_ETYPE_DES3)
        return -1;
    KrbLibrary lib;
    if (!lib.open())
        return -1;
    krb5_context context = lib.context;
    int result = -1;
    krb5_principal principal = nullptr;
    krb5_data salt = {0, 0, nullptr};
    krb5_keyblock key;
    memset(&key, 0, sizeof key);
    char full[512];
    snprintf(full, sizeof full, "%s@%s", name, realm);
    unsigned char count[4];
    putBe32(count, iterations);
    krb5_data params = {0, sizeof count, (char *)count};
    krb5_data secret = {0, (unsigned int)strlen(password), (char *)password};
    // The record's 3 is triple DES, which the library and key tables number 16.
    uint32_t keyType = aes ? encryptionType : (uint32_t)KRB_KEYTYPE_DES3;
    if (krb5_parse_name(context, full, &principal) == 0 && krb5_principal2salt(context, principal, &salt) == 0 &&
        krb5_c_string_to_key_with_params(context, (krb5_enctype)keyType, &secret, &salt, aes ? &params : nullptr,
                                         &key) == 0) {
        size_t r = strlen(realm), c = strlen(name), l = key.length;
        size_t total = 25 + r + c + l;
        if (r <= 0xFFFF && c <= 0xFFFF && total <= size) {
            unsigned char *p = out;
            putBe16(p, KRB_KEYTAB_VERSION);
            putBe32(p + 2, (uint32_t)(r + c + l + 19));
            putBe16(p + 6, 1);
            putBe16(p + 8, (uint32_t)r);
            memcpy(p + 10, realm, r);
            p += 10 + r;
            putBe16(p, (uint32_t)c);
            memcpy(p + 2, name, c);
            p += 2 + c;
            putBe32(p, 1); // a principal
            putBe32(p + 4, 0); // time stamp
            p[8] = (unsigned char)keyVersion;
            putBe16(p + 9, keyType);
            putBe16(p + 11, (uint32_t)l);
            memcpy(p + 13, key.contents, l);
            *length = (uint32_t)total;
            result = 0;
        }
    }
    krb5_free_keyblock_contents(context, &key);
    krb5_free_data_contents(context, &salt);
    krb5_free_principal(context, principal);
    return result;
}
