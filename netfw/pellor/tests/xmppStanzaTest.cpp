// The XMPP client's stanza handling on a connection whose server end the test holds: the
// replies to iq, message and presence stanzas, the byte streams and their relay to a web
// server on 127.0.0.1 port 80 that the test plays, the checks of the relayed requests, and
// the card's own requests over a stream.
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorTestCard.h"
#include "qvApi.h"
#include "sockLib.h"
#include "xmppInternal.h"

void xmppDataInit(void);

namespace {

int listenOn(uint16_t port)
{
    int s = IO_CreateListeningSocket(port, 1);
    EXPECT_GE(s, 0) << "listening on port " << port;
    return s;
}

int acceptOne(int listener)
{
    struct rtos_sockaddr_in peer;
    int length = sizeof peer;
    return qvBSDAccept(listener, (struct sockaddr *)&peer, &length);
}

// What waits on a socket now; closed is set when the peer has ended.
std::string drain(int s, bool *closed = nullptr)
{
    std::string got;
    char buffer[8192];
    for (;;) {
        int n = qvBSDRecv(s, buffer, sizeof buffer, RTOS_MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer, (size_t)n);
            continue;
        }
        if (closed != nullptr)
            *closed = n == 0;
        return got;
    }
}

std::string b64(const std::string &data)
{
    std::vector<char> out(data.size() * 4 / 3 + 8);
    xmppBase64Encode((const uint8_t *)data.data(), (int)data.size(), out.data(), (int)out.size());
    return out.data();
}

std::string unb64(const std::string &text)
{
    std::vector<uint8_t> out(text.size());
    int n = xmppBase64Decode(text.data(), (int)text.size(), out.data(), (int)out.size());
    return n < 0 ? "<bad>" : std::string((const char *)out.data(), (size_t)n);
}

const char kCloud[] = "cpcomp@cloud.test";
const char kPrinter[] = "printer@cloud.test/card";

class XmppStanza : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp());
        xmppDataInit(); // the client's semaphores, made once
        xmppLock();
        xmppUnlock();
        serverListener = listenOn(5299);
        webListener = listenOn(80);
    }

    void SetUp() override
    {
        xmppDataInit();
        strcpy(xmpp_config.domain, "cloud.test");
        strcpy(xmpp_config.cloud_jid, kCloud);
        strcpy(xmpp_config.printer_jid, kPrinter);
        xmpp_config.stack_cert_validation = 1;
        xmpp_stream_t &st = xmpp_streams[0];
        st.fd = IO_CreateConnectionSocket(nullptr, "127.0.0.1", 5299);
        ASSERT_GE(st.fd, 0);
        server = acceptOne(serverListener);
        ASSERT_GE(server, 0);
        st.state = XMPP_STATE_ACTIVE;
        st.backoff = 30;
        st.delay = 30;
    }

    void TearDown() override
    {
        xmppLock();
        _close_stream(0, 0, 0);
        xmppUnlock();
        qvBSDClose(server);
        for (int s : web)
            qvBSDClose(s);
    }

    // Hands one stanza to the dispatch as the receive step would; its result.
    int feed(const std::string &text)
    {
        EXPECT_LE(text.size(), (size_t)XMPP_BUFFER_SIZE);
        memcpy(_xmpp_in, text.data(), text.size());
        _xmpp_in_received = (int)text.size();
        _xmpp_in[_xmpp_in_received] = 0;
        xml_element_t e = {};
        int kind;
        while ((kind = xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, &e)) == XML_KIND_OTHER) {}
        EXPECT_GT(kind, 0) << text;
        xmppLock();
        int r = _process_stanza(0, &e);
        xmppUnlock();
        return r;
    }

    std::string sent() { return drain(server); }

    // The web server's side of the newest relay connection.
    int webPeer()
    {
        int s = acceptOne(webListener);
        web.push_back(s);
        return s;
    }

    std::string open(const std::string &sid, const std::string &extra = " block-size='4096' stanza='iq'",
                     const std::string &from = kCloud)
    {
        return "<iq type='set' id='o-" + sid + "' from='" + from + "' to='" + kPrinter +
               "'><open xmlns='http://jabber.org/protocol/ibb' sid='" + sid + "'" + extra + "/></iq>";
    }

    std::string data(const std::string &sid, const std::string &text, int seq = 0, const std::string &from = kCloud)
    {
        return "<iq type='set' id='d" + std::to_string(seq) + "' from='" + from +
               "'><data xmlns='http://jabber.org/protocol/ibb' seq='" + std::to_string(seq) + "' sid='" + sid + "'>" +
               text + "</data></iq>";
    }

    int inUse()
    {
        int n = 0;
        for (const xmpp_ibb_session_t &s : _ibb_sessions)
            n += s.block_size != 0;
        return n;
    }

    static int serverListener, webListener;
    int server = -1;
    std::vector<int> web;
};

