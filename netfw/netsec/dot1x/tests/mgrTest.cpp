// The 802.1X manager: link-up held or released, authorisation releasing, failure holding or
// opening by fail-safe, fail-safe turned off and on, restart; the settings' rules and the
// commit rule.
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "iosLib.h"

namespace {

// Drives the manager's state machine with fake operations in place of the driver, the keys and the
// panel warning. The fakes append their actions to g_calls in call order, while g_keys holds the
// key values that get() answers from. A test turns a link, status or fail-safe value into an
// event, passes it to dom_handleEvent, and compares the port's state and the recorded calls. The
// last two tests need no events: they call the rules for single settings and for a whole commit
// directly.
std::vector<std::string> g_calls;
std::map<uint32_t, uint32_t> g_keys;

int control(uint32_t request)
{
    // An unexpected request is recorded as "other", so it breaks the comparison of the call list
    // instead of passing unseen.
    g_calls.push_back(request == DOM_RELEASE ? "release" : request == DOM_HOLD ? "hold" : "other");
    return 0;
}
// A key that neither SetUp nor a test nor set() has stored reads as a failure, not as 0. Reads are
// not recorded, so the expected lists hold writes, control requests and warnings.
int get(uint32_t key, uint32_t *value)
{
    auto it = g_keys.find(key);
    if (it == g_keys.end())
        return -1;
    *value = it->second;
    return 0;
}
int set(uint32_t key, uint32_t value)
{
    g_keys[key] = value;
    char text[48];
    // The key goes in as hex and the value as decimal, so key 0x8360012 set to 1 reads "8360012=1"
    // in the expected lists.
    snprintf(text, sizeof text, "%x=%u", (unsigned)key, (unsigned)value);
    g_calls.push_back(text);
    return 0;
}
void warning(int post) { g_calls.push_back(post ? "warn" : "clear"); }

class Mgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_keys = {{cKeyDot1xSuppPortEnabled, 0}, {cKeyDot1xSuppStatus, 0}, {cKeyDot1xSuppInProgress, 0}};
        // Static because domSetOps gets its address and the manager calls through it after SetUp
        // has returned.
        static const DomOps ops = {control, get, set, warning};
        domSetOps(&ops);
        // The whole port record is overwritten below, so no state or fail-safe flag survives from
        // an earlier test or from the first half of a test that calls SetUp again.
        p = domPort();
        *p = Dot1xMgrPort{0, 1, 0, Dot1xMgrIdle, 3, "umac0"};
    }
    void event(int e) { dom_handleEvent(e); }
    Dot1xMgrPort *p = nullptr;
};

TEST_F(Mgr, LinkUpWhileOffReleasesAtOnce)
{
    p->enabled = 0;
    int e = dom_fpState(9);
    EXPECT_EQ(e, DOM_LINK_UP_NO_AUTH);
    event(e);
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrReleasing);
    EXPECT_EQ(g_calls, std::vector<std::string>{"release"});
    // The release request alone does not open the port: it waits in Releasing until the driver
    // reports 6.
    event(dom_fpState(6));
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrOpen);
    for (uint32_t down : {1u, 7u, 8u})
        EXPECT_EQ(dom_fpState(down), DOM_LINK_DOWN);
    EXPECT_EQ(dom_fpState(2), DOM_NO_EVENT);
}

TEST_F(Mgr, LinkUpHeldUntilAuthorised)
{
    event(dom_fpState(9));
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrAuthenticating);
    // The order is part of the check. The warning goes up first, then the three supplicant keys
    // are written in the order 12, 14, 13, so sorting them by number would fail here.
    std::vector<std::string> want = {"warn", "8360012=1", "8360014=1", "8360013=1"};
    EXPECT_EQ(g_calls, want);
    g_calls.clear();
    // The status is stored as well as passed below, so the manager finds 1 whether it uses the
    // argument or reads the key through get().
    g_keys[cKeyDot1xSuppStatus] = 1;
    event(dom_dot1xStatus(1));
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrReleasing);
    EXPECT_EQ(g_calls, std::vector<std::string>{"release"});
    event(dom_fpState(6));
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrOpen);
    // Link down: the supplicant's port disabled.
    event(dom_fpState(8));
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrLinkDown);
    EXPECT_EQ(g_keys[cKeyDot1xSuppPortEnabled], 0u);
}

