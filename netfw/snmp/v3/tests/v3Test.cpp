// The SNMPv3 tables of the agent in process: key localization (RFC 3414 A.3), the compact OID
// form and masks, each record byte for byte and the older layouts, the built-in rows, the
// account, validation, the defaults and the FIPS check, over the data manager and the engine.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys0A.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "dmTestStore.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpIo.h"
#include "snmpV3.h"
#include "snmpV3Records.h"
#include "tmLib.h"
#include "vslBytes.h"

using namespace snmpv3;

// The engine's port: this test sends nothing.
int snmpIoMain(void) { return 0; }
// A write reports failure, so no code under test can take a message as sent.
int snmpIoWrite(void *, const uint8_t *, int, const void *, const void *) { return -1; }
void snmpIoClose(void) {}

namespace {

// The address registered under 0x900C0000. The engine ID test expects these six bytes right after
// the enterprise number, so a change here must be made there too.
uint8_t g_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
uint32_t g_fips = 0;

// Gives two lowercase digits for each byte, high half first. Expected strings therefore count
// digits, not bytes: std::string(56, '0') in a record check stands for 28 zero bytes.
std::string hex(const uint8_t *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Copies out a whole engine table by asking for index 0, 1, 2 and so on until the get fails, so an
// empty table gives an empty vector. The get receives a bare pointer without a size: Row must be
// the type that belongs to the table number.
template <typename Row> std::vector<Row> rowsOf(int table)
{
    std::vector<Row> rows;
    Row r;
    for (int i = 0; snmpdV3RowGet(table, i, &r) == 0; i++)
        rows.push_back(r);
    return rows;
}

// Goes by the stored length, not by a terminator in the text.
std::string name(const SnmpV3Name &n) { return std::string((const char *)n.text, n.length); }

// Fixture for the tests that need the data manager and the engine tables. Bring-up runs once for
// the suite and its state is shared by all these tests; the key, OID and mask tests call plain
// functions and do without it.
class V3 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.constructors = true, .store = dmTestStoreClear}));
        // The address and FIPS records are created before the SNMP initialisation below, since the
        // engine ID is made from the address.
        dmCreateStruct(0x900C0000u, dmGetDefault, dmSetDefault, nullptr, g_mac, sizeof g_mac, g_mac, 1);
        dmCreateUint32(mirlKeyFipsMode, dmGetDefault, dmSetDefault, nullptr, 0, &g_fips, 1);
        ASSERT_EQ(snmpDmInit(), 1);
        ASSERT_EQ(snmpV3InitEngineId(), 0);
        ASSERT_EQ(snmpV3InitContextTable(), 0);
        ASSERT_EQ(snmpV3LoadViews(), 0);
    }
    // Going back to the defaults before each test removes the users and groups an earlier one
    // left, which the row counts below depend on.
    void SetUp() override { ASSERT_EQ(setSnmpV3Defaults(), 0); }
};

