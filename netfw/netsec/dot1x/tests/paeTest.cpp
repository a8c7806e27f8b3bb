// The supplicant PAE on a stepped one-second tick: EAPOL-Start and its retries, Identity and
// Notification answered, EAP-MD5, Nak, Failure and HELD, logoff, fail-safe, an early Success
// that must not authorise, and malformed frames counted and dropped.
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "dmKeys36.h"
#include "dot1xLog.h"
#include "dot1xSupp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Steps the supplicant's state machine by hand, with fake operations in place of the driver and
// the settings. Tests set flags on the port and run dox_update_state, feed frames through in(), or
// let seconds pass with ticks(). What comes out is collected in these globals, which SetUp
// empties: frames sent, fail-safe values, key changes and method resets. Checks then compare them
// with the port's state, its counters and the log. The last test stands apart and covers the
// registration and activation of methods.
std::vector<Bytes> g_sent;
uint32_t g_mask = 0;
int g_maskResult = 0;
std::string g_identity = "printer";
std::string g_password = "secret";
std::vector<uint32_t> g_failSafe;
std::vector<std::pair<uint32_t, uint32_t>> g_notes;
int g_resets = 0;

int sendFrame(int, const uint8_t *frame, int length)
{
    // Copies the bytes, because the frame is the caller's buffer and may be filled again for the
    // next send.
    g_sent.emplace_back(frame, frame + length);
    return 0;
}
int mask(uint32_t *m)
{
    *m = g_mask;
    // The mask is written even when the result reports a failure, so a caller that ignored the
    // result would work with a plausible value.
    return g_maskResult;
}
int copyText(const std::string &s, char *buffer, int size)
{
    snprintf(buffer, (size_t)size, "%s", s.c_str());
    // The length is that of the text which fitted, not of the whole setting, so it stays below
    // size.
    return (int)strlen(buffer);
}
int identity(char *buffer, int size) { return copyText(g_identity, buffer, size); }
int password(char *buffer, int size) { return copyText(g_password, buffer, size); }
void failSafe(int port, uint32_t value)
{
    g_failSafe.push_back(value);
    // The value is handed back to the supplicant as well as recorded, so its own view of the
    // fail-safe state follows what it reported.
    doxFailSafeChanged(port, value);
}
void note(int, uint32_t key, uint32_t value) { g_notes.emplace_back(key, value); }
void countReset(int) { ++g_resets; }

Bytes eap(uint8_t code, uint8_t id, const Bytes &typeData = {})
{
    // The EAP packet fills the whole EAPOL body, so both headers carry the same length: eap(1, 7,
    // {1}) gives 5 and the bytes 2 0 0 5, 1 7 0 5, 1. Code 1 is a request, 3 a success and 4 a
    // failure.
    int eapLength = 4 + (int)typeData.size();
    Bytes f = {2,    0,  (uint8_t)(eapLength >> 8), (uint8_t)eapLength,
               code, id, (uint8_t)(eapLength >> 8), (uint8_t)eapLength};
    f.insert(f.end(), typeData.begin(), typeData.end());
    return f;
}

Bytes padded(Bytes f)
{
    // 46 bytes is the smallest Ethernet payload, so short frames arrive with zeros behind them.
    // The supplicant has to take the length from the headers and must not read the padding as
    // data.
    f.resize(std::max<size_t>(f.size(), 46), 0);
    return f;
}

