// The dispatcher and WS-Eventing tasks in a test process over the data manager and the card's
// socket path, in a network namespace of their own with client addresses on the loopback
// device, against real peers: curl sends the requests, xmllint reads the answers, python3
// http.server sinks receive the events. The tests run in order on one pair of tasks.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys57.h"
#include "dmLib.h"
#include "iosLib.h"
#include "qvApi.h"
#include "soapH.h"
#include "steppedClock.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsEventing.h"
#include "wsUtil.h"
#include "zvkhost.h"

namespace {

// SetUpTestSuite puts this address on the loopback device. The request URLs and the To headers are
// built from it, and so is the manager address a SubscribeResponse is checked against.
const char kCard[] = "10.9.9.1";
const char kClient[] = "10.7.0.1";
const char kWse[] = "http://schemas.xmlsoap.org/ws/2004/08/eventing";
const char kEvent[] = "urn:test:event/Status";

// Runs a shell command and returns what it wrote to standard output. A caller that needs to tell
// failure from empty output must pass status.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    // Reads until the last writer closes the pipe, so a background process that inherited it would
    // hold this loop. That is why startSink sends its sink's output elsewhere.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int s = pclose(p);
    // This is the shell's exit status, hence that of the last command; -1 stands for an end by
    // signal.
    if (status != nullptr)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// Polls every 20 ms. The condition is tested at least once, and a slow condition, such as one that
// runs curl, is not cut short at the deadline.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition comes before the deadline check, so one that turned true during the last sleep
    // still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string tempFile(const std::string &name, const std::string &content)
{
    // The names are fixed, so each call overwrites the file of the one before. Two threads must
    // not be inside post() or field() at the same time; the tests with a client thread join it
    // before they send or parse anything else.
    std::string path = std::string(zvkhostRoot()) + "/" + name;
    // The stream is a temporary that ends with this statement, so the content is flushed and
    // closed before a command is given the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// One request from an address; the answer's body, with curl's exit status.
struct Answer {
    // Curl's exit status, not the HTTP status: a SOAP fault still gives 0, since curl is not told
    // to fail on HTTP errors. The tests also meet 7 (connection refused) and 52 (empty reply).
    int status;
    std::string body;
};
Answer post(const std::string &envelope, const char *from = kClient)
{
    std::string file = tempFile("request.xml", envelope);
    Answer a;
    // The --interface option sets the source address, by which the card tells one subscriber from
    // another. The --data-binary option sends the file unchanged, line breaks included.
    a.body = run(std::string("curl -s --max-time 15 --interface ") + from +
                     " -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @" + file + " http://" +
                     kCard + ":3910/",
                 &a.status);
    return a;
}

// What xmllint reads of an answer by local names ("Envelope/Body/Fault/Code/Value").
std::string field(const std::string &xml, const std::string &path)
{
    std::string expression = "string(/";
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        expression += "/*[local-name()='" + name + "']";
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    expression += ")";
    std::string file = tempFile("answer.xml", xml);
    std::string value = run("xmllint --xpath \"" + expression + "\" " + file);
    // Removes just the one line break xmllint prints after the value; any others belong to the
    // text.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Binds the prefixes s, a and e that the other helpers write. Header and body go in as they are,
// so the caller must escape them. An empty header leaves the Header element out altogether, which
// the test of requests without one relies on.
std::string envelope(const std::string &header, const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:e=\"http://schemas.xmlsoap.org/ws/2004/08/eventing\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
           "</s:Body></s:Envelope>";
}

// The action is not trimmed or escaped, so a test can send one with blanks in it. The extra text
// carries further header blocks, such as From or the subscription's Identifier.
std::string wsaHeader(const std::string &action, const std::string &messageId, const std::string &extra = "")
{
    return "<a:To>http://" + std::string(kCard) + ":3910/</a:To><a:Action>" + action + "</a:Action><a:MessageID>" +
           messageId + "</a:MessageID>" + extra;
}

// An empty expires leaves out the Expires element instead of sending an empty one. The filter must
// come already escaped: "urn:x&amp;&lt;y&gt;" reaches the service as urn:x&<y>.
std::string subscribeBody(const std::string &sink, const std::string &expires, const std::string &filter = kEvent)
{
    return "<e:Subscribe><e:Delivery><e:NotifyTo><a:Address>" + sink + "</a:Address></e:NotifyTo></e:Delivery>" +
           (expires.empty() ? std::string() : "<e:Expires>" + expires + "</e:Expires>") + "<e:Filter>" + filter +
           "</e:Filter></e:Subscribe>";
}

// The sink's host has to match the from address, or the service refuses the subscription. The
// fixed message ID uuid:sub-1 is what the reply's RelatesTo is compared with.
Answer subscribe(const std::string &sink, const std::string &expires, const char *from = kClient,
                 const std::string &filter = kEvent)
{
    return post(
        envelope(wsaHeader(std::string(kWse) + "/Subscribe", "uuid:sub-1"), subscribeBody(sink, expires, filter)),
        from);
}

// Sends Renew, GetStatus or Unsubscribe. The identifier travels as a header block, not in the
// body, and tells the service which subscription is meant.
Answer byIdentifier(const std::string &operation, const std::string &identifier, const std::string &body)
{
    return post(envelope(
        wsaHeader(std::string(kWse) + "/" + operation, "uuid:op-1", "<e:Identifier>" + identifier + "</e:Identifier>"),
        body));
}

// Gives "" when the answer is a fault or there is none, so callers check for the urn:uuid: prefix
// or for an empty string.
std::string identifierOf(const Answer &a)
{
    return field(a.body, "Envelope/Body/SubscribeResponse/SubscriptionManager/ReferenceProperties/Identifier");
}

// Asks the service for the time left, which it gives in seconds, such as "PT3540S"; a fault reads
// as "".
std::string statusOf(const std::string &identifier)
{
    return field(byIdentifier("GetStatus", identifier, "<e:GetStatus/>").body,
                 "Envelope/Body/GetStatusResponse/Expires");
}

// The value is compared as text, prefix included, so "wse:UnableToRenew" matches only while the
// service writes that prefix. It is "" for an answer that is no fault.
std::string subcodeOf(const Answer &a) { return field(a.body, "Envelope/Body/Fault/Code/Subcode/Value"); }

// Without the header line ss prints one line per listening socket, so the line count is the number
// of listeners in this network namespace.
int listeners3910() { return atoi(run("ss -ltnH 'sport = :3910' | wc -l").c_str()); }

// ---- a test service: records what reaches it and gives the request back unanswered
std::atomic<int> g_handled{0};
int recordingHandler(struct soap *context)
{
    // Counted before the context is released, so the count is already there when the client sees
    // its connection end.
    g_handled++;
    ws_dispatch_ReleaseSoapObject(context);
    return 0;
}

// Steps the clock a minute; a timer armed for one tick makes the watchdog task look at its
// timers at once, and so fire those the step has passed.
void stepMinute()
{
    zvkhostClockAdvance(60, 0);
    int poke = qvNgTimerOpen();
    // 10000 microseconds, a hundredth of a second.
    struct timeval tick = {0, 10000};
    qvNgTimerSet(poke, &tick);
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(poke, &reads);
    struct timeval bound = {5, 0};
    // Returns once the poke timer has expired, or after five seconds so that a timer that never
    // fires cannot hang the test.
    qvSelect(poke + 1, &reads, nullptr, nullptr, &bound);
    qvNgTimerClose(poke);
}

// The context holdingHandler keeps. The handler returns without releasing it, so the test that
// reads it here has to answer it and release it exactly once.
std::atomic<struct soap *> g_held{nullptr};
int holdingHandler(struct soap *context)
{
    g_held = context;
    return 0;
}

// The tests share one running service that is not taken down between them. Each has to leave it as
// it found it: listener open, its own actions and events unregistered, its subscriptions ended.
class WsService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tasks and keys can be set up only once per process, while the framework calls this
        // function again when the tests are repeated. The flag is set before the first check, so a
        // failed set-up is not tried a second time.
        static bool up;
        if (up)
            return;
        up = true;
        // The addresses go on the loopback device of the test's own namespace only.
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        std::string addresses = std::string("ip addr add ") + kCard + "/32 dev lo";
        // One address more than the 150 subscribers the service keeps, so the crowd test has a
        // host left over to be refused.
        for (int i = 1; i <= 151; i++)
            addresses += "; ip addr add 10.7.0." + std::to_string(i) + "/32 dev lo";
        run(addresses);
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        // The data manager is given the addresses of these variables, so they are static and
        // outlast this function.
        static uint32_t idle, ip;
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &idle, 1),
                  0);
        ASSERT_EQ(
            dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, dmValDefault, inet_addr(kCard), &ip, 1), 0);
        static uint8_t mac[12];
        const uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        ASSERT_EQ(dmCreateStruct(0x104B000E, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1), 0);
        // The init calls of the three parts come before their tasks are activated, and the test
        // event is registered only after eventing is active.
        ASSERT_EQ(vantor_wsUtilInit(), 0);
        ASSERT_EQ(wseventing_init_vantor(), 0);
        ASSERT_EQ(vantor_dispatcherInit(), 0);
        ASSERT_EQ(vantor_wsUtilActv(), 0);
        // The key is on before the dispatcher's task watches it: the task opens the listener.
        ASSERT_GE(dmSetUint32(dspEnable, 1, 0), 0);
        ASSERT_EQ(vantor_dispatcherActv(), 0);
        ASSERT_EQ(wseventing_activate_vantor(), 0);
        ASSERT_EQ(wseventing_Register(kEvent), 0);
        ASSERT_TRUE(waitFor([] { return listeners3910() == 1; }, 5000));
        // WS-Eventing has registered its actions once a subscription reaches it.
        ASSERT_TRUE(waitFor(
            [] {
                // The filter names an event that is not registered, so the probe is refused and
                // leaves no subscription behind.
                return subcodeOf(subscribe("http://10.7.0.1:1/x", "PT1M", kClient, "urn:none")) !=
                       "wsa:ActionNotSupported";
            },
            10000));
    }
    void TearDown() override
    {
        // Every request has given its context back.
        EXPECT_TRUE(waitFor([] { return ws_dispatch_FreeContexts() == WS_DISPATCH_POOL_SIZE; }, 5000))
            << ws_dispatch_FreeContexts();
    }
};

