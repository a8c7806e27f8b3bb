// The policy checks: each code alone and several at once, the reduction to one code and the
// refusals while FIPS mode is on.
#include <string.h>

#include <functional>
#include <string>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "pmValidate.h"
#include "vslSemLib.h"

namespace {

uint32_t g_fips;
// Read by itemExists on each call, so a test can make the certificate store look empty. SetUp sets
// it back to true.
bool g_itemsPresent = true;

// The markup class 0 of the security services and their store, as the validators see them.
int markup(const char *text, int)
{
    // Returns the position of the first markup character counted from 1, or -1 if there is none:
    // "a<b" gives 2. The loop has to stop before the terminator, because strchr also finds the
    // zero byte at the end of its set.
    for (int i = 0; text[i] != 0; i++)
        if (strchr("<>!$(){}[]#\\\"'", text[i]) != nullptr)
            return i + 1;
    return -1;
}
// Answers 0 for a stored item and -1 for a missing one. The key 0xDEAD is missing even while the
// store is full, which lets a test fail one certificate and pass the other.
int itemExists(uint32_t key, uint32_t) { return g_itemsPresent && key != 0xDEAD ? 0 : -1; }

// The codes a check left, or 0 when it accepted (then errno must be clear too). The record
// validators clear errno first; the part validators add to it.
template <typename F> uint32_t codes(F check, int before = 0)
{
    // The starting value tells the two kinds of validator apart. A stale 0x7777 must vanish from a
    // record validator's result, while a part validator has to keep what was there.
    errnoSet(before);
    int r = check();
    uint32_t e = (uint32_t)errnoGet();
    // Holds for each table row without being written there: a refusal must leave a code, and an
    // accepted record must leave errno at 0. A validator that returns -1 without a reason fails
    // here.
    EXPECT_EQ(r, e == 0 ? 0 : -1) << std::hex << e;
    return e;
}

class PolicyValidate : public ::testing::Test {
protected:
    // Brings up the locks and the card before the data manager is used. The checks are connected
    // last, and the tests that look at names and certificates go through them.
    static void SetUpTestSuite()
    {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        uint32_t v = 0;
        // A negative read means the key is not there yet. It is created only then, so a key that
        // the bring-up made is kept.
        if (dmGetUint32(mirlKeyFipsModeStatus, &v, 0) < 0) {
            ASSERT_EQ(dmCreateUint32(mirlKeyFipsModeStatus, dmGetDefault, dmSetDefault, nullptr, 0, &g_fips, 1), 0);
        }
        // Static, so that the table still exists after this function returns, when the validators
        // call through it.
        static const PmSecurityChecks checks = {markup, itemExists};
        pmConnectSecurityChecks(&checks);
    }
    void SetUp() override
    {
        // A test may leave FIPS mode on or the item store empty. Resetting both here keeps the
        // order of the tests from mattering.
        ASSERT_EQ(dmSetUint32(mirlKeyFipsModeStatus, 0, 0), 0);
        g_itemsPresent = true;
    }
    static void fips(bool on) { ASSERT_EQ(dmSetUint32(mirlKeyFipsModeStatus, on ? 1 : 0, 0), 0); }
};

// ---------------------------------------------------------------- settings and the code reduction

TEST_F(PolicyValidate, KeyValidators)
{
    struct Case {
        // The shape of a settings validator: the key, a pointer to the value and the value's
        // length in bytes, which is 4 for each row.
        int (*check)(uint32_t, const void *, uint32_t);
        uint32_t key, value, code;
    };
    // Pairs of neighbouring values pin the limits: 20 passes and 21 fails for the retries, 5 and 6
    // for the retry timer, and the DPD timer runs from 30 to 100. That range belongs to the
    // timer's own key, as the row with 5000 under cKeyPmLogCode shows.
    const Case cases[] = {
        {validatePmIpsecState, cKeyPmIpsecState, 1, 0},
        {validatePmIpsecState, cKeyPmIpsecState, 2, PM_ERR_RANGE},
        {validatePmBool, cKeyPmFailSafe, 0, 0},
        {validatePmBool, cKeyPmModified, 7, PM_ERR_RANGE},
        {validatePmIkeRetries, cKeyPmIkeRetries, 20, 0},
        {validatePmIkeRetries, cKeyPmIkeRetries, 21, PM_ERR_IKE_RETRIES},
        {validatePmIkeRetryTimer, cKeyPmIkeRetryTimer, 5, 0},
        {validatePmIkeRetryTimer, cKeyPmIkeRetryTimer, 6, PM_ERR_IKE_RETRY_TIMER},
        {validatePmDpdTimerValue, cKeyPmIkeDpdTimer, 29, PM_ERR_DPD},
        {validatePmDpdTimerValue, cKeyPmIkeDpdTimer, 30, 0},
        {validatePmDpdTimerValue, cKeyPmIkeDpdTimer, 100, 0},
        {validatePmDpdTimerValue, cKeyPmIkeDpdTimer, 101, PM_ERR_DPD},
        {validatePmDpdTimerValue, cKeyPmLogCode, 5000, 0},
        {validatePmLogCode, cKeyPmLogCode, 3, 0},
        {validatePmLogCode, cKeyPmLogCode, 4, PM_ERR_RANGE},
    };
    // The stale 0x7777 must be gone even for accepted values, where codes() expects errno to be 0.
    for (const Case &c : cases)
        EXPECT_EQ(codes([&] { return c.check(c.key, &c.value, 4); }, 0x7777), c.code)
            << std::hex << c.key << " " << c.value;
}

TEST_F(PolicyValidate, OneErrorCode)
{
    struct Case {
        int mask, one;
    };
    // Codes of one group share their high bits and differ in the low ones, and the lowest low bit
    // wins: 0x1000060 becomes 0x1000020. In a mix of groups the higher group wins first:
    // 0x11000120 gives 0x10000100, although 0x20 is the lower bit. The values 0 and -1, and a
    // group without a low bit, pass through unchanged.
    const Case cases[] = {
        {-1, -1},
        {0, 0},
        {0x1000060, 0x1000020},
        {0x10000900, 0x10000100},
        {0x1000020 | 0x10000100, 0x10000100},
        {0x1000008 | 0x1000040, 0x1000008},
        {0x2000080 | 0x2001000, 0x2000080},
        {0x10000000, 0x10000000},
        {(int)(0x40000800 | 0x40001000), 0x40000800},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pmGetOneErrorCode(c.mask), c.one) << std::hex << c.mask;
}

TEST_F(PolicyValidate, IpsecFlagsAndRecordComparison)
{
    struct Case {
        uint32_t flags, code;
    };
    // Some flags count only together with 0x2000: 0x3 and 0x1000 are refused alone but pass as
    // 0x2003 and 0x3000. 0x1000000 needs no such partner, and 0x40000 is refused.
    const Case cases[] = {{0, 0},
                          {0x2000, 0},
                          {0x2003, 0},
                          {0x3000, 0},
                          {0x3, PM_ERR_RANGE},
                          {0x1000, PM_ERR_RANGE},
                          {0x40000, PM_ERR_RANGE},
                          {0x1000000, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(codes([&] { return validatePmIpsecFlags(c.flags); }), c.code) << std::hex << c.flags;

    PmServicePolicy a, b;
    pmGetFreeServicePolicy(&a);
    // Starts from an exact copy, so that the change of the last slot is the single difference. It
    // shows that the comparison reaches all 64 slots.
    b = a;
    EXPECT_EQ(pmCustomPolicyModified(cKeyPmServiceTemplate, &a, &b), 0);
    b.services[63] = 4;
    EXPECT_EQ(pmCustomPolicyModified(cKeyPmServiceTemplate, &a, &b), 1);
    PmIdPolicy x, y;
    pmGetFreeIdPolicy(&x);
    y = x;
    y.remote.second[1] = 'x'; // behind the terminator: the texts compare as stored
    EXPECT_EQ(pmCustomPolicyModified(cKeyPmIdPolicy, &x, &y), 1);
    // The key decides what is compared. The same two differing records count as unmodified under
    // the rule key.
    EXPECT_EQ(pmCustomPolicyModified(cKeyPmRule, &x, &y), 0);
}

TEST_F(PolicyValidate, Names)
{
    // The name field has 80 bytes, so 79 characters and the terminator just fit and 80 characters
    // do not.
    std::string eighty(80, 'a'), seventyNine(79, 'a');
    struct Case {
        const char *name;
        uint32_t code;
    };
    // An empty name passes here, and the record validators decide whether a name is required; a
    // null pointer has its own code. Blanks are allowed one at a time between other characters.
    // Tabs and bytes above ASCII are refused, as is the markup that the connected check reports.
    const Case cases[] = {
        {"Office printers", 0},       {"", 0},
        {seventyNine.c_str(), 0},     {eighty.c_str(), PM_ERR_NAME},
        {"two  blanks", PM_ERR_NAME}, {" lead", PM_ERR_NAME},
        {"trail ", PM_ERR_NAME},      {"   ", PM_ERR_NAME},
        {"a<b", PM_ERR_NAME},         {"tab\there", PM_ERR_NAME},
        {"caf\xc3\xa9", PM_ERR_NAME}, {nullptr, PM_ERR_NO_NAME},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codes([&] { return validatePmName(c.name); }), c.code) << (c.name ? c.name : "(null)");
}

// ---------------------------------------------------------------- address templates

PmIpId side(uint32_t kind, const char *first, const char *second)
{
    PmIpId s;
    // Clears the record so that the bytes behind each terminator are zero too. The longest text
    // used, a full IPv6 address of 39 characters, fits the 46-byte fields that strcpy writes to.
    memset(&s, 0, sizeof s);
    s.kind = kind;
    strcpy(s.first, first);
    strcpy(s.second, second);
    return s;
}

TEST_F(PolicyValidate, AddressTemplates)
{
    const char *all6 = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
    struct Case {
        const char *what;
        uint32_t kind;
        const char *name;
        PmIpId local, remote;
        uint32_t code;
    };
    const Case cases[] = {
        {"a custom IPv4 range", PM_KIND_CUSTOM, "lab", side(1, "10.0.0.1", "10.0.0.9"),
         side(3, "0.0.0.0", "255.255.255.255"), 0},
        {"IPv4 against link-local IPv6", PM_KIND_CUSTOM, "mixed", side(0, "10.0.0.1", "0"), side(4, "fe80::1", "0"),
         PM_ERR_ADDR_FAMILY | PM_ERR_ADDR_LINK_LOCAL},
        {"the same single address", PM_KIND_CUSTOM, "same", side(0, "10.0.0.1", "0"), side(0, "10.0.0.1", "0"),
         PM_ERR_ADDR_SAME},
        {"a descending range", PM_KIND_CUSTOM, "down", side(1, "10.0.0.9", "10.0.0.1"), side(0, "10.0.0.2", "0"),
         PM_ERR_ADDR_RANGE},
        {"not an address", PM_KIND_CUSTOM, "bad", side(0, "10.0.0", "0"), side(0, "10.0.0.2", "0"), PM_ERR_ADDR},
        {"a prefix of length 0", PM_KIND_CUSTOM, "pfx", side(2, "10.0.0.0", "0"), side(0, "10.0.0.2", "0"),
         PM_ERR_ADDR_PREFIX},
        {"an IPv6 address under an IPv4 kind", PM_KIND_CUSTOM, "kind", side(0, "2001:db8::1", "0"),
         side(4, "2001:db8::2", "0"), PM_ERR_ADDR_FAMILY},
        {"all IPv6 with other texts", PM_KIND_CUSTOM, "all", side(7, "::", "FFFF::"), side(7, "::", all6),
         PM_ERR_ADDR_RANGE},
        {"all IPv6 short of its last address", PM_KIND_CUSTOM, "all", side(7, "::", all6),
         side(7, "::", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFE"), PM_ERR_ADDR_RANGE},
        {"all IPv4 short of its last address", PM_KIND_CUSTOM, "all", side(3, "0.0.0.0", "255.255.255.254"),
         side(3, "0.0.0.0", "255.255.255.255"), PM_ERR_ADDR_RANGE},
        {"all IPv4 from another first address", PM_KIND_CUSTOM, "all", side(3, "0.0.0.0", "255.255.255.255"),
         side(3, "0.0.0.1", "255.255.255.255"), PM_ERR_ADDR_RANGE},
        {"one side none", PM_KIND_CUSTOM, "half", side(0, "10.0.0.1", "0"), side(8, "0", "0"), PM_ERR_ADDR_FAMILY},
        {"no name", PM_KIND_CUSTOM, "", side(0, "10.0.0.1", "0"), side(0, "10.0.0.2", "0"), PM_ERR_NO_NAME},
        {"a free template with a name", PM_KIND_FREE, "free", side(8, "0", "0"), side(8, "0", "0"), PM_ERR_ADDR_SAME},
        {"the free template", PM_KIND_FREE, "", side(8, "0", "0"), side(8, "0", "0"), 0},
        {"kind 64", 64, "x", side(8, "0", "0"), side(8, "0", "0"), PM_ERR_RANGE},
        {"a side kind above 8", PM_KIND_CUSTOM, "k9", side(9, "0", "0"), side(0, "10.0.0.2", "0"), PM_ERR_RANGE},
        {"link-local against global ranges", PM_KIND_CUSTOM, "ll", side(5, "fe80::1", "fe80::9"),
         side(5, "2001:db8::1", "2001:db8::9"), PM_ERR_ADDR_RANGE | PM_ERR_ADDR_LINK_LOCAL},
        {"none with texts", PM_KIND_FREE, "", side(8, "1", "0"), side(8, "0", "0"), PM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        PmIdPolicy p;
        memset(&p, 0, sizeof p);
        p.kind = c.kind;
        strcpy(p.name, c.name);
        p.local = c.local;
        // The record is complete at this point, and codes() is called without a stale value, so
        // the result is the codes of this row alone.
        p.remote = c.remote;
        EXPECT_EQ(codes([&] { return validatePmIdPolicy(cKeyPmIdPolicy, &p); }), c.code) << c.what;
    }
    // Every predefined record passes.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u, 128u}) {
        // Ties the validator to the templates: what pmGetDefaultTemplate offers must also be
        // storable. The count gives the valid variants, 0 to 7 for template 128.
        int records = pmGetNumRulesByTemplate(bit, PM_FAMILY_ADDRESS);
        for (int v = 0; v < records; v++) {
            PmIdPolicy p;
            ASSERT_GE(pmGetDefaultTemplate(&p, bit, PM_FAMILY_ADDRESS, v), 0);
            // The mask catches variants 1 and 5, which are the same broadcast with the sides
            // swapped.
            if (bit == 128 && (v & 3) == 1)
                continue; // the subnet broadcast of an unconfigured interface
            EXPECT_EQ(codes([&] { return validatePmIdPolicy(cKeyPmIdPolicy, &p); }), 0u) << bit << "/" << v;
        }
    }
    // A null record gives the range code alone, without the stale 0x7777, so errno is cleared
    // before the pointer is judged.
    EXPECT_EQ(codes([] { return validatePmIdPolicy(cKeyPmIdPolicy, nullptr); }, 0x7777), PM_ERR_RANGE);
    // A part validator adds to errno. The 0x1000008 set beforehand must still be there next to the
    // range code.
    EXPECT_EQ(codes([] { return validatePmIpId(nullptr); }, 0x1000008), PM_ERR_RANGE | PM_ERR_NO_NAME);
}

// ---------------------------------------------------------------- services and service templates

TEST_F(PolicyValidate, Services)
{
    struct Case {
        const char *what;
        // Turns the common base entry into the case. It gets the entry by reference and may set
        // single fields or fill it anew.
        std::function<void(PmService &)> change;
        uint32_t key, code;
    };
    // A TCP entry on port 8000 that passes unchanged, as the first row confirms. Each refusal
    // below can therefore be put down to the row's own change.
    auto base = [](PmService &s) { pmSetSimpleService(&s, "Custom", 0, 8000, 0, 6, PM_SOURCE_ADMIN, 0x20000001); };
    // The key matters as well as the record: ICMPv6 type 135 is refused in the configured table
    // but accepted in the high-level one, while type 128 passes in the configured table. Port
    // 70000 exceeds the 16-bit limit and joins the range code for source 9, which shows that
    // checking goes on after the first finding.
    const Case cases[] = {
        {"a custom TCP server", [](PmService &) {}, cKeyPmIpsecService, 0},
        {"ICMPv6 type 135", [](PmService &s) { pmSetService(&s, 0, "N", 58, 0, 0, 0, 2, 135, 0, 2, 1, 1); },
         cKeyPmIpsecService, PM_ERR_SVC_ICMP},
        {"ICMPv6 type 128", [](PmService &s) { pmSetService(&s, 0, "N", 58, 0, 0, 0, 2, 128, 0, 2, 1, 1); },
         cKeyPmIpsecService, 0},
        {"ICMPv6 type 135 in the high-level table",
         [](PmService &s) { pmSetService(&s, 0, "N", 58, 0, 0, 0, 2, 135, 0, 2, 4, 0x1001); }, mirlKeyPmHiLvlService,
         0},
        {"ICMP with a remote range", [](PmService &s) { pmSetService(&s, 0, "I", 1, 1, 0, 0, 2, 8, 0, 2, 4, 1); },
         cKeyPmIpsecService, PM_ERR_SVC_ICMP},
        {"port 0 single", [](PmService &s) { s.localLow = 0; }, cKeyPmIpsecService, PM_ERR_SVC_PORT},
        {"a range the wrong way", [](PmService &s) { s.localKind = 3, s.localLow = 90, s.localHigh = 80; },
         cKeyPmIpsecService, PM_ERR_SVC_PORT_RANGE},
        {"a port-based service without kinds", [](PmService &s) { s.localKind = s.remoteKind = 0, s.localLow = 0; },
         cKeyPmIpsecService, PM_ERR_SVC_NO_KIND},
        {"protocol 7", [](PmService &s) { s.protocol = 7; }, cKeyPmIpsecService, PM_ERR_RANGE},
        {"a reserved template bit", [](PmService &s) { s.templateBits |= 0x200; }, cKeyPmIpsecService, PM_ERR_RANGE},
        {"no name and status 0", [](PmService &s) { s.name[0] = 0, s.status = 0; }, cKeyPmIpsecService, PM_ERR_NO_NAME},
        {"several at once", [](PmService &s) { s.source = 9, s.localLow = 70000; }, cKeyPmIpsecService,
         PM_ERR_RANGE | PM_ERR_SVC_PORT},
        {"the empty entry", [](PmService &s) { pmGetDefaultService(&s); }, cKeyPmIpsecService, 0},
    };
    for (const Case &c : cases) {
        PmService s;
        base(s);
        // The status is set before the change runs, so that a row can clear it again, as the one
        // without a name does.
        s.status = PM_STATUS_REGISTERED;
        c.change(s);
        EXPECT_EQ(codes([&] { return validatePmService(c.key, &s); }), c.code) << c.what;
    }
    // Every built-in high-level service passes.
    for (int i = 0; i < PM_HI_LVL_BUILT_IN; i++) {
        PmService s;
        ASSERT_EQ(pmGetHiLvlBuiltIn(&s, i), 0);
        EXPECT_EQ(codes([&] { return validatePmService(mirlKeyPmHiLvlService, &s); }), 0u) << i;
    }
}

TEST_F(PolicyValidate, ServiceTemplates)
{
    struct Case {
        const char *what;
        int32_t useMark;
        uint32_t kind;
        const char *name;
        // Lists the filled slots from the front; the others keep the none index of the free
        // record.
        std::vector<int32_t> slots;
        uint32_t code;
    };
    // Use mark and slots must agree: a used template without slots is refused, and so is a named
    // one that is marked unused. Kind 1 is the exception, as it must be used and hold no slot.
    // Valid slots end below 64. Kind 512 is refused although bit 512 is what pmGetDefaultTemplate
    // takes for the free record, because the stored free kind is PM_KIND_FREE.
    const Case cases[] = {
        {"a custom template", PM_TEMPLATE_USED, PM_KIND_CUSTOM, "mine", {0, 3}, 0},
        {"All Services", PM_TEMPLATE_USED, 1, "All Services", {}, 0},
        {"All Services unused", PM_INDEX_NONE, 1, "All Services", {}, PM_ERR_MISMATCH},
        {"All Services holding one", PM_TEMPLATE_USED, 1, "All Services", {2}, PM_ERR_MISMATCH},
        {"a named empty template", PM_INDEX_NONE, 16, "All Print Services", {}, PM_ERR_SVC_EMPTY},
        {"used but empty", PM_TEMPLATE_USED, 16, "All Print Services", {}, PM_ERR_MISMATCH | PM_ERR_SVC_EMPTY},
        {"a slot out of range", PM_TEMPLATE_USED, PM_KIND_CUSTOM, "mine", {64}, PM_ERR_RANGE},
        {"kind 512", PM_TEMPLATE_USED, 512, "x", {1}, PM_ERR_RANGE},
        {"no name", PM_TEMPLATE_USED, PM_KIND_CUSTOM, "", {1}, PM_ERR_NO_NAME},
        {"a free one with a name", PM_INDEX_NONE, PM_KIND_FREE, "free", {}, PM_ERR_SVC_EMPTY},
        {"the free one", PM_INDEX_NONE, PM_KIND_FREE, "", {}, 0},
    };
    for (const Case &c : cases) {
        PmServicePolicy p;
        // The free record supplies empty slots first. A zeroed record would not do, since 0 in a
        // slot names the first service.
        pmGetFreeServicePolicy(&p);
        p.useMark = c.useMark;
        p.kind = c.kind;
        strcpy(p.name, c.name);
        for (size_t i = 0; i < c.slots.size(); i++)
            p.services[i] = c.slots[i];
        EXPECT_EQ(codes([&] { return validatePmServicePolicy(cKeyPmServiceTemplate, &p); }), c.code) << c.what;
    }
}

// ---------------------------------------------------------------- rules

TEST_F(PolicyValidate, Rules)
{
    struct Case {
        const char *what;
        uint32_t key;
        PmRule rule;
        uint32_t code;
    };
    // Short forms that keep a rule on one line. The values of a rule are action, a second word,
    // type, precedence, and then the indices of address template, IPsec policy and service
    // template.
    const int32_t N = PM_INDEX_NONE;
    const uint32_t A = PM_KIND_CUSTOM, F = PM_KIND_FREE;
    // Action 1 needs an IPsec policy and action 2 must not have one. Types 1 and 2 are default
    // rules, which carry no template and may not have action 3. The two tables divide the
    // precedences: 90000001 is too high for a configured rule and 5 too low for a high-level one.
    // The address tables differ too, as index 8 is refused in the first and 12 accepted in the
    // second.
    const Case cases[] = {
        {"an allow rule", cKeyPmRule, {2, 0, A, 3, 0, N, 1}, 0},
        {"an IPsec rule", cKeyPmRule, {1, 0, A, 3, 0, 0, 1}, 0},
        {"the default drop rule", cKeyPmRule, {4, 0, 1, 1, N, N, N}, 0},
        {"the free rule", cKeyPmRule, {0, 2, F, 0, N, N, N}, 0},
        {"IPsec without a policy", cKeyPmRule, {1, 0, A, 3, 0, N, 1}, PM_ERR_MISMATCH},
        {"allow with a policy", cKeyPmRule, {2, 0, A, 3, 0, 0, 1}, PM_ERR_MISMATCH},
        {"an address index beyond the table", cKeyPmRule, {2, 0, A, 3, 8, N, 1}, PM_ERR_MISMATCH},
        {"a high-level address index", mirlKeyPmHiLvlRule, {2, 0, A, 90000001, 12, N, 1}, 0},
        {"a default rule rejecting", cKeyPmRule, {3, 0, 2, 2, N, N, N}, PM_ERR_MISMATCH},
        {"a default rule with a template", cKeyPmRule, {2, 0, 1, 1, 0, N, N}, PM_ERR_MISMATCH},
        {"no templates at all", cKeyPmRule, {2, 0, A, 3, N, N, N}, PM_ERR_MISMATCH | PM_ERR_RULE},
        {"an active slot without action", cKeyPmRule, {0, 0, A, 3, 0, N, 1}, PM_ERR_MISMATCH | PM_ERR_RULE},
        {"a configured precedence too high", cKeyPmRule, {2, 0, A, 90000001, 0, N, 1}, PM_ERR_RANGE},
        {"a high-level precedence too low", mirlKeyPmHiLvlRule, {2, 0, A, 5, 0, N, 1}, PM_ERR_RANGE},
        {"action 5 and type 3", cKeyPmRule, {5, 0, 3, 3, 0, N, 1}, PM_ERR_RANGE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codes([&] { return validatePmRule(c.key, &c.rule); }), c.code) << c.what;
}

// ---------------------------------------------------------------- IPsec policies

// The pages name the IKE version before they apply a preset: IKEv1 takes the masks it supports.
PmIpsecPolicy preset(uint32_t bit, const char *name = "policy")
{
    // Returns a policy that has a name but no keys yet, so presets with a pre-shared key are not
    // valid until withPsk() completes them.
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    // Must come before the template call, which reads the version to choose the masks. With
    // version 1, preset 16 gets the IKE integrity mask 0x74 instead of 0x7C.
    p.keying.ike.version = bit <= 64 ? 1 : 2;
    EXPECT_EQ(pmGetDefaultTemplate(&p, bit, PM_FAMILY_IPSEC, 0), 0);
    // The name is set last, because the template call writes the whole record and leaves the name
    // empty.
    strcpy(p.name, name);
    return p;
}

// Completes a preset with what its IKE version needs to be valid: one shared text for IKEv1, and a
// key and an identity for each side for IKEv2.
PmIpsecPolicy withPsk(uint32_t bit)
{
    PmIpsecPolicy p = preset(bit);
    PmIkeP1Info &k = p.keying.ike;
    if (k.version == 1) {
        strcpy(k.psk, "shared secret");
    } else {
        k.localPsk = {1, 6, "secret"};
        k.remotePsk = {1, 6, "secret"};
        k.localId = {4, 13, "me@host.local"};
        k.remoteId = {4, 15, "you@peer.domain"};
    }
    return p;
}

// Builds a valid policy with manual keys. Preset 2 selects one cipher (0x20) and one integrity
// algorithm (0x40), and the keys have to fit them.
PmIpsecPolicy manual()
{
    PmIpsecPolicy p = preset(2);
    strcpy(p.tunnelPeer, "192.0.2.9");
    PmManualKeys &m = p.keying.manual;
    // Both directions get an SPI. An SPI for one direction alone is refused, which a row below
    // uses by setting the outbound one to 0.
    m.espInSpi = 300;
    m.espOutSpi = 301;
    // The lengths follow from the algorithms: 32 characters for the cipher key and 64 for the
    // integrity key. They fill their 33-byte and 65-byte fields exactly, with the terminator.
    std::string enc(32, 'e'), integ(64, 'i');
    strcpy(m.encIn, enc.c_str());
    strcpy(m.encOut, enc.c_str());
    strcpy(m.intIn, integ.c_str());
    strcpy(m.intOut, integ.c_str());
    return p;
}

TEST_F(PolicyValidate, IpsecPolicies)
{
    struct Case {
        const char *what;
        // A function and not a stored record, so that each case builds its own policy and no
        // change carries over to the next.
        std::function<PmIpsecPolicy()> make;
        uint32_t code;
    };
    // The first four rows are accepted and show that the builders themselves give valid policies.
    // In the rows after them a refusal comes from the change made there.
    const Case cases[] = {
        {"an IKEv1 preset with a key", [] { return withPsk(1); }, 0},
        {"an IKEv2 preset with keys and identities", [] { return withPsk(128); }, 0},
        {"the free policy", [] { return preset(4, ""); }, 0},
        {"manual keys, ESP, AES-256, SHA-512", manual, 0},
        {"IKEv1 without a key", [] { return preset(1); }, PM_ERR_IKE_PSK},
        {"an IKEv1 key filling its 128 bytes",
         [] {
             PmIpsecPolicy p = withPsk(1);
             memset(p.keying.ike.psk, 'k', sizeof p.keying.ike.psk); // 128, no terminator: accepted
             return p;
         },
         0},
        {"an IKEv2 IPsec SA of 28801 seconds",
         [] {
             // One second more than 28800, which is the IKE lifetime that the preset sets.
             PmIpsecPolicy p = withPsk(128);
             p.saLifetime.seconds = 28801;
             return p;
         },
         PM_ERR_LIFETIME},
        {"an IKEv1 IPsec SA of 599 seconds",
         [] {
             PmIpsecPolicy p = withPsk(1);
             p.saLifetime.seconds = 599;
             return p;
         },
         PM_ERR_LIFETIME},
        {"kilobytes 59999",
         [] {
             PmIpsecPolicy p = withPsk(1);
             // The values are flags, seconds and kilobytes. The preset has flags 2 with seconds
             // alone; 6 adds the bit for kilobytes, without which the volume would not count.
             // Together with the next row this puts the lower limit at 60000.
             p.saLifetime = {6, 3600, 59999};
             return p;
         },
         PM_ERR_LIFETIME},
        {"kilobytes 60000",
         [] {
             PmIpsecPolicy p = withPsk(1);
             p.saLifetime = {6, 3600, 60000};
             return p;
         },
         0},
        {"PFS groups 0x101",
         [] {
             PmIpsecPolicy p = withPsk(64);
             // 0x101 joins the none value 1 with a real group, which contradict each other. The
             // mask is therefore refused both as a value and as a PFS setting.
             p.pfs.groups = 0x101;
             return p;
         },
         PM_ERR_RANGE | PM_ERR_IKE_PFS},
        {"IKEv2 tunnel mode without a local address",
         [] {
             PmIpsecPolicy p = withPsk(128);
             // Tunnel mode with IKEv2 needs both ends. The preset leaves the local address at "0",
             // which counts as missing, so setting the peer alone is not enough.
             p.encapsulation = 1;
             strcpy(p.tunnelPeer, "192.0.2.9");
             return p;
         },
         PM_ERR_TUNNEL_MISSING},
        {"a multicast peer and an IPv6 local address",
         [] {
             PmIpsecPolicy p = withPsk(128);
             p.encapsulation = 1;
             // The peer is multicast and the families differ as well, but just the peer code is
             // expected: families are compared only once the peer itself is acceptable.
             strcpy(p.tunnelPeer, "224.0.0.5");
             strcpy(p.tunnelLocal, "2001:db8::1");
             return p;
         },
         PM_ERR_TUNNEL_PEER},
        {"peer and local of two families",
         [] {
             PmIpsecPolicy p = withPsk(128);
             p.encapsulation = 1;
             // The same pair with a unicast peer now reaches the family comparison.
             strcpy(p.tunnelPeer, "192.0.2.5");
             strcpy(p.tunnelLocal, "2001:db8::1");
             return p;
         },
         PM_ERR_TUNNEL_FAMILY},
        {"64-bit sequence numbers without anti-replay",
         [] {
             PmIpsecPolicy p = withPsk(4096);
             // Preset 4096 comes with ESN 3 and anti-replay on, so switching one field off is
             // enough to break the dependency.
             p.antiReplay = 0;
             return p;
         },
         PM_ERR_ESN_REPLAY},
        {"ESN 0 and IKE version 3 and remote auth 3",
         [] {
             PmIpsecPolicy p = withPsk(128);
             p.esn = 0;
             p.keying.ike.remoteAuth = 3;
             return p;
         },
         PM_ERR_ESN | PM_ERR_REM_AUTH},
        {"ESP with nothing",
         [] {
             PmIpsecPolicy p = withPsk(1);
             // The value 1 is none in both masks. ESP may go without encryption if integrity
             // remains, as the null cipher policy of the FIPS test shows, but not without both.
             p.encryption = p.integrity = 1;
             return p;
         },
         PM_ERR_ESP_NONE},
        {"IKE masks none with a method",
         [] {
             PmIpsecPolicy p = withPsk(1);
             // The authentication method stays a pre-shared key, so IKE is still in use and needs
             // its algorithms. Each empty mask adds its own code.
             p.keying.ike.encryption = 1;
             p.keying.ike.integrity = 1;
             return p;
         },
         PM_ERR_IKE_ENC | PM_ERR_IKE_INT},
        {"manual keys of the wrong length",
         [] {
             PmIpsecPolicy p = manual();
             // A zero at position 5 cuts both cipher keys from 32 to 5 characters. Both directions
             // are cut alike, so the length is what remains to be refused.
             p.keying.manual.encIn[5] = p.keying.manual.encOut[5] = 0;
             return p;
         },
         PM_ERR_KEY_LENGTH},
        {"manual with two ciphers",
         [] {
             PmIpsecPolicy p = manual();
             // 0x30 is 0x10 and 0x20. IKE could negotiate between the two, but a manual key
             // belongs to one cipher.
             p.encryption = 0x30;
             return p;
         },
         PM_ERR_ONE_ALG},
        {"manual SPIs out of range and unmatched",
         [] {
             PmIpsecPolicy p = manual();
             // Leaves the inbound ESP SPI of 300 without a partner, and the next line gives AH an
             // inbound SPI alone. Both findings share one code, so the result has no further bits.
             p.keying.manual.espOutSpi = 0;
             p.keying.manual.ahInSpi = 20000;
             return p;
         },
         PM_ERR_SPI},
        {"manual without a peer",
         [] {
             PmIpsecPolicy p = manual();
             // The stored form of no address is the text "0" and not an empty one.
             strcpy(p.tunnelPeer, "0");
             return p;
         },
         PM_ERR_TUNNEL_MISSING},
        {"keying none that is not the free policy",
         [] {
             PmIpsecPolicy p = preset(4, "");
             // 0x2000 is a valid flag in itself. It is refused here because a policy without
             // keying must equal the free record, whose flags are 0.
             p.flags = 0x2000;
             return p;
         },
         PM_ERR_MISMATCH},
        {"a used policy without a name",
         [] {
             PmIpsecPolicy p = withPsk(1);
             p.name[0] = 0;
             return p;
         },
         PM_ERR_NO_NAME},
        {"bad IPsec flags",
         [] {
             PmIpsecPolicy p = withPsk(1);
             // Bit 0x1 needs 0x2000 beside it. The assignment replaces the preset's flags and so
             // removes that partner.
             p.flags = 0x1;
             return p;
         },
         PM_ERR_RANGE},
    };
    for (const Case &c : cases) {
        PmIpsecPolicy p = c.make();
        EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p); }), c.code) << c.what;
    }
    EXPECT_EQ(codes([] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, nullptr); }), PM_ERR_RANGE);
}