TEST(KeyLocalization, Rfc3414A3Vectors)
{
    const uint8_t engine[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // The length passed is 10, the letters alone. Counting the terminator would hash an eleventh
    // byte and give other keys.
    const uint8_t *pw = (const uint8_t *)"maplesyrup";
    uint8_t md5[16] = {}, sha[20] = {};
    password_to_key_md5(pw, 10, engine, sizeof engine, md5);
    password_to_key_sha(pw, 10, engine, sizeof engine, sha);
    EXPECT_EQ(hex(md5, 16), "526f5eed9fcce26f8964c2930787d82b");
    EXPECT_EQ(hex(sha, 20), "6695febc9288e36282235fc7151f128497b38f3f");
    // an empty pass phrase leaves the key as it was
    uint8_t untouched[16];
    // A fill that is neither zero nor a likely digest makes a stray write visible.
    memset(untouched, 0xAB, sizeof untouched);
    password_to_key_md5(pw, 0, engine, sizeof engine, untouched);
    EXPECT_EQ(hex(untouched, 16), std::string(32, 'a').replace(0, 32, "abababababababababababababababab"));
}

TEST(CompactOid, EncodesDecodesAndRefuses)
{
    // An arc below 128 is one byte. A larger one is a lead byte, 0x80 plus the number of value
    // bytes, then the value in the fewest bytes, high byte first: 127 is 7f, 128 is 81 80, 256 is
    // 82 01 00 and 0xFFFFFFFF is 84 ff ff ff ff. The cases sit on both sides of each change of
    // length.
    struct Case {
        std::vector<uint32_t> arcs;
        std::string bytes;
    } const cases[] = {
        {{1, 3, 6, 1}, "01030601"},
        {{127, 128, 255, 256},
         "7f8180"
         "81ff820100"},
        {{65535, 65536, 16777215, 16777216, 0xFFFFFFFFu},
         "82ffff83010000"
         "83ffffff8401000000"
         "84ffffffff"},
    };
    for (const Case &c : cases) {
        uint8_t buf[40];
        int n = snmpV3OidEncode(c.arcs.data(), (int)c.arcs.size(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(hex(buf, (size_t)n), c.bytes);
        uint32_t back[40];
        // The decoder returns the number of arcs, not of bytes: the last case reads 21 bytes and
        // returns 5.
        ASSERT_EQ(snmpV3OidDecode(buf, n, back, 40), (int)c.arcs.size());
        EXPECT_EQ(std::vector<uint32_t>(back, back + c.arcs.size()), c.arcs);
    }
    // 33 one-byte arcs would fit the 37 usable bytes of a 40-byte buffer, so this refusal comes
    // from the number of arcs and not from the space.
    std::vector<uint32_t> many(33, 1);
    uint8_t buf[40], small[8];
    EXPECT_EQ(snmpV3OidEncode(many.data(), 33, buf, sizeof buf), -1);
    // five one-byte arcs fit a buffer of 8 (its size less 3), a sixth does not
    EXPECT_EQ(snmpV3OidEncode(many.data(), 5, small, sizeof small), 5);
    EXPECT_EQ(snmpV3OidEncode(many.data(), 6, small, sizeof small), -1);
    uint32_t arcs[40];
    // Three malformed inputs: a lead byte that announces no value bytes, one that announces five,
    // more than a 32-bit arc can hold, and one that announces two where a single byte follows. The
    // second has all its five bytes present, so it is not refused for being cut short.
    const uint8_t lead80[] = {0x80, 1}, lead85[] = {0x85, 1, 2, 3, 4, 5}, cut[] = {0x82, 1};
    EXPECT_EQ(snmpV3OidDecode(lead80, sizeof lead80, arcs, 40), -1);
    EXPECT_EQ(snmpV3OidDecode(lead85, sizeof lead85, arcs, 40), -1);
    EXPECT_EQ(snmpV3OidDecode(cut, sizeof cut, arcs, 40), -1);
    // The output array has room for 40 arcs, so again the count itself is refused.
    std::vector<uint8_t> thirtyFour(34, 1);
    EXPECT_EQ(snmpV3OidDecode(thirtyFour.data(), 34, arcs, 40), -1);
}

TEST(Masks, ShortestBigEndian)
{
    // The mask takes as few bytes as hold its value, high byte first: 0xFF is one byte, 0x100 is
    // the two bytes 01 00, and zero is no byte at all. Reading no bytes must give zero back.
    struct Case {
        uint32_t mask;
        std::string bytes;
    } const cases[] = {{0, ""},
                       {0xFF, "ff"},
                       {0x100, "0100"},
                       {0xFFFF, "ffff"},
                       {0x10000, "010000"},
                       {0xFFFFFF, "ffffff"},
                       {0x1000000, "01000000"},
                       {0xFFFFFFFFu, "ffffffff"}};
    for (const Case &c : cases) {
        uint8_t b[4];
        int n = snmpV3MaskToBytes(c.mask, b);
        EXPECT_EQ(hex(b, (size_t)n), c.bytes);
        EXPECT_EQ(snmpV3MaskFromBytes(b, n), c.mask);
    }
}

TEST_F(V3, EngineIdIsEnterpriseMacAndOneTwo)
{
    // The second buffer is one byte too small for the 12-byte ID, which must be refused and not
    // shortened.
    uint8_t id[12], small[11];
    ASSERT_EQ(getLocalEngineId(id, sizeof id), 12);
    EXPECT_EQ(getLocalEngineId(small, sizeof small), -1);
    uint8_t ent[4];
    putBe32(ent, SNMP_ENTERPRISE);
    // Four bytes of enterprise number, six of address and the closing 00 01 make up the 12.
    EXPECT_EQ(hex(id, 12), hex(ent, 4) + "021122334455" + "0001");
    uint8_t engine[32];
    // The engine must hold the same ID as the agent, because user keys are localized with it.
    ASSERT_EQ(snmpdV3EngineIdGet(engine, sizeof engine), 12);
    EXPECT_EQ(hex(engine, 12), hex(id, 12));
}

TEST_F(V3, BuiltInRowsWithoutStoredTables)
{
    // Fixed indexes work here because the engine orders rows by name length first: "root" with 4
    // letters comes before "v1access" with 8.
    auto views = rowsOf<SnmpVacmView>(SNMP_V3_VIEW);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(name(views[0].viewName), "root");
    EXPECT_EQ(views[0].storage, SNMP_STORAGE_PERMANENT);
    EXPECT_EQ(name(views[1].viewName), "v1access");
    EXPECT_EQ(views[1].storage, SNMP_STORAGE_NONVOLATILE);
    for (const SnmpVacmView &v : views) {
        EXPECT_EQ(v.subtree.count, 1u);
        EXPECT_EQ(hex(v.subtree.mask, v.subtree.maskLength), "ffffffff");
        EXPECT_EQ(v.type, 1);
    }
    auto access = rowsOf<SnmpVacmAccess>(SNMP_V3_ACCESS);
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(name(access[0].groupName), "FullAccess");
    EXPECT_EQ(name(access[0].contextPrefix), "Netvora");
    EXPECT_EQ(name(access[0].readView) + name(access[0].writeView) + name(access[0].notifyView), "rootrootroot");
    EXPECT_EQ(access[0].contextMatch, 1);
    EXPECT_EQ(access[0].model, SNMP_SEC_MODEL_USM);
    EXPECT_EQ(access[0].level, SNMP_SEC_LEVEL_PRIV);
    EXPECT_EQ(access[0].storage, SNMP_STORAGE_PERMANENT);
    auto notify = rowsOf<SnmpNotify>(SNMP_V3_NOTIFY);
    ASSERT_EQ(notify.size(), 10u);
    for (const SnmpNotify &n : notify) {
        std::string nm = name(n.name);
        EXPECT_EQ(std::string((const char *)n.tag, n.tagLength), nm);
        // The last letter of a built-in name tells its type: a name ending in t has type 1, the
        // others type 2.
        EXPECT_EQ(n.type, nm.back() == 't' ? 1 : 2) << nm;
        EXPECT_EQ(n.storage, SNMP_STORAGE_PERMANENT);
    }
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_USER), 0);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_GROUP), 0);
}