int XmppStanza::serverListener = -1;
int XmppStanza::webListener = -1;

std::string result(const std::string &id, const std::string &to)
{
    return "<iq id=\"" + id + "\" from=\"" + kPrinter + "\" to=\"" + to + "\" type=\"result\"></iq>";
}

std::string error(const std::string &id, const std::string &to, const std::string &condition)
{
    return "<iq id=\"" + id + "\" from=\"" + kPrinter + "\" to=\"" + to + "\" type=\"error\"><error type=\"cancel\"><" +
           condition + " xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
}

TEST_F(XmppStanza, Replies)
{
    const struct {
        const char *stanza;
        int result;
        const char *reply; // a regular expression of what is sent back
    } cases[] = {
        {"<iq type='get' id='p1' from='cloud.test'><ping xmlns='urn:xmpp:ping'/></iq>", 0,
         "<iq id=\"p1\" from=\"printer@cloud.test/card\" to=\"cloud.test\" type=\"result\"></iq>"},
        {"<iq type='set' id='q2' from='a@b'><query xmlns='x'/></iq>", 0,
         "<iq id=\"q2\" .* to=\"a@b\" type=\"result\"></iq>"},
        {"<message type='chat' from='a@b/c' id='m'><body>hello</body></message>", 0,
         "<message type=\"chat\" to=\"a@b/c\" id=\"[0-9]+\"><body>[^<]+</body><active "
         "xmlns=\"http://jabber.org/protocol/chatstates\"/></message>"},
        {"<presence type='subscribe' from='a@b'/>", 0,
         "<presence from=\"printer@cloud.test/card\" to=\"a@b\" type=\"unsubscribed\"/>"},
        {"<message from='a@b'><body>x</body></message>", 0, ""},
        {"<presence from='a@b'><priority>1</priority></presence>", 0, ""},
        {"<iq type='result' id='77' from='a@b'/>", 0, ""},
        {"<foo xmlns='x'><bar/></foo>", -1, ""},
        {"</stream:features>", 0, ""},
        {"<iq type='get' id='0123456789012345678901234567890123456789' from='a@b'><ping/></iq>", 0, ""},
        {"<iq type='set' id='c1' from='cpcomp@cloud.test'><close xmlns='http://jabber.org/protocol/ibb' "
         "sid='nothing'/></iq>",
         0, "<iq id=\"c1\" .*type=\"result\"></iq>"},
        {"<iq type='set' id='u1' from='cpcomp@cloud.test'><data xmlns='http://jabber.org/protocol/ibb' sid='none' "
         "seq='0'>QUJD</data></iq>",
         0, "<iq id=\"u1\" .*type=\"error\"><error type=\"cancel\"><item-not-found .*"},
        {"<iq type='set' id='n1' from='cpcomp@cloud.test'><data "
         "xmlns='http://jabber.org/protocol/ibb'>QUJD</data></iq>",
         0, "<iq id=\"n1\" .*<item-not-found .*"},
        {"<iq type='set' id='x1' from='cpcomp@cloud.test'><other xmlns='http://jabber.org/protocol/ibb' sid='s'/></iq>",
         0, "<iq id=\"x1\" .*<not-acceptable .*"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stanza);
        EXPECT_EQ(feed(c.stanza), c.result);
        EXPECT_EQ(_xmpp_in_received, 0) << "the stanza is removed";
        std::string got = sent();
        EXPECT_TRUE(std::regex_match(got, std::regex(c.reply))) << got;
        EXPECT_EQ(xmpp_streams[0].state, (uint32_t)XMPP_STATE_ACTIVE);
    }
}

