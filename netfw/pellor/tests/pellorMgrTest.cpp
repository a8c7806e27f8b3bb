// The cloud manager's flows over a fake cloud: each command from the keys it starts from to the
// state, error, command and e-mail text it leaves, the welcome page's end of a registration,
// pending actions retried, the watchdog on the stepped clock, the cancel of a running transfer,
// the status published to the printer's PML objects and the capabilities event's document.
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorEvents.h"
#include "pellorLib.h"
#include "pellorMgr.h"
#include "pellorMgrFake.h"
#include "pellorTestCard.h"
#include "qvApi.h"
#include "xmppClient.h"
#include "steppedClock.h"

namespace {

// The action the manager still owes, kept between calls of its handler as the task would keep it;
// startFrom() sets it back to None.
PellorPending g_pending = PellorPending::None;

// The notifications so far, handled as the task would (or read and dropped), until none is
// left.
void pump(bool handle)
{
    // Handling a notification may write keys and so raise further ones. The bound turns a flow
    // that keeps triggering itself into a test failure where the loop would otherwise run on.
    for (int i = 0; i < 500; i++) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(PellorNMFd, &reads);
        // A zero wait makes the select a mere question: with nothing to read, the pump is done.
        struct timeval none = {0, 0};
        if (qvSelect(PellorNMFd + 1, &reads, nullptr, nullptr, &none) <= 0)
            return;
        qvEvent_t e;
        if (handle)
            PellorHandleNMEvents(&g_pending);
        else
            qvNgEventRead(PellorNMFd, &e);
    }
    ADD_FAILURE() << "the notifications never end";
}
void discard() { pump(false); }
void drain() { pump(true); }

// The fallback of 9999 is no value the tests expect, so an unreadable key fails a comparison and
// does not pass for 0.
uint32_t key(uint32_t k) { return dmGetUint32Or(k, 9999, 0); }

std::string text(uint32_t k)
{
    char b[256];
    dmGetStringOr(k, b, sizeof b, "", 0);
    return b;
}

// A card whose prerequisites hold, with the web-service status given.
struct Start {
    // The rows below use 1 for registered, 2 for not registered and 4 for credentials only. A test
    // names just the fields that differ, so {.status = 1} is a registered card with all else in
    // place.
    uint32_t status = 2;
    uint32_t optIn = 1;
    uint32_t xmpp = 1;
    uint32_t webStarted = 1;
    uint32_t backplane = 4;
    uint32_t ipp = 1;
    uint32_t connection = 1;
};

// The order matters. The key writes raise notifications that could start flows of their own, so
// they are dropped unhandled, and the fake is reset last so that its record holds only the test's
// calls. Whatever a test changes in g_fake has to be set after this.
void startFrom(const Start &s)
{
    pellorMgrClearHooks();
    g_pending = PellorPending::None;
    dmSetUint32(cKeyPellorWebServiceStatus, s.status, 0);
    dmSetUint32(cKeyPellorOptInCtrl, s.optIn, 0);
    dmSetUint32(cKeyPellorXMPPStatus, s.xmpp, 0);
    dmSetUint32(mirlKeyVoraWebStarted, s.webStarted, 0);
    dmSetUint32(cKeyBpState, s.backplane, 0);
    dmSetUint32(cKeyTcpAppIPPCtrl, s.ipp, 0);
    dmSetUint32(cKeyPellorConnectionCtrl, s.connection, 0);
    // These three switches are where the usual "set(0,1,1)" comes from: SIPs off, mobile apps on,
    // e-mail on.
    dmSetUint32(cKeyPellorEmailCtrl, 1, 0);
    dmSetUint32(cKeyPellorSIPsCtrl, 0, 0);
    dmSetUint32(cKeyPellorMobileAppCtrl, 1, 0);
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    dmSetUint32(cKeyPellorMgrState, 0, 0);
    // A code left here would show up in the next flow, because the error conversion lets a 10
    // already in this key stand.
    dmSetUint32(cKeyPellorMgrLastError, 0, 0);
    dmSetString(cKeyPellorEmailAddr, "", 0);
    dmSetString(cKeyPellorPrinterCode, "", 0);
    discard();
    g_fake.reset();
}

