// What the Kerberos tests share: the card up to its data manager with the agent's keys, and
// a FIPS-mode key of their own.
#ifndef KRB_TEST_SUPPORT_H
#define KRB_TEST_SUPPORT_H

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "krbLib.h"

// Brings the card up with the agent's keys and builds the configuration records and key tables
// that tests then use whole or damage in one place. The FIPS-mode key reads and writes this
// variable, so its value is shared by the tests of a binary.
inline uint32_t g_krbTestFips = 0;

inline void krbTestCardUp()
{
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.store = dmTestStoreClear}));
    // The existing key has to go first, since the next line creates the same key again with
    // default hooks over the test's own variable.
    dmDestroy(mirlKeyFipsMode);
    ASSERT_EQ(dmCreateUint32(mirlKeyFipsMode, dmGetDefault, dmSetDefault, nullptr, 0, &g_krbTestFips, 1), 0);
    ASSERT_EQ(krbCreateDmKeys(), 0);
}

inline KrbConfigInfo krbRecord(const char *kdc, const char *principal, const char *password, uint32_t type = 18,
                               uint32_t version = 3, uint32_t skew = 300, uint32_t count = 4096)
{
    KrbConfigInfo c;
    // strncpy adds no terminator when it cuts a text, so the cleared last byte of each field ends
    // it.
    memset(&c, 0, sizeof c);
    strncpy(c.kdcServer, kdc, sizeof c.kdcServer - 1);
    strncpy(c.principalRealm, principal, sizeof c.principalRealm - 1);
    strncpy(c.keytabPassword, password, sizeof c.keytabPassword - 1);
    c.encryptionType = type;
    c.keyVersion = version;
    c.clockSkew = skew;
    c.counter = count;
    return c;
}

inline std::vector<unsigned char> krbKeytabFor(const char *name, const char *realm, const char *password,
                                               uint32_t type = 18, uint32_t version = 3, uint32_t count = 4096)
{
    std::vector<unsigned char> table(KRB_FILE_MAX, 0);
    uint32_t length = 0;
    // Failure comes back as an empty table, so callers check empty() before use.
    if (krbPasswordCreate(name, realm, password, version, type, count, table.data(), table.size(), &length) != 0)
        return {};
    table.resize(length);
    return table;
}

#endif
