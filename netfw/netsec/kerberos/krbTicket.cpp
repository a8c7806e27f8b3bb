// The ticket-granting ticket: a library context on the stored "krb5.conf" (a profile of its
// relations, nothing of the host's configuration), the stored key table as a memory key table,
// and the card's clock as the library's time.
#include <krb5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dmKeys55.h"
#include "dmLib.h"
#include "krbContext.h"
#include "krbLib.h"
#include "vslClock.h"

namespace {

const char *etypeName(uint32_t type)
{
    switch (type) {
    case KRB_ETYPE_DES3: return "des3-cbc-sha1";
    case KRB_ETYPE_AES128: return "aes128-cts-hmac-sha1-96";
    case KRB_ETYPE_AES256: return "aes256-cts-hmac-sha1-96";
    default: return nullptr;
    }
}

} // namespace

extern "C" int krbKinit(const char *principal)
{
    if (principal == nullptr)
        return -1;
    const char *at = strchr(principal, '@');
    if (at == nullptr)
        return -1;
    std::unique_ptr<KrbStoredFiles> f(new KrbStoredFiles);
    if (f == nullptr || krbReadStoredFiles(f.get()) != 0 || f->keytabRead <= 0)
        return -1;
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    const unsigned char *keyBytes = nullptr;
    uint32_t keyLength = 0;
    if (validateConfigFile(f->text, &c) != 0 || keytabFirstKey(f->keytab, (size_t)f->keytabRead, &c, nullptr, nullptr,
                                                               nullptr, nullptr, &keyBytes, &keyLength) != 0)
        return -1;
    std::string realm = at + 1;
    KrbLibrary lib;
    auto &rel = lib.relations.values;
    rel.push_back({"libdefaults/default_realm", realm});
    rel.push_back({"libdefaults/clockskew", std::to_string(c.clockSkew)});
    rel.push_back({"libdefaults/dns_lookup_kdc", "false"});
    rel.push_back({"libdefaults/dns_lookup_realm", "false"});
    rel.push_back({"libdefaults/default_ccache_name", krbDefaultCache()});
    const char *etype = etypeName(krbAppGetEncryptionType());
    if (etype != nullptr) {
        rel.push_back({"libdefaults/default_tkt_enctypes", etype});
        rel.push_back({"libdefaults/permitted_enctypes", etype});
    }
    rel.push_back({"realms/" + realm + "/kdc", c.kdcServer});
    if (!lib.open())
        return -1;
    krb5_context ctx = lib.context;
    int result = -1;
    krb5_principal client = nullptr;
    krb5_keytab kt = nullptr;
    krb5_ccache cc = nullptr;
    krb5_creds creds;
    memset(&creds, 0, sizeof creds);
    bool haveCreds = false;
    char ktName[64];
    snprintf(ktName, sizeof ktName, "MEMORY:krbAgent%p", (void *)&lib);
    if (krb5_parse_name(ctx, principal, &client) == 0 && krb5_kt_resolve(ctx, ktName, &kt) == 0) {
        krb5_keytab_entry entry;
        memset(&entry, 0, sizeof entry);
        entry.principal = client;
        entry.vno = c.keyVersion;
        entry.key.enctype =
            (krb5_enctype)(c.encryptionType == KRB_ETYPE_DES3 ? (uint32_t)KRB_KEYTYPE_DES3 : c.encryptionType);
        entry.key.length = keyLength;
        entry.key.contents = (krb5_octet *)keyBytes;
        if (krb5_kt_add_entry(ctx, kt, &entry) == 0 &&
            krb5_get_init_creds_keytab(ctx, &creds, client, kt, 0, nullptr, nullptr) == 0) {
            haveCreds = true;
            if (krb5_cc_resolve(ctx, krbDefaultCache(), &cc) == 0 && krb5_cc_initialize(ctx, cc, client) == 0 &&
                krb5_cc_store_cred(ctx, cc, &creds) == 0)
                result = 0;
        }
    }
    if (haveCreds)
        krb5_free_cred_contents(ctx, &creds);
    if (cc != nullptr)
        krb5_cc_close(ctx, cc);
    if (kt != nullptr)
        krb5_kt_close(ctx, kt);
    krb5_free_principal(ctx, client);
    return result;
}

extern "C" int kstatMain(void *, uint32_t *end)
{
    if (end == nullptr)
        return -1;
    KrbLibrary lib;
    if (!lib.open())
        return -1;
    krb5_context ctx = lib.context;
    krb5_ccache cc = nullptr;
    if (krb5_cc_resolve(ctx, krbDefaultCache(), &cc) != 0)
        return -1;
    int result = -1;
    krb5_cc_cursor cursor;
    if (krb5_cc_start_seq_get(ctx, cc, &cursor) == 0) {
        krb5_creds creds;
        if (krb5_cc_next_cred(ctx, cc, &cursor, &creds) == 0) {
            uint32_t t = (uint32_t)creds.times.endtime;
            uint32_t renew = (uint32_t)creds.times.renew_till;
            *end = renew != 0 && renew < t ? renew : t;
            krb5_free_cred_contents(ctx, &creds);
            result = 0;
        }
        krb5_cc_end_seq_get(ctx, cc, &cursor);
    }
    krb5_cc_close(ctx, cc);
    return result;
}

extern "C" int krbKdestroy(void)
{
    KrbLibrary lib;
    if (!lib.open())
        return -1;
    krb5_ccache cc = nullptr;
    if (krb5_cc_resolve(lib.context, krbDefaultCache(), &cc) != 0)
        return -1;
    return krb5_cc_destroy(lib.context, cc) == 0 ? 0 : -1;
}
