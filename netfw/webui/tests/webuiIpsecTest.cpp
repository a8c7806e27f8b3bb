// The IPsec/firewall pages over their compiled forms and the real policy tables: the reorder
// rules, the wizard from "Add Rule..." to Finish, the lock of two browsers on the stepped clock,
// the rule slots' bounds with ten rules, the delete page, the timers of the advanced page, the
// template look-ups, and the commit's wait against the stack state toggled on the card's clock.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmPolicyEdit.h"
#include "steppedClock.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiIpsec.h"
#include "webuiIpsecTestKit.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
// Holds the page a submit handler replied with, as recorded by the reply hook that the fresh
// policy set-up installs.
extern std::string replied;
// Gives the number that a select field posts for a named option. It is needed where a step takes
// plain words, as step() does for ipsec_action.
uint32_t optionId(const char *optionName);
}

namespace {

// The words behind three keys, handed over by address in SetUpTestSuite, so they must live as long
// as the keys do.
uint32_t g_printerLevel, g_cardLevel, g_stack;

// Whole seconds of the card's tick count. A rate of zero or below counts as 1, which keeps the
// division defined; at a rate of 60, 150 ticks give 2.
uint32_t cardSeconds()
{
    int rate = sysClkRateGet();
    return tickGet() / (uint32_t)(rate > 0 ? rate : 1);
}

// Runs fn on a thread of its own while the held clock is stepped a second at a time; the card
// seconds it took.
template <class F> uint32_t stepped(F fn, std::function<void(uint32_t)> atSecond = nullptr)
{
    // Written by the worker and polled here in both loops, so it has to be atomic.
    std::atomic<bool> done{false};
    // Read before the worker exists, so that a wait it begins at once is counted in full.
    uint32_t start = cardSeconds();
    std::thread t([&] {
        fn();
        done = true;
    });
    // Up to 120 card seconds are offered, far more than the longest wait of 16 seconds that a test
    // here accepts.
    for (uint32_t s = 0; !done && s < 120; s++) {
        // The pause in real time lets the worker reach its next wait before the card's second
        // passes. Without it the clock would run ahead and the measured time would come out too
        // long.
        realPause(20000);
        // The hook runs before the step and gets the seconds passed so far, so its first call sees
        // 0.
        if (atSecond)
            atSecond(cardSeconds() - start);
        zvkhostClockAdvance(1, 0);
    }
    // The clock stands still from here on; the worker gets real time to end work that needs no
    // more card seconds.
    for (int i = 0; !done && i < 5000; i++)
        realPause(1000);
    // After the join the strings that fn wrote through its references can be read here.
    t.join();
    return cardSeconds() - start;
}

// Builds a custom rule for a slot. The precedence falls as the slot rises: 13 - (slot - 1) gives
// 12 for slot 2, 11 for slot 3 and 3 for slot 11.
PmRule rule(uint32_t slot, int32_t address, int32_t service, uint32_t action, uint32_t state = PM_RULE_ACTIVE)
{
    PmRule r;
    // Must come first: it fills the whole record as a free rule, and the fields not set below keep
    // those values.
    pmGetFreeRule(&r);
    r.action = action;
    r.state = state;
    r.type = PM_KIND_CUSTOM;
    r.precedence = 13 - (slot - 1);
    r.addressTemplate = address;
    r.serviceTemplate = service;
    return r;
}

PmRule stored(uint32_t slot)
{
    PmRule r;
    // The pattern makes a record that was not read stand out, instead of looking like a zeroed and
    // plausible rule.
    memset(&r, 0xEE, sizeof r);
    EXPECT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, slot), 0);
    return r;
}

uint32_t word(uint32_t key)
{
    // A start value that is neither 0 nor 1, so that a read which stores nothing cannot pass for a
    // flag.
    uint32_t v = 0xEEEE;
    dmGetUint32(key, &v, 0);
    return v;
}

// A submit's answer: the page it replied with, or the address it redirects to.
std::string answer(Post &p, VorawebFormFn fn, EwsContext_s *request = nullptr)
{
    Request own;
    EwsContext_s *r = request != nullptr ? request : &own;
    // Without this, a handler that replies nothing would seem to repeat the answer of the submit
    // before it.
    netpages::replied.clear();
    void *out = fn(r, p.block.data());
    return out != nullptr ? std::string("redirect ") + (const char *)out : netpages::replied;
}