class PellorMgr : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp(CardLevel::Notifications));
        ASSERT_TRUE(pellorMgrFakeKeys());
        // The fake goes in before any command is handled, so no flow of these tests reaches the
        // real operations.
        pellorCloud = &g_fakeCloud;
        ASSERT_EQ(PellorRegisterWithNM(), 0);
        // What the card allocates once: a notification read, the XMPP client's first refusal.
        dmSetUint32(cKeyPellorMgrCommand, 0, 0);
        dmSetString(cKeyPellorEmailAddr, "x", 0);
        discard();
        xmpp_send_asynchronous_data(1, "x", 1, nullptr);
    }
    void SetUp() override
    {
        g_pml.clear(); // the printer does not support the service: nothing is published
    }
};

// One command from start to end: the card's keys, the command written, an optional change to the
// fake, then the keys and the cloud calls that must result. Empty calls mean that the command was
// refused before the cloud was asked.
struct CommandRow {
    const char *name;
    Start start;
    uint32_t command;
    std::function<void()> arrange;
    uint32_t state, error, commandAfter;
    const char *email;
    const char *calls;
};

TEST_F(PellorMgr, CommandsEndInTheirStates)
{
    // An accepted registration is the one row that keeps its command: it stays at 1 in state 3
    // until the welcome page or a cancel ends it. A registration that fails or is cancelled leaves
    // a single blank as the e-mail text, which is not the same as the empty text of a card that
    // has no address.
    const CommandRow rows[] = {
        {"register", {}, 1, nullptr, 3, 0, 1, "Registering(Interface=4)", "register"},
        {"register while registered", {.status = 1}, 1, nullptr, 12, 14, 0, " ", ""},
        {"register opted out", {.optIn = 0}, 1, nullptr, 12, 15, 0, " ", ""},
        {"register without the backplane", {.backplane = 3}, 1, nullptr, 12, 16, 0, " ", ""},
        {"register without the web server", {.webStarted = 0}, 1, nullptr, 12, 16, 0, " ", ""},
        {"register refused", {}, 1, [] { g_fake.reg = eAuthenticationFailure; }, 12, 8, 0, " ", "register"},
        {"register service away", {}, 1, [] { g_fake.reg = eServiceUnavailable; }, 12, 9, 0, " ", "register"},
        {"certificate time during the transfer",
         {},
         1,
         [] {
             // eCurlError alone would give error 13. The hook writes 10 while the registration
             // runs, and the row expects that more exact code to survive.
             g_fake.reg = eCurlError;
             g_fake.duringRegister = [] { dmSetUint32(cKeyPellorMgrLastError, 10, 0); };
         },
         12,
         10,
         0,
         " ",
         "register"},
        {"cancel during the transfer",
         {},
         1,
         [] {
             // The cancel arrives while the register call is running: the hook writes command 3
             // and then asks the progress callback as a transfer would. An answer of 1 becomes
             // eWeCancelled and so error 5; any other answer lets the registration succeed, and
             // the row fails.
             g_fake.duringRegister = [] {
                 dmSetUint32(cKeyPellorMgrCommand, 3, 0);
                 g_fake.reg = PellorCancelCallback(nullptr, 0, 0, 0, 0) == 1 ? eWeCancelled : eSuccess;
             };
         },
         12,
         5,
         0,
         " ",
         "register"},
        {"deregister", {.status = 1}, 2, nullptr, 14, 0, 0, " ", "deregister"},
        {"deregister credentials only", {.status = 4}, 2, nullptr, 14, 0, 0, " ", "forget"},
        {"deregister unregistered", {.status = 2}, 2, nullptr, 15, 1, 0, " ", ""},
        {"deregister refused", {.status = 1}, 2, [] { g_fake.dereg = eServerError; }, 15, 12, 0, " ", "deregister"},
        {"deregister without the tunnel", {.status = 1, .xmpp = 0}, 2, nullptr, 15, 16, 0, " ", ""},
        {"cancel with credentials", {.status = 4}, 3, nullptr, 12, 5, 0, " ", "forget"},
        {"cancel registered", {.status = 1}, 3, nullptr, 12, 5, 0, " ", "deregister"},
        {"welcome page", {.status = 1}, 4, nullptr, 18, 0, 0, "", "instructions"},
        {"welcome page unregistered", {.status = 2}, 4, nullptr, 17, 1, 0, "", ""},
        {"welcome page refused", {.status = 1}, 4, [] { g_fake.instr = eClientError; }, 17, 11, 0, "", "instructions"},
        {"update configuration", {.status = 1}, 5, nullptr, 10, 0, 0, "", "set(0,1,1) get"},
        {"update configuration with IPP off", {.status = 1, .ipp = 0}, 5, nullptr, 10, 0, 0, "", "set(0,0,0) get"},
        {"update configuration connection off",
         {.status = 1, .connection = 0},
         5,
         nullptr,
         10,
         0,
         0,
         "",
         "set(0,0,0) get"},
        {"update configuration read back fails",
         {.status = 1},
         5,
         [] { g_fake.getCfg = eConnectionFailure; },
         9,
         7,
         0,
         "",
         "set(0,1,1) get"},
        {"update configuration unregistered", {.status = 2}, 5, nullptr, 9, 1, 0, "", ""},
        {"fetch e-mail", {.status = 1}, 6, nullptr, 7, 0, 0, "printer42@print.cloud.example", "email"},
        {"fetch e-mail fails", {.status = 1}, 6, [] { g_fake.email = eCurlError; }, 6, 13, 0, "", "email"},
    };
    for (const CommandRow &r : rows) {
        SCOPED_TRACE(r.name);
        startFrom(r.start);
        // A row's nullptr makes an empty std::function, which must not be called. The change comes
        // after startFrom(), whose reset would undo it.
        if (r.arrange)
            r.arrange();
        // Writing the key is what starts a command. The handler runs inside drain() on the test's
        // own thread, so once it returns the flow and the notifications it raised are done.
        dmSetUint32(cKeyPellorMgrCommand, r.command, 0);
        drain();
        EXPECT_EQ(key(cKeyPellorMgrState), r.state);
        EXPECT_EQ(key(cKeyPellorMgrLastError), r.error);
        EXPECT_EQ(key(cKeyPellorMgrCommand), r.commandAfter);
        EXPECT_EQ(text(cKeyPellorEmailAddr), r.email);
        EXPECT_EQ(g_fake.callText(), r.calls);
    }
}