class Pae : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_failSafe.clear();
        g_notes.clear();
        g_resets = 0;
        g_mask = DOX_MASK_MD5;
        g_maskResult = 0;
        g_identity = "printer";
        g_password = "secret";
        static const DoxOps ops = {sendFrame, mask, identity, password, failSafe};
        doxSetOps(&ops);
        doxSetNotify(note);
        // The list of methods is global, so it is emptied before each registration; otherwise a
        // second SetUp within a test would register the methods twice.
        dox_handler_clear();
        ASSERT_EQ(dot1x_md5_init(), 0);
        // Has a reset function and nothing else, under a type that the hand-written requests do
        // not use, so it counts the resets without answering a request.
        dox_handler_add(DOX_EAPOL_EAP, 99, nullptr, nullptr, nullptr, countReset);
        ASSERT_EQ(doxInitPorts(1), 0);
        doxLogListInit();
        p = doxPort(0);
    }
    void TearDown() override
    {
        dox_handler_clear();
        doxLogListFree();
    }
    // The manager's start: initialize, logon, port enabled, each change record a run.
    void start()
    {
        p->initialize = 1;
        dox_update_state(0, nullptr);
        p->userLogoff = 0;
        dox_update_state(0, nullptr);
        p->portEnabled = 1;
        dox_update_state(0, nullptr);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            dox_tick();
    }
    void in(const Bytes &f) { dox_input(0, f.data(), (int)f.size()); }
    int sentOfType(uint8_t type)
    {
        // The second byte of a sent frame is its EAPOL type: 0 for EAP, 1 for Start, 2 for Logoff.
        int n = 0;
        for (const Bytes &f : g_sent)
            n += f.size() >= 2 && f[1] == type;
        return n;
    }
    std::vector<std::string> log()
    {
        char *lines = nullptr;
        int n = doxLogPrintInit(&lines);
        std::vector<std::string> out;
        // The lines lie in one block, each in a slot of DOX_LOG_SLOT bytes, and are copied into
        // strings before the block is freed.
        for (int i = 0; i < n; ++i)
            out.emplace_back(lines + i * DOX_LOG_SLOT);
        doxLogPrintFreeData(lines);
        return out;
    }
    bool logHas(const std::string &text)
    {
        for (const std::string &l : log())
            if (l == text)
                return true;
        return false;
    }
    // Identity request and answer, then an MD5 challenge answered: the state AUTHENTICATING.
    void throughMd5()
    {
        start();
        in(padded(eap(1, 7, {1})));
        // The type data is type 4, a challenge length of 4 and the four challenge bytes. From here
        // g_sent holds three frames: the Start, the identity and the MD5 answer.
        in(padded(eap(1, 8, {4, 4, 0xA, 0xB, 0xC, 0xD})));
    }
    DoxPort *p = nullptr;
};

TEST_F(Pae, NobodyAnswersStartsThreeTimesThenStartsOver)
{
    start();
    EXPECT_EQ(p->paeState, (uint32_t)DOX_CONNECTING);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (Bytes{1, 1, 0, 0}));
    // The start period is 30 ticks: 29 bring nothing, and the next one sends the second Start.
    ticks(29);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), 1);
    ticks(1);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), 2);
    ticks(30);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), 3);
    EXPECT_EQ(p->startCount, 3u);
    // The third period over: DISCONNECTED (requireSuccess set), then at once a new round.
    ticks(30);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), 4);
    // startCount belongs to the round and begins again at 1, while the transmit counter below goes
    // on to 4.
    EXPECT_EQ(p->startCount, 1u);
    EXPECT_EQ(p->suppStatus, 0u);
    EXPECT_EQ(p->counters[DOX_TX_START], 4u);
}

TEST_F(Pae, WithoutRequiredSuccessNoAnswerAuthorises)
{
    start();
    p->requireSuccess = 0;
    // Three periods of 30 ticks must run out before silence is taken to mean that the network has
    // no authenticator, so the change comes at tick 90 and not at 89.
    ticks(89);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_CONNECTING);
    ticks(1);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
}

TEST_F(Pae, IdentityAnsweredWithItsIdentifier)
{
    start();
    g_sent.clear();
    in(padded(eap(1, 42, {1})));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_ACQUIRED);
    ASSERT_EQ(g_sent.size(), 1u);
    // The length 12 is four header bytes, the type and the seven letters of "printer". The answer
    // goes out with EAPOL version 1 although the request came with 2.
    Bytes want = {1, 0, 0, 12, 2, 42, 0, 12, 1, 'p', 'r', 'i', 'n', 't', 'e', 'r'};
    EXPECT_EQ(g_sent[0], want);
    // Identity answers have a counter of their own and are not included in the one for other
    // responses.
    EXPECT_EQ(p->counters[DOX_TX_RESP_ID], 1u);
    EXPECT_EQ(p->counters[DOX_TX_RESP], 0u);
    EXPECT_TRUE(logHas("EAP-Identity 'printer' sent"));
    // A clear-text identity goes out in its place.
    strcpy(p->cleartextIdentity, "anonymous");
    in(padded(eap(1, 43, {1})));
    ASSERT_EQ(g_sent.size(), 2u);
    // The text starts at offset 9, after four bytes of EAPOL header, four of EAP header and the
    // type.
    EXPECT_EQ(std::string(g_sent[1].begin() + 9, g_sent[1].end()), "anonymous");
}