// Puts a value into one row of a repeated group as a browser's post would. The rows must have been
// made before. The ASSERT needs a void function and leaves only this helper, so the calling test
// goes on after a failure.
void rowWord(Post &p, uint32_t row, const char *name, uint32_t value)
{
    uint8_t *status = nullptr;
    void *s = webuiFormRowField(p.form, p.block.data(), row, name, &status);
    ASSERT_NE(s, nullptr) << name << " " << row;
    // The slot is a bare pointer into the form's data; memcpy asks nothing of its alignment.
    memcpy(s, &value, sizeof value);
    *status |= VORAWEB_STATUS_RETURNED;
}

// The card, the texts and the keys are brought up once for the suite, while the policy tables are
// made again before each test, so rules do not leak from one test to the next. The wizard's state
// is global and outlasts a test, hence the explicit end in TearDown.
struct Ipsec : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiKeyWord(mirlKeyXip2PrinterLevel, &g_printerLevel, 1280));
        ASSERT_TRUE(webuiKeyWord(mirlKeyXip2CardLevel, &g_cardLevel, 1280));
        ASSERT_TRUE(webuiKeyWord(mirlKeyTcpConfigTCPIPState, &g_stack, 1));
        pmPolicyConnect();
    }
    void SetUp() override { ASSERT_TRUE(webuiIpsecFreshPolicy()); }
    void TearDown() override { webuiWizardEnd(); }

    // count user rules over one stored address and service template (predefined 2 and 1).
    void storeRules(uint32_t count, uint32_t action = PM_ACTION_ALLOW)
    {
        int error = 0;
        // Templates and rules are written in one session, so a single commit stores them together.
        void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
        ASSERT_NE(s, nullptr);
        // Slot 0 of both template tables is filled first because the rules below refer to address
        // template 0 and service template 0.
        ASSERT_GT(pmAddIdTemplate(s, 0, 2, cKeyPmIdPolicy), 0);
        ASSERT_EQ(pmAddServiceTemplate(s, 0, 1, cKeyPmServiceTemplate), 1);
        for (uint32_t k = 0; k < count; k++) {
            // User rules start at slot 2 and alternate between active and inactive. Three rules
            // give slot 2 active with precedence 12, slot 3 inactive with 11 and slot 4 active
            // with 10.
            PmRule r = rule(k + 2, 0, 0, action, k % 2 == 0 ? PM_RULE_ACTIVE : PM_RULE_INACTIVE);
            tmSessionObject_t o;
            tmFillSessObjStruct(&o, cKeyPmRule, &r, sizeof r, 1, k + 2);
            ASSERT_EQ(tmSet(s, &o), 0);
        }
        ASSERT_EQ(tmCommit(s, &error), 0) << std::hex << error;
    }
    // Presses Add on the main page with DROP as the default action. Without a request of the
    // caller's the submit brings no cookie and so comes from an unknown browser.
    static std::string addRule(EwsContext_s *request = nullptr)
    {
        Post p(&vorawebForm_IPsecmain);
        p.text("ipsec_addrule", "Add").option("action_list", "DROP");
        return answer(p, ewaFormSubmit_IPsecmain, request);
    }
    // Posts one wizard page. A hide of 0 sends the id of the running wizard; another value plays a
    // page that belongs to a different one.
    static std::string step(const VorawebFormRow *form, VorawebFormFn fn, const char *button,
                            std::initializer_list<std::pair<const char *, uint32_t>> words = {}, uint32_t hide = 0)
    {
        Post p(form);
        p.text(button, "x").word("Hide", hide != 0 ? hide : CommonWizardInfo.wizardId);
        for (auto &w : words)
            p.word(w.first, w.second);
        return answer(p, fn);
    }
    // Main page Apply with the rows' positions and enable boxes.
    static std::string apply(const std::vector<std::pair<uint32_t, uint32_t>> &rows)
    {
        Post p(&vorawebForm_IPsecmain);
        p.text("ipsec_apply", "Apply").option("action_list", "ALLOW");
        // The rows have to exist before rowWord can find a field in them.
        p.rows("RuleNo", (uint32_t)rows.size());
        for (uint32_t r = 0; r < rows.size(); r++) {
            rowWord(p, r, "RuleNo", rows[r].first);
            // A browser sends nothing for an unticked box, so a rule to be switched off gets no
            // word here.
            if (rows[r].second)
                rowWord(p, r, "ruleEnable", 1);
        }
        std::string out;
        // The commit behind Apply waits on the card's clock, so the caller must hold the clock
        // while it is stepped here.
        stepped([&] { out = answer(p, ewaFormSubmit_IPsecmain); });
        return out;
    }
};

