// The agent's test bring-up: the card's platform, the data manager over the test store,
// notification and transactions, the agent's objects, checks and community group installed in
// the engine, and the host access list (empty).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <mutex>

#include "agentTestSupport.h"
#include "cardUp.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "dmTestStore.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"

// Brings the card and then the agent up once per process, and gives the tests short readers for
// data manager keys. agentUp runs agentPlatformUp before it installs anything in the engine, and
// both guard their body with a once_flag, so every fixture may call them from SetUp. agentReset
// changes values alone and installs nothing.
void agentPlatformUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.constructors = true, .store = dmTestStoreClear}));
        // Ten entries of 8 bytes take up the 80. The buffer is static because the key created on
        // it outlives this lambda.
        static uint8_t accessList[80];
        static const uint8_t zeros[8] = {};
        dmCreateStruct(0x9001103Du, dmGetDefaultArray, dmSetDefaultArray, nullptr, zeros, 8, accessList, 10);
    });
}

void agentUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        agentPlatformUp();
        EXPECT_EQ(snmpDmInit(), 1);
        EXPECT_EQ(registerDataObjectsWithTM(), 0);
        snmpdValidateInstall(snmpIoCommunityValidate, snmpIoAddressValidate);
        snmpdPostSetInstall(snmpHookPostSet);
        snmpdInitFinish(snmpPrivRelease);
        EXPECT_EQ(snmpAccessInit(), 0);
    });
}

void agentReset()
{
    snmpCommunityStateReset();
    dmSetUint32(cKeySnmpDefaultReadCmnty, 1, 0);
    dmSetUint32(cKeySnmpAccess, 4, 0);
    dmSetUint32(cKeySNMPEnableDisable, 1, 0);
    dmSetUint32(cKeyAuthTrapEvent, 0, 0);
    dmSetUint32(cKeySnmpAdminPasswdAsSetCmnty, 1, 0);
    snmpV3MinSecurityLevelSet(1);
}

uint32_t ipWord(const char *dotted)
{
    struct in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

uint32_t u32(uint32_t key, uint32_t index)
{
    // The result of the read is dropped, so this marker makes a read that leaves v untouched stand
    // out from a stored 0.
    uint32_t v = 0xDEADBEEFu;
    dmGetUint32(key, &v, index);
    return v;
}

std::string str(uint32_t key, uint32_t index)
{
    char b[512] = {};
    if (dmGetString(key, b, sizeof b, index) < 0)
        return "<error>";
    return b;
}
