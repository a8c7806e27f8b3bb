// Editing the stored policy in real configuration sessions: rules from predefined templates,
// service templates filled from the registered services, deletions that keep what others use,
// full tables, unique names, the reset, and abandoned sessions.
#include <string.h>

#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

// Storage behind the two level settings that SetUpTestSuite creates. It is static because the data
// manager is handed the addresses and the keys outlive that function.
uint32_t g_printerLevel, g_cardLevel;

// Reads an element straight from the data manager, so a test sees only what was committed. The
// 0xEE fill keeps a failed read from passing for a zeroed or free record.
template <typename T> T committed(uint32_t key, int index)
{
    T v;
    memset(&v, 0xEE, sizeof v);
    EXPECT_GE(dmGetStruct(key, &v, sizeof v, (uint32_t)index), 0) << std::hex << key << " " << index;
    return v;
}

uint32_t word(uint32_t key)
{
    // As in committed(), the start value is one the tests do not expect, so a failed read cannot
    // look like a setting of 0 or 1.
    uint32_t v = 0xEEEE;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0);
    return v;
}

// Sets one element within the session and returns the plain tmSet result for the test to judge.
// The value goes through a writable copy, whose size limits T to records no larger than
// PmIpsecPolicy.
template <typename T> int set(void *session, uint32_t key, int index, const T &value)
{
    uint8_t copy[sizeof(PmIpsecPolicy)];
    memcpy(copy, &value, sizeof value);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, copy, sizeof value, 1, (uint32_t)index);
    return tmSet(session, &o);
}

PmRule adminRule(uint32_t precedence, int32_t address, int32_t service, uint32_t action = PM_ACTION_ALLOW)
{
    PmRule r;
    // Starting from the free rule gives the fields not set below, such as ipsecPolicy, their free
    // values.
    pmGetFreeRule(&r);
    r.action = action;
    r.state = PM_RULE_ACTIVE;
    r.type = PM_KIND_CUSTOM;
    r.precedence = precedence;
    r.addressTemplate = address;
    r.serviceTemplate = service;
    return r;
}

// Brings the card up once for the suite, while the policy keys are made anew for each test. Every
// test then starts with three registered services, IPP, LPD and TELNET, at indices 0, 1 and 2, and
// the expected indices below rest on that order.
class PolicyEdit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        ASSERT_EQ(
            dmCreateUint32(mirlKeyXip2PrinterLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &g_printerLevel, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyXip2CardLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &g_cardLevel, 1), 0);
        pmPolicyConnect();
    }
    void SetUp() override
    {
        // Destroying the keys first drops what the previous test committed. Registration has to
        // follow the creation, since it writes to these tables.
        pmDestroyDmKeys();
        ASSERT_EQ(pmCreateDmKeys(), 0);
        // The bits decide which templates pick a service up: 0x13 contains 16, so IPP and LPD
        // belong to the print template, while 0x25 contains 32 and puts TELNET in the management
        // one. Both contain 1 and neither contains 64, which later tests use as a bit without
        // services.
        for (const char *name : {"IPP", "LPD"})
            registerService(name, strcmp(name, "IPP") == 0 ? 631 : 515, 0x13);
        registerService("TELNET", 23, 0x25);
    }
    static void registerService(const char *name, uint32_t port, uint32_t bits)
    {
        PmService s;
        // The low and high port are equal, so the service covers exactly one port.
        pmSetSimpleService(&s, name, 0, port, port, 6, PM_SOURCE_FIRMWARE, bits);
        ASSERT_EQ(pmRegisterService(&s), 0) << name;
    }
    void *open()
    {
        int error = 0;
        // The session is open for writing; the test must end it with commit() or tmAbort.
        void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
        EXPECT_NE(s, nullptr) << std::hex << error;
        return s;
    }
    void commit(void *session)
    {
        int error = 0;
        EXPECT_EQ(tmCommit(session, &error), 0) << std::hex << error;
    }
    // Rules 2 and up from (address bit, service bit) pairs, with the templates stored after
    // each other; precedences from 2 + count down to 3.
    void rules(const std::vector<std::pair<uint32_t, uint32_t>> &pairs)
    {
        // Everything goes into one session, so the templates, the rules that name them and the
        // switch become valid together. For {4,16}, {1,32}, {2,1} the address indices are 0, 1 and
        // 3, the service indices 0, 1 and 2, and the precedences in slots 2 to 4 are 5, 4 and 3.
        void *s = open();
        int address = 0, service = 0;
        for (size_t i = 0; i < pairs.size(); i++) {
            // The result is the number of records the template took, which may be more than one,
            // so the next address index advances by it and not by 1.
            int records = pmAddIdTemplate(s, address, pairs[i].first, cKeyPmIdPolicy);
            ASSERT_GT(records, 0) << i;
            ASSERT_EQ(pmAddServiceTemplate(s, service, pairs[i].second, cKeyPmServiceTemplate), 1) << i;
            ASSERT_EQ(set(s, cKeyPmRule, 2 + (int)i, adminRule(2 + (uint32_t)(pairs.size() - i), address, service)), 0)
                << i;
            address += records;
            service++;
        }
        // The policy is switched on here so that the deletion tests can see whether it stays on.
        uint32_t on = 1;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, cKeyPmIpsecState, &on, 0, 0);
        ASSERT_EQ(tmSet(s, &o), 0);
        commit(s);
    }
};