TEST_F(Ipsec, ReorderRules)
{
    // A position must lie in 1 to submitted, otherwise the answer is 6440. One within that range
    // but above the n rules in use gives 370, as 5 does with three rules and ten rows, and a
    // repeated position gives 4824. An order that passes gives 0.
    struct Row {
        std::vector<uint32_t> positions;
        uint32_t n, submitted;
        int message;
    } rows[] = {
        {{3, 1, 2}, 3, 10, 0},     {{2, 2, 1}, 3, 10, 4824}, {{0, 1, 2}, 3, 10, 6440}, {{1, 5, 2}, 3, 10, 370},
        {{1, 11, 2}, 3, 10, 6440}, {{1}, 1, 1, 0},           {{2}, 1, 1, 6440},
    };
    for (const Row &r : rows)
        EXPECT_EQ(webuiIpsecCheckOrder(r.positions.data(), (uint32_t)r.positions.size(), r.n, r.submitted), r.message)
            << r.positions[0] << r.positions.size();
}

TEST_F(Ipsec, ApplyMovesRulesAndRewritesIds)
{
    HeldClock held;
    storeRules(3);
    PmRule before[3] = {stored(2), stored(3), stored(4)};
    // A success is shown on the same page as a refusal, so only the message text tells them apart.
    EXPECT_EQ(apply({{3, 1}, {1, 0}, {2, 1}}), "/error_back.htm");
    EXPECT_NE(std::string(ipsec_result_buf).find("The settings were applied."), std::string::npos) << ipsec_result_buf;
    // Row 1 went to position 3 (slot 4), row 2 to 1, row 3 to 2.
    EXPECT_EQ(stored(4).precedence, 10u);
    // Position p is slot p + 1 with precedence 13 - p: position 1 gives slot 2 and 12, position 2
    // gives slot 3 and 11.
    EXPECT_EQ(stored(2).precedence, 12u);
    EXPECT_EQ(stored(3).precedence, 11u);
    EXPECT_EQ(stored(4).action, before[0].action);
    // The state travels with the row: row 2 came unticked and landed in slot 2, row 3 came ticked
    // and landed in slot 3.
    EXPECT_EQ(stored(2).state, (uint32_t)PM_RULE_INACTIVE);
    EXPECT_EQ(stored(3).state, (uint32_t)PM_RULE_ACTIVE);
    EXPECT_EQ(word(cKeyPmModified), 1u);
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 32u);

    // Refused orders change nothing.
    struct Bad {
        // A repeated position, a position of 0, and one row where three rules are stored.
        std::vector<std::pair<uint32_t, uint32_t>> rows;
        const char *text;
    } bad[] = {{{{2, 1}, {2, 1}, {1, 1}}, "Two rules have the same position. Each rule needs"},
               {{{0, 1}, {1, 1}, {2, 1}}, "Invalid rule position"},
               {{{1, 1}}, "Invalid rule position"}};
    for (const Bad &b : bad) {
        EXPECT_EQ(apply(b.rows), "/error_back.htm");
        EXPECT_NE(std::string(ipsec_result_buf).find(b.text), std::string::npos) << ipsec_result_buf;
        // The precedences of the accepted reorder above still stand.
        EXPECT_EQ(stored(4).precedence, 10u);
        EXPECT_EQ(stored(2).precedence, 12u);
    }
}