// Follows one subscription through its life: granted for an hour, counted down, renewed for a day
// and ended.
TEST_F(WsService, SubscriptionsCountDownAndRenew)
{
    std::string sink = std::string("http://") + kClient + ":8001/sink";
    Answer a = subscribe(sink, "PT1H");
    // The reply repeats the duration as it was sent, "PT1H", while GetStatus tells the same hour
    // in seconds.
    ASSERT_EQ(field(a.body, "Envelope/Body/SubscribeResponse/Expires"), "PT1H") << a.body;
    EXPECT_EQ(field(a.body, "Envelope/Header/Action"), std::string(kWse) + "/SubscribeResponse");
    EXPECT_EQ(field(a.body, "Envelope/Header/RelatesTo"), "uuid:sub-1");
    EXPECT_EQ(field(a.body, "Envelope/Body/SubscribeResponse/SubscriptionManager/Address"),
              std::string("http://") + kCard + ":3910/TestDevice");
    std::string id = identifierOf(a);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(id.rfind("urn:uuid:", 0), 0u) << a.body;
    Answer status = byIdentifier("GetStatus", id, "<e:GetStatus/>");
    EXPECT_EQ(field(status.body, "Envelope/Body/GetStatusResponse/Expires"), "PT3600S");
    EXPECT_EQ(field(status.body, "Envelope/Header/Action"), std::string(kWse) + "/GetStatusResponse");
    EXPECT_EQ(field(status.body, "Envelope/Header/RelatesTo"), "uuid:op-1");
    stepMinute();
    // The countdown happens in the service's own task, so the change is waited for; then 3600 - 60
    // = 3540 seconds are left.
    ASSERT_TRUE(waitFor([&] { return statusOf(id) != "PT3600S"; }, 10000));
    EXPECT_EQ(statusOf(id), "PT3540S");
    // Renew takes a day; GetStatus tells it.
    Answer r = byIdentifier("Renew", id, "<e:Renew><e:Expires>P1D</e:Expires></e:Renew>");
    EXPECT_EQ(field(r.body, "Envelope/Body/RenewResponse/Expires"), "P1D") << r.body;
    // One day is 24 * 3600 = 86400 seconds.
    EXPECT_EQ(statusOf(id), "PT86400S");
    EXPECT_EQ(subcodeOf(byIdentifier("Renew", id, "<e:Renew><e:Expires>PT0S</e:Expires></e:Renew>")),
              "wse:InvalidExpirationTime");
    // An unknown identifier gets its own subcode from Renew, another than the one GetStatus gives
    // below once the subscription is gone.
    EXPECT_EQ(subcodeOf(byIdentifier("Renew", "urn:uuid:nobody", "<e:Renew><e:Expires>PT1M</e:Expires></e:Renew>")),
              "wse:UnableToRenew");
    // Unsubscribe ends it.
    Answer u = byIdentifier("Unsubscribe", id, "<e:Unsubscribe/>");
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(field(u.body, "Envelope/Header/Action"), std::string(kWse) + "/UnsubscribeResponse") << u.body;
    EXPECT_EQ(subcodeOf(byIdentifier("GetStatus", id, "<e:GetStatus/>")), "wse:EventSourceUnableToProcess");
}