TEST_F(Mgr, FailureHoldsOrOpensByFailSafe)
{
    event(dom_fpState(9));
    g_calls.clear();
    // Finished without authorisation.
    EXPECT_EQ(dom_dot1xAuthenProgress(0), DOM_AUTH_FAILED);
    event(DOM_AUTH_FAILED);
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrHeld);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"hold", "warn"}));
    // With fail-safe: released while unauthorised, then a later authorisation clears the warning.
    SetUp();
    // Must be set before the link comes up: the start of the authentication is what writes 1 to
    // the fail-safe state key.
    p->failSafe = 1;
    event(dom_fpState(9));
    EXPECT_EQ(g_keys[cKeyDot1xFailSafeState], 1u);
    g_keys[cKeyDot1xSuppPortEnabled] = 1;
    // 3 is the value the supplicant reports when it has waited in vain for an authenticator.
    EXPECT_EQ(dom_failSafeState(3), DOM_FAIL_SAFE_OPEN);
    g_calls.clear();
    event(DOM_FAIL_SAFE_OPEN);
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrFailSafeOpen);
    EXPECT_EQ(g_calls, std::vector<std::string>{"release"});
    event(dom_fpState(6)); // the driver's answer changes nothing in state 6
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrFailSafeOpen);
    g_calls.clear();
    // The port was already released when fail-safe opened it, so a late authorisation changes the
    // state and takes the warning down without a second "release".
    event(DOM_AUTHORIZED);
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrOpen);
    EXPECT_EQ(g_calls, std::vector<std::string>{"clear"});
}

TEST_F(Mgr, FailSafeOffInFailSafeOpenRestarts)
{
    p->failSafe = 1;
    // The state is forced rather than reached through events, so the call list holds nothing but
    // the restart.
    p->state = Dot1xMgrFailSafeOpen;
    p->failSafe = 0;
    event(DOM_FAIL_SAFE_CHANGED);
    EXPECT_EQ(p->state, (uint32_t)Dot1xMgrAuthenticating);
    // The port stands open by fail-safe, so it is held again before the new start. After "hold"
    // come the warning and the same three supplicant keys as in LinkUpHeldUntilAuthorised. Key
    // 8801800d is written 0 both at the beginning and at the end.
    std::vector<std::string> want = {"8801800d=0", "80c0004=9", "hold",      "warn",
                                     "8360012=1",  "8360014=1", "8360013=1", "8801800d=0"};
    EXPECT_EQ(g_calls, want);
    // An authenticator answering in state 6 starts a new authentication through the link state.
    SetUp();
    p->failSafe = 1;
    p->state = Dot1xMgrFailSafeOpen;
    EXPECT_EQ(dom_failSafeState(2), DOM_NO_EVENT);
    // The caller gets no event, since the effect is this write: 9 is the link value that
    // dom_fpState turns into link-up, so the restart comes through the link key.
    EXPECT_EQ(g_keys[cKeyFpMacState], 9u);
}