TEST_F(PellorMgr, FetchedAddressGivesThePrinterCode)
{
    // The code is the part of the address before the '@'. Without an '@' it is the whole address,
    // and with nothing before it the code is empty.
    const struct {
        const char *address, *code;
    } rows[] = {{"printer42@print.cloud.example", "printer42"}, {"noatsign", "noatsign"}, {"@x", ""}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.address);
        startFrom({.status = 1});
        g_fake.address = r.address;
        dmSetUint32(cKeyPellorMgrCommand, 6, 0);
        drain();
        EXPECT_EQ(text(cKeyPellorEmailAddr), r.address);
        EXPECT_EQ(text(cKeyPellorPrinterCode), r.code);
    }
}

TEST_F(PellorMgr, WelcomePageFromTheLoopbackEndsTheRegistration)
{
    startFrom({});
    // The registration takes two steps: the command brings state 3, and the hook for the welcome
    // page appears only when the service status turns to 1.
    dmSetUint32(cKeyPellorMgrCommand, 1, 0);
    drain();
    ASSERT_EQ(key(cKeyPellorMgrState), 3u);
    EXPECT_EQ(PellorMgrPrintURINotifyCallbackPtr, nullptr) << "installed only once registered";
    // The REST client confirms the registration: the hook goes in.
    dmSetUint32(cKeyPellorWebServiceStatus, 1, 0);
    drain();
    ASSERT_NE(PellorMgrPrintURINotifyCallbackPtr, nullptr);
    // The record is emptied so that "register" does not appear among the calls that follow the
    // page.
    g_fake.reset();
    // The URL handed to the hook is only a sign that the page has come. The remaining work is done
    // in drain(): the address is fetched, then the configuration is sent and read back.
    PellorMgrPrintURINotifyCallbackPtr("https://cloud.example/welcome.pdf");
    drain();
    EXPECT_EQ(key(cKeyPellorMgrState), 11u);
    EXPECT_EQ(key(cKeyPellorMgrLastError), 0u);
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    EXPECT_EQ(text(cKeyPellorEmailAddr), "printer42@print.cloud.example");
    EXPECT_EQ(g_fake.callText(), "email set(0,1,1) get");
    EXPECT_EQ(PellorMgrPrintURINotifyCallbackPtr, nullptr);
    EXPECT_EQ(PellorMgrHandleSelectTimeoutPtr, nullptr) << "the watchdog ends with the registration";
}