// Every record row byte for byte as the store routine writes it.
TEST_F(V3, RecordsByteForByte)
{
    // The key bytes all differ, so a shifted or swapped byte shows up in the comparison.
    const uint8_t authKey[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const uint8_t privKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    UserRow user;
    ASSERT_EQ(snmpV3CreateDmUsmUser(&user, "alice", authKey, 20, privKey, 3, 3), 0);
    ASSERT_EQ(snmpV3AddDmUsmUserToTable(&user, SNMP_STORAGE_NONVOLATILE), 0);
    // Adding a row changes the engine's table; the sync then writes the stored record that is read
    // back next. The other tables below follow the same order of create, add, sync and read.
    ASSERT_EQ(snmpV3SyncUsmUserTableToDm(), 0);
    uint8_t rec[216];
    ASSERT_EQ(dmGetStruct(cKeySnmpV3UsmUserTable, rec, sizeof rec, 0), 216);
    // A row is 72 bytes: the name padded to 32, the authentication key in 20, the privacy key in
    // 16, then name length 5, the two algorithms 3 and 3, and status 1.
    EXPECT_EQ(hex(rec, 72), "616c696365" + std::string(54, '0') + hex(authKey, 20) + hex(privKey, 16) + "05030301");
    // The record has a fixed size of three rows, 3 * 72 = 216, and unused rows are zero.
    EXPECT_EQ(hex(rec + 72, 144), std::string(288, '0'));

    // Arc 300 needs the long form, 82 01 2c, so five arcs take 4 + 3 = 7 bytes. That 7, not the
    // arc count, is the length stored in the row.
    const uint32_t sub[] = {1, 3, 6, 1, 300};
    ViewRow view;
    ASSERT_EQ(snmpV3CreateDmView(&view, "mine", sub, 5, 0xF8, 2), 0);
    ASSERT_EQ(snmpV3AddDmViewToTable(&view, SNMP_STORAGE_NONVOLATILE), 0);
    ASSERT_EQ(snmpV3SyncViewTableToDm(), 0);
    uint8_t views[720];
    ASSERT_EQ(dmGetStruct(cKeySnmpV3ViewTreeFamilyTable, views, sizeof views, 0), 720);
    // the engine's order: by name length, then name: "mine" before "v1access"
    EXPECT_EQ(hex(views, 72), hex((const uint8_t *)"mine", 4) + std::string(56, '0') + "0103060182012c" +
                                  std::string(50, '0') + "f8000000" + "04070201");

    NotifyRow n;
    ASSERT_EQ(snmpV3CreateDmNotify(&n, "mytrap", "tagA", 1), 0);
    ASSERT_EQ(snmpV3AddDmNotifyToTable(&n, SNMP_STORAGE_NONVOLATILE), 0);
    ASSERT_EQ(snmpV3SyncNotifyTableToDm(), 0);
    uint8_t notify[440];
    ASSERT_EQ(dmGetStruct(cKeySnmpV3NotifyTable, notify, sizeof notify, 0), 440);
    // The name takes 32 bytes and the tag only 8; name length 6, tag length 4, type 1 and status 1
    // close the 44-byte row.
    EXPECT_EQ(hex(notify, 44), hex((const uint8_t *)"mytrap", 6) + std::string(52, '0') +
                                   hex((const uint8_t *)"tagA", 4) + "00000000" + "06040101");
    EXPECT_EQ(hex(notify + 44, 44), std::string(88, '0')); // the permanent entries are not stored

    AccessRow a;
    ASSERT_EQ(snmpV3CreateDmAccess(&a, "grp", "ctx", "r", "w", "n", 2, 3, 2), 0);
    ASSERT_EQ(snmpV3AddDmAccessToTable(&a, SNMP_STORAGE_NONVOLATILE), 0);
    ASSERT_EQ(snmpV3SyncAccessTableToDm(), 0);
    uint8_t access[516];
    ASSERT_EQ(dmGetStruct(cKeySnmpV3AccessTable, access, sizeof access, 0), 516);
    std::string pad(58, '0');
    // Five 32-byte text fields come first, then their five lengths 3, 3, 1, 1, 1, then the numbers
    // 2, 3, 2 as passed in, status 1 and three padding bytes: 160 + 5 + 4 + 3 = 172.
    EXPECT_EQ(hex(access, 172), hex((const uint8_t *)"grp", 3) + pad + hex((const uint8_t *)"ctx", 3) + pad + "72" +
                                    std::string(62, '0') + "77" + std::string(62, '0') + "6e" + std::string(62, '0') +
                                    "0303010101" + "02030201" + "000000");

    TargetAddrRow t = {};
    memcpy(t.name, "far", 3);
    t.nameLength = 3;
    memcpy(t.params, "p", 1);
    t.paramsLength = 1;
    memcpy(t.tagList, "all-t all-i", 11);
    t.tagListLength = 11;
    // Four address bytes and then the port, high byte first: 0, 162 is port 162.
    const uint8_t addr[6] = {10, 77, 0, 2, 0, 162};
    memcpy(t.address, addr, 6);
    // The two counters are byte arrays in the row, filled low byte first, so the record does not
    // depend on the host's byte order.
    putLe32(t.timeout, 150);
    putLe32(t.retryCount, 0x10003); // only the low 16 bits count
    t.domain = 1;
    t.status = 1;
    ASSERT_EQ(snmpV3AddDmTargetAddrToTable(&t, SNMP_STORAGE_NONVOLATILE), 0);
    ASSERT_EQ(snmpV3SyncTargetAddrTableToDm(), 0);
    uint8_t targets[396];
    ASSERT_EQ(dmGetStruct(cKeySnmpV3TargetAddrTable, targets, sizeof targets, 0), 396);
    // The first 96 bytes are the three text fields. After the address come two unused six-byte
    // groups, the lengths 3, 1 and 11, padding, timeout 150 as 96 00 00 00, and the retry count,
    // where 0x10003 has become 3. Domain, status and two padding bytes end the row at 132.
    EXPECT_EQ(hex(targets + 96, 36), "0a4d000200a2" + std::string(12, '0') + std::string(12, '0') + "03010b" +
                                         "000000" + "96000000" + "03000000" + "0101" + "0000");
    // The row gets a new name of the same length, so only the domain can be the cause of the
    // refusal.
    TargetAddrRow ipx = t;
    memcpy(ipx.name, "bad", 3);
    ipx.domain = 2; // neither UDP nor IPX
    EXPECT_EQ(snmpV3AddDmTargetAddrToTable(&ipx, SNMP_STORAGE_NONVOLATILE), -1);
}

TEST_F(V3, OlderLayoutsConvert)
{
    // a 204-byte user record: the 16-byte key moves into the first 16 of 20
    uint8_t old[204] = {};
    memcpy(old, "bob", 3);
    for (int i = 0; i < 16; i++) {
        old[32 + i] = (uint8_t)(0x10 + i);
        old[48 + i] = (uint8_t)(0x40 + i);
    }
    // The older row is 68 bytes and ends in name length 3, algorithms 2 and 2, and status 1; three
    // such rows make 204.
    old[64] = 3, old[65] = 2, old[66] = 2, old[67] = 1;
    ASSERT_EQ(dmSetStruct(cKeySnmpV3UsmUserTable, old, sizeof old, 0), 0);
    uint8_t rec[216];
    // The read returns the present layout. The longer key field moves what follows it by four
    // bytes: the privacy key from 48 to 52 and the closing four bytes from 64 to 68.
    ASSERT_GE(dmGetStruct(cKeySnmpV3UsmUserTable, rec, sizeof rec, 0), 0);
    EXPECT_EQ(hex(rec + 32, 20), hex(old + 32, 16) + "00000000");
    EXPECT_EQ(hex(rec + 52, 16), hex(old + 48, 16));
    EXPECT_EQ(hex(rec + 68, 4), "03020201");
    ASSERT_EQ(snmpV3LoadUsmUser(), 0);
    auto users = rowsOf<SnmpUsmUser>(SNMP_V3_USER);
    // The two zero rows of the record load no users.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(name(users[0].name), "bob");
    EXPECT_EQ(users[0].authProtocol, SNMP_USM_AUTH_MD5);
    EXPECT_EQ(users[0].privProtocol, SNMP_USM_PRIV_DES);

    // a 670-byte profile record of ten unpadded rows loads all ten
    uint8_t profiles[670] = {};
    for (int i = 0; i < 10; i++) {
        // An older row is 32 + 32 + 3 = 67 bytes without padding, so rows start at 0, 67, 134 and
        // so on.
        uint8_t *r = profiles + i * 67;
        // One-letter names from a to j are already in the engine's order, which lets the check
        // below compare by index.
        r[0] = (uint8_t)('a' + i);
        memcpy(r + 32, "prof", 4);
        r[64] = 1, r[65] = 4, r[66] = 1;
    }
    ASSERT_EQ(dmSetStruct(cKeySnmpV3NotifyFilterProfileTable, profiles, sizeof profiles, 0), 0);
    ASSERT_EQ(snmpV3LoadNotifyFilterProfile(), 0);
    auto rows = rowsOf<SnmpNotifyFilterProfile>(SNMP_V3_FILTER_PROFILE);
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(name(rows[(size_t)i].paramsName), std::string(1, (char)('a' + i)));
        EXPECT_EQ(name(rows[(size_t)i].profileName), "prof");
    }
    // lengths other than the record's and the older one's fail
    EXPECT_LT(dmSetStruct(cKeySnmpV3NotifyFilterProfileTable, profiles, 669, 0), 0);
}