TEST_F(WsService, EnableKeyOpensAndClosesTheListener)
{
    ASSERT_GE(dmSetUint32(dspEnable, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners3910() == 0; }, 5000));
    // Cleared first, so the value read afterwards comes from the refused set. The key takes 0 and
    // 1; 2 is turned down.
    errnoSet(0);
    EXPECT_EQ(dmSetUint32(dspEnable, 2, 0), -1);
    EXPECT_EQ(errnoGet(), 0x3130015);
    ASSERT_GE(dmSetUint32(dspEnable, 1, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners3910() == 1; }, 5000));
    // Setting 1 while the listener is open must not open a second one. The pause gives the task
    // time to do so if it were going to.
    ASSERT_GE(dmSetUint32(dspEnable, 1, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listeners3910(), 1);
    // A request in hand when the listener closes runs to its end.
    ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(holdingHandler, "urn:test:held"), 0);
    g_held = nullptr;
    Answer late;
    // The request goes out on its own thread, because post() blocks until the held context is
    // answered further down.
    std::thread client([&] { late = post(envelope(wsaHeader("urn:test:held", "uuid:late"), "<x/>")); });
    ASSERT_TRUE(waitFor([] { return g_held.load() != nullptr; }, 10000));
    ASSERT_GE(dmSetUint32(dspEnable, 0, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners3910() == 0; }, 5000));
    struct soap *held = g_held.load();
    // The response header is filled before the fault is set and sent, so that the answer carries
    // the fault action. Release comes last, as the context is not the test's to use after it.
    ASSERT_EQ(wsUtilFillWsaSoapHdrResp(held, wsaFaultAction), 0);
    soap_receiver_fault(held, "held", nullptr);
    ws_dispatch_SendFault(held);
    EXPECT_EQ(ws_dispatch_ReleaseSoapObject(held), 0);
    EXPECT_EQ(ws_dispatch_ReleaseSoapObject(held), -1); // once
    // The thread writes the answer through a reference, so it may be read only after the join.
    client.join();
    EXPECT_EQ(field(late.body, "Envelope/Body/Fault/Reason/Text"), "held") << late.body;
    ASSERT_EQ(ws_dispatch_UnregisterDispatchInterface("urn:test:held"), 0);
    EXPECT_EQ(post(envelope(wsaHeader("urn:x", "uuid:x"), "<x/>")).status, 7); // refused
    // The later tests need the listener open again.
    ASSERT_GE(dmSetUint32(dspEnable, 1, 0), 0);
    ASSERT_TRUE(waitFor([] { return listeners3910() == 1; }, 5000));
}