// Follows one rule from the predefined kinds down to the stored records, then fills a custom
// template by hand. The single pair gives slot 2 and precedence 3.
TEST_F(PolicyEdit, RuleFromPredefinedTemplates)
{
    rules({{2, 16}});
    PmIdPolicy id = committed<PmIdPolicy>(cKeyPmIdPolicy, 0);
    EXPECT_EQ(id.kind, 2u);
    EXPECT_STREQ(id.name, "All IPv4 Addresses");
    PmServicePolicy sp = committed<PmServicePolicy>(cKeyPmServiceTemplate, 0);
    EXPECT_STREQ(sp.name, "All Print Services");
    EXPECT_EQ(sp.useMark, PM_TEMPLATE_USED);
    // The template holds IPsec-table indices of the registered print services, status 3.
    std::vector<std::string> held;
    // Slots hold indices and not services, so each used one is followed into the IPsec table. The
    // names come out in the order of registration.
    for (int32_t slot : sp.services)
        if (slot != PM_INDEX_NONE) {
            PmService s = committed<PmService>(cKeyPmIpsecService, slot);
            EXPECT_EQ(s.status, (uint32_t)PM_STATUS_IN_POLICY);
            held.push_back(s.name);
        }
    EXPECT_EQ(held, (std::vector<std::string>{"IPP", "LPD"}));
    PmRule r = committed<PmRule>(cKeyPmRule, 2);
    EXPECT_EQ(r.precedence, 3u);
    EXPECT_EQ(committed<PmRule>(cKeyPmRule, 0).type, 1u) << "the default rules sit in slots 0 and 1";
    EXPECT_EQ(pmGetDefaultRuleAction(), PM_ACTION_DROP);
    EXPECT_EQ(pmAreAllServicesSecure(), 0);
    // IPP and LPD carry bit 16, hence 2; no registered service carries 64, hence 0.
    EXPECT_EQ(pmGetNumServicesByTemplate(16), 2);
    EXPECT_EQ(pmGetNumServicesByTemplate(64), 0);

    // A custom template filled by name and one by one; a full one takes no more.
    PmServicePolicy custom;
    // This template lives only in the test's memory. The null session makes the look-ups read
    // committed values, and the registered table is the one searched, so the slots receive
    // registered indices: 2 for TELNET, then 0 for IPP.
    pmGetFreeServicePolicy(&custom);
    EXPECT_EQ(pmAddServiceToTemplate(nullptr, &custom, "TELNET", PM_SOURCE_FIRMWARE, mirlKeyPmRegService), 0);
    EXPECT_EQ(custom.services[0], 2);
    EXPECT_EQ(custom.services[1], PM_INDEX_NONE);
    PmService ipp;
    // The high port is 0 here but 631 in the registration; the service must still be found as the
    // same single port.
    pmSetSimpleService(&ipp, "IPP", 0, 631, 0, 6, PM_SOURCE_FIRMWARE, 0x13);
    ipp.localHigh = 0;
    EXPECT_EQ(pmAddOneServiceToTemplate(nullptr, &custom, &ipp, mirlKeyPmRegService), 0);
    EXPECT_EQ(custom.services[1], 0);
    EXPECT_EQ(pmAddOneServiceToTemplate(nullptr, &custom, &ipp, mirlKeyPmRegService), 0) << "held already";
    EXPECT_EQ(pmIsServiceIndexInTemplate(0, &custom), 1);
    // Only the last slot is occupied by hand, while slots in between are still free. That alone
    // must make the template count as full, both for a single service and for adding by type.
    custom.services[63] = 40;
    PmService lpd = ipp;
    strcpy(lpd.name, "LPD");
    lpd.localLow = 515;
    EXPECT_EQ(pmAddOneServiceToTemplate(nullptr, &custom, &lpd, mirlKeyPmRegService), PM_SVC_FULL);
    EXPECT_EQ(pmAddServiceToTemplateByType(nullptr, &custom, 0x10, mirlKeyPmRegService), PM_SVC_FULL);
}