TEST_F(Pae, NotificationAnsweredAtOnce)
{
    start();
    g_sent.clear();
    in(padded(eap(1, 5, {2, 'h', 'i'})));
    ASSERT_EQ(g_sent.size(), 1u);
    // The answer repeats the identifier 5 and carries no text, so its length is the four header
    // bytes and the type.
    EXPECT_EQ(g_sent[0], (Bytes{1, 0, 0, 5, 2, 5, 0, 5, 2}));
    EXPECT_TRUE(logHas("EAP notification received"));
    EXPECT_TRUE(logHas("EAP response notification sent"));
}

TEST_F(Pae, Md5AnsweredAndSuccessAuthorises)
{
    throughMd5();
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATING);
    ASSERT_EQ(g_sent.size(), 3u);
    const Bytes &r = g_sent[2];
    // MD5(identifier, password, challenge)
    uint8_t digest[16];
    // The leading 8 is the identifier of the MD5 request, not the 7 of the identity request before
    // it.
    Bytes hashed = {8, 's', 'e', 'c', 'r', 'e', 't', 0xA, 0xB, 0xC, 0xD};
    unsigned int n = 0;
    EVP_Digest(hashed.data(), hashed.size(), digest, &n, EVP_md5(), nullptr);
    // The length 29 is four header bytes, the type, the digest's size byte, 16 bytes of digest and
    // the seven letters of the name.
    Bytes want = {1, 0, 0, 29, 2, 8, 0, 29, 4, 16};
    want.insert(want.end(), digest, digest + 16);
    want.insert(want.end(), {'p', 'r', 'i', 'n', 't', 'e', 'r'});
    EXPECT_EQ(r, want);
    EXPECT_EQ(p->eapMethod, (uint32_t)DOX_TYPE_MD5);
    g_notes.clear();
    in(padded(eap(3, 8)));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
    // The order matters: the status becomes 1 before the progress falls to 0. The manager takes
    // progress 0 without authorisation as a failure, so the other order could hold a port that has
    // just succeeded.
    std::vector<std::pair<uint32_t, uint32_t>> notes = {
        {cKeyDot1xSuppPaeState, 5}, {cKeyDot1xSuppStatus, 1}, {cKeyDot1xSuppInProgress, 0}};
    EXPECT_EQ(g_notes, notes);
    // A new identity request: ACQUIRED again, the methods reset.
    in(padded(eap(1, 9, {1})));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_ACQUIRED);
    // This is the only reset so far, so neither start() nor the first identity request resets the
    // methods.
    EXPECT_EQ(g_resets, 1);
}

TEST_F(Pae, SuccessBeforeTheMethodFinishedIsIgnored)
{
    start();
    in(padded(eap(3, 1)));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_CONNECTING);
    in(padded(eap(1, 7, {1})));
    in(padded(eap(3, 7)));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_ACQUIRED);
    EXPECT_EQ(p->suppStatus, 0u);
    EXPECT_TRUE(logHas("EAP-Success before the method finished: ignored"));
    // An MD5 request that the method refuses (too short for its challenge) finishes nothing.
    in(padded(eap(1, 8, {4, 30, 1})));
    in(padded(eap(3, 8)));
    EXPECT_EQ(p->suppStatus, 0u);
    EXPECT_NE(p->paeState, (uint32_t)DOX_AUTHENTICATED);
}

TEST_F(Pae, RefusedTypesAnsweredWithNak)
{
    // A Nak names one method the mask allows, PEAP before TLS and TLS before LEAP, or 0xFF when
    // there is none to offer. MD5 is not offered, as the last row shows. With the TLS mask a TLS
    // request is refused too, because no TLS method is registered here, and the Nak then names TLS
    // itself.
    struct Case {
        uint32_t mask;
        uint8_t type;
        uint8_t proposed;
    } cases[] = {
        {DOX_MASK_PEAP | DOX_MASK_TLS, DOX_TYPE_MD5, DOX_TYPE_PEAP},
        {DOX_MASK_TLS | DOX_MASK_LEAP, 4, DOX_TYPE_TLS},
        {DOX_MASK_LEAP, DOX_TYPE_MD5, DOX_TYPE_LEAP},
        {0, DOX_TYPE_MD5, 0xFF},
        {128, DOX_TYPE_MD5, 0xFF},
        {DOX_MASK_TLS, DOX_TYPE_TLS, DOX_TYPE_TLS},
        {DOX_MASK_MD5, 6, 0xFF},
    };
    for (const Case &c : cases) {
        SetUp();
        // Set after SetUp, which puts the mask back to MD5.
        g_mask = c.mask;
        start();
        in(padded(eap(1, 7, {1})));
        g_sent.clear();
        in(padded(eap(1, 8, {c.type, 1, 0})));
        ASSERT_EQ(g_sent.size(), 1u) << c.mask;
        EXPECT_EQ(g_sent[0], (Bytes{1, 0, 0, 6, 2, 8, 0, 6, 3, c.proposed})) << c.mask << " " << (int)c.type;
        EXPECT_TRUE(logHas("EAP-NAK sent"));
    }
    // An unreadable mask refuses every method.
    SetUp();
    // The mask still holds the MD5 bit from SetUp, so the Nak shows that the failed read decides
    // and not the value that came with it.
    g_maskResult = -1;
    start();
    in(padded(eap(1, 7, {1})));
    in(padded(eap(1, 8, {4, 1, 9})));
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent.back(), (Bytes{1, 0, 0, 6, 2, 8, 0, 6, 3, 0xFF}));
}