TEST_F(XmppStanza, OpensAreCheckedAndLimited)
{
    EXPECT_EQ(feed(open("big", " block-size='8192'")), 0);
    EXPECT_EQ(sent(), error("o-big", kCloud, "resource-constraint"));
    EXPECT_EQ(inUse(), 0);

    EXPECT_EQ(feed(open("other", " block-size='4096'", "someone@cloud.test/x")), 0);
    EXPECT_EQ(sent(), error("o-other", "someone@cloud.test/x", "not-acceptable"));
    EXPECT_EQ(inUse(), 0);

    EXPECT_EQ(feed(open("mine", " block-size='4096'", "printer_initiated_7")), 0);
    EXPECT_EQ(feed(open("printer_initiated_7")), 0);
    sent();
    EXPECT_EQ(inUse(), 0);

    EXPECT_EQ(feed(open("s0", " block-size='4096'")), 0); // no stanza attribute: iq
    EXPECT_EQ(sent(), result("o-s0", kCloud));
    EXPECT_EQ(_ibb_sessions[0].stanza_kind, 1u);
    EXPECT_EQ(feed(open("s0")), 0);
    EXPECT_EQ(sent(), error("o-s0", kCloud, "not-acceptable")) << "a stream id in use";
    for (int i = 1; i < 5; i++) {
        EXPECT_EQ(
            feed(open("s" + std::to_string(i), " block-size='4096' stanza='message'", std::string(kCloud) + "/r")), 0);
        EXPECT_EQ(sent(), result("o-s" + std::to_string(i), std::string(kCloud) + "/r"));
    }
    EXPECT_EQ(_ibb_sessions[4].stanza_kind, 2u);
    EXPECT_EQ(inUse(), 5);
    EXPECT_EQ(feed(open("s5")), 0);
    EXPECT_EQ(sent(), error("o-s5", kCloud, "not-acceptable"));
    for (int i = 0; i < 5; i++)
        EXPECT_GE(webPeer(), 0);

    // A close from the cloud frees the session and closes its relay connection.
    EXPECT_EQ(feed("<iq type='set' id='c' from='cpcomp@cloud.test'><close xmlns='http://jabber.org/protocol/ibb' "
                   "sid='s2'/></iq>"),
              0);
    EXPECT_EQ(sent(), result("c", kCloud));
    EXPECT_EQ(inUse(), 4);
    bool closed = false;
    drain(web[2], &closed);
    EXPECT_TRUE(closed);
}

struct RelayCase {
    const char *name;
    std::vector<std::string> blocks; // one data block each
    uint32_t certValidation;
    std::string reaches; // what the web server receives
    int refusedAt; // the block answered with not-acceptable, -1 none
};