TEST_F(WsService, AnUnregisteredActionGetsTheFaultFieldForField)
{
    const std::string from = "<a:From><a:Address>http://10.7.0.2:80/from</a:Address></a:From>";
    Answer a = post(envelope(wsaHeader("urn:test:unknown", "uuid:request-42", from), "<x/>"));
    ASSERT_EQ(a.status, 0) << a.body;
    EXPECT_EQ(field(a.body, "Envelope/Body/Fault/Code/Value"), "SOAP-ENV:Sender");
    EXPECT_EQ(subcodeOf(a), "wsa:ActionNotSupported");
    EXPECT_EQ(field(a.body, "Envelope/Body/Fault/Reason/Text"), "The [action] cannot be processed at the receiver");
    EXPECT_EQ(field(a.body, "Envelope/Body/Fault/Detail"), "The invalid operation name");
    EXPECT_EQ(field(a.body, "Envelope/Header/To"), "http://10.7.0.2:80/from");
    EXPECT_EQ(field(a.body, "Envelope/Header/Action"), wsaFaultAction);
    EXPECT_EQ(field(a.body, "Envelope/Header/RelatesTo"), "uuid:request-42");
    std::string id = field(a.body, "Envelope/Header/MessageID");
    // Five characters for "uuid:" and 36 for the UUID text make 41.
    EXPECT_EQ(id.size(), 41u) << id;
    EXPECT_EQ(id.rfind("uuid:", 0), 0u);
}