// A printed URL counts as the welcome page only in state 3, which becomes 4. In the other states
// tried here a printed page leaves the state as it was.
TEST_F(PellorMgr, PrintUriMovesOnlyTheTunnelState)
{
    for (uint32_t s : {0u, 1u, 3u, 11u, 12u}) {
        dmSetUint32(cKeyPellorMgrState, s, 0);
        PellorMgrPrintURINotifyCallback("x");
        EXPECT_EQ(key(cKeyPellorMgrState), s == 3 ? 4u : s) << s;
    }
    discard();
}

TEST_F(PellorMgr, WelcomePageWithoutAddressCancels)
{
    startFrom({});
    dmSetUint32(cKeyPellorMgrCommand, 1, 0);
    drain();
    dmSetUint32(cKeyPellorWebServiceStatus, 1, 0);
    drain();
    g_fake.reset();
    // Without an address the registration is of no use, so it is withdrawn. The error stays 12
    // from eServerError and does not become the 5 of a plain cancel; that the state is also 12 is
    // a coincidence of two separate numberings.
    g_fake.email = eServerError;
    PellorMgrPrintURINotifyCallbackPtr("x");
    drain();
    EXPECT_EQ(key(cKeyPellorMgrState), 12u);
    EXPECT_EQ(key(cKeyPellorMgrLastError), 12u) << "the e-mail fetch's error";
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    EXPECT_EQ(text(cKeyPellorEmailAddr), " ");
    EXPECT_EQ(g_fake.callText(), "email deregister");
}

TEST_F(PellorMgr, WatchdogWithdrawsAfter600Seconds)
{
    // The clock is held before the registration starts, so the start time and the later check are
    // on the same clock and only clockStep moves it.
    HeldClock held;
    startFrom({});
    dmSetUint32(cKeyPellorMgrCommand, 1, 0);
    drain();
    ASSERT_EQ(key(cKeyPellorMgrState), 3u);
    ASSERT_NE(PellorMgrHandleSelectTimeoutPtr, nullptr);
    dmSetUint32(cKeyPellorWebServiceStatus, 1, 0);
    drain();
    g_fake.reset();
    // The limit is exclusive: at exactly 600 s nothing happens, and the next second, 601 s,
    // withdraws the registration. With the status at 1 this takes a "deregister", and error 6 sets
    // it apart from the 5 of a cancel.
    clockStep(600000);
    PellorMgrHandleSelectTimeoutPtr(0);
    EXPECT_EQ(key(cKeyPellorMgrState), 3u) << "600 s is not yet past the limit";
    EXPECT_EQ(g_fake.callText(), "");
    clockStep(1000);
    PellorMgrHandleSelectTimeoutPtr(0);
    drain();
    EXPECT_EQ(key(cKeyPellorMgrState), 12u);
    EXPECT_EQ(key(cKeyPellorMgrLastError), 6u);
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    EXPECT_EQ(g_fake.callText(), "deregister");
    EXPECT_EQ(PellorMgrHandleSelectTimeoutPtr, nullptr);
    EXPECT_EQ(PellorMgrPrintURINotifyCallbackPtr, nullptr);
}

TEST_F(PellorMgr, ReconnectNotPossibleYetIsRetried)
{
    startFrom({.status = 1, .backplane = 3});
    // The result -5 stands for a reconnect that cannot be made yet, here because the backplane is
    // at 3. This direct call does not go through the handler, so the test records the pending
    // action itself.
    EXPECT_EQ(PellorMgrRegisterWithCloud(1), -5);
    g_pending = PellorPending::Reconnect;
    discard();
    EXPECT_EQ(g_fake.callText(), "");
    // Another key that changes keeps it pending while the backplane is down.
    dmSetUint32(cKeyPellorConnectionStatus, 3, 0);
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    dmSetUint32(mirlKeyVoraWebStarted, 1, 0);
    dmSetString(cKeyBpPeripheralModel, "QV LaserPrinter 4100 ", 0);
    drain();
    EXPECT_EQ(g_pending, PellorPending::Reconnect);
    EXPECT_EQ(g_fake.callText(), "");
    // With the backplane up the handler retries the pending action. It opens the tunnel and does
    // not register again, because the card already is registered.
    dmSetUint32(cKeyBpState, 4, 0);
    drain();
    EXPECT_EQ(g_pending, PellorPending::None);
    EXPECT_EQ(g_fake.callText(), "tunnel");
    EXPECT_EQ(key(cKeyPellorMgrState), 0u) << "a reconnect leaves the state it found";
}

