// Stored policies of older firmware across a restart of the data manager: the oldest IPsec
// policy layout starts from the defaults, the older manual-key layout is converted, and the
// stored services, address templates and rules are brought up to date; the current layout
// keeps its bytes.
#include <string.h>

#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "pmService.h"
#include "vslSemLib.h"

namespace {

// A stored key as older firmware wrote it: raw records of its own size.
struct OldKey {
    // Bytes in one record. Element i occupies bytes i * size up to (i + 1) * size, so with
    // 956-byte records element 1 starts at 956.
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};
// One entry for each key a test stores at the same time. They live at file scope because
// dmCreateStruct is handed a pointer to the entry, which oldGet and oldSet still use after store()
// has returned.
OldKey g_old[4];

int oldGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    OldKey &k = *(OldKey *)context;
    // A longer buffer is accepted and only its first size bytes are written. An index past the
    // last stored record fails without touching the buffer.
    if (length < k.size || (index + 1) * k.size > k.bytes.size())
        return -1;
    memcpy(buffer, k.bytes.data() + index * k.size, k.size);
    return 0;
}

int oldSet(void *context, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    OldKey &k = *(OldKey *)context;
    // Unlike the read, a write must match the record size exactly, so a record of another layout's
    // size is refused, never stored in part.
    if (length != k.size || (index + 1) * k.size > k.bytes.size())
        return -1;
    memcpy(k.bytes.data() + index * k.size, value, k.size);
    return 0;
}

// Creates a key as older firmware would have, with count elements of size bytes. Each record must
// hold at least size bytes, since that many are copied from it whatever its own length. Calling it
// again with the same slot overwrites that slot's storage.
void store(int slot, uint32_t key, uint32_t size, uint32_t count, const std::vector<std::vector<uint8_t>> &records)
{
    OldKey &k = g_old[slot];
    k.size = size;
    k.bytes.assign(size * count, 0);
    std::vector<uint8_t> def(size, 0);
    // The last record given also fills the elements behind it. With a single record every element
    // becomes a copy of it, which is why most callers end their list with a free record.
    if (!records.empty())
        def = records.back(); // the default of the elements not given
    for (uint32_t i = 0; i < count; i++)
        memcpy(k.bytes.data() + i * size, (i < records.size() ? records[i] : def).data(), size);
    ASSERT_EQ(dmCreateStruct(key, oldGet, oldSet, nullptr, def.data(), size, &k, count), 0) << std::hex << key;
    // The storage already holds these values, but setting them through the data manager is what
    // gets them into the image. Elements beyond the list are left at the key's default.
    for (uint32_t i = 0; i < count && i < records.size(); i++)
        ASSERT_GE(dmSetStruct(key, records[i].data(), size, i), 0);
}

template <typename T> std::vector<uint8_t> bytes(const T &v)
{
    const uint8_t *p = (const uint8_t *)&v;
    return std::vector<uint8_t>(p, p + sizeof v);
}

// Saves the image, restarts the data manager from it and creates the IPsec keys.
void restart()
{
    // The save has to come before the shutdown, as the next start has only the image to read the
    // older records from.
    Dm::pToMe->persKeyTable->save();
    ASSERT_EQ(dmShutdown(), 0);
    ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
    // The upgrade shows only after this call, which creates the keys in their current form over
    // what the image holds. Every check on upgraded records therefore follows a restart().
    ASSERT_EQ(pmCreateDmKeys(), 0);
}

class PolicyMigration : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Dm::pToMe == nullptr) {
            registerTaskLock();
            ASSERT_EQ(semVslLibInit(), 0);
        }
        // The card stops at the data manager and the IPsec keys are not created here, so that
        // store() can first create them with the older sizes and contents.
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    }
    void TearDown() override { dmShutdown(); }
};

// Takes the local side before the remote one, while pmSetService wants the remote side first; the
// call below swaps them.
PmService stored(const char *name, uint32_t protocol, uint32_t direction, uint32_t localKind, uint32_t localLow,
                 uint32_t remoteKind, uint32_t remoteLow, uint32_t source, uint32_t bits)
{
    PmService s;
    pmSetService(&s, direction, name, protocol, remoteKind, remoteLow, 0, localKind, localLow, 0, PM_STATUS_IN_POLICY,
                 source, bits);
    return s;
}