TEST_F(WsService, ActionsWithBlanksReachTheirHandlerAndRequestsWithoutHeaderGetNothing)
{
    ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(recordingHandler, "urn:test:recorded"), 0);
    g_handled = 0;
    // The blanks around the action and the one inside it are all dropped before the lookup, so
    // this text finds urn:test:recorded.
    Answer a = post(envelope(wsaHeader(" \n urn:test:rec orded\r\n\t", "uuid:r"), "<x/>"));
    EXPECT_EQ(g_handled.load(), 1);
    // The handler releases the context without sending anything, so curl has no body to show.
    EXPECT_EQ(a.body, "");
    // No SOAP header: closed unanswered (curl: empty reply).
    Answer none = post(envelope("", "<x/>"));
    EXPECT_EQ(none.status, 52) << none.body;
    EXPECT_EQ(none.body, "");
    EXPECT_EQ(g_handled.load(), 1);
    // Not XML at all: the runtime's fault.
    Answer junk = post("this is no envelope");
    EXPECT_EQ(junk.status, 0);
    EXPECT_NE(junk.body.find("Fault"), std::string::npos) << junk.body;
    ASSERT_EQ(ws_dispatch_UnregisterDispatchInterface("urn:test:recorded"), 0);
}

// Clients that connect and send nothing hold the dispatcher only for the short bound on a
// request's head (10 s each), not for the idle time-out (270 s): the next request is served.
// The clock is stepped a second at a time while the request waits, and six silent clients
// need about a minute of the card's clock, far less than one idle time-out.
TEST_F(WsService, SilentClientsDoNotHoldTheDispatcher)
{
    // The silent clients connect and the request is sent while the clock is stepped: a
    // connection beyond the listener's backlog waits for the card too.
    std::vector<int> silent;
    // The answer and the list of sockets are filled by the client thread and read here only after
    // the join; the atomic flag alone is read while it runs.
    Answer a;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        for (int i = 0; i < 6; i++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(3910);
            inet_pton(AF_INET, kCard, &to.sin_addr);
            EXPECT_EQ(connect(s, (sockaddr *)&to, sizeof to), 0);
            silent.push_back(s);
        }
        a = post(envelope(wsaHeader("urn:test:after-silence", "uuid:after"), "<x/>"));
        answered = true;
    });
    // The connects and the request block in the other thread while this one steps the clock. The
    // bound of 200 s lies under the idle time-out of 270 s, so being served within it shows that
    // the short bound was the one that applied.
    long stepped = stepUntil([&] { return answered.load(); }, 200000, 1000, 20);
    client.join();
    EXPECT_EQ(subcodeOf(a), "wsa:ActionNotSupported") << a.status;
    EXPECT_GE(stepped, 0) << "not served within 200 s of the card's clock";
    // Each silent connection is ended by the card (after the runtime's fault answer) once its
    // own bound has passed.
    for (int s : silent) {
        auto ended = [s] {
            char c[512];
            ssize_t n;
            // Reads away the fault answer first. Then 0 means the card has closed the connection,
            // while -1 means nothing has come yet and the clock has to be stepped further.
            while ((n = recv(s, c, sizeof c, MSG_DONTWAIT)) > 0) {}
            return n == 0;
        };
        EXPECT_GE(stepUntil(ended, 60000, 1000, 20), 0) << "a silent connection left open";
        close(s);
    }
}