TEST_F(XmppStanza, RelayedRequests)
{
    const std::string head = " HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 10\r\n\r\n";
    const std::string chunkedHead = " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const RelayCase cases[] = {
        {"secure",
         {"POST /ipp/port1" + head + "0123456789"},
         1,
         "POST /ipp/port1/cloud_secure" + head + "0123456789",
         -1},
        {"nonsecure",
         {"POST /ipp/port1" + head + "0123456789"},
         0,
         "POST /ipp/port1/cloud_nonsecure" + head + "0123456789",
         -1},
        {"body over blocks, then a second request",
         {"POST /ipp/port1" + head + "0123", "456", "789", "POST /ipp/port1" + head + "abcdefghij"},
         1,
         "POST /ipp/port1/cloud_secure" + head + "0123456789" + "POST /ipp/port1/cloud_secure" + head + "abcdefghij",
         -1},
        {"chunked",
         {"POST /ipp/port1" + chunkedHead + "4\r\nabcd\r\n", "3;x=1\r\nefg\r\n0\r\n\r\n",
          "POST /ipp/port1" + head + "0123456789"},
         1,
         "POST /ipp/port1/cloud_secure" + chunkedHead + "4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\n\r\n" +
             "POST /ipp/port1/cloud_secure" + head + "0123456789",
         -1},
        {"another page", {"GET /Pellor/config HTTP/1.1\r\n\r\n"}, 1, "", 0},
        {"another path", {"POST /ipp/port1/../../Pellor HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, 1, "", 0},
        {"data past the body", {"POST /ipp/port1" + head + "0123456789GET / HTTP/1.1\r\n\r\n"}, 1, "", 0},
        {"a second request hidden in the body's end",
         {"POST /ipp/port1" + head + "01234", "56789GET /Pellor HTTP/1.0\r\n\r\n"},
         1,
         "POST /ipp/port1/cloud_secure" + head + "01234",
         1},
        {"header longer than the block", {"POST /ipp/port1 HTTP/1.1\r\nContent-Length: 3\r\n"}, 1, "", 0},
        {"bad chunk", {"POST /ipp/port1" + chunkedHead + "zz\r\n"}, 1, "", 0},
    };
    int round = 0;
    for (const RelayCase &c : cases) {
        SCOPED_TRACE(c.name);
        xmpp_control_config.cert_validation = c.certValidation;
        std::string sid = "r" + std::to_string(round++);
        ASSERT_EQ(feed(open(sid)), 0);
        ASSERT_EQ(sent(), result("o-" + sid, kCloud));
        int peer = webPeer();
        for (size_t i = 0; i < c.blocks.size(); i++) {
            EXPECT_EQ(feed(data(sid, b64(c.blocks[i]), (int)i)), 0);
            std::string id = "d" + std::to_string(i);
            if ((int)i == c.refusedAt) {
                EXPECT_EQ(sent(), error(id, kCloud, "not-acceptable"));
                break;
            }
            EXPECT_EQ(sent(), result(id, kCloud));
        }
        bool closed = false;
        EXPECT_EQ(drain(peer, &closed), c.reaches);
        EXPECT_EQ(closed, c.refusedAt >= 0) << "a refused request ends its stream";
        EXPECT_EQ(inUse(), c.refusedAt >= 0 ? 0 : 1);
        if (c.refusedAt < 0) {
            feed("<iq type='set' id='c' from='cpcomp@cloud.test'><close xmlns='http://jabber.org/protocol/ibb' sid='" +
                 sid + "'/></iq>");
            sent();
        }
    }
}

TEST_F(XmppStanza, RewriteLengths)
{
    for (uint32_t validation : {1u, 0u}) {
        xmpp_control_config.cert_validation = validation;
        std::string block = "POST /ipp/port1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        ASSERT_EQ(feed(open("len")), 0);
        int peer = webPeer();
        feed(data("len", b64(block)));
        sent();
        std::string got = drain(peer);
        EXPECT_EQ(got.size(), block.size() + (validation ? 13 : 16));
        feed(
            "<iq type='set' id='c' from='cpcomp@cloud.test'><close xmlns='http://jabber.org/protocol/ibb' "
            "sid='len'/></iq>");
        sent();
    }
}

TEST_F(XmppStanza, BadBlocksAreRefusedAndTheStreamClosed)
{
    const struct {
        const char *name;
        std::string text;
        const char *condition;
    } cases[] = {
        {"over the block size", std::string(4100, 'A'), "resource-constraint"},
        {"no Base64", "not*base64", "not-acceptable"},
        {"from another sender", "", "not-acceptable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(feed(open("b")), 0);
        sent();
        int peer = webPeer();
        bool other = c.text.empty();
        EXPECT_EQ(feed(data("b", other ? b64("POST /ipp/port1 HTTP/1.1\r\n\r\n") : c.text, 0,
                            other ? "intruder@cloud.test" : kCloud)),
                  0);
        EXPECT_EQ(sent(), error("d0", other ? "intruder@cloud.test" : kCloud, c.condition));
        bool closed = false;
        EXPECT_EQ(drain(peer, &closed), "");
        if (other) {
            EXPECT_EQ(inUse(), 1) << "the cloud's stream stays";
            xmppSessionClear(0);
        } else {
            EXPECT_TRUE(closed);
            EXPECT_EQ(inUse(), 0);
        }
    }
}

TEST_F(XmppStanza, AnswersGoBackAsDataMessagesAndAClosedRelayReopens)
{
    ASSERT_EQ(feed(open("a", " block-size='4096' stanza='iq'")), 0);
    sent();
    int peer = webPeer();
    std::string request = "POST /ipp/port1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    feed(data("a", b64(request)));
    sent();
    drain(peer);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2400\r\n\r\n" + std::string(2400, 'z');
    ASSERT_EQ(qvBSDSend(peer, answer.data(), (int)answer.size(), 0), (int)answer.size());
    qvBSDClose(peer);
    web.pop_back();

    std::string back;
    std::regex message(
        "<message from=\"printer@cloud.test/card\" to=\"cpcomp@cloud.test\" id=\"[0-9]+\"><data "
        "xmlns=\"http://jabber.org/protocol/ibb\" seq=\"([0-9]+)\" sid=\"a\">([A-Za-z0-9+/=]+)</data></message>");
    int seq = 0;
    while (_ibb_sessions[0].fd >= 0) {
        xmppLock();
        xmppRelaySession(0, 0);
        xmppUnlock();
        std::string got = sent();
        std::smatch m;
        if (got.empty())
            continue;
        ASSERT_TRUE(std::regex_match(got, m, message)) << got;
        EXPECT_EQ(std::stoi(m[1]), seq++);
        EXPECT_LE(unb64(m[2]).size(), 2000u);
        back += unb64(m[2]);
    }
    EXPECT_EQ(back, answer);
    EXPECT_EQ(inUse(), 1) << "the stream stays open without its relay connection";

    feed(data("a", b64(request), 1));
    EXPECT_EQ(sent(), result("d1", kCloud));
    int again = webPeer();
    EXPECT_EQ(drain(again), "POST /ipp/port1/cloud_secure HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
}

std::vector<std::string> g_responses;
void onResponse(uint32_t user, const char *text, int length)
{
    g_responses.push_back(std::to_string(user) + ":" + std::string(text, (size_t)length));
}

TEST_F(XmppStanza, CardRequestOverItsOwnStream)
{
    g_responses.clear();
    xmpp_streams[0].state = XMPP_STATE_CONNECT;
    EXPECT_EQ(xmpp_send_asynchronous_data(1, "<e/>", 4, onResponse), -1);
    xmpp_streams[0].state = XMPP_STATE_ACTIVE;
    EXPECT_EQ(xmpp_send_asynchronous_data(1, nullptr, 0, onResponse), -1);
    EXPECT_EQ(xmpp_send_asynchronous_data(1, std::string(4097, 'x').c_str(), 4097, onResponse), -1);

    std::string body(2500, 'b');
    ASSERT_EQ(xmpp_send_asynchronous_data(42, body.c_str(), (int)body.size(), onResponse), 0);
    std::smatch m;
    std::string got = sent();
    ASSERT_TRUE(
        std::regex_match(got, m,
                         std::regex("<iq to=\"cpcomp@cloud.test\" type=\"set\" from=\"printer@cloud.test/card\" "
                                    "id=\"([0-9]+)\"><open block-size=\"4096\" xmlns=\"http://jabber.org/"
                                    "protocol/ibb\" stanza=\"message\" sid=\"(printer_initiated_[0-9]+)\"/></iq>")))
        << got;
    std::string id = m[1], sid = m[2];
    EXPECT_EQ(sid, "printer_initiated_" + id);

    EXPECT_EQ(feed("<iq type='result' id='" + id + "' from='cpcomp@cloud.test'/>"), 0);
    got = sent();
    ASSERT_TRUE(std::regex_match(got, m,
                                 std::regex("<message from=\"[^\"]+\" to=\"cpcomp@cloud.test\" id=\"([0-9]+)\"><data "
                                            "xmlns=\"[^\"]+\" seq=\"0\" sid=\"" +
                                            sid + "\">([^<]+)</data></message>")))
        << got;
    std::string request = unb64(m[2]);
    EXPECT_EQ(request.size(), 2000u);
    EXPECT_EQ(request.rfind(
                  "POST /deviceeventingservice/DeviceEvent HTTP/1.1\r\nHOST: localhost\r\nCONTENT-LENGTH: 2500\r\n", 0),
              0u);

    EXPECT_EQ(
        feed("<message from='cpcomp@cloud.test' id='a1'><data xmlns='http://jabber.org/protocol/ibb' seq='0' sid='" +
             sid + "'>" + b64("HTTP/1.1 200 OK\r\n\r\n") + "</data></message>"),
        0);
    EXPECT_EQ(g_responses, (std::vector<std::string>{"42:HTTP/1.1 200 OK\r\n\r\n"}));
    got = sent();
    ASSERT_TRUE(std::regex_match(got, m,
                                 std::regex("<iq to=\"cpcomp@cloud.test\" type=\"set\" from=\"[^\"]+\" id=\"([0-9]+)\">"
                                            "<close xmlns=\"http://jabber.org/protocol/ibb\" sid=\"" +
                                            sid + "\"/></iq>")))
        << got;
    EXPECT_EQ(inUse(), 1);
    EXPECT_EQ(feed("<iq type='result' id='" + std::string(m[1]) + "' from='cpcomp@cloud.test'/>"), 0);
    EXPECT_EQ(inUse(), 0);

    // Refused at the open: the session is freed; refused after the data: the connection closes.
    ASSERT_EQ(xmpp_send_asynchronous_data(1, "<e/>", 4, onResponse), 0);
    ASSERT_TRUE(std::regex_search(got = sent(), m, std::regex("id=\"([0-9]+)\"")));
    EXPECT_EQ(feed("<iq type='error' id='" + std::string(m[1]) + "' from='cpcomp@cloud.test'/>"), 0);
    EXPECT_EQ(inUse(), 0);
    ASSERT_EQ(xmpp_send_asynchronous_data(1, "<e/>", 4, onResponse), 0);
    ASSERT_TRUE(std::regex_search(got = sent(), m, std::regex("id=\"([0-9]+)\"")));
    feed("<iq type='result' id='" + std::string(m[1]) + "' from='cpcomp@cloud.test'/>");
    ASSERT_TRUE(std::regex_search(got = sent(), m, std::regex("id=\"([0-9]+)\"")));
    EXPECT_EQ(feed("<iq type='error' id='" + std::string(m[1]) + "' from='cpcomp@cloud.test'/>"), -1);
    EXPECT_EQ(xmpp_streams[0].state, (uint32_t)XMPP_STATE_CONNECT);
    EXPECT_EQ(inUse(), 0);
}

TEST_F(XmppStanza, PingRepliesStretchTheIntervalAndOtherStanzasResetIt)
{
    xmpp_stream_t &st = xmpp_streams[0];
    const uint32_t lows[] = {30, 120, 480, 1920, 3600, 3600};
    for (uint32_t low : lows) {
        st.ping_id = 900 + low;
        EXPECT_EQ(feed("<iq type='result' id='" + std::to_string(900 + low) + "' from='cloud.test'/>"), 0);
        EXPECT_EQ(st.ping_id, 0u);
        EXPECT_GE(st.delay, low);
        EXPECT_LT(st.delay, 2 * low);
    }
    feed("<message from='a@b'><body>x</body></message>");
    EXPECT_EQ(st.delay, 30u);
    EXPECT_EQ(st.backoff, 30u);
    st.delay = 500;
    feed("<iq type='error' id='5' from='a@b'/>");
    EXPECT_EQ(st.delay, 500u) << "an iq error leaves the interval";
}

TEST_F(XmppStanza, MalformedStanzaClosesTheStream)
{
    EXPECT_EQ(feed("<message from='a@b'>x</body></message>"), -1);
    EXPECT_EQ(xmpp_streams[0].state, (uint32_t)XMPP_STATE_CONNECT);
    EXPECT_GE(xmpp_streams[0].delay, 30u);
    EXPECT_LT(xmpp_streams[0].delay, 60u);
    EXPECT_EQ(sent(), "<presence type=\"unavailable\"><status>Offline</status></presence></stream:stream>");
}

} // namespace

namespace {

TEST(XmppFirmware, ChangeIsToldOnce)
{
    ASSERT_TRUE(pellorCardUp());
    pmlFixturePrinter();
    checkFirmwareVerChange(); // whatever was stored before
    EXPECT_EQ(checkFirmwareVerChange(), -1) << "unchanged";
    g_pml.text({1, 1, 3, 6}, "20270101.2");
    EXPECT_EQ(checkFirmwareVerChange(), 0);
    EXPECT_EQ(checkFirmwareVerChange(), -1);
    char stored[400];
    dmGetStringOr(cKeyPellorFirmwareVersion, stored, sizeof stored, "", 0);
    EXPECT_EQ(std::string(stored).rfind("20270101.2", 0), 0u);
    pmlFixturePrinter();
}

} // namespace