TEST_F(V3, ViewMaskReloadsShortest)
{
    const uint32_t sub[] = {1, 3, 6, 1, 2, 1};
    ViewRow v;
    ASSERT_EQ(snmpV3CreateDmView(&v, "masked", sub, 6, 0x000000FFu, 1), 0);
    // The set takes the full record of ten rows, so the one view is followed by nine zero rows.
    ViewRow record[10] = {};
    record[0] = v;
    ASSERT_EQ(dmSetStruct(cKeySnmpV3ViewTreeFamilyTable, record, sizeof record, 0), 0);
    ASSERT_EQ(snmpV3LoadViews(), 0);
    auto views = rowsOf<SnmpVacmView>(SNMP_V3_VIEW);
    // Without this flag the loop would pass even if the view had not been loaded at all.
    bool seen = false;
    for (const SnmpVacmView &e : views)
        if (name(e.viewName) == "masked") {
            seen = true;
            EXPECT_EQ(hex(e.subtree.mask, e.subtree.maskLength), "ff");
        }
    EXPECT_TRUE(seen);
}

TEST_F(V3, AccountInstallsOnTheThirdValue)
{
    // Value 1 makes the two parameters pass phrases to be localized; by default they are taken as
    // the keys themselves.
    ASSERT_EQ(dmSetUint32(cKeySnmpV3PassPhrase, 1, 0), 0);
    ASSERT_EQ(dmSetUint32(cKeySnmpV3AuthAlgorithm, 3, 0), 0);
    ASSERT_EQ(dmSetUint32(cKeySnmpV3PrivAlgorithm, 3, 0), 0);
    ASSERT_EQ(dmSetString(cKeySnmpV3UserName, "carol", 0), 0);
    const char *authPw = "authpass-1", *privPw = "privpass-2";
    // The length of 11 includes the terminator. The expected keys below are made from the 10
    // characters only.
    ASSERT_EQ(dmSetUniCode(cKeySnmpV3AuthParameter, (const unsigned char *)authPw, 11, 0), 0);
    // Starts at a value that is neither 0 nor 4, so the get must really write the state.
    uint32_t state = 9;
    ASSERT_GE(dmGetUint32(cKeySnmpV3AccountState, &state, 0), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_USER), 0);
    // User name and authentication parameter alone left the state at 0 and no user in the engine.
    // This third value completes the account, and the state becomes 4.
    ASSERT_EQ(dmSetUniCode(cKeySnmpV3PrivParameter, (const unsigned char *)privPw, 11, 0), 0);
    ASSERT_GE(dmGetUint32(cKeySnmpV3AccountState, &state, 0), 0);
    EXPECT_EQ(state, 4u);
    auto users = rowsOf<SnmpUsmUser>(SNMP_V3_USER);
    ASSERT_EQ(users.size(), 1u);
    uint8_t id[12], key[20];
    getLocalEngineId(id, sizeof id);
    password_to_key_sha((const uint8_t *)authPw, 10, id, 12, key);
    EXPECT_EQ(hex(users[0].authKey, users[0].authKeyLength), hex(key, 20));
    // The privacy key is localized with the authentication hash as well, and AES uses the first 16
    // of the 20 bytes. The buffer is reused, so the authentication key has to be compared before
    // this call.
    password_to_key_sha((const uint8_t *)privPw, 10, id, 12, key);
    EXPECT_EQ(hex(users[0].privKey, users[0].privKeyLength), hex(key, 16));
    EXPECT_EQ(users[0].privProtocol, SNMP_USM_PRIV_AES);
    auto groups = rowsOf<SnmpVacmGroup>(SNMP_V3_GROUP);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(name(groups[0].securityName), "carol");
    EXPECT_EQ(name(groups[0].groupName), "FullAccess");
    EXPECT_EQ(snmpV3MinSecurityLevel(), 3);
    // the pass phrases are not kept: they read back empty
    unsigned char back[256];
    ASSERT_GE(dmGetUniCode(cKeySnmpV3AuthParameter, back, sizeof back, 0), 0);
    EXPECT_EQ(back[0], 0);
    ASSERT_GE(dmGetUniCode(cKeySnmpV3PrivParameter, back, sizeof back, 0), 0);
    EXPECT_EQ(back[0], 0);
    // the defaults take the account away again
    ASSERT_EQ(dmSetUint32(cKeySnmpV3Default, 1, 0), 0);
    ASSERT_GE(dmGetUint32(cKeySnmpV3AccountState, &state, 0), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_USER), 0);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_GROUP), 0);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_VIEW), 2);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_NOTIFY), 10);
    EXPECT_EQ(dmGetUint32Or(cKeySnmpV3AuthAlgorithm, 0, 0), 2u);
}