TEST_F(PellorMgr, ReconnectOfAnUnregisteredCardDoesNothing)
{
    startFrom({.status = 2});
    // An unregistered card gives -1, unlike the -5 of a card that only has to wait for its
    // backplane.
    EXPECT_EQ(PellorMgrRegisterWithCloud(1), -1);
    EXPECT_EQ(key(cKeyPellorMgrState), 0u) << "not left in \"Registering\"";
    EXPECT_EQ(g_fake.callText(), "");
}

TEST_F(PellorMgr, KeyChangesStartTheirFlows)
{
    // Opting out deregisters.
    startFrom({.status = 1});
    // Each case starts from the opposite value, so the write is a real change of the key, and
    // drain() then runs whatever flow that change starts.
    dmSetUint32(cKeyPellorOptInCtrl, 0, 0);
    drain();
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    EXPECT_EQ(key(cKeyPellorMgrState), 14u);
    EXPECT_EQ(g_fake.callText(), "deregister");
    // A service switch pushes the configuration.
    startFrom({.status = 1});
    // The SIPs switch is the first of the three, so the usual set(0,1,1) becomes set(1,1,1).
    dmSetUint32(cKeyPellorSIPsCtrl, 1, 0);
    drain();
    EXPECT_EQ(g_fake.callText(), "set(1,1,1) get");
    EXPECT_EQ(key(cKeyPellorMgrState), 10u);
    // IPP turned off sends the switches off through command 5.
    startFrom({.status = 1});
    dmSetUint32(cKeyTcpAppIPPCtrl, 0, 0);
    drain();
    EXPECT_EQ(g_fake.callText(), "set(0,0,0) get");
    EXPECT_EQ(key(cKeyPellorMgrCommand), 0u);
    // Unregistered: the printer's configuration, address and code are cleared.
    startFrom({.status = 1});
    dmSetString(cKeyPellorEmailAddr, "old@x", 0);
    dmSetString(cKeyPellorPrinterCode, "old", 0);
    dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
    drain();
    EXPECT_EQ(text(cKeyPellorEmailAddr), "");
    EXPECT_EQ(text(cKeyPellorPrinterCode), "");
    // The stack up with the interface not in state 3 re-establishes the tunnel.
    startFrom({.status = 1});
    dmSetUint32(mirlKeyInterfaceState, 2, 0);
    // The interface state's own notification is dropped, so the event recorded can only come from
    // the change of the stack's state.
    discard();
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    drain();
    EXPECT_EQ(g_fake.callText(), "event(2)");
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0);
    discard();
    // The XMPP client ready with a new firmware sends the capabilities event.
    startFrom({.status = 1, .xmpp = 0});
    // This is set after startFrom(), which puts it back to -1. A result of 0 leads to the
    // capabilities event, as "proactive" shows; -1 ends with the question about the firmware.
    g_fake.firmwareChanged = 0;
    dmSetUint32(cKeyPellorXMPPStatus, 1, 0);
    drain();
    EXPECT_EQ(g_fake.callText(), "firmware proactive");
    startFrom({.status = 1, .xmpp = 0});
    g_fake.firmwareChanged = -1;
    dmSetUint32(cKeyPellorXMPPStatus, 1, 0);
    drain();
    EXPECT_EQ(g_fake.callText(), "firmware");
}