TEST_F(PolicyValidate, CertificatesAndIdentities)
{
    PmIpsecPolicy p = preset(1);
    // With certificates the policy needs no shared key, so the bare preset will do. The method has
    // to be changed, because the two certificate keys lie on the bytes of the key text and would
    // otherwise be read as such.
    p.keying.ike.auth = PM_AUTH_CERT;
    p.keying.ike.cert.idCertKey = mirlKeySSLCertificate;
    // itemExists refuses this key while it accepts the other one, so the CA code must come alone.
    p.keying.ike.cert.caCertKey = 0xDEAD;
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p); }), PM_ERR_IKE_CA_CERT);
    g_itemsPresent = false;
    EXPECT_EQ(codes([&] { return validatePmCertificateAuth(1, 2); }), PM_ERR_IKE_ID_CERT | PM_ERR_IKE_CA_CERT);

    struct Email {
        const char *text;
        int result;
    };
    // The result has three values: 1 for a domain with a dot, 0 for one without and -1 for a
    // malformed address. A quoted part has to fill its place between dots, so "quoted x" before .y
    // passes and a"q" does not.
    const Email emails[] = {
        {"a@b.example", 1}, {"a@localhost", 0}, {"\"quoted x\".y@b.c", 1}, {"a.@b.c", -1},   {"@b.c", -1}, {"a@", -1},
        {"a@b..c", -1},     {"a b@c.d", -1},    {"a\"q\"@b.c", -1},        {"a@b(c).d", -1}, {"no-at", -1}};
    for (const Email &e : emails)
        EXPECT_EQ(validateEmailAddress(e.text), e.result) << e.text;

    struct Psk {
        PmIkePsk key;
        int result;
    };
    // The values are encoding, length and text. Encoding 0 goes with an empty key. Encoding 2
    // holds hex digits, which must come in pairs, so 0aF fails by its length and 0aG9 by its G. A
    // length of 0 with encoding 1 is refused, and so is one of 128, the full size of the field.
    const Psk keys[] = {{{0, 0, ""}, 0},      {{1, 6, "secret"}, 0}, {{2, 4, "0aF9"}, 0}, {{2, 3, "0aF"}, -1},
                        {{2, 4, "0aG9"}, -1}, {{1, 0, ""}, -1},      {{3, 2, "ab"}, -1},  {{1, 128, "x"}, -1}};
    for (const Psk &k : keys)
        EXPECT_EQ(validatePmIkePSK(&k.key), k.result) << k.key.key;
    // The type decides how the text is read: 2 as an IPv4 address and 4 as an e-mail address. The
    // address a@b has no dot in its domain and passes, so a result of 0 from validateEmailAddress
    // is enough for an identity.
    PmIkeIdentity ip = {2, 8, "10.1.1.1"}, badIp = {2, 5, "10..1"}, mail = {4, 3, "a@b"}, type6 = {6, 1, "x"};
    EXPECT_EQ(validatePmIkeID(&ip), 0);
    EXPECT_EQ(validatePmIkeID(&badIp), -1);
    EXPECT_EQ(validatePmIkeID(&mail), 0);
    EXPECT_EQ(validatePmIkeID(&type6), -1);
}