TEST_F(WsService, TheTableHoldsTwentyFiveActionsOnceEach)
{
    // WS-Eventing holds four slots.
    std::vector<std::string> actions;
    // 21 actions and the four of WS-Eventing fill the 25 slots, so the next registration fails.
    for (int i = 0; i < 21; i++)
        actions.push_back("urn:test:slot/" + std::to_string(i));
    for (const std::string &action : actions)
        ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(recordingHandler, action.c_str()), 0) << action;
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(recordingHandler, "urn:test:slot/26th"), -1);
    EXPECT_EQ(ws_dispatch_UnregisterDispatchInterface("urn:test:unknown"), -1);
    // The slot has to be freed before the duplicate is tried: with a full table the -1 below could
    // not be told from lack of room.
    ASSERT_EQ(ws_dispatch_UnregisterDispatchInterface(actions[0].c_str()), 0);
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(recordingHandler, actions[1].c_str()), -1); // twice
    ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(recordingHandler, "urn:test:slot/new"), 0); // the freed slot
    g_handled = 0;
    // One request for the last action registered at first and one for the action in the reused
    // slot; both must reach the handler, hence 2.
    post(envelope(wsaHeader(actions[20], "uuid:s"), "<x/>"));
    post(envelope(wsaHeader("urn:test:slot/new", "uuid:s"), "<x/>"));
    EXPECT_EQ(g_handled.load(), 2);
    EXPECT_EQ(subcodeOf(post(envelope(wsaHeader(actions[0], "uuid:s"), "<x/>"))), "wsa:ActionNotSupported");
    // Starts at 1 because the first action is already unregistered. After this only the four
    // WS-Eventing slots are in use, as before the test.
    for (size_t i = 1; i < actions.size(); i++)
        ASSERT_EQ(ws_dispatch_UnregisterDispatchInterface(actions[i].c_str()), 0);
    ASSERT_EQ(ws_dispatch_UnregisterDispatchInterface("urn:test:slot/new"), 0);
}

TEST_F(WsService, SubscribeRefusesWhatItCannotKeep)
{
    std::string sink = std::string("http://") + kClient + ":8001/sink";
    // Each row is a good request (own sink, PT1H, the registered event) with one value spoiled.
    // Here P1D is refused although Renew takes it, and 4294967296 is 2 to the 32nd, one more than
    // 32 bits can hold.
    struct {
        std::string sink, expires, filter, subcode;
    } cases[] = {
        {sink, "P1D", kEvent, "wse:InvalidExpirationTime"},
        {sink, "P1DT0S", kEvent, "wse:InvalidExpirationTime"},
        {sink, "PT0S", kEvent, "wse:UnsupportedExpirationType"},
        {sink, "2026-01-01T00:00:00Z", kEvent, "wse:UnsupportedExpirationType"},
        {sink, "PT4294967296S", kEvent, "wse:InvalidExpirationTime"},
        {sink, "PT1H", "urn:test:none", "wse:FilteringRequestedUnavailable"},
        {std::string("http://") + kClient + "/sink", "PT1H", kEvent, "wse:EventSourceUnableToProcess"},
        // Another host than the subscriber's own.
        {"http://10.7.0.9:8001/sink", "PT1H", kEvent, "wse:EventSourceUnableToProcess"},
    };
    for (const auto &c : cases) {
        Answer a = subscribe(c.sink, c.expires, kClient, c.filter);
        EXPECT_EQ(subcodeOf(a), c.subcode) << c.sink << " " << c.expires << "\n" << a.body;
        EXPECT_EQ(field(a.body, "Envelope/Header/Action"), wsaFaultAction);
    }
    // The filter text comes back as the fault's detail, escaped.
    Answer f = subscribe(sink, "PT1H", kClient, "urn:x&amp;&lt;y&gt;");
    // The request's escapes are undone when it is parsed and the answer's when xmllint reads it.
    // Had the detail been sent unescaped, the answer would not be well-formed and this would not
    // match.
    EXPECT_EQ(field(f.body, "Envelope/Body/Fault/Detail"), "urn:x&<y>") << f.body;
    // No expiry: one hour, stated in the reply.
    Answer open = subscribe(sink, "");
    EXPECT_EQ(field(open.body, "Envelope/Body/SubscribeResponse/Expires"), "PT3600S") << open.body;
    EXPECT_EQ(statusOf(identifierOf(open)), "PT3600S");
    // The same host subscribing again takes its record over.
    Answer again = subscribe(sink, "PT2H");
    // 2 * 3600 = 7200. The new record has a new identifier, and the old one is unknown from then
    // on.
    EXPECT_EQ(statusOf(identifierOf(again)), "PT7200S");
    EXPECT_EQ(subcodeOf(byIdentifier("GetStatus", identifierOf(open), "<e:GetStatus/>")),
              "wse:EventSourceUnableToProcess");
    // The notify test expects the event kEvent to have no subscribers, so none may be left here.
    byIdentifier("Unsubscribe", identifierOf(again), "<e:Unsubscribe/>");
}