TEST_F(Ipsec, WizardFromAddRuleToFinish)
{
    HeldClock held;
    storeRules(1);
    ASSERT_EQ(addRule(), "/ipsec_addrtmpl.htm");
    // With one rule in slot 2 the count is 3, which is also the slot that Finish gives the new
    // rule.
    EXPECT_EQ(ipsecConfigInfo.ruleCount, 3u);
    EXPECT_EQ(ipsecConfigInfo.defaultActionChoice, (uint32_t)PM_ACTION_DROP);
    uint32_t id = CommonWizardInfo.wizardId;
    ASSERT_NE(id, 0u);
    // A stale page of another browser is refused and changes nothing.
    EXPECT_EQ(step(&vorawebForm_IPsecAddrtmpl, ewaFormSubmit_IPsecAddrtmpl, "Next", {{"addrlist", 3}}, id + 1),
              "/wizard_error.html");
    // The refused page carried 3; the working copy still has its first choice.
    EXPECT_EQ(ipsecConfigInfo.selectedAddressTemplate, 1u);
    // Position 3: the predefined "All IPv6 Addresses" (one pair).
    ASSERT_EQ(step(&vorawebForm_IPsecAddrtmpl, ewaFormSubmit_IPsecAddrtmpl, "Next", {{"addrlist", 3}}),
              "/ipsec_sertmpl.htm");
    ASSERT_EQ(step(&vorawebForm_IPsecSrvtmpl, ewaFormSubmit_IPsecSrvtmpl, "Next", {{"ServiceTemplates", 1}}),
              "/ipsec_action.htm");
    ASSERT_EQ(step(&vorawebForm_IPsecAction, ewaFormSubmit_IPsecAction, "Next",
                   {{"ipsec_action", netpages::optionId("DROP")}}),
              "/ipsec_summary.htm");
    // The summary's row of the rule being built, and none past it.
    Request summary;
    // Column 7 is the action. The rows are numbered by rule slot, so the rule being built is row
    // 3.
    EXPECT_STREQ(getIPsecSummaryList(&summary, 7, 3), "Drop");
    EXPECT_EQ(getIPsecSummaryList(&summary, 7, 5), nullptr);
    EXPECT_EQ(getIPsecSummaryList(&summary, 7, 12), nullptr);
    std::string finish;
    // Finish commits and waits for the stack, so it needs the stepped clock.
    stepped([&] { finish = step(&vorawebForm_IPsecSummary, ewaFormSubmit_IPsecSummary, "Finish"); });
    EXPECT_EQ(finish, "redirect /ipsec_confirm.htm") << ipsec_result_buf;
    PmRule r = stored(3);
    EXPECT_EQ(r.action, (uint32_t)PM_ACTION_DROP);
    EXPECT_EQ(r.type, PM_KIND_CUSTOM);
    EXPECT_EQ(r.precedence, 11u);
    // A drop rule refers to no IPsec template.
    EXPECT_EQ(r.ipsecPolicy, PM_INDEX_NONE);
    PmIdPolicy a;
    // The template is read through the index in the rule, so the check holds wherever Finish
    // stored it.
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &a, sizeof a, (uint32_t)r.addressTemplate), 0);
    EXPECT_EQ(a.kind, 4u);
    EXPECT_EQ(stored(2).precedence, 12u) << "the stored rule stays";
    // Slot 0 has the default action that was chosen together with Add.
    EXPECT_EQ(stored(0).action, (uint32_t)PM_ACTION_DROP);
    EXPECT_EQ(CommonWizardInfo.state, 0u);
    // The rule table's cells: the new rule drops, the old one allows; an empty slot shows nothing.
    Request view;
    EXPECT_STREQ(getIPsecRuleList(&view, 7, 3), "Drop");
    EXPECT_STREQ(getIPsecRuleList(&view, 3, 2), "Allow");
    EXPECT_EQ(getIPsecRuleList(&view, 4, 4), nullptr);
    EXPECT_STREQ(getIPsecRuleList(&view, 1, 3), "#EEEEEE");

    // The confirmation enables the policy and stores the fail-safe choice in the same commit.
    Post c(&vorawebForm_IPsecConfirm);
    c.text("yes", "Yes").option("IPsec_confirm", "YES").option("IPsec_Failsafeconfirm", "NO");
    std::string confirmed;
    stepped([&] { confirmed = answer(c, ewaFormSubmit_IPsecConfirm); });
    EXPECT_EQ(confirmed, "redirect /ipsec_main.htm");
    EXPECT_EQ(word(cKeyPmIpsecState), 1u);
    EXPECT_EQ(word(cKeyPmFailSafe), 0u);
}