TEST_F(PellorMgr, ErrorMap)
{
    const struct {
        CloudReturnEnum in;
        uint32_t out;
    } rows[] = {{eSuccess, 0},
                {eNotRegistered, 1},
                {eSippRegistrationFailed, 16},
                {eNotImpl, 2},
                {eProgrammingError, 3},
                {eOutOfMemory, 4},
                {eWeCancelled, 5},
                {eConnectionFailure, 7},
                {eAuthenticationFailure, 8},
                {eServiceUnavailable, 9},
                {eClientError, 11},
                {eServerError, 12},
                {eCurlError, 13},
                {eBadRegistrationState, 14},
                {eNoSIPsServerAvailable, 16}};
    // The table holds only while no error is stored, so the key is cleared first. Two causes share
    // code 16, so that code cannot be traced back to a single result.
    dmSetUint32(cKeyPellorMgrLastError, 0, 0);
    for (const auto &r : rows)
        EXPECT_EQ(PellorConvertCloudToUIError(r.in), r.out) << (int)r.in;
    dmSetUint32(cKeyPellorMgrLastError, 10, 0);
    EXPECT_EQ(PellorConvertCloudToUIError(eCurlError), 10u) << "a code written during the transfer stands";
    dmSetUint32(cKeyPellorMgrLastError, 0, 0);
    discard();
}

// A transfer to a peer that never answers ends at its first progress report once the command
// reads "cancel"; the options also bound a transfer's time.
TEST_F(PellorMgr, CancelAbortsARunningTransfer)
{
    // Nothing accepts on this listener. The system still completes the connection from its queue,
    // so the client connects, sends its request and waits for an answer that never comes.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, (struct sockaddr *)&a, &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    // The cancel is in place before the transfer starts, so its first progress report already ends
    // it: curl stops with CURLE_ABORTED_BY_CALLBACK when the callback returns a value other than
    // 0.
    dmSetUint32(cKeyPellorMgrCommand, 3, 0);
    CURL *curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    ASSERT_EQ(PellorSetCurlOpt(curl, nullptr), 0);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_ABORTED_BY_CALLBACK);
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    // With the command cleared the same callback returns 0, which lets a transfer go on.
    EXPECT_EQ(PellorCancelCallback(nullptr, 0, 0, 0, 0), 0);
    curl_easy_cleanup(curl);
    close(listener);
    discard();
}

// ---- the status published to the printer

void supportingPrinter()
{
    // Support needs all three at once: the printer's object reads 2 or 3, the backplane is at 4
    // and the printer has been identified.
    g_pml.clear();
    g_pml.integer({1, 1, 25, 31}, 2);
    dmSetUint32(cKeyBpState, 4, 0);
    dmSetUint32(cKeyBpPeriphIdentified, 1, 0);
}

// Each entry reads as object=value, as in "22=1", in the order sent. Reading empties the list, so
// the next call shows only what was published since.
std::string sets()
{
    std::string s;
    for (auto &e : g_pml.sets)
        s += (s.empty() ? "" : " ") + std::to_string(e.first) + "=" + e.second;
    g_pml.sets.clear();
    return s;
}

TEST_F(PellorMgr, PrinterSupport)
{
    const struct {
        int32_t capability;
        uint32_t backplane, identified;
        int expect;
    } rows[] = {{2, 4, 1, 1}, {3, 4, 1, 1}, {1, 4, 1, 0}, {2, 3, 1, 0}, {2, 4, 0, 0}, {-1, 4, 1, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.capability);
        g_pml.clear();
        // A capability of -1 stands for a printer that lacks the object: it is then not added at
        // all, which must count as no support.
        if (r.capability >= 0)
            g_pml.integer({1, 1, 25, 31}, r.capability);
        dmSetUint32(cKeyBpState, r.backplane, 0);
        dmSetUint32(cKeyBpPeriphIdentified, r.identified, 0);
        EXPECT_EQ(getPrinterPellorSupport(), r.expect);
    }
    discard();
}

// A registered card whose printer supports the service, and what its first publication sent.
std::string firstPublication()
{
    // The support is determined first, because without it nothing is published. The publisher's
    // memory of earlier values is then reset, so that the next call sends the full set whatever an
    // earlier test published.
    supportingPrinter();
    EXPECT_EQ(getPrinterPellorSupport(), 1);
    startFrom({.status = 1});
    pellorPublishReset();
    setPrinterOIDS();
    return sets();
}