// The mailboxes serve only what they are for: a context a request holds, the report packet.
TEST_F(WsService, MailboxValuesThatAreNoRequestAreIgnored)
{
    // A real buffer that is not one of the dispatcher's contexts. The keys hold 32 bits, so the
    // cast keeps the low 32 bits of its address.
    static char notAContext[4096];
    ASSERT_GE(dmSetUint32(0x48590001, (uint32_t)(uintptr_t)notAContext, 0), 0);
    ASSERT_GE(dmSetUint32(0x48590001, 0x10, 0), 0);
    ASSERT_GE(dmSetUint32(0x48590002, (uint32_t)(uintptr_t)notAContext, 0), 0);
    // That a subscription can still be made and ended shows that both tasks survived the values.
    Answer a = subscribe(std::string("http://") + kClient + ":8001/sink", "PT1M");
    std::string id = identifierOf(a);
    ASSERT_EQ(id.rfind("urn:uuid:", 0), 0u) << a.body;
    EXPECT_EQ(byIdentifier("Unsubscribe", id, "<e:Unsubscribe/>").status, 0);
}

TEST_F(WsService, TheHundredAndFiftyFirstSubscriberIsRefused)
{
    const char crowd[] = "urn:test:event/Crowd";
    ASSERT_EQ(wseventing_Register(crowd), 0);
    EXPECT_EQ(wseventing_Register(crowd), -1);
    for (int i = 1; i <= 151; i++) {
        // Each subscriber needs an address of its own, since a host that subscribes again takes
        // over its old record and would not add to the number.
        std::string from = "10.7.0." + std::to_string(i);
        Answer a = subscribe("http://" + from + ":8001/s", "PT1H", from.c_str(), crowd);
        if (i <= 150)
            ASSERT_EQ(identifierOf(a).rfind("urn:uuid:", 0), 0u) << i << a.body;
        else
            EXPECT_EQ(field(a.body, "Envelope/Body/Fault/Reason/Text"), "The event source has too many subscribers.")
                << a.body;
    }
    // Unregistering the event ends its subscriptions.
    ASSERT_EQ(wseventing_Unregister(crowd), 0);
    ASSERT_EQ(wseventing_Register(crowd), 0);
    EXPECT_TRUE(identifierOf(subscribe(std::string("http://") + kClient + ":8001/s", "PT1H", kClient, crowd))
                    .rfind("urn:uuid:", 0) == 0);
    ASSERT_EQ(wseventing_Unregister(crowd), 0);
}

