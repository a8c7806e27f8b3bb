// The card up to its sessions with the policy, Kerberos and identity keys, and helpers to read
// tickets.
#ifndef XDM_TEST_SUPPORT_H
#define XDM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cardUp.h"
#include "dmKeys09.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "netsecLib.h"
#include "pmKeys.h"
#include "pmPolicyEdit.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "xdmInternal.h"

inline void xdmCardUp()
{
    static bool up = false;
    if (up)
        return;
    registerTaskLock();
    ASSERT_EQ(semVslLibInit(), 0);
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    static char model[256], part[256], rev[256], date[256];
    static uint8_t mac[12];
    ASSERT_EQ(dmCreateString(cKeySuProdName, dmGetDefault, dmSetDefault, nullptr, "QV Laser 4000", 255, model, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeySuPartNum, dmGetDefault, dmSetDefault, nullptr, "Q7001A", 255, part, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeySuFwRev, dmGetDefault, dmSetDefault, nullptr, "V.40.12", 255, rev, 1), 0);
    ASSERT_EQ(dmCreateString(cKeySuMfgDate, dmGetDefault, dmSetDefault, nullptr, "2009/03/17", 255, date, 1), 0);
    static const uint8_t defMac[12] = {6, 0, 0, 0, 0x00, 0x1b, 0x78, 0xa0, 0x0c, 0xfe};
    ASSERT_EQ(
        dmCreateStruct(mirlKeyInterfaceMacAddress, dmGetDefault, dmSetDefault, nullptr, defMac, sizeof defMac, mac, 1),
        0);
    ASSERT_EQ(krbCreateDmKeys(), 0);
    ASSERT_EQ(dataObjAttrLibInit(), 0);
    static uint32_t fips;
    uint32_t v = 0;
    if (dmGetUint32(mirlKeyFipsModeStatus, &v, 0) < 0) {
        ASSERT_EQ(dmCreateUint32(mirlKeyFipsModeStatus, dmGetDefault, dmSetDefault, nullptr, 0, &fips, 1), 0);
    }
    pmPolicyConnect();
    up = true;
}

// The stored policy and Kerberos settings back to the keys' defaults: the default pair of rules
// alone (the keys load what an earlier test stored).
inline void xdmResetPolicy()
{
    pmDestroyDmKeys();
    ASSERT_EQ(pmCreateDmKeys(), 0);
    PmRule free;
    pmGetFreeRule(&free);
    for (int i = 2; i < PM_RULES; ++i)
        ASSERT_GE(dmSetStruct(cKeyPmRule, &free, sizeof free, (uint32_t)i), 0);
    ASSERT_EQ(krbResetKerberosSettings(), 0);
}

// Frees a heap answer of the library into a string ("(null)" for none).
inline std::string takeAnswer(char *answer)
{
    if (answer == nullptr)
        return "(null)";
    std::string s = answer;
    VANTOR_free(answer);
    return s;
}

inline int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

#endif