TEST_F(Mgr, SettingRules)
{
    // The mask is checked as a combination of bits: 14 is 2 + 4 + 8 and passes, 3 fails for its
    // bit 1, and 16 is not a known bit. 128 passes alone but not combined, so 130, which is 128 +
    // 2, is refused.
    struct Case {
        uint32_t key;
        uint32_t word;
        bool ok;
    } words[] = {
        {cKeyDot1xMgrEnabled, 0, true},
        {cKeyDot1xMgrEnabled, 1, true},
        {cKeyDot1xMgrEnabled, 2, false},
        {cKeyDot1xMgrFailSafe, 1, true},
        {cKeyDot1xMgrFailSafe, 5, false},
        {mirlKeyTmDot1xServerAuthentication, 0, true},
        {mirlKeyTmDot1xServerAuthentication, 2, true},
        {mirlKeyTmDot1xServerAuthentication, 14, true},
        {mirlKeyTmDot1xServerAuthentication, 128, true},
        {mirlKeyTmDot1xServerAuthentication, 1, false},
        {mirlKeyTmDot1xServerAuthentication, 3, false},
        {mirlKeyTmDot1xServerAuthentication, 16, false},
        {mirlKeyTmDot1xServerAuthentication, 130, false},
    };
    for (const Case &c : words)
        EXPECT_EQ(dom_val(c.key, &c.word, 4) == 0, c.ok) << std::hex << c.key << " " << std::dec << c.word;
    // An empty name is accepted, which lets the setting be cleared. Two dots in a row leave an
    // empty label and a label may not begin with a hyphen, but an underscore is allowed.
    struct Name {
        const char *text;
        bool ok;
    } names[] = {
        {"", true}, {"radius.example.com", true}, {"bad..name", false}, {"-x.com", false}, {"under_score.com", true}};
    for (const Name &n : names) {
        Dot1xServerId id;
        memset(&id, 0, sizeof id);
        strcpy(id.name, n.text);
        // Cleared for each name, so the code left by an earlier refusal cannot satisfy the check
        // for this one.
        errnoSet(0);
        EXPECT_EQ(dom_val(mirlKeyTcpConfigDot1xRecord, &id, sizeof id) == 0, n.ok) << n.text;
        if (!n.ok) {
            EXPECT_EQ(errnoGet(), 0x3270035) << n.text;
        }
    }
    char identity[200];
    memset(identity, 'a', sizeof identity);
    // The limit is 130 characters. The terminator at index 130 leaves exactly 130 and passes;
    // moved to 131 it leaves one too many. Both calls pass the length 200, so the rule counts the
    // text and not the buffer.
    identity[130] = '\0';
    EXPECT_EQ(dom_val(mirlKeyTmDot1xMD5Identity, identity, sizeof identity), 0);
    identity[130] = 'a';
    identity[131] = '\0';
    EXPECT_EQ(dom_val(mirlKeyTmDot1xMD5Identity, identity, sizeof identity), -1);
}

TEST_F(Mgr, CommitRule)
{
    // The codes depend on the method as well as on what is missing: no identity gives 0x3270022
    // under mask 4 but 0x3270023 under mask 2, and no password gives 0x3270024 under mask 4 but
    // 0x3270034 under mask 8. Mask 2 needs a certificate and a CA, mask 8 a CA but no certificate.
    // Mask 128 passes with nothing set.
    struct Case {
        uint32_t enabled, mask;
        const char *identity, *password;
        int cert, ca, code;
    } cases[] = {
        {0, 0, "user", "pw", 0, 0, 0},       {1, 0, "user", "", 1, 1, 0x327000d}, {1, 0, "", "", 1, 1, 0},
        {1, 4, "", "pw", 1, 1, 0x3270022},   {1, 4, "user", "", 1, 1, 0x3270024}, {1, 2, "", "", 1, 1, 0x3270023},
        {1, 2, "user", "", 0, 1, 0x3270026}, {1, 2, "user", "", 1, 0, 0x3270027}, {1, 8, "user", "pw", 0, 0, 0x3270027},
        {1, 8, "user", "", 0, 1, 0x3270034}, {1, 8, "user", "pw", 0, 1, 0},       {1, 2, "user", "", 1, 1, 0},
        {1, 128, "", "", 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(domCheckSettings(c.enabled, c.mask, c.identity, c.password, c.cert, c.ca), c.code)
            << c.mask << " '" << c.identity << "' '" << c.password << "'";
}

} // namespace