// A running sink.py process: where it listens, the file it adds a line of JSON to for each request
// it receives, and the process id the test ends it by.
struct Sink {
    std::string address, port, file;
    pid_t pid;
};
Sink startSink(const char *address, int port, const char *mode = "live")
{
    Sink s{address, std::to_string(port), std::string(zvkhostRoot()) + "/sink-" + address + "-" + std::to_string(port),
           0};
    // A file left by an earlier run would look like a sink that is ready, because its existence is
    // what the wait below goes by.
    unlink(s.file.c_str());
    // The sink runs in the background with its output redirected, so that run() comes back at once
    // with the process id echo prints.
    std::string command = std::string("python3 ") + ZVK_WS_TESTS + "/sink.py " + address + " " + s.port + " " + s.file +
                          " " + mode + " > /dev/null 2>&1 & echo $!";
    s.pid = (pid_t)atoi(run(command).c_str());
    waitFor([&] { return access(s.file.c_str(), F_OK) == 0; }, 10000);
    return s;
}
// One entry per request received so far; the list is empty when the file is not there.
std::vector<std::string> received(const Sink &s)
{
    std::vector<std::string> lines;
    std::ifstream in(s.file);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
std::string jsonField(const std::string &line, const std::string &name)
{
    std::string file = tempFile("line.json", line);
    // The line is passed in a file, which keeps its quotes away from the shell. Numbers come back
    // as text, so the port compares as "5226", and no line break is added to the value.
    return run("python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print(v, end=\"\")' " + file +
               " " + name);
}

TEST_F(WsService, NotifySendsOnePostPerSubscriberFromPort5226)
{
    const char event[] = "urn:test:event/Job";
    ASSERT_EQ(wseventing_Register(event), 0);
    // An empty body and a null event name are both refused with -1.
    EXPECT_EQ(wseventing_Notify(event, ""), -1);
    EXPECT_EQ(wseventing_Notify(nullptr, "<b/>"), -1);
    Sink dead = startSink("10.7.0.3", 8003, "dead");
    Sink one = startSink("10.7.0.4", 8004);
    Sink two = startSink("10.7.0.5", 8005);
    // The endpoint's reference parameters: the text before their first element.
    std::string withParameter =
        "<e:Subscribe><e:EndTo><a:Address>http://10.7.0.4:8004/events/one</a:Address>"
        "<a:ReferenceParameters>param-one</a:ReferenceParameters></e:EndTo>"
        "<e:Expires>PT1H</e:Expires><e:Filter>" +
        std::string(event) + "</e:Filter></e:Subscribe>";
    // Each subscription is sent from its sink's own address, as the service accepts no other host.
    // The dead sink subscribes first, so the time measured below would show it holding up the
    // others.
    ASSERT_FALSE(identifierOf(subscribe("http://10.7.0.3:8003/dead", "PT1H", "10.7.0.3", event)).empty());
    ASSERT_FALSE(
        identifierOf(post(envelope(wsaHeader(std::string(kWse) + "/Subscribe", "uuid:p"), withParameter), "10.7.0.4"))
            .empty());
    ASSERT_FALSE(identifierOf(subscribe("http://10.7.0.5:8005/two", "PT1H", "10.7.0.5", event)).empty());
    const std::string body = "<wprt:JobStatusEvent xmlns:wprt=\"urn:p\"><wprt:Id>7</wprt:Id></wprt:JobStatusEvent>";
    // The time runs from before the call until the last subscriber has its event, the wait on the
    // dead sink included.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wseventing_Notify(event, body.c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return received(two).size() == 1; }, 10000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 4.0); // the dead sink costs at most 2 s
    // Checked without a wait of its own, so it relies on this sink being served before the one
    // that subscribed after it.
    ASSERT_EQ(received(one).size(), 1u);
    std::string line = received(one)[0];
    // The port the sink saw the connection come from.
    EXPECT_EQ(jsonField(line, "peer"), "5226");
    EXPECT_EQ(jsonField(line, "path"), "/events/one");
    EXPECT_NE(jsonField(line, "type").find(std::string("action=\"") + event + "\""), std::string::npos);
    std::string xml = jsonField(line, "body");
    EXPECT_EQ(field(xml, "Envelope/Header/To"), "http://10.7.0.4:8004/events/one");
    EXPECT_EQ(field(xml, "Envelope/Header/Action"), event);
    // The reference parameter given at subscription comes back as the Identifier header of the
    // event.
    EXPECT_EQ(field(xml, "Envelope/Header/Identifier"), "param-one");
    EXPECT_EQ(field(xml, "Envelope/Header/MessageID").size(), 41u);
    // The body has to arrive character for character, its namespace prefix included, and not just
    // with the same meaning.
    EXPECT_NE(xml.find(body), std::string::npos) << xml;
    EXPECT_EQ(field(xml, "Envelope/Body/JobStatusEvent/Id"), "7");
    EXPECT_EQ(jsonField(received(two)[0], "path"), "/two");
    // An event nobody subscribes to sends nothing.
    ASSERT_EQ(wseventing_Notify(kEvent, "<x/>"), 0);
    // Nothing can be waited for when nothing should come, so the pause gives a wrong post time to
    // arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(received(one).size(), 1u);
    // Ends the three subscriptions before their sinks are stopped.
    ASSERT_EQ(wseventing_Unregister(event), 0);
    for (const Sink *s : {&dead, &one, &two})
        kill(s->pid, SIGTERM);
}

} // namespace
