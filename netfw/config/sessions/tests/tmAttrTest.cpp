// Per-object attributes through the sessions: the precedence matrix with the default table,
// objects outside the list and the table itself, clearing, the key update at start, and the
// user roles of device-management sessions.
#include <string.h>

#include <vector>

#include "tmTestSupport.h"
#include "netcfgBase.h"
#include "dmKeys01.h"
#include "dmKeys52.h"

namespace {

// Checks which configurator may overwrite a configuration object, and which user roles may read or
// write one, by going through sessions and then reading the committed attribute store straight
// from the data manager. The fixture starts the attribute library on top of the common setup;
// setHostName runs one open, set and commit, and attribute looks up the configurator recorded for
// a key. Two later tests leave that start out: one calls the library before it is ready, the other
// builds an older store first.
class TmAttr : public TmFixture {
protected:
    void SetUp() override
    {
        TmFixture::SetUp();
        startAttributes();
    }
    // Sets the host name in a committed session of the configurator; the tmSet result.
    int setHostName(eSessionConfigurator configurator, const char *name, uint32_t *lowerPrecedence = nullptr)
    {
        int error;
        void *s = tmOpenSession(configurator | eCfgReadWrite, &error);
        EXPECT_NE(s, nullptr);
        tmSessionObject_t o;
        tmFillSessObjString(&o, kHostName, (char *)name, (uint32_t)strlen(name) + 1, 0, 0);
        // Cleared before the set, so a 1 afterwards can only come from tmSet refusing the value.
        o.lowerPrecedence = 0;
        int r = tmSet(s, &o);
        if (lowerPrecedence != nullptr)
            *lowerPrecedence = o.lowerPrecedence;
        // The commit is expected to pass even after a refused set; it also releases the session so
        // that the next call can open one.
        EXPECT_EQ(tmCommit(s, &error), 0);
        return r;
    }
    uint32_t attribute(uint32_t key)
    {
        uint8_t store[DOA_STORE_SIZE];
        EXPECT_EQ(dmGetStruct(cKeyDoaStore, store, sizeof store, 0), (int)DOA_STORE_SIZE);
        // An entry is 8 bytes, the key followed by the configurator, so entry 2 starts at byte 16.
        // The memcpy avoids reading words from an unaligned byte buffer.
        for (unsigned i = 0; i < DOA_STORE_ENTRIES; i++) {
            uint32_t entry[2];
            memcpy(entry, store + 8 * i, 8);
            if (entry[0] == key)
                return entry[1];
        }
        return 0xffffffff;
    }
};

TEST_F(TmAttr, StoreStartsWithTheListUnset)
{
    uint8_t store[DOA_STORE_SIZE];
    ASSERT_EQ(dmGetStruct(cKeyDoaStore, store, sizeof store, 0), (int)DOA_STORE_SIZE);
    for (unsigned i = 0; i < DOA_STORE_ENTRIES; i++) {
        uint32_t entry[2];
        memcpy(entry, store + 8 * i, 8);
        // The listed keys fill the store from entry 0 in list order. The entries behind them stay
        // zero, and a zero key marks an entry as free for a later, longer list.
        if (i < dataObjAttrLibMetaParamCount) {
            EXPECT_EQ(entry[0], dataObjAttrLibMetaParams[i].key);
            EXPECT_EQ(entry[1], DOA_UNSET_CONFIGURATOR);
        } else {
            EXPECT_EQ(entry[0], 0u);
            EXPECT_EQ(entry[1], 0u);
        }
    }
}

TEST_F(TmAttr, PrecedenceMatrixWithTheDefaultTable)
{
    // Each row sets the host name twice from a cleared attribute. For eCfgDhcpv6 then eCfgDhcp the
    // second set passes, the host becomes "two" and the attribute moves to eCfgDhcp; in the
    // reverse order it is refused and both host and attribute stay. Web, Telnet and SNMP sets are
    // recorded as eCfgUser.
    struct Case {
        eSessionConfigurator first, second;
        bool secondAllowed;
        uint32_t recorded; // attribute after the second set
    } cases[] = {
        {eCfgWeb, eCfgDhcp, false, eCfgUser},
        {eCfgWeb, eCfgTftp, false, eCfgUser},
        {eCfgWeb, eCfgTelnet, true, eCfgUser},
        {eCfgTftp, eCfgDhcp, false, eCfgTftp},
        {eCfgTftp, eCfgSnmp, true, eCfgUser},
        {eCfgDhcpv6, eCfgDhcp, true, eCfgDhcp},
        {eCfgDhcp, eCfgBootp, true, eCfgBootp},
        {eCfgDhcp, eCfgDhcpv6, false, eCfgDhcp},
        {eCfgDefaultIp, eCfgDhcpv6, true, eCfgDhcpv6},
        {eCfgDhcp, eCfgAutoIp, false, eCfgDhcp},
        {eCfgDefaultIp, eCfgAutoIp, false, eCfgDefaultIp}, // outside every mask: rank 100
        {eCfgDefaultIp, eCfgRarp, false, eCfgDefaultIp},
    };
    for (const Case &c : cases) {
        uint32_t hostName = kHostName;
        dataObjAttrLibClearObject(nullptr, &hostName); // no session: nothing happens
        int error;
        // The clearing has to be committed in a session of its own. Without it the eCfgUser left
        // by the third row would make the fourth row's first set, from eCfgTftp, fail, just as the
        // second row shows.
        void *reset = tmOpenSession(eCfgUser, &error);
        EXPECT_EQ(dataObjAttrLibClearObject(reset, &hostName), 0);
        EXPECT_EQ(tmCommit(reset, &error), 0);
        EXPECT_EQ(attribute(kHostName), DOA_UNSET_CONFIGURATOR);
        EXPECT_EQ(setHostName(c.first, "one"), 0);
        uint32_t lower = 0;
        int r = setHostName(c.second, "two", &lower);
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        if (c.secondAllowed) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(lower, 0u);
            EXPECT_STREQ(vars.host, "two");
        } else {
            EXPECT_EQ((uint32_t)r, TM_E_PRECEDENCE);
            EXPECT_EQ(lower, 1u);
            EXPECT_STREQ(vars.host, "one");
        }
        EXPECT_EQ(attribute(kHostName), c.recorded);
    }
}