TEST_F(V3, KeyModeAndDefaultsMd5Des)
{
    // key mode with the defaults: the parameters are the keys themselves (MD5 16, DES 16)
    const char *ak = "0123456789abcdef", *pk = "fedcba9876543210";
    // Both parameters have exactly the 16 characters their keys need, and they arrive in the
    // engine unhashed.
    ASSERT_EQ(snmpV3SetAccount("dave", ak, pk), 0);
    auto users = rowsOf<SnmpUsmUser>(SNMP_V3_USER);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].authProtocol, SNMP_USM_AUTH_MD5);
    EXPECT_EQ(users[0].privProtocol, SNMP_USM_PRIV_DES);
    EXPECT_EQ(std::string((const char *)users[0].authKey, 16), ak);
    EXPECT_EQ(std::string((const char *)users[0].privKey, 16), pk);
    // a parameter shorter than its key installs nothing
    ASSERT_EQ(setSnmpV3Defaults(), 0);
    EXPECT_EQ(snmpV3SetAccount("erin", "short", pk), -1);
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_USER), 0);
}

TEST_F(V3, FourthUserThatIsNotPermanentIsRefused)
{
    // One zero array serves as both keys; with MD5 the length passed for the authentication key is
    // 16.
    const uint8_t key[20] = {};
    for (const char *n : {"u1", "u2", "u3"}) {
        UserRow r;
        ASSERT_EQ(snmpV3CreateDmUsmUser(&r, n, key, 16, key, 2, 2), 0);
        ASSERT_EQ(snmpV3AddDmUsmUserToTable(&r, SNMP_STORAGE_NONVOLATILE), 0) << n;
    }
    UserRow fourth;
    ASSERT_EQ(snmpV3CreateDmUsmUser(&fourth, "u4", key, 16, key, 2, 2), 0);
    // The stored record has room for three users, and a fourth is refused even as volatile.
    // Permanent rows do not count towards that limit, so the same row is then accepted.
    EXPECT_EQ(snmpV3AddDmUsmUserToTable(&fourth, SNMP_STORAGE_VOLATILE), -1);
    EXPECT_EQ(snmpV3AddDmUsmUserToTable(&fourth, SNMP_STORAGE_PERMANENT), 0);
    ASSERT_EQ(snmpV3SyncUsmUserTableToDm(), 0);
    // the three stored ones come back after the table is emptied
    SnmpUsmUser u;
    // Index 0 is read each time because the remaining rows move up after a removal.
    while (snmpdV3RowGet(SNMP_V3_USER, 0, &u) == 0)
        snmpdV3RowRemove(SNMP_V3_USER, &u);
    ASSERT_EQ(snmpV3LoadUsmUser(), 0);
    // The permanent "u4" was not written by the sync, so three users return and not four.
    EXPECT_EQ(snmpdV3RowCount(SNMP_V3_USER), 3);
    EXPECT_EQ(snmpV3SyncMinSecurity(), 3);
}

