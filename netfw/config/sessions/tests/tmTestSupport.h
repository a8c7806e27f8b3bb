// Helpers of the transaction tests: the data manager and the transaction manager started for
// each test, module variables of a few keys, a stand-in TCP/IP precedence table, a fake
// configuration manager that records what it is asked, and a watcher of one key.
#ifndef TM_TEST_SUPPORT_H
#define TM_TEST_SUPPORT_H

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "dmTestStore.h"
#include "nmInternal.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "netcfgBase.h"

// Keys of the tests' own objects (group 0x77, outside every attribute and role list).
constexpr uint32_t kU32 = 0x08770001; // unsigned, validate refuses 13
constexpr uint32_t kU32b = 0x08770002; // unsigned, no validate
constexpr uint32_t kMulti = 0x08770003; // unsigned, 4 values
constexpr uint32_t kText = 0x18770004; // string of up to 32
constexpr uint32_t kBlob = 0x10770005; // 4096-byte structure
constexpr uint32_t kAddr = 0x20770006; // IPv4 address
constexpr uint32_t kHostName = 0x98011007; // in the attribute list: host name
constexpr uint32_t kDomain = 0x98011008;
constexpr uint32_t kIpv6Dns = 0x9050100b;
constexpr uint32_t kIpv6Domain = 0x98501004;
constexpr uint32_t kPartNum = 0x18090016; // role table: read for roles 0 and 3
constexpr uint32_t kIpsecPolicy = 0x884f0002;

struct TmVars {
    uint32_t u32 = 0, u32b = 0, multi[4] = {}, addr = 0, prec[5] = {};
    char text[33] = "";
    char host[33] = "", domain[33] = "", v6domain[33] = "", part[33] = "";
    uint8_t blob[4096] = {};
    uint8_t v6dns[32] = {};
    uint32_t policy = 0;
};

int refuse13(uint32_t key, const void *value, uint32_t length);

// The TCP/IP manager's default precedence table.
#define kDefaultPrecedence tcpMgrPrecTableInit

// A configuration manager that records its calls (in a shared journal, to see the order).
struct FakeManager {
    std::string name;
    std::vector<std::string> *journal = nullptr;
    int validateResult = 0;
    int validateError = 0; // stored in error when not 0
    unsigned reConfigLevel = 0; // asks for a re-configuration on the commit event when not 0
    unsigned reConfigFlags = 0;
    eConfigMgr id = 2;
    std::function<void(void *session)> onCommitEvent;
    std::function<void(void *session)> onSavedEvent;
    void registerWith(unsigned mask, bool withValidate = true, bool withEvents = true);
};

class TmFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates the stand-in precedence table with the given masks.
    void createPrecedenceTable(const uint32_t masks[5] = kDefaultPrecedence);
    // Starts the attribute library (the precedence table first).
    void startAttributes();
    uint32_t u32(uint32_t key, uint32_t index = 0)
    {
        uint32_t v = 0xdeadbeef;
        dmGetUint32(key, &v, index);
        return v;
    }
    TmVars vars;
    std::vector<std::string> journal;
};

// One record through the session.
int setU32(void *session, uint32_t key, uint32_t value, uint32_t index = 0, uint32_t multiBit = 0);
int setText(void *session, uint32_t key, const char *text);
int getU32(void *session, uint32_t key, uint32_t *out, uint32_t index = 0, uint32_t multiBit = 0);

// One open context of the notification core with a key filter.
struct KeyWatcher {
    NmHandleInfo *h = new NmHandleInfo();
    explicit KeyWatcher(uint32_t key) { NotificationManager::addFilter(h, key); }
    ~KeyWatcher() { NotificationManager::closeContext(h); }
    std::vector<NmRecord> drain()
    {
        std::vector<NmRecord> out;
        NmRecord r;
        while (NotificationManager::readContext(h, &r, sizeof r) == 16)
            out.push_back(r);
        return out;
    }
};

#endif