TEST_F(PolicyMigration, OldestLayoutStartsFromTheDefaults)
{
    std::vector<uint8_t> oldest(356, 0);
    memcpy(oldest.data(), "old policy", 10);
    // The only record is also the default, so all five policies are this old one.
    store(0, cKeyPmIpsecPolicy, 356, 5, {oldest});
    PmRule rule;
    pmGetFreeRule(&rule);
    rule.action = PM_ACTION_ALLOW;
    rule.type = PM_KIND_CUSTOM;
    rule.state = 0;
    rule.precedence = 3;
    rule.addressTemplate = 0;
    // Every rule in the table is this custom rule, so finding index 2 free after the restart
    // proves that it was cleared and had not simply been empty.
    store(1, cKeyPmRule, sizeof rule, PM_RULES, {bytes(rule)});
    restart();
    PmIpsecPolicy p;
    ASSERT_GE(dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, 0), 0);
    EXPECT_EQ(p.type, PM_KIND_FREE);
    EXPECT_EQ(p.name[0], 0);
    PmRule r;
    ASSERT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, 2), 0);
    EXPECT_EQ(r.type, PM_KIND_FREE) << "the rules of that policy went with it";
    ASSERT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, 0), 0);
    EXPECT_EQ(r.type, 1u) << "the default rules in a policy without them";
}

TEST_F(PolicyMigration, OlderManualKeysAreConverted)
{
    // The older layout: the outbound integrity key at 199, the inbound one shorter before it.
    std::vector<uint8_t> manual(956, 0);
    PmIpsecPolicy base;
    memset(&base, 0, sizeof base);
    pmGetDefaultTemplate(&base, 2, PM_FAMILY_IPSEC, 0);
    // This needs PmIpsecPolicy to be exactly 956 bytes: a larger one would overrun the vector
    // here, and a smaller one would be read past its end in store(). Both layouts share that size,
    // so size alone cannot tell them apart.
    memcpy(manual.data(), &base, sizeof base);
    memcpy(manual.data(), "manual", 6);
    auto word = [&](size_t at, uint32_t v) { memcpy(manual.data() + at, &v, 4); };
    word(88, 300);
    word(92, 301);
    // Each key text is followed by one terminator byte: 112 + 32 + 1 = 145 for the next key, and
    // 178 + 20 + 1 = 199 for the outbound integrity key. The current layout gives the inbound
    // integrity key 65 bytes, and 178 + 65 = 243.
    memcpy(manual.data() + 112, "0123456789abcdef0123456789abcdef", 32);
    memcpy(manual.data() + 145, "fedcba9876543210fedcba9876543210", 32);
    memcpy(manual.data() + 178, "11112222333344445555", 20);
    memcpy(manual.data() + 199, "66667777888899990000", 20);
    memcpy(manual.data() + 800, "192.0.2.9", 9);
    PmIpsecPolicy ike;
    memset(&ike, 0, sizeof ike);
    ike.keying.ike.version = 1;
    pmGetDefaultTemplate(&ike, 64, PM_FAMILY_IPSEC, 0);
    strcpy(ike.name, "ike");
    strcpy(ike.keying.ike.psk, "shared secret");
    ike.keying.ike.reserved = 1; // older firmware left it set
    PmIpsecPolicy freePolicy;
    memset(&freePolicy, 0, sizeof freePolicy);
    pmGetDefaultTemplate(&freePolicy, 4, PM_FAMILY_IPSEC, 0);
    // A manual and an IKE policy share one table, so the conversion has to decide record by record
    // whether to move the key. The free policy fills elements 2 to 4.
    store(0, cKeyPmIpsecPolicy, 956, 5, {manual, bytes(ike), bytes(freePolicy)});
    restart();

    PmIpsecPolicy p;
    // The stored records (readers get the keys masked).
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, 0), 0);
    EXPECT_STREQ(p.name, "manual");
    EXPECT_EQ(p.keying.keyingMode, (uint32_t)PM_KEYING_MANUAL);
    EXPECT_EQ(p.keying.manual.espInSpi, 300u);
    EXPECT_STREQ(p.keying.manual.encIn, "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(p.keying.manual.intIn, "11112222333344445555");
    EXPECT_STREQ(p.keying.manual.intOut, "66667777888899990000") << "moved from offset 199 to 243";
    EXPECT_STREQ(p.tunnelPeer, "192.0.2.9");
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, 1), 0);
    // The 14 bytes are the 13 characters and their terminator. Moving bytes as for a manual policy
    // would damage an IKE record.
    EXPECT_EQ(memcmp(p.keying.ike.psk, "shared secret", 14), 0) << "an IKE policy keeps offsets 88 to 955";
    EXPECT_EQ(p.keying.ike.reserved, 0u);
    EXPECT_EQ(p.pfs.groups, 0x1F8u);

    // The next start finds the current layout marked and keeps the bytes.
    std::vector<uint8_t> before(sizeof p);
    // Taken after the first conversion. A second conversion would look for the outbound key at
    // 199, now inside the longer inbound field, and the bytes would differ.
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, before.data(), 0), 0);
    restart();
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, 0), 0);
    EXPECT_EQ(bytes(p), before);
}