TEST_F(V3, ValidationRefusals)
{
    struct Case {
        const char *what;
        uint32_t key;
        uint32_t value;
        bool accepted;
    } const cases[] = {
        {"MD5", cKeySnmpV3AuthAlgorithm, 2, true},
        {"SHA-1", cKeySnmpV3AuthAlgorithm, 3, true},
        {"zero", cKeySnmpV3PrivAlgorithm, 0, true},
        {"one", cKeySnmpV3PrivAlgorithm, 1, false},
        {"four", cKeySnmpV3AuthAlgorithm, 4, false},
        {"pass phrase 2", cKeySnmpV3PassPhrase, 2, false},
        {"state 4", cKeySnmpV3AccountState, 4, true},
        {"state 3", cKeySnmpV3AccountState, 3, false},
        {"state 0 once installed", cKeySnmpV3AccountState, 0, false},
    };
    // The account must be in state 4 first, since the last case tests that an installed account
    // cannot be set back to 0.
    ASSERT_EQ(dmSetUint32(cKeySnmpV3AccountState, 4, 0), 0);
    for (const Case &c : cases) {
        // Clearing the error first keeps the code of an earlier refusal from satisfying this case.
        errnoSet(0);
        int r = dmValidateUint32(c.key, c.value);
        EXPECT_EQ(r == 0, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(errnoGet(), 0x3130015) << c.what;
        }
    }
    UserRow bad[3] = {};
    memcpy(bad[0].name, "x", 1);
    // Everything in the row is acceptable except the authentication algorithm, 4.
    bad[0].nameLength = 1, bad[0].auth = 4, bad[0].priv = 1, bad[0].status = 1;
    EXPECT_LT(dmSetStruct(cKeySnmpV3UsmUserTable, bad, sizeof bad, 0), 0);
    bad[0].auth = 1;
    // With the algorithm corrected, the length is the only thing wrong: 33 is one more than the
    // 32-byte name field.
    bad[0].nameLength = 33;
    EXPECT_LT(dmSetStruct(cKeySnmpV3UsmUserTable, bad, sizeof bad, 0), 0);
    bad[0].nameLength = 1;
    // The same record passes once both fields are in range, which shows that they caused the two
    // refusals.
    EXPECT_EQ(dmSetStruct(cKeySnmpV3UsmUserTable, bad, sizeof bad, 0), 0);
}