TEST_F(PellorMgr, PublishesChangesOnly)
{
    EXPECT_EQ(firstPublication(), "25=4 20=2 21= 23= 19=2 22=2 24=2") << "the first call sends all seven";
    setPrinterOIDS();
    EXPECT_EQ(sets(), "") << "nothing changed";
    // Object 22 follows the e-mail switch, 2 for on and 1 for off. The other six keep their values
    // and are not sent again.
    dmSetUint32(cKeyPellorEmailCtrl, 0, 0);
    setPrinterOIDS();
    EXPECT_EQ(sets(), "22=1");
    // Registered with a registration pending: web services read as off.
    dmSetUint32(cKeyPellorMgrCommand, 1, 0);
    setPrinterOIDS();
    EXPECT_EQ(sets(), "25=0 20=1 24=1");
    // Not registered with a deregistration pending: on.
    dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
    dmSetUint32(cKeyPellorMgrCommand, 2, 0);
    setPrinterOIDS();
    EXPECT_EQ(sets(), "25=4 20=2 24=2");
    // With an address every call sends all seven.
    dmSetString(cKeyPellorEmailAddr, "p@x", 0);
    dmSetString(cKeyPellorPrinterCode, "p", 0);
    setPrinterOIDS();
    EXPECT_EQ(sets(), "25=4 20=2 21=p@x 23=p 19=2 22=1 24=2");
    setPrinterOIDS();
    EXPECT_EQ(sets(), "25=4 20=2 21=p@x 23=p 19=2 22=1 24=2");
    // The test only wrote the commands and called the publisher directly. Clearing the key and
    // dropping the notifications keeps the deregistration left there from running in a later test.
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    discard();
}

TEST_F(PellorMgr, StateChangeRepublishes)
{
    // Called for its effect: it marks the current values as sent and empties the record, so
    // whatever is found later was published while the command ran.
    firstPublication();
    dmSetUint32(cKeyPellorMgrCommand, 2, 0);
    drain();
    EXPECT_EQ(key(cKeyPellorMgrState), 14u);
    EXPECT_NE(sets(), "") << "the deregistration's states reach the printer";
}

// ---- the capabilities event

TEST_F(PellorMgr, EventDocumentAgingStamp)
{
    // Both numbers are padded to at least two digits: 5 and 3 give 05-03, while 123 keeps its
    // three digits.
    const struct {
        uint32_t starts, events;
        const char *stamp;
    } rows[] = {{5, 3, "<dd:AgingStamp>05-03</dd:AgingStamp>"}, {123, 1, "<dd:AgingStamp>123-01</dd:AgingStamp>"}};
    for (const auto &r : rows) {
        char b[kPellorCEMessageSize];
        int n = pellorFormatCEMessage(b, sizeof b, r.starts, r.events);
        ASSERT_GT(n, 0);
        // The length must stay below the buffer's size, which leaves room for the terminating
        // zero.
        ASSERT_LT(n, (int)sizeof b);
        EXPECT_NE(strstr(b, r.stamp), nullptr) << b;
        EXPECT_NE(strstr(b, "<dd:UnqualifiedEventCategory>DeviceCapabilitiesChanged</dd:UnqualifiedEventCategory>"),
                  nullptr);
        EXPECT_NE(strstr(b, "/schemas/qvimaging/con/qdm/events/2007/09/16 ../schemas/QdmEvents.xsd"), nullptr);
    }
}

TEST_F(PellorMgr, EventWithTheTunnelDownTriesThreeTimes)
{
    HeldClock held;
    dmSetUint32(cKeyPellorAgingStamp, 5, 0);
    uint32_t before = numDC;
    uint32_t start = tickGet();
    // The pauses between the tries wait on the held clock, so something has to move it while the
    // call runs; without the stepping the call would not return.
    int rc = whileStepping([] { return proactCEMessage(); }, 100);
    uint32_t seconds = (tickGet() - start) / (uint32_t)sysClkRateGet();
    EXPECT_EQ(rc, -1);
    EXPECT_GE(seconds, 2u) << "two one-second pauses between three tries";
    // The counter rises once for the event and not once for each try, so the three tries carry the
    // same stamp.
    EXPECT_EQ(numDC, before + 1);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "05-%02u", numDC);
    EXPECT_NE(strstr(TARSK_CEMessage, stamp), nullptr);
    discard();
}

} // namespace