TEST_F(PolicyMigration, StoredServicesAndTemplatesAreUpgraded)
{
    PmService emptyEntry;
    // Comes last in the list, so the rest of the table is empty and has room for the services the
    // upgrade adds.
    pmGetDefaultService(&emptyEntry);
    std::vector<std::vector<uint8_t>> services = {
        bytes(stored("mDNS", 17, 1, 1, 0, 2, 5353, PM_SOURCE_FIRMWARE, 0x801)),
        bytes(stored("Legacy", 6, 0, 2, 4242, 1, 0, PM_SOURCE_LEGACY, 0x9)),
        bytes(stored("Web Services Print", 6, 1, 1, 0, 2, 5357, PM_SOURCE_FIRMWARE, 0x2)),
        bytes(stored("ping", 1, 0, 1, 0, 0, 0, PM_SOURCE_FIRMWARE, 0x800)),
        bytes(emptyEntry),
    };
    store(0, cKeyPmIpsecService, sizeof(PmService), PM_TABLE_SERVICES, services);
    PmServicePolicy printer;
    pmGetFreeServicePolicy(&printer);
    printer.useMark = PM_TEMPLATE_USED;
    printer.kind = 8;
    strcpy(printer.name, "All Printer/MFP Services");
    // Index 1 of the service table is Legacy, the one service this template holds before the
    // upgrade.
    printer.services[0] = 1;
    PmServicePolicy freeTemplate;
    pmGetFreeServicePolicy(&freeTemplate);
    store(1, cKeyPmServiceTemplate, sizeof printer, PM_SERVICE_POLICIES, {bytes(printer), bytes(freeTemplate)});
    PmIdPolicy v6;
    memset(&v6, 0, sizeof v6);
    v6.kind = 4;
    strcpy(v6.name, "All IPv6 Addresses");
    v6.local.kind = v6.remote.kind = PM_ID_V6_ALL;
    strcpy(v6.local.first, "::");
    strcpy(v6.remote.first, "::");
    // Here the second text is a prefix length; after the upgrade it is expected to be the last
    // address of the range.
    strcpy(v6.local.second, "128");
    strcpy(v6.remote.second, "128");
    PmIdPolicy freeId;
    pmGetFreeIdPolicy(&freeId);
    store(2, cKeyPmIdPolicy, sizeof v6, PM_ID_POLICIES, {bytes(v6), bytes(freeId)});
    PmRule rule;
    pmGetFreeRule(&rule);
    rule.action = PM_ACTION_ALLOW;
    rule.type = PM_KIND_CUSTOM;
    rule.precedence = 3;
    rule.addressTemplate = 0;
    rule.serviceTemplate = 0; // state 2 left by older firmware
    PmRule freeRule;
    pmGetFreeRule(&freeRule);
    // The used rule sits at index 2 because the upgrade puts default rules into the first two
    // slots, checked below by type 2 at index 1.
    store(3, cKeyPmRule, sizeof rule, PM_RULES, {bytes(freeRule), bytes(freeRule), bytes(rule), bytes(freeRule)});
    restart();

    // Services are looked up by name and direction, not by table index, so the test does not
    // depend on where the upgrade places new entries. The pointers find() returns point into this
    // vector, which must not change afterwards.
    std::vector<PmService> now;
    for (int i = 0; i < PM_TABLE_SERVICES; i++) {
        PmService s;
        ASSERT_GE(dmGetStruct(cKeyPmIpsecService, &s, sizeof s, (uint32_t)i), 0);
        if (s.status != PM_STATUS_FREE)
            now.push_back(s);
    }
    auto find = [&](const char *name, uint32_t direction) -> const PmService * {
        for (const PmService &s : now)
            if (strcmp(s.name, name) == 0 && s.direction == direction)
                return &s;
        return nullptr;
    };
    ASSERT_NE(find("Bonjour", 1), nullptr) << "mDNS is shown as Bonjour";
    EXPECT_EQ(find("mDNS", 1), nullptr);
    ASSERT_NE(find("Legacy", 0), nullptr);
    EXPECT_EQ(find("Legacy", 0)->localLow, 4244u);
    EXPECT_EQ(find("Legacy", 0)->status, (uint32_t)PM_STATUS_TEMPLATE);
    const PmService *wsp = find("Web Services Print", 1);
    ASSERT_NE(wsp, nullptr);
    EXPECT_EQ(wsp->localKind, (uint32_t)PM_RANGE_SINGLE);
    EXPECT_EQ(wsp->localLow, 5226u);
    EXPECT_EQ(wsp->remoteKind, (uint32_t)PM_RANGE_ANY);
    // Stored as 0x2, so 0x2 + 0x10 + 0x1 = 0x13.
    EXPECT_EQ(wsp->templateBits, 0x13u) << "bit 2 brings bit 16, every service bit 1";
    EXPECT_EQ(find("ping", 0)->localKind, (uint32_t)PM_RANGE_NONE);
    for (const char *added : {"Olvane", "Color and Paper Management", "QV Carrowell - QV Printer Utility"})
        EXPECT_NE(find(added, strcmp(added, "Olvane") == 0 ? 1 : 0), nullptr) << added;
    EXPECT_NE(find("WINS", 0), nullptr);
    EXPECT_NE(find("WINS", 1), nullptr);
    PmServicePolicy t;
    ASSERT_GE(dmGetStruct(cKeyPmServiceTemplate, &t, sizeof t, 0), 0);
    int held = 0;
    for (int32_t slot : t.services)
        held += slot != PM_INDEX_NONE;
    // One service was there before and five were added: 1 + 1 + 2 + 2 = 6.
    EXPECT_EQ(held, 6) << "Legacy, Olvane, two WINS forms and the two printer utilities";

    PmIdPolicy id;
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &id, sizeof id, 0), 0);
    EXPECT_STREQ(id.local.second, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
    EXPECT_STREQ(id.remote.second, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
    PmRule r;
    ASSERT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, 2), 0);
    EXPECT_EQ(r.state, (uint32_t)PM_RULE_ACTIVE) << "a used rule is never left in the free state";
    ASSERT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, 1), 0);
    EXPECT_EQ(r.type, 2u);
    // The shadow copies start equal to their tables.
    PmRule shadow;
    ASSERT_EQ(pmGetShadowRecord(cKeyPmRule, &shadow, 2), 0);
    // The assignment inside the comparison matters: r held rule 1 and from here on holds the
    // current rule 2, which the next step copies.
    EXPECT_EQ(bytes(shadow), bytes(r = [] {
                  PmRule x;
                  dmGetStruct(cKeyPmRule, &x, sizeof x, 2);
                  return x;
              }()));
    // Writing rule 3 keeps the previous rule 3 in the shadow.
    PmRule next = r;
    // The changed precedence sets the new record apart from rule 2, its source.
    next.precedence = 4;
    ASSERT_GE(dmSetStruct(cKeyPmRule, &next, sizeof next, 3), 0);
    ASSERT_EQ(pmGetShadowRecord(cKeyPmRule, &shadow, 3), 0);
    // Slot 3 was free before the write, so a free type shows that the shadow took the replaced
    // record and not the new one.
    EXPECT_EQ(shadow.type, PM_KIND_FREE);
}

} // namespace