TEST_F(V3, FipsCheck)
{
    int error = 0;
    void *s = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    uint32_t on = 1;
    tmSessionObject_t o;
    // FIPS mode is set in the session only; the check is given the session and sees the value
    // waiting there.
    tmFillSessObjUint32(&o, mirlKeyFipsMode, &on, 0, 0);
    ASSERT_GE(tmSet(s, &o), 0);
    // switching FIPS on is vetoed while an engine user has MD5
    const uint8_t key[20] = {};
    UserRow r;
    // MD5 with AES, so the authentication algorithm is the one objection.
    ASSERT_EQ(snmpV3CreateDmUsmUser(&r, "md5user", key, 16, key, 2, 3), 0);
    ASSERT_EQ(snmpV3AddDmUsmUserToTable(&r, SNMP_STORAGE_NONVOLATILE), 0);
    EXPECT_EQ(snmpFipsErrorCheck(0, s) & 1, 1);
    ASSERT_EQ(setSnmpV3Defaults(), 0);
    // The default algorithms are MD5 and DES, yet with no user installed and none set in the
    // session they do not raise the veto.
    EXPECT_EQ(snmpFipsErrorCheck(0, s) & 1, 0);
    // ... and while the session sets an algorithm to DES
    uint32_t des = 2;
    tmFillSessObjUint32(&o, cKeySnmpV3PrivAlgorithm, &des, 0, 0);
    ASSERT_GE(tmSet(s, &o), 0);
    EXPECT_EQ(snmpFipsErrorCheck(0, s) & 1, 1);
    // The session's values are dropped and not applied, so FIPS mode is not left on for other
    // tests.
    tmAbort(s);
}

} // namespace