TEST_F(Ipsec, TwoBrowsersAndTheLock)
{
    HeldClock held;
    ASSERT_EQ(addRule(), "/ipsec_addrtmpl.htm");
    uint32_t first = CommonWizardInfo.wizardId;
    // One second short of the 120 after which another browser gets in, as shown further down.
    zvkhostClockAdvance(119, 0);
    Request other;
    EXPECT_EQ(addRule(&other), "/wizard_error.html");
    EXPECT_EQ(CommonWizardInfo.wizardId, first);
    // The owner's cookie restarts at once.
    std::string cookie = std::to_string(first);
    // The cookie with the running wizard's id marks this request as the owner's, so the lock does
    // not hold it back.
    Request owner(nullptr, nullptr, {{"ipsecwizardid", cookie}});
    EXPECT_EQ(addRule(&owner), "/ipsec_addrtmpl.htm");
    uint32_t second = CommonWizardInfo.wizardId;
    // Counted from the owner's restart, which began the lock anew.
    zvkhostClockAdvance(120, 0);
    Request third;
    EXPECT_EQ(addRule(&third), "/ipsec_addrtmpl.htm");
    EXPECT_NE(CommonWizardInfo.wizardId, second);
    // The first browser's next step is stale.
    EXPECT_EQ(step(&vorawebForm_IPsecAddrtmpl, ewaFormSubmit_IPsecAddrtmpl, "Next", {{"addrlist", 2}}, second),
              "/wizard_error.html");
}

TEST_F(Ipsec, TenRulesAndTheSlotBounds)
{
    HeldClock held;
    storeRules(10);
    // Ten rules fill slots 2 to 11, so no slot is left for another.
    EXPECT_EQ(addRule(), "/error_back.htm");
    EXPECT_NE(std::string(ipsec_result_buf).find("The rule table is full"), std::string::npos) << ipsec_result_buf;
    EXPECT_NE(std::string(ipsec_result_buf).find("Delete a rule before"), std::string::npos) << ipsec_result_buf;
    EXPECT_EQ(CommonWizardInfo.state, 0u);

    // Nine stored: a predefined template of two pairs does not fit, a custom one does; an
    // action page past the table is refused.
    pmDestroyDmKeys();
    // The tables are made again within the test; otherwise the ten rules would still be there when
    // nine are stored.
    ASSERT_EQ(pmCreateDmKeys(), 0);
    storeRules(9);
    ipsec_result_flag = 0;
    ASSERT_EQ(addRule(), "/ipsec_addrtmpl.htm");
    // Nine rules fill slots 2 to 10, which leaves slot 11 alone for the new one.
    EXPECT_EQ(ipsecConfigInfo.ruleCount, 11u);
    EXPECT_EQ(step(&vorawebForm_IPsecAddrtmpl, ewaFormSubmit_IPsecAddrtmpl, "Next", {{"addrlist", 1}}),
              "/error_back.htm");
    EXPECT_NE(std::string(ipsec_result_buf).find("The rule table is full"), std::string::npos) << ipsec_result_buf;
    // Set by hand to one past the last user slot, a value that Add does not reach with a full
    // table.
    ipsecConfigInfo.ruleCount = 12;
    // Slot 12 lies past the table and slot 1 is not a user rule, so both give null; 11 is the last
    // slot with an action.
    EXPECT_EQ(webuiIpsecActionOfSlot(12), nullptr);
    EXPECT_EQ(webuiIpsecActionOfSlot(1), nullptr);
    EXPECT_NE(webuiIpsecActionOfSlot(11), nullptr);
    EXPECT_EQ(step(&vorawebForm_IPsecAction, ewaFormSubmit_IPsecAction, "Next",
                   {{"ipsec_action", netpages::optionId("DROP")}}),
              "/error_back.htm");
}