TEST_F(PolicyEdit, DeletingARuleKeepsWhatOthersUse)
{
    // Two rules name all-IPv4 records (0 and 1: a predefined kind is shared); the first also
    // holds the print services, the second the management services.
    rules({{2, 16}, {2, 32}});
    void *s = open();
    // The rule is named by its precedence and not by its slot: with two rules, slot 2 has
    // precedence 4 and slot 3 has 3.
    ASSERT_EQ(pmDeleteRule(s, 4), 0); // slot 2, the print rule
    commit(s);
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 0).kind, 2u) << "the shared address kind stays";
    PmServicePolicy first = committed<PmServicePolicy>(cKeyPmServiceTemplate, 0);
    EXPECT_EQ(first.kind, 32u) << "the print template went, the management one moved down";
    EXPECT_EQ(committed<PmServicePolicy>(cKeyPmServiceTemplate, 1).kind, PM_KIND_FREE);
    // The management rule has moved from slot 3 to slot 2, and its service index went from 1 to 0
    // along with the template.
    PmRule r = committed<PmRule>(cKeyPmRule, 2);
    EXPECT_EQ(r.serviceTemplate, 0);
    EXPECT_EQ(r.precedence, 4u) << "the later rule takes the deleted precedence";
    EXPECT_EQ(committed<PmRule>(cKeyPmRule, 3).type, PM_KIND_FREE);
    EXPECT_EQ(word(cKeyPmSyslogDeletedRules), 1u << 8);
    EXPECT_EQ(pmGetServiceIndexByNameAndCfg(nullptr, cKeyPmIpsecService, "IPP", PM_SOURCE_FIRMWARE, 0), -1)
        << "IPsec entries no template holds are removed";
    // TELNET stays because the remaining management template still holds it.
    EXPECT_GE(pmGetServiceIndexByNameAndCfg(nullptr, cKeyPmIpsecService, "TELNET", PM_SOURCE_FIRMWARE, 0), 0);
    EXPECT_EQ(word(cKeyPmIpsecState), 1u);

    // The last administrator's rule in slot 2: the policy is switched off.
    s = open();
    // Precedence 4 again: the remaining rule took it over in the first deletion.
    ASSERT_EQ(pmDeleteRule(s, 4), 0);
    commit(s);
    EXPECT_EQ(committed<PmRule>(cKeyPmRule, 2).type, PM_KIND_FREE);
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 1).kind, PM_KIND_FREE) << "no other rule holds the kind";
    EXPECT_EQ(committed<PmServicePolicy>(cKeyPmServiceTemplate, 0).kind, PM_KIND_FREE);
    EXPECT_EQ(word(cKeyPmIpsecState), 0u);
}