// A read is not refused for precedence. It returns the value and sets lowerPrecedence to tell the
// caller that a set from this session would be refused. The result 4 is "web" with its terminator.
TEST_F(TmAttr, ReadsMarkValuesTheSessionCouldNotOverwrite)
{
    EXPECT_EQ(setHostName(eCfgWeb, "web"), 0);
    int error;
    void *s = tmOpenSession(eCfgDhcp | eCfgReadOnly, &error);
    char buffer[33];
    tmSessionObject_t o;
    tmFillSessObjString(&o, kHostName, buffer, sizeof buffer, 0, 0);
    o.lowerPrecedence = 0;
    EXPECT_EQ(tmGet(s, &o), 4);
    EXPECT_EQ(o.lowerPrecedence, 1u);
    EXPECT_EQ(dataObjAttrLibGet(s, &o), (int)eCfgUser);
    tmAbort(s);
}

// The set puts the new attribute into the session next to the value, so dataObjAttrLibGet answers
// eCfgUser while the store still shows the object as unset. The abort drops both.
TEST_F(TmAttr, AttributesChangeOnlyWithTheCommit)
{
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setText(s, kHostName, "pending"), 0);
    // The session sees its own attribute at once.
    tmSessionObject_t o;
    tmFillSessObjString(&o, kHostName, nullptr, 0, 0, 0);
    EXPECT_EQ(dataObjAttrLibGet(s, &o), (int)eCfgUser);
    EXPECT_EQ(attribute(kHostName), DOA_UNSET_CONFIGURATOR);
    EXPECT_EQ(tmAbort(s), 0);
    EXPECT_EQ(attribute(kHostName), DOA_UNSET_CONFIGURATOR);
    // A DHCP set would be refused over a user attribute, so its success also shows that the
    // aborted web session left nothing behind.
    EXPECT_EQ(setHostName(eCfgDhcp, "leased"), 0);
    EXPECT_EQ(attribute(kHostName), (uint32_t)eCfgDhcp);
}

// A value that could not be recorded leaves the object's attribute alone.
TEST_F(TmAttr, UnrecordedValueGetsNoAttribute)
{
    int error;
    void *s = tmOpenSession(eCfgDhcp | eCfgReadWrite, &error);
    // 5000 bytes exceed the 4096 that a session can record for one value. DHCP may set an unset
    // host name, so the failure comes from the recording and not from precedence.
    std::vector<char> huge(5000, 'h');
    huge.back() = 0;
    tmSessionObject_t o;
    tmFillSessObjString(&o, kHostName, huge.data(), (uint32_t)huge.size(), 0, 0);
    EXPECT_EQ((uint32_t)tmSet(s, &o), TM_S_FAILED);
    EXPECT_EQ(dataObjAttrLibGet(s, &o), (int)DOA_UNSET_CONFIGURATOR);
    EXPECT_EQ(((TransactionManager *)s)->keyModified(cKeyDoaStore, 0), 0);
    tmAbort(s);
}