TEST_F(Ipsec, DeleteRemovesRulesAndSwitchesOff)
{
    HeldClock held;
    storeRules(1);
    // Switched on beforehand, so that the 0 checked at the end must come from the delete.
    dmSetUint32(cKeyPmIpsecState, 1, 0);
    Post none(&vorawebForm_ipsecDelForm);
    none.text("Delete_Ok", "Ok").rows("ruleDelete", 10);
    EXPECT_EQ(answer(none, ewaFormSubmit_ipsecDelForm), "/success_result.htm");
    EXPECT_NE(std::string(ipsec_result_buf).find("No rule was selected."), std::string::npos);
    Post p(&vorawebForm_ipsecDelForm);
    p.text("Delete_Ok", "Ok").rows("ruleDelete", 10);
    // Row 0 of the delete page is the first user rule, in slot 2.
    rowWord(p, 0, "ruleDelete", 1);
    std::string out;
    stepped([&] { out = answer(p, ewaFormSubmit_ipsecDelForm); });
    EXPECT_EQ(out, "redirect /ipsec_main.htm") << ipsec_result_buf;
    EXPECT_EQ(stored(2).type, PM_KIND_FREE);
    EXPECT_EQ(word(cKeyPmIpsecState), 0u) << "an empty policy is off";
}

TEST_F(Ipsec, AdvancedTimers)
{
    struct Row {
        const char *retries, *interval, *dpd;
        bool taken;
        const char *message;
    } rows[] = {
        {"3", "2", "30", true, "The IPsec/Firewall options were applied."},
        {"20", "5", "100", true, nullptr},
        {"21", "2", "30", false, "Invalid IKE retransmission count"},
        {"05", "2", "30", false, "Invalid IKE retransmission count"},
        {"+5", "2", "30", false, "Enter a number from 0 to 20."},
        {"5a", "2", "30", false, nullptr},
        {"3", "6", "30", false, "Invalid IKE retransmission interval"},
        {"3", "", "30", false, "must be from 30 to 100 seconds"},
        {"3", "2", "0", false, "must be from 30 to 100 seconds"},
        {"3", "2", "101", false, "must be from 30 to 100 seconds"},
    };
    for (const Row &r : rows) {
        // No accepted row posts 1, so a 1 found after the submit means that the stored count was
        // left alone.
        dmSetUint32(cKeyPmIkeRetries, 1, 0);
        Post p(&vorawebForm_AdvancedOpt);
        p.text("Apply", "Apply").text("IPsec_retries", r.retries).text("IPsec_interval", r.interval);
        p.text("IPsec_DPD", r.dpd).word("NTP", 1);
        EXPECT_EQ(answer(p, ewaFormSubmit_AdvancedOpt), "/error_back.htm") << r.retries;
        EXPECT_EQ(word(cKeyPmIkeRetries), r.taken ? (uint32_t)atoi(r.retries) : 1u) << r.retries << r.dpd;
        if (r.message != nullptr) {
            EXPECT_NE(std::string(ipsec_result_buf).find(r.message), std::string::npos) << ipsec_result_buf;
        }
        // An accepted form leads back to page 32, a refused one to page 61, where the input can be
        // corrected.
        EXPECT_EQ(CommonWizardInfo.errorBackPage, r.taken ? 32u : 61u);
    }
    // 9 is neither of the expected values, so a read that stores nothing fails the checks.
    uint32_t ntp = 9, mdns = 9;
    dmGetStruct(cKeyPmPassXcastService, &ntp, sizeof ntp, 0);
    dmGetStruct(cKeyPmPassXcastService, &mdns, sizeof mdns, 4);
    EXPECT_EQ(ntp, 1u) << "NTP ticked";
    EXPECT_EQ(mdns, 0u) << "M_DNS not ticked";
    struct Digits {
        const char *text;
        int result;
    } digits[] = {{"0", 0}, {"7", 0}, {"00", -1}, {"-1", -1}, {"", -1}, {"12345678901", -1}, {"9 ", -1}};
    // At most ten digits are taken, without sign, blank or leading zero: eleven digits fail, and
    // so does 00, while a lone 0 passes.
    for (const Digits &d : digits)
        EXPECT_EQ(istrndigit(d.text, 10, 0), d.result) << d.text;
}

