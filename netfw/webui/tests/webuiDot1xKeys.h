// The keys the security wizard's pages and its Finish write that the card up to its sessions does
// not make: the 802.1X manager's settings (the manager is not started), the access list, the
// SNMP and TLS settings; made once for the binary's suites.
#ifndef WEBUI_DOT1X_KEYS_H
#define WEBUI_DOT1X_KEYS_H

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "netcfgLib.h"
#include "webuiRequest.h"

inline testing::AssertionResult webuiDot1xKeys()
{
    static testing::AssertionResult made = [] {
        if (!webuiCardUp())
            return testing::AssertionFailure() << "card not up";
        uint32_t v = 0;
        if (dmGetUint32(cKeyDot1xMgrEnabled, &v, 0) < 0) {
            if (dom_createDot1xKeys() != 0)
                return testing::AssertionFailure() << "802.1X keys not made";
            registerDot1xDataObjectsWithTM();
        }
        static uint32_t cells[3];
        if (!webuiKeyWord(cKeyDot1xSuppInitialize, &cells[0], 0) ||
            !webuiKeyWord(mirlKeySSLEncryptStrength, &cells[1], 1) ||
            !webuiKeyWord(mirlKeyFipsModeStatus, &cells[2], 0))
            return testing::AssertionFailure() << "keys not made";
        return testing::AssertionSuccess();
    }();
    return made;
}

inline testing::AssertionResult webuiSecFinishKeys()
{
    static testing::AssertionResult made = []() -> testing::AssertionResult {
        if (!webuiDot1xKeys())
            return testing::AssertionFailure() << "802.1X keys";
        uint32_t count = 0;
        if (dmGetUint32(mirlKeyAccessListNum, &count, 0) < 0) {
            if (vantorAclInit() != 0)
                return testing::AssertionFailure() << "access list";
        }
        static uint32_t check;
        if (!webuiKeyWord(mirlKeyVoraWebCheckACL, &check, 0))
            return testing::AssertionFailure() << "check key";
        // The keys Finish writes that the card up to its sessions does not make.
        static char texts[4][257];
        const uint32_t textKeys[] = {mirlKeyTcpConfigPasswdAdmin, cKeySnmpV3UserName, mirlKeySnmpSetCommunity,
                                     mirlKeySnmpGetCommunity};
        for (int k = 0; k < 4; k++)
            if (!webuiKeyText(textKeys[k], texts[k], k == 0 ? 17 : k == 1 ? 33 : 256))
                return testing::AssertionFailure() << "text key " << k;
        static unsigned char phrases[2][256];
        static const unsigned char zeros[256] = {};
        for (int k = 0; k < 2; k++) {
            uint32_t key = k == 0 ? cKeySnmpV3AuthParameter : cKeySnmpV3PrivParameter;
            unsigned char t[8];
            if (dmGetUniCode(key, t, sizeof t, 0) < 0) {
                if (dmCreateUniCode(key, dmGetDefault, dmSetDefault, dmValDefault, zeros, 255, 256, phrases[k], 1) != 0)
                    return testing::AssertionFailure() << "pass phrase key " << k;
            }
        }
        static uint32_t words[13];
        const uint32_t wordKeys[] = {
            cKeySNMPEnableDisable,     cKeySnmpAdminPasswdAsSetCmnty, cKeySnmpDefaultReadCmnty, cKeySnmpV3Default,
            cKeySnmpV3PassPhrase,      cKeySnmpV3AuthAlgorithm,       cKeySnmpV3PrivAlgorithm,  cKeySnmpAccess,
            mirlKeySSLEncryptStrength, mirlKeyVoraWebSSLState,        mirlKeySSLProtocolType,   mirlKeyFipsMode,
            cKeyTcpAppIPPCtrl};
        for (int k = 0; k < 13; k++)
            if (!webuiKeyWord(wordKeys[k], &words[k], k == 10 ? 0x0e : k == 0 ? 1 : 0))
                return testing::AssertionFailure() << "word key " << k;
        return testing::AssertionSuccess();
    }();
    return made;
}

#endif