// The presets with null encryption, single DES, HMAC-MD5 or anti-replay off stay valid, and are
// refused while FIPS mode is on.
TEST_F(PolicyValidate, FipsRefusals)
{
    PmIpsecPolicy des = withPsk(1); // IKE and IPsec masks 0x3E and 0x7E: DES and MD5
    PmIpsecPolicy strong = withPsk(64); // AES and SHA only, anti-replay on
    PmIpsecPolicy nullEsp = manual();
    // Encryption 1 selects no cipher while the integrity algorithm of manual() stays. Both cipher
    // keys are emptied to match, since there is no cipher left to use them.
    nullEsp.encryption = 1;
    nullEsp.keying.manual.encIn[0] = nullEsp.keying.manual.encOut[0] = 0;
    // Checked first with FIPS mode off. The records are not changed afterwards, so the codes that
    // appear below come from the mode alone.
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &des); }), 0u);
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &nullEsp); }), 0u);
    // The validators look the mode up when they are called, so policies stored before the switch
    // are judged by the new setting at their next check.
    fips(true);
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &des); }),
              PM_ERR_RANGE | PM_ERR_ENC | PM_ERR_INT | PM_ERR_MISMATCH);
    // A single code is expected, because the integrity algorithm remains allowed and just the
    // missing encryption is refused.
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &nullEsp); }), PM_ERR_ENC);
    // Shows that the mode refuses particular algorithms and settings and not IKE policies as such.
    EXPECT_EQ(codes([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &strong); }), 0u);
}

} // namespace