// Checks that indices are lowered by the number of records removed, not by one. Slots 2, 3 and 4
// start with precedences 5, 4 and 3 and address indices 0, 1 and 3.
TEST_F(PolicyEdit, DeletingAMultiRecordTemplateMovesTheOthersDown)
{
    // Address templates: IPv6 (0), then "All IP Addresses" (1, 2), then IPv4 (3).
    rules({{4, 16}, {1, 32}, {2, 1}});
    // The second record of the two-record template carries the same kind as the first.
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 2).kind, 1u);
    void *s = open();
    ASSERT_EQ(pmDeleteRule(s, 4), 0); // the "All IP Addresses" rule in slot 3
    commit(s);
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 1).kind, 2u) << "the IPv4 record moved down by two";
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 2).kind, PM_KIND_FREE);
    // The rule from slot 4 now sits in slot 3: its address index went from 3 to 1 and its
    // precedence from 3 to 4.
    PmRule last = committed<PmRule>(cKeyPmRule, 3);
    EXPECT_EQ(last.addressTemplate, 1) << "its index lowered by two";
    EXPECT_EQ(last.precedence, 4u);
    EXPECT_EQ(committed<PmRule>(cKeyPmRule, 2).addressTemplate, 0) << "an index below stays";
}

TEST_F(PolicyEdit, TemplatesInUseAndFullTables)
{
    rules({{2, 16}});
    void *s = open();
    EXPECT_EQ(pmDeleteTemplate(cKeyPmServiceTemplate, s, "All Print Services"), PM_SVC_IN_USE);
    EXPECT_EQ(pmDeleteTemplate(cKeyPmIdPolicy, s, "All IPv4 Addresses"), PM_SVC_IN_USE);
    EXPECT_EQ(pmDeleteTemplate(cKeyPmIdPolicy, s, "nothing of that name"), -1);
    EXPECT_EQ(pmAddIdTemplate(s, 1, 128, cKeyPmIdPolicy), -1) << "eight records from index 1 do not fit";
    EXPECT_EQ(pmAddServiceTemplate(s, 1, 64, cKeyPmServiceTemplate), -1) << "no service carries the bit";
    EXPECT_EQ(pmAddServiceTemplate(s, 10, 16, cKeyPmServiceTemplate), -1);
    EXPECT_EQ(pmAddRuleTemplate(s, 0, 4, PM_ACTION_ALLOW), -1);
    // The refused calls above must leave the session fit to commit and the template in place.
    commit(s);
    EXPECT_STREQ(committed<PmServicePolicy>(cKeyPmServiceTemplate, 0).name, "All Print Services");

    // While there is room, pmIsFull returns the first free index: slots 0 and 1 hold the default
    // rules and slot 2 the added one, so 3; one address record is used, so 1.
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmRule), 3);
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmIdPolicy), 1);
    s = open();
    // 15 - i gives slot 3 precedence 12 and each later slot one less, so these rules have distinct
    // precedences. They all share address and service template 0.
    for (int i = 3; i < PM_RULES; i++)
        ASSERT_EQ(set(s, cKeyPmRule, i, adminRule(15 - (uint32_t)i, 0, 0)), 0) << i;
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    p.keying.ike.version = 1;
    pmGetDefaultTemplate(&p, 64, PM_FAMILY_IPSEC, 0);
    strcpy(p.keying.ike.psk, "shared secret");
    for (int i = 0; i < PM_IPSEC_POLICIES; i++) {
        // The index in the name keeps the policies' names distinct.
        snprintf(p.name, sizeof p.name, "policy %d", i);
        ASSERT_EQ(set(s, cKeyPmIpsecPolicy, i, p), 0) << std::hex << errnoGet();
    }
    // Passing s makes pmIsFull see the uncommitted sets; the same question with a null session
    // after the abort gives 3 again.
    EXPECT_EQ(pmIsFull(s, cKeyPmRule), PM_SVC_FULL);
    EXPECT_EQ(pmIsFull(s, cKeyPmIpsecPolicy), PM_SVC_FULL);
    EXPECT_EQ(pmIsFull(s, cKeyPmRule + 1), -1);
    // A template deleted by name moves the later ones and the rules' indices down.
    ASSERT_EQ(tmAbort(s), 0);
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmRule), 3) << "the abandoned session changed nothing";
}