// An object outside the list is no error for tmSet: the check answers TM_S_NO_ATTRIBUTE, the value
// is recorded all the same and the attribute store stays unmodified in the session.
TEST_F(TmAttr, ObjectsWithoutAnAttribute)
{
    int error;
    void *s = tmOpenSession(eCfgAutoIp | eCfgReadWrite, &error);
    tmSessionObject_t o;
    uint32_t v = 3;
    tmFillSessObjUint32(&o, kU32b, &v, 0, 0);
    EXPECT_EQ((uint32_t)dataObjAttrLibCheck(s, &o), TM_S_NO_ATTRIBUTE);
    EXPECT_EQ(tmSet(s, &o), 0);
    EXPECT_EQ(((TransactionManager *)s)->keyModified(cKeyDoaStore, 0), 0);
    // The precedence table passes every check and never gets an attribute.
    tmFillSessObjUint32(&o, mirlKeyTcpConfigPrecedence, &v, 1, 2);
    // The last two arguments above are multiBit 1 and index 2, which is why the commit changes
    // vars.prec[2]. Even eCfgAutoIp may set it.
    EXPECT_EQ(dataObjAttrLibCheck(s, &o), 0);
    EXPECT_EQ(tmSet(s, &o), 0);
    EXPECT_EQ(dataObjAttrLibGet(s, &o), 0);
    EXPECT_EQ(((TransactionManager *)s)->keyModified(cKeyDoaStore, 0), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(vars.prec[2], 3u);
}

// The domain falls back to unset. The IPv6 domain and DNS objects keep eCfgUser, and the host
// name, which is not an IPv6 object itself, keeps its eCfgDhcpv6.
TEST_F(TmAttr, ClearAllResetsButKeepsTheIpv6Attributions)
{
    EXPECT_EQ(setHostName(eCfgDhcpv6, "v6name"), 0);
    int error;
    void *s = tmOpenSession(eCfgWeb, &error);
    EXPECT_EQ(setText(s, kDomain, "example"), 0);
    EXPECT_EQ(setText(s, kIpv6Domain, "v6.example"), 0);
    uint8_t dns[32] = {1};
    EXPECT_EQ(tcpTransSetStruct(s, kIpv6Dns, dns, sizeof dns, 0), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    s = tmOpenSession(eCfgUser, &error);
    EXPECT_EQ(dataObjAttrLibClearAll(s), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(attribute(kDomain), DOA_UNSET_CONFIGURATOR);
    EXPECT_EQ(attribute(kHostName), (uint32_t)eCfgDhcpv6);
    EXPECT_EQ(attribute(kIpv6Domain), (uint32_t)eCfgUser);
    EXPECT_EQ(attribute(kIpv6Dns), (uint32_t)eCfgUser);
    // After the reset DHCPv4 may set the domain, Auto-IP may not.
    s = tmOpenSession(eCfgAutoIp | eCfgReadWrite, &error);
    EXPECT_EQ((uint32_t)setText(s, kDomain, "auto"), TM_E_PRECEDENCE);
    tmAbort(s);
    s = tmOpenSession(eCfgDhcp | eCfgReadWrite, &error);
    EXPECT_EQ(setText(s, kDomain, "dhcp"), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_STREQ(vars.domain, "dhcp");
}

// Without the precedence table even eCfgUser is refused on an object that has an attribute, while
// an object outside the list can still be set.
TEST_F(TmAttr, UnreadableTableRefusesAttributedSets)
{
    ASSERT_EQ(dmDestroy(mirlKeyTcpConfigPrecedence), 0);
    int error;
    void *s = tmOpenSession(eCfgUser, &error);
    EXPECT_EQ((uint32_t)setText(s, kHostName, "x"), TM_E_PRECEDENCE);
    EXPECT_EQ(setU32(s, kU32b, 1), 0);
    tmAbort(s);
}

// Read and write rights are checked apart: a guest may read kPartNum but not write it. A key
// outside the role table is open even to eRoleMonitor, which is refused on kIpsecPolicy.
TEST_F(TmAttr, UserRolesOfDeviceManagementSessions)
{
    struct Case {
        eUserRole role;
        uint32_t key;
        bool read, write;
    } cases[] = {
        {eRoleGuest, kPartNum, true, false},        {eRoleDefault, kPartNum, true, false},
        {eRoleAdmin, kPartNum, true, true},         {eRoleGuest, kIpsecPolicy, false, false},
        {eRoleAdmin, kIpsecPolicy, true, true},     {eRoleServiceAdmin, kPartNum, false, false},
        {eRoleMonitor, kIpsecPolicy, false, false}, {eRoleOther, kPartNum, false, false},
        {eRoleMonitor, kU32b, true, true}, // outside the role table
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << c.role << " key " << std::hex << c.key);
        int error;
        void *s = tmOpenSession(eCfgDeviceMgmt | eCfgReadWrite, &error);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(tmGetSessionUserRole(s), eRoleAdmin);
        tmSetSessionUserRole(s, c.role);
        uint8_t buffer[33] = {};
        tmSessionObject_t o;
        bool text = dmKeyType(c.key) == DM_TYPE_STRING;
        if (text)
            tmFillSessObjString(&o, c.key, (char *)buffer, sizeof buffer, 0, 0);
        else
            tmFillSessObjUint32(&o, c.key, (uint32_t *)buffer, 0, 0);
        int r = tmGet(s, &o);
        if (c.read)
            EXPECT_GE(r, 0);
        else
            EXPECT_EQ((uint32_t)r, TM_E_ROLE_READ);
        if (text)
            tmFillSessObjString(&o, c.key, (char *)"PN1", 4, 0, 0);
        r = tmSet(s, &o);
        EXPECT_EQ((uint32_t)r, c.write ? 0u : TM_E_ROLE_WRITE);
        // The abort drops the value and frees the read-write lock, without which the next row's
        // tmOpenSession would answer null.
        tmAbort(s);
    }
}

// Runs without the fixture and resets the library first, since an earlier test in the same process
// may have started it. Until the start these calls answer 0 even for null sessions and for a key
// with role limits.
TEST(TmAttrStart, BeforeStartEverythingPasses)
{
    dataObjAttrLibReset();
    tmSessionObject_t o;
    uint32_t v = 0;
    tmFillSessObjUint32(&o, kIpsecPolicy, &v, 0, 0);
    EXPECT_EQ(dataObjAttrLibCheck(nullptr, &o), 0);
    EXPECT_EQ(roleObjAttrLibGet(nullptr, &o), 0);
    EXPECT_EQ(roleObjAttrLibSet(nullptr, &o), 0);
    EXPECT_EQ(dataObjAttrLibGet(nullptr, &o), 0);
    EXPECT_EQ(dataObjAttrLibSet(nullptr, &o), 0);
    EXPECT_EQ(dataObjAttrLibSet(nullptr, nullptr, 1, 2, 3), 0);
    EXPECT_EQ(dataObjAttLibGet(nullptr, nullptr, 1, 2, 3), 0);
    EXPECT_EQ(dataObjAttrLibActv(), 0);
}

// Leaves out startAttributes, so that the test can create the store before dataObjAttrLibInit
// looks for it.
class TmAttrUpdate : public TmFixture {};

// A store saved by a firmware with a shorter list gains the missing keys in free entries.
TEST_F(TmAttrUpdate, MissingKeysGoIntoFreeEntries)
{
    createPrecedenceTable();
    // Entries 2 and 4 stay zero and so are free. List keys 1 and 3 are expected there in that
    // order, while the used entries keep their places and setters.
    uint32_t old[DOA_STORE_ENTRIES][2] = {};
    // Present: list entries 0 and 2 (with their setters) and a key the list no longer has.
    old[0][0] = dataObjAttrLibMetaParams[0].key;
    old[0][1] = eCfgDhcp;
    old[1][0] = 0x08779999;
    old[1][1] = eCfgUser;
    old[3][0] = dataObjAttrLibMetaParams[2].key;
    old[3][1] = eCfgTftp;
    ASSERT_EQ(dmCreateStruct(cKeyDoaStore, dmGetDefault, dmSetDefault, nullptr, old, DOA_STORE_SIZE,
                             dataObjAttrLibStorage, 1),
              0);
    ASSERT_EQ(dataObjAttrLibInit(), 0);
    uint32_t now[DOA_STORE_ENTRIES][2];
    ASSERT_EQ(dmGetStruct(cKeyDoaStore, now, sizeof now, 0), (int)DOA_STORE_SIZE);
    EXPECT_EQ(now[0][1], (uint32_t)eCfgDhcp);
    EXPECT_EQ(now[1][0], 0x08779999u);
    EXPECT_EQ(now[2][0], dataObjAttrLibMetaParams[1].key); // the first free entry
    EXPECT_EQ(now[2][1], 0u);
    EXPECT_EQ(now[3][1], (uint32_t)eCfgTftp);
    EXPECT_EQ(now[4][0], dataObjAttrLibMetaParams[3].key);
    unsigned listed = 0;
    for (unsigned i = 0; i < DOA_STORE_ENTRIES; i++)
        for (unsigned k = 0; k < dataObjAttrLibMetaParamCount; k++)
            listed += now[i][0] == dataObjAttrLibMetaParams[k].key;
    EXPECT_EQ(listed, dataObjAttrLibMetaParamCount);
}

} // namespace