TEST_F(Pae, FailureHoldsForTheHeldPeriod)
{
    throughMd5();
    in(padded(eap(4, 8)));
    EXPECT_EQ(p->paeState, (uint32_t)DOX_HELD);
    EXPECT_EQ(g_resets, 1);
    EXPECT_TRUE(logHas("EAP-Failure received"));
    int starts = sentOfType(DOX_EAPOL_START);
    // The held period is 60 ticks: after 59 the port is still held, and the next one returns it to
    // CONNECTING with a new Start.
    ticks(59);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_HELD);
    ticks(1);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_CONNECTING);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), starts + 1);
    // A failure with identifier 2 from anything but LEAP names the user.
    SetUp();
    start();
    in(padded(eap(4, 2)));
    EXPECT_TRUE(logHas("Invalid user name, check the user name entered on Netvora"));
}

TEST_F(Pae, LogoffSentOnce)
{
    start();
    g_sent.clear();
    p->userLogoff = 1;
    dox_update_state(0, nullptr);
    // The Logoff frame belongs to entering the state, so further ticks spent in it send nothing
    // more.
    ticks(5);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_LOGOFF);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (Bytes{1, 2, 0, 0}));
    EXPECT_EQ(p->counters[DOX_TX_LOGOFF], 1u);
    p->userLogoff = 0;
    dox_update_state(0, nullptr);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_CONNECTING);
}

TEST_F(Pae, FailSafeGivesUpAtTheNinthTick)
{
    start();
    int starts = sentOfType(DOX_EAPOL_START);
    // Turning fail-safe on begins a new attempt, so a Start goes out at once instead of at the end
    // of the start period.
    doxFailSafeChanged(0, 1);
    dox_update_state(0, nullptr);
    EXPECT_EQ(sentOfType(DOX_EAPOL_START), starts + 1);
    ticks(8);
    EXPECT_TRUE(g_failSafe.empty());
    ticks(1);
    EXPECT_EQ(g_failSafe, std::vector<uint32_t>{3});
    // An authenticator that answers later: 2.
    in(padded(eap(1, 3, {1})));
    // The late answer is reported even though 3 has already been given, which is how the manager
    // learns to leave its fail-safe opening.
    EXPECT_EQ(g_failSafe, (std::vector<uint32_t>{3, 2}));
    // Answered in time: 2 and no 3.
    SetUp();
    start();
    doxFailSafeChanged(0, 1);
    dox_update_state(0, nullptr);
    ticks(3);
    in(padded(eap(1, 3, {1})));
    // Well past the ninth tick, to show that the answer stopped the countdown rather than delayed
    // it.
    ticks(20);
    EXPECT_EQ(g_failSafe, std::vector<uint32_t>{2});
}