TEST_F(Ipsec, TemplateLookups)
{
    storeRules(1);
    EXPECT_EQ(getIndexCofigured(cKeyPmIdPolicy, "All IPv4 Addresses"), 0);
    EXPECT_EQ(getIndexCofigured(cKeyPmIdPolicy, "no such template"), WEBUI_IPSEC_NOT_STORED);
    EXPECT_EQ(getIndexCofigured(0x904f0006u, "All IPv4 Addresses"), -1);
    // Positions 1, 2 and 5 give 1, 2 and 16, which fits 1 << (position - 1). Position 0 and the
    // position after the predefined ones count as custom.
    struct Row {
        uint32_t position;
        int kind;
        uint32_t number;
    } rows[] = {{0, 1, PM_KIND_CUSTOM}, {1, 1, 1}, {2, 1, 2}, {5, 1, 16}, {6, 1, PM_KIND_CUSTOM}, {1, 0, 1}};
    for (const Row &r : rows)
        EXPECT_EQ(getTemplateTypeFromIndex(r.position, r.kind), r.number) << r.position << " " << r.kind;
    // The wizard's rules hold address template 0.
    ipsecConfigInfo.ruleSnapshot[0] = {0, 0, PM_INDEX_NONE};
    for (uint32_t i = 1; i < WEBUI_IPSEC_USER_RULES; i++)
        ipsecConfigInfo.ruleSnapshot[i] = {PM_INDEX_NONE, PM_INDEX_NONE, PM_INDEX_NONE};
    // The first snapshot row refers to address template 0, which blocks its deletion. Index 1 is
    // used by no row, and index 0 with kind 2 is free because the third field there is
    // PM_INDEX_NONE.
    EXPECT_EQ(pmDelCachedTemplate(0, 0), WEBUI_IPSEC_IN_USE);
    EXPECT_EQ(pmDelCachedTemplate(1, 0), 0);
    EXPECT_EQ(pmDelCachedTemplate(0, 2), 0);
    // A template used by an enabled rule marks the policy changed; one of no rule does not.
    dmSetUint32(cKeyPmModified, 0, 0);
    // No stored rule refers to template 3, while the active rule in slot 2 refers to template 0.
    EXPECT_EQ(notifyModifyIPSec(3, 33), 0);
    EXPECT_EQ(word(cKeyPmModified), 0u);
    EXPECT_EQ(notifyModifyIPSec(0, 33), 1);
    EXPECT_EQ(word(cKeyPmModified), 1u);
}

TEST_F(Ipsec, WaitForTheStackOnTheCardsClock)
{
    HeldClock held;
    // The stack never goes down: about 14 s.
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    uint32_t took = stepped([] { waitForIPSecReconfig(); });
    // The two seconds between the bounds allow for the coarse stepping of the clock.
    EXPECT_GE(took, 14u);
    EXPECT_LE(took, 16u);
    // Down at once and up at 4 s: it returns then.
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0);
    // The hook raises the stack at second 4. The wait must not end before that, and must not run
    // on to its limit either.
    took = stepped([] { waitForIPSecReconfig(); },
                   [](uint32_t second) {
                       if (second >= 4)
                           dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
                   });
    EXPECT_GE(took, 4u);
    EXPECT_LE(took, 7u);
    // Up, down at 3 s, up at 7 s.
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    took =
        stepped([] { waitForIPSecReconfig(); },
                [](uint32_t second) { dmSetUint32(mirlKeyTcpConfigTCPIPState, second >= 3 && second < 7 ? 0 : 1, 0); });
    EXPECT_GE(took, 7u);
    EXPECT_LE(took, 10u);
    // Down for good: about 12 s.
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0);
    // Without a hook the state stays 0, so the wait has to end by its own limit.
    took = stepped([] { waitForIPSecReconfig(); });
    EXPECT_GE(took, 12u);
    EXPECT_LE(took, 14u);
    // The key outlives the test, so the stack is left up.
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
}

} // namespace