TEST_F(PolicyEdit, UniqueNames)
{
    rules({{2, 16}});
    struct Case {
        uint32_t key;
        int skip;
        const char *name;
        uint32_t kind;
        int result;
    };
    // The rows run against what rules() committed: "All IPv4 Addresses" of kind 2, "All Print
    // Services" of kind 16 and the IPsec service IPP. A taken name fails for a custom template but
    // passes with the kind that already bears it, and kind 2 under another name fails. Rules have
    // no names to test, so their key gives -1.
    const Case cases[] = {
        {cKeyPmIdPolicy, 1, "All IPv4 Addresses", PM_KIND_CUSTOM, -1},
        {cKeyPmIdPolicy, 1, "Office", PM_KIND_CUSTOM, 0},
        {cKeyPmIdPolicy, 1, "All IPv4 Addresses", 2, 0},
        {cKeyPmIdPolicy, 1, "Other name", 2, -1},
        {cKeyPmServiceTemplate, 1, "All Print Services", PM_KIND_CUSTOM, -1},
        {cKeyPmServiceTemplate, 0, "All Print Services", 16, 0},
        {cKeyPmIpsecService, -1, "IPP", 0, -1},
        {cKeyPmIpsecService, -1, "Custom", 0, 0},
        {cKeyPmRule, -1, "x", 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pmUniqueNameTest(c.key, c.skip, c.name, c.kind, nullptr), c.result) << c.name;
}

TEST_F(PolicyEdit, ResetAndKerberos)
{
    rules({{2, 16}});
    void *s = open();
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    p.keying.ike.version = 1;
    pmGetDefaultTemplate(&p, 64, PM_FAMILY_IPSEC, 0);
    strcpy(p.name, "kerberos");
    p.keying.ike.auth = PM_AUTH_KERBEROS;
    ASSERT_EQ(set(s, cKeyPmIpsecPolicy, 0, p), 0) << std::hex << errnoGet();
    // adminRule has no parameter for the IPsec policy, so the lambda sets it to policy 0, stored
    // just before. Slot 2 is overwritten and keeps precedence 3.
    ASSERT_EQ(set(s, cKeyPmRule, 2,
                  [] {
                      PmRule r = adminRule(3, 0, 0, PM_ACTION_IPSEC);
                      r.ipsecPolicy = 0;
                      return r;
                  }()),
              0);
    // Asked within the session, before the commit, so it must see the uncommitted rule and policy.
    EXPECT_EQ(pmIsKerberosInPolicy(s), 1);
    commit(s);
    // errno is cleared so that the value checked below can come only from the reset. The commit
    // has to come first, because pmResetKerberosSettings takes no session.
    errnoSet(0);
    EXPECT_EQ(pmResetKerberosSettings(), -1);
    EXPECT_EQ((uint32_t)errnoGet(), PM_ERR_KERBEROS_IN_USE);
    EXPECT_EQ(isIPSecPolicyUsesCert(), 0);

    s = open();
    // The session passed in is returned on success. The call clears within that session, so the
    // commit is still needed.
    ASSERT_EQ(pmDeletePolicy(s), s);
    commit(s);
    // The loop starts at 0 because the default rules in slots 0 and 1 must be gone too.
    for (int i = 0; i < PM_RULES; i++)
        EXPECT_EQ(committed<PmRule>(cKeyPmRule, i).type, PM_KIND_FREE) << i;
    EXPECT_EQ(committed<PmIdPolicy>(cKeyPmIdPolicy, 0).kind, PM_KIND_FREE);
    EXPECT_EQ(committed<PmServicePolicy>(cKeyPmServiceTemplate, 0).kind, PM_KIND_FREE);
    EXPECT_EQ(committed<PmIpsecPolicy>(cKeyPmIpsecPolicy, 0).type, PM_KIND_FREE);
    EXPECT_EQ(committed<PmService>(cKeyPmIpsecService, 0).status, (uint32_t)PM_STATUS_FREE);
    EXPECT_EQ(word(cKeyPmIpsecState), 0u);
    // The same reset that was refused above now succeeds, as no committed rule uses Kerberos any
    // more.
    EXPECT_EQ(pmResetKerberosSettings(), 0);
    EXPECT_EQ(pmDeletePolicy(nullptr), nullptr);
}

} // namespace