TEST_F(Pae, MalformedFramesCountedAndDropped)
{
    // Each row breaks one rule and must raise one counter. The second row is left unpadded on
    // purpose: its header claims 20 bytes and five follow, but padding to 46 would make the body
    // fit and hide the error.
    struct Case {
        const char *what;
        Bytes frame;
        int counter;
    } cases[] = {
        {"shorter than the header", {1, 0, 0}, DOX_RX_LENGTH_ERROR},
        {"body beyond the frame", {2, 0, 0, 20, 1, 9, 0, 20, 1}, DOX_RX_LENGTH_ERROR},
        {"EAP length above the body", padded({2, 0, 0, 5, 1, 9, 0, 6, 1}), DOX_RX_LENGTH_ERROR},
        {"EAP length below the body", padded({2, 0, 0, 5, 1, 9, 0, 4, 1}), DOX_RX_LENGTH_ERROR},
        {"request without a type", padded({2, 0, 0, 4, 1, 9, 0, 4}), DOX_RX_LENGTH_ERROR},
        {"EAP header cut", padded({2, 0, 0, 3, 1, 9, 0}), DOX_RX_LENGTH_ERROR},
        {"key without descriptor", padded({2, 3, 0, 0}), DOX_RX_LENGTH_ERROR},
        {"start from a peer", padded({2, 1, 0, 0}), DOX_RX_INVALID},
        {"unknown type", padded({2, 9, 0, 0}), DOX_RX_INVALID},
    };
    for (const Case &c : cases) {
        SetUp();
        start();
        uint32_t state = p->paeState;
        size_t sent = g_sent.size();
        in(c.frame);
        EXPECT_EQ(p->counters[c.counter], 1u) << c.what;
        // A dropped frame still counts as received, in addition to its error counter.
        EXPECT_EQ(p->counters[DOX_RX_FRAMES], 1u) << c.what;
        EXPECT_EQ(p->paeState, state) << c.what;
        EXPECT_EQ(g_sent.size(), sent) << c.what;
        // Neither request flag may be left set, or the next run of the state machine would act on
        // a frame that was dropped.
        EXPECT_EQ(p->reqId + p->reqAuth, 0) << c.what;
    }
    // Nothing is taken while the port is disabled.
    SetUp();
    in(padded(eap(1, 1, {1})));
    // The frame is turned away before even the received counter, unlike the malformed frames
    // above.
    EXPECT_EQ(p->counters[DOX_RX_FRAMES], 0u);
}

// A bounded soak of random and forged frames (early Successes among them) never authorises the
// port while no method can finish.
TEST_F(Pae, SoakOfForgedFramesNeverAuthorises)
{
    g_mask = DOX_MASK_TLS | DOX_MASK_PEAP; // no handler for either: every request is refused
    start();
    // A fixed seed repeats the same sequence on every run, so the index printed by a failing check
    // leads back to the same frame.
    std::mt19937 random(1113);
    for (int i = 0; i < 20000; ++i) {
        Bytes f;
        switch (random() % 4) {
        case 0: f = eap(3, (uint8_t)random()); break; // Success
        // Types run from 0 to 29, so identity and notification requests come up among the methods
        // and move the port between its states.
        case 1: f = eap(1, (uint8_t)random(), {(uint8_t)(random() % 30), (uint8_t)random()}); break;
        case 2: f = eap(4, (uint8_t)random()); break;
        default:
            f.resize(random() % 64);
            for (uint8_t &b : f)
                b = (uint8_t)random();
        }
        if (random() % 2)
            f = padded(f);
        in(f);
        // Steps of up to 39 ticks let the start and held periods run out between frames.
        // requireSuccess must stay as start() leaves it: once cleared, 90 ticks of silence would
        // authorise the port without any Success.
        if (random() % 16 == 0)
            ticks((int)(random() % 40));
        ASSERT_EQ(p->suppStatus, 0u) << i;
        ASSERT_NE(p->paeState, (uint32_t)DOX_AUTHENTICATED) << i;
    }
}

// The card's start registers the methods after spawning the task that activates them: a method
// registered after the activation is activated at once, with the same port count.
int g_activations, g_activatedPorts;
int countActivation(int ports)
{
    g_activations++;
    g_activatedPorts = ports;
    return 0;
}

TEST(Handlers, RegisteredAfterTheActivationIsActivated)
{
    // The list and its activated state outlive a test, so both are cleared before the first
    // registration.
    dox_handler_clear();
    g_activations = 0;
    ASSERT_NE(dox_handler_add(DOX_EAPOL_EAP, 99, nullptr, nullptr, countActivation, nullptr), nullptr);
    EXPECT_EQ(g_activations, 0) << "not before the activation";
    dox_handler_activate(2);
    EXPECT_EQ(g_activations, 1);
    ASSERT_NE(dox_handler_add(DOX_EAPOL_EAP, 98, nullptr, nullptr, countActivation, nullptr), nullptr);
    EXPECT_EQ(g_activations, 2);
    // dox_handler_add takes no port count, so the 2 must have been kept from the activation.
    EXPECT_EQ(g_activatedPorts, 2);
    dox_handler_clear();
    ASSERT_NE(dox_handler_add(DOX_EAPOL_EAP, 97, nullptr, nullptr, countActivation, nullptr), nullptr);
    EXPECT_EQ(g_activations, 2) << "a cleared list starts unactivated";
    // This test has no fixture to tidy up after it, so it empties the list itself.
    dox_handler_clear();
}

} // namespace
