// The printer-UI application against the formatter over the whole host path and real loopback
// sockets: the backplane channels follow the backplane state, the listeners the interface
// state; the connection limit with its refusal page; packet streams fed in random chunks; the
// language texts. The loop is turned by the test itself, one turn at a time.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "dmKeys0B.h"
#include "dmKeys32.h"
#include "dmKeys4B.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "jobStream.h"
#include "nls.h"
#include "pruiApp.h"
#include "pruiNls.h"
#include "steppedClock.h"
#include "uiLib.h"
#include "vude.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;

Formatter *peer;
uint32_t g_interfaceState = 1;

uint32_t opensOf(const char *name)
{
    uint32_t n = 0;
    for (const Vude::Registration &r : vude->registrations())
        if (r.name == name)
            n += r.openCount;
    return n;
}

// A plain client socket to the address and port; -1 when the connection is refused.
int connectTo(const char *address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Everything the peer sends until it closes (or 3 s pass).
std::string readToEnd(int s)
{
    std::string got;
    char buffer[4096];
    for (;;) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            return got + "<timeout>";
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return got;
        got.append(buffer, (size_t)n);
    }
}

// The socket is still open and has nothing to read.
bool openAndQuiet(int s)
{
    char c;
    ssize_t n = recv(s, &c, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string refusal()
{
    std::string page = pruiRefusalPage;
    return "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nPragma: no-cache\r\n\r\n" + page;
}

class Prui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        ASSERT_EQ(dmCreateUint32(mirlKeyInterfaceState, dmGetDefault, dmSetDefault, nullptr, 1, &g_interfaceState, 1),
                  0);
        ASSERT_EQ(vantor_pruiInit(), 0);
        nlsInit();
        vantorNLSInit();
        Formatter::Options options;
        options.bringUp = true;
        formatter::attachToHost(options);
        ASSERT_EQ(vudeInit(), 0);
        // The link's bring-up waits on the card's clock: held and stepped until the menu and
        // configuration channels are registered and the link's state is 4 (set just after).
        HeldClock held;
        ASSERT_EQ(BpInit(), 0);
        peer = formatter::hostFormatter();
        ASSERT_NE(peer, nullptr);
        uint32_t state = 0;
        EXPECT_GE(stepUntil(
                      [&] {
                          return peer->waitBroughtUp(0) && vude->isRegistered("menu") && vude->isRegistered("config") &&
                                 dmGetUint32(cKeyBpState, &state, 0) >= 0 && state == 4;
                      },
                      60000),
                  0);
        ASSERT_EQ(state, 4u);
    }

    void SetUp() override { ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 1, 0), 0); }

    void TearDown() override
    {
        delete app;
        app = nullptr;
        EXPECT_EQ(opensOf("menu"), 0u);
        EXPECT_EQ(opensOf("config"), 0u);
        EXPECT_EQ(PRUI_IIOChannel::instanceCount(), 0);
    }

    // One turn of the loop; a change record first, so that the turn never waits for ever.
    void turn()
    {
        // The listeners stay once open: the interface state is free for this.
        dmSetUint32(mirlKeyInterfaceState, g_interfaceState == 1 ? 2 : 1, 0);
        app->turn();
    }
    // Turns until the condition holds (at most 50 turns).
    template <class F> bool turnUntil(F condition)
    {
        for (int k = 0; k < 50 && !condition(); k++) {
            usleep(2000);
            turn();
        }
        return condition();
    }

    // Records of the backplane leaving state 4 and coming back, each read in a turn of its own.
    void backplaneReadyAgain()
    {
        ASSERT_GE(dmSetUint32(cKeyBpState, 3, 0), 0);
        app->turn();
        ASSERT_GE(dmSetUint32(cKeyBpState, 4, 0), 0);
        app->turn();
    }

    PRUI_App *startApp()
    {
        app = new PRUI_App;
        app->start();
        return app;
    }

    PRUI_App *app = nullptr;
};

TEST_F(Prui, BackplaneChannelsOpenOnceAtState4)
{
    startApp();
    // State 4 at the start: both open before the first turn.
    EXPECT_EQ(opensOf("menu"), 1u);
    EXPECT_EQ(opensOf("config"), 1u);
    EXPECT_EQ(app->channelCount(), 2);
    EXPECT_TRUE(app->deviceIOEnabled());
    // Later records of state 4 open nothing more.
    for (int k = 0; k < 3; k++) {
        backplaneReadyAgain();
        EXPECT_EQ(app->channelCount(), 2);
    }
    EXPECT_EQ(opensOf("menu"), 1u);
    EXPECT_EQ(opensOf("config"), 1u);
    EXPECT_EQ(app->channelCount(), 2);
}

TEST_F(Prui, FailedOpenKeepsServingAndIsTriedAgain)
{
    // Another holder has the menu channel exclusively: the app's open fails.
    int held = zvk_open("/dev/vude/menu.0", 2 | cVudeOpenExclusive, 0);
    ASSERT_GE(held, 0);
    startApp();
    EXPECT_EQ(opensOf("config"), 1u);
    EXPECT_EQ(PRUI_IIOChannel::instanceCount(), 1);
    EXPECT_FALSE(app->deviceIOEnabled());
    // The loopback side serves meanwhile.
    ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 3, 0), 0);
    app->turn();
    ASSERT_TRUE(app->socketIOEnabled());
    int c = connectTo("127.0.0.1", PRUI_App::portTest);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(turnUntil([&] { return app->channelCount() == 2; }));
    // Once the holder lets go, the next record of state 4 opens the menu channel only.
    EXPECT_EQ(zvk_close(held), 0);
    EXPECT_EQ(opensOf("menu"), 0u);
    backplaneReadyAgain();
    EXPECT_EQ(opensOf("menu"), 1u);
    EXPECT_EQ(opensOf("config"), 1u);
    EXPECT_EQ(PRUI_IIOChannel::instanceCount(), 2);
    EXPECT_TRUE(app->deviceIOEnabled());
    close(c);
}

TEST_F(Prui, ListenersFollowInterfaceStateOnLoopbackOnly)
{
    startApp();
    EXPECT_FALSE(app->socketIOEnabled());
    EXPECT_EQ(connectTo("127.0.0.1", PRUI_App::portFMP), -1);
    for (uint32_t state : {2u, 4u}) {
        ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, state, 0), 0);
        app->turn();
        EXPECT_FALSE(app->socketIOEnabled()) << state;
    }
    ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 3, 0), 0);
    app->turn();
    EXPECT_TRUE(app->socketIOEnabled());
    for (int port : {PRUI_App::portFMP, PRUI_App::portTest}) {
        int s = connectTo("127.0.0.1", port);
        EXPECT_GE(s, 0) << port;
        if (s >= 0)
            close(s);
        // Bound to 127.0.0.1 alone: another loopback address is refused.
        EXPECT_EQ(connectTo("127.0.0.2", port), -1) << port;
    }
}

TEST_F(Prui, ThirdConnectionRefusedClosedChannelGoesThatTurn)
{
    startApp();
    ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 3, 0), 0);
    app->turn();
    ASSERT_TRUE(app->socketIOEnabled());
    const int backplane = app->channelCount();
    struct Case {
        int first, second, third;
    } cases[] = {
        {PRUI_App::portFMP, PRUI_App::portFMP, PRUI_App::portFMP},
        {PRUI_App::portFMP, PRUI_App::portTest, PRUI_App::portFMP},
        {PRUI_App::portTest, PRUI_App::portTest, PRUI_App::portFMP},
        {PRUI_App::portTest, PRUI_App::portFMP, PRUI_App::portTest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second) + " " + std::to_string(c.third));
        int a = connectTo("127.0.0.1", c.first);
        int b = connectTo("127.0.0.1", c.second);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        ASSERT_TRUE(turnUntil([&] { return app->channelCount() == backplane + 2; }));
        int third = connectTo("127.0.0.1", c.third);
        ASSERT_GE(third, 0);
        std::string got;
        for (int k = 0; k < 50 && got.empty(); k++) {
            turn();
            pollfd p = {third, POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
                got = readToEnd(third);
        }
        EXPECT_EQ(got, refusal());
        EXPECT_EQ(app->channelCount(), backplane + 2);
        EXPECT_TRUE(openAndQuiet(a));
        EXPECT_TRUE(openAndQuiet(b));
        close(third);
        // The closing client's channel goes in the turn whose read finds the end.
        close(a);
        int before = app->channelCount();
        for (int k = 0; k < 50 && app->channelCount() == before; k++) {
            usleep(2000);
            turn();
        }
        EXPECT_EQ(app->channelCount(), backplane + 1);
        close(b);
        ASSERT_TRUE(turnUntil([&] { return app->channelCount() == backplane; }));
    }
}

// Reads one protocol reply (header and data) within 3 s: its status byte and its data length,
// -1 and -1 when none came.
std::pair<int, int> fmpReply(int s)
{
    uint8_t header[16];
    size_t got = 0;
    while (got < sizeof header) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            return {-1, -1};
        ssize_t n = recv(s, header + got, sizeof header - got, 0);
        if (n <= 0)
            return {-1, -1};
        got += (size_t)n;
    }
    uint32_t length;
    memcpy(&length, header + 12, 4);
    return {header[9], (int)ntohl(length)};
}

TEST_F(Prui, OversizedHeaderIsRefusedAndTheChannelGoesOn)
{
    startApp();
    ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 3, 0), 0);
    app->turn();
    const int backplane = app->channelCount();
    struct Case {
        uint32_t length;
        bool refused;
        size_t sent; // data bytes sent after the header
    } cases[] = {{16384, false, 0}, {16385, true, 16385}, {0xFFFFFFFFu, true, 70000}, {0x80000000u, true, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int s = connectTo("127.0.0.1", PRUI_App::portFMP);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(turnUntil([&] { return app->channelCount() == backplane + 1; }));
        uint32_t header[4] = {0, 0, htonl(0x03000000u), htonl(c.length)};
        ASSERT_EQ(send(s, header, sizeof header, 0), (ssize_t)sizeof header);
        for (int k = 0; k < 5; k++) {
            usleep(2000);
            turn();
        }
        EXPECT_EQ(app->channelCount(), backplane + 1);
        if (!c.refused) {
            EXPECT_TRUE(openAndQuiet(s));
        } else {
            // Refused at once; the bytes announced are skipped, the next request is served.
            std::pair<int, int> reply = fmpReply(s);
            EXPECT_EQ(reply.first, 1);
            EXPECT_EQ(reply.second, 0);
            std::string junk(c.sent, 'j');
            size_t at = 0;
            while (at < junk.size()) {
                ssize_t n = send(s, junk.data() + at, junk.size() - at, MSG_DONTWAIT);
                if (n > 0)
                    at += (size_t)n;
                turn();
            }
            if (c.sent == c.length) {
                ASSERT_EQ(send(s, header, 12, 0), 12);
                uint32_t none = 0;
                ASSERT_EQ(send(s, &none, 4, 0), 4);
                ASSERT_TRUE(turnUntil([&] {
                    pollfd p = {s, POLLIN, 0};
                    return poll(&p, 1, 0) == 1;
                }));
                EXPECT_EQ(fmpReply(s).first, 2); // command 3: unknown
            } else {
                EXPECT_TRUE(openAndQuiet(s));
            }
        }
        close(s);
        ASSERT_TRUE(turnUntil([&] { return app->channelCount() == backplane; }));
    }
}

// ---------------------------------------------------------------- packet streams

// A connected pair: a plain socket for the test and the accepted portability-API resource.
class StreamPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qvNetSocket(&listener, 2, 1, 0), 0u);
        rtos_sockaddr_in a = {};
        a.sin_len = sizeof a;
        a.sin_family = 2;
        a.sin_port = htons(7311);
        a.sin_addr.s_addr = htonl(0x7F000001u);
        ASSERT_EQ(qvNetIPSetReuseAddr(listener, 1), 0u);
        ASSERT_EQ(qvNetBind(listener, (const sockaddr *)&a, sizeof a), 0u);
        ASSERT_EQ(qvNetListen(listener, 1), 0u);
        client = connectTo("127.0.0.1", 7311);
        ASSERT_GE(client, 0);
        char address[16];
        int length = sizeof address;
        ASSERT_EQ(qvNetAccept(listener, &server, (sockaddr *)address, &length), 0u);
        ASSERT_EQ(qvNetSetNonBlocking(server, 1), 0u);
    }
    void TearDown() override
    {
        if (client >= 0)
            close(client);
        qvNetClose(&server);
        qvNetClose(&listener);
    }
    // Sends the bytes in random chunks, reading after each one, until the stream completes;
    // the stream must never report an error on the way.
    void feed(PRUI_PacketStream &stream, const std::string &bytes, unsigned seed)
    {
        std::mt19937 random(seed);
        size_t at = 0;
        while (at < bytes.size()) {
            size_t n = std::min(bytes.size() - at, (size_t)(random() % 40 + 1));
            ASSERT_EQ(send(client, bytes.data() + at, n, 0), (ssize_t)n);
            at += n;
            usleep(500);
            stream.readPacket();
            ASSERT_FALSE(stream.isError()) << at;
            if (at < bytes.size()) {
                ASSERT_FALSE(stream.isComplete()) << at;
                EXPECT_EQ(stream.status(), PRUI_PacketStream::statusWaiting);
            }
        }
        for (int k = 0; k < 100 && !stream.isComplete(); k++) {
            usleep(1000);
            stream.readPacket();
        }
    }
    vantor_resource_t *listener = nullptr;
    vantor_resource_t *server = nullptr;
    int client = -1;
};

std::string fmpMessage(uint32_t session, uint8_t command, const std::string &data)
{
    uint32_t header[4] = {htonl(0xA1B2C3D4u), htonl(session), 0, htonl((uint32_t)data.size())};
    uint8_t *bytes = (uint8_t *)&header[2];
    bytes[0] = command;
    bytes[2] = 0x5A;
    bytes[3] = 0x01;
    return std::string((const char *)header, sizeof header) + data;
}

TEST_F(StreamPair, HeaderThenDataInRandomChunks)
{
    struct Case {
        std::string data;
        unsigned seed;
    } cases[] = {{"", 1}, {"id=0x4", 2}, {std::string(300, 'x') + "<elem id=\"8\"/>", 3}, {std::string(16384, 'q'), 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        PRUI_PacketStream stream(PRUI_ChannelInterface::kindSocket);
        FMP_Packet *packet = new FMP_Packet;
        stream.postPacket(server, packet, psHeaderThenData);
        feed(stream, fmpMessage(0x01020304u, 6, c.data), c.seed);
        ASSERT_TRUE(stream.isComplete());
        uint32_t words[4];
        memcpy(words, packet->getHeaderPointer(), sizeof words);
        EXPECT_EQ(words[0], 0xA1B2C3D4u);
        EXPECT_EQ(words[1], 0x01020304u);
        EXPECT_EQ((uint8_t)packet->getHeaderPointer()[8], 6);
        EXPECT_EQ((uint8_t)packet->getHeaderPointer()[10], 0x5A);
        EXPECT_EQ(packet->getDataLength(), (int)c.data.size());
        // The data as text, cut at the last byte when it fills the packet.
        std::string text = packet->getDataPointer();
        EXPECT_EQ(text, c.data.size() < 16384 ? c.data : c.data.substr(0, 16383));
        EXPECT_EQ(stream.releasePacket(), packet);
        EXPECT_TRUE(stream.isInit());
        delete packet;
    }
}

TEST_F(StreamPair, WholeBlockTakesTheFirstReadAlone)
{
    PRUI_PacketStream stream(PRUI_ChannelInterface::kindSocket);
    PRUI_TestPacket *packet = new PRUI_TestPacket;
    stream.postPacket(server, packet, psBlock);
    // Nothing there yet: waiting, no error.
    stream.readPacket();
    EXPECT_EQ(stream.status(), PRUI_PacketStream::statusWaiting);
    EXPECT_FALSE(stream.isError());
    EXPECT_FALSE(stream.isComplete());
    ASSERT_EQ(send(client, "GET /", 5, 0), 5);
    for (int k = 0; k < 100 && !stream.isComplete(); k++) {
        usleep(1000);
        stream.readPacket();
    }
    ASSERT_TRUE(stream.isComplete());
    EXPECT_STREQ(packet->getDataPointer(), "GET /");
    EXPECT_EQ(packet->getDataLength(), 5);
    delete stream.releasePacket();
}

TEST_F(StreamPair, EndOfStreamIsAnError)
{
    struct Case {
        tPacketStream_PacketMode mode;
        std::string before; // sent before the close
    } cases[] = {{psHeaderThenData, ""}, {psHeaderThenData, "0123456789"}, {psBlock, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.size());
        if (client < 0) {
            TearDown();
            SetUp();
        }
        PRUI_PacketStream stream(PRUI_ChannelInterface::kindSocket);
        PRUI_PacketInterface *packet = c.mode == psBlock ? (PRUI_PacketInterface *)new PRUI_TestPacket : new FMP_Packet;
        stream.postPacket(server, packet, c.mode);
        if (!c.before.empty()) {
            ASSERT_EQ(send(client, c.before.data(), c.before.size(), 0), (ssize_t)c.before.size());
        }
        close(client);
        client = -1;
        for (int k = 0; k < 100 && !stream.isError(); k++) {
            usleep(1000);
            stream.readPacket();
        }
        EXPECT_TRUE(stream.isError());
        EXPECT_FALSE(stream.isComplete());
        delete stream.releasePacket();
    }
}

TEST_F(StreamPair, ReplyGoesOutInNetworkOrder)
{
    FMP_Packet *packet = new FMP_Packet;
    uint32_t header[4] = {7, 0x11223344u, 0, 6};
    memcpy(packet->getHeaderPointer(), header, sizeof header);
    memcpy(packet->getDataPointer(), "<ok/>", 6);
    PRUI_PacketStream stream(PRUI_ChannelInterface::kindSocket);
    stream.postPacket(server, packet, psHeaderThenData);
    packet->headerToNetworkByteOrder();
    stream.writePacket();
    ASSERT_TRUE(stream.isComplete());
    char got[22];
    size_t have = 0;
    while (have < sizeof got) {
        ssize_t n = recv(client, got + have, sizeof got - have, 0);
        ASSERT_GT(n, 0);
        have += (size_t)n;
    }
    EXPECT_EQ(std::string(got, sizeof got), std::string("\0\0\0\x07\x11\x22\x33\x44\0\0\0\0\0\0\0\x06<ok/>\0", 22));
    // The packet is back in host order for its next use.
    EXPECT_EQ(packet->getDataLength(), 6);
    delete stream.releasePacket();
}

// ---------------------------------------------------------------- language texts

TEST(PruiNls, LanguageMap)
{
    struct Case {
        int16_t code;
        int language;
    } cases[] = {{142, 39}, {143, 13}, {144, 12}, {148, 45}, {0, 20}, {145, 20}, {-1, 20}, {141, 20}};
    for (const Case &c : cases)
        EXPECT_EQ(pruiPeripheral2MirlLanMap(c.code), c.language) << c.code;
}

TEST(PruiNls, CountsAndCuts)
{
    struct Case {
        const char *text;
        unsigned limit;
        int count;
        const char *kept;
    } cases[] = {
        {"abc", 0, 3, "abc"},
        {"abc", 2, 2, "ab"},
        {"a\xF0\x9F\x98\x80"
         "b",
         0, 4, nullptr}, // a four-byte character counts two
        {"\xF0\x9F\x98\x80"
         "b",
         1, 0, ""}, // and is cut away whole when only one is left
        {"a\xF0\x9F\x98\x80"
         "b",
         2, 1, "a"},
        {"a\xF0\x9F\x98\x80"
         "b",
         3, 3, "a\xF0\x9F\x98\x80"},
        {"\xC3\xA9t\xC3\xA9", 2, 2, "\xC3\xA9t"},
        {"\xE2\x82\xAC", 0, 1, nullptr},
        {"a\x01\x1F"
         "b",
         0, 2, nullptr}, // control bytes count nothing
        {"\x85\xBF"
         "ab\xF8\xFF",
         0, 2, nullptr}, // stray continuation and bytes above 0xF7
        {"ab\xE2\x82", 0, 2, nullptr}, // cut short by the end: never read past it
        {"", 5, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(pruiGetUtf8CharCount(text.data(), c.limit), c.count);
        EXPECT_STREQ(text.data(), c.kept != nullptr ? c.kept : c.text);
        std::vector<char> again(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(pruiTruncateUtf8String(again.data(), c.limit), c.count);
    }
    EXPECT_EQ(pruiGetUtf8ByteCount("a\xC3\xA9"), 3);
}

class PruiPrinterLanguage : public Prui {};

TEST_F(PruiPrinterLanguage, WidthsByPrinterLanguage)
{
    struct Case {
        uint32_t printerCode; // cKeyBpNlsLanguage
        const char *text;
        int width;
    } cases[] = {
        {144, "ab\xE4\xB8\xAD", 4}, // language 12: non-ASCII takes two columns
        {143, "\xE4\xB8\xAD\xE6\x96\x87", 4}, // 13
        {148, "a\xC3\xA9", 3}, // 45
        {142, "ab\xE4\xB8\xAD", 3}, // 39: the character count
        {16, "ab\xE4\xB8\xAD", 4}, // the portability API's code of language 12
        {0, "a\xF0\x9F\x98\x80", 3}, // code 0 is language 20: a four-byte character counts two
        {144, "", 0},
        {144, "ab\xE4", 4}, // cut short by the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_GE(dmSetUint32(cKeyBpNlsLanguage, c.printerCode, 0), 0);
        EXPECT_EQ(pruiGetunicodeStrWidth(c.text), c.width) << c.printerCode;
    }
    EXPECT_EQ(pruiGetunicodeStrWidth(nullptr), 0);
    ASSERT_GE(dmSetUint32(cKeyBpNlsLanguage, 0, 0), 0);
}

TEST_F(PruiPrinterLanguage, TextsAndLegacyTransform)
{
    // Texts by id in the card's language 20 (English).
    char buffer[256];
    EXPECT_EQ(pruiNlsGetString(46, buffer, 20), 5);
    EXPECT_STREQ(buffer, "Ready");
    EXPECT_EQ(pruiNlsGetString(0xFFFFF0u, buffer, 20), 0);
    EXPECT_STREQ(buffer, "");
    qvTools::string on, off; // two texts at once
    qvUtf8Struct_t first = {0, 20, 102, 0, 0, nullptr}, second = {0, 20, 102, 0, 0, nullptr};
    EXPECT_EQ(pruiGetNLS(46, 52, on, off, first, second), 5);
    EXPECT_STREQ(on.c_str(), "Ready");
    EXPECT_STREQ(off.c_str(), "Disabled");
    EXPECT_EQ(pruiGetNLS(0xFFFFF0u, on, first), 0);
    EXPECT_EQ(on.length(), 0);

    struct Case {
        int language;
        int encoding;
        const char *text;
        const char *result; // null: unchanged
        int length;
    } cases[] = {
        {20, 10, "caf\xC3\xA9", "caf\xE9", 4}, // English's legacy set (Roman-8 has e-acute at 0xC5)
        {39, 10, "\xE6\x97\xA5\xE6\x9C\xAC", nullptr, 6}, // Japanese stays UTF-8
        {20, 10, "plain", "plain", 5},
        {20, 10, "\xE6\x97\xA5", "", 0}, // a character the set cannot show: empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        int n = pruiNlsTransformUtf8String(text.data(), c.language, c.encoding);
        EXPECT_EQ(n, c.length);
        if (c.result != nullptr && c.length > 0 && strcmp(c.result, "plain") != 0) {
            // the exact byte depends on the legacy set: one byte above 0x7F for the accent
            EXPECT_EQ(strlen(text.data()), 4u);
            EXPECT_EQ(std::string(text.data(), 3), "caf");
            EXPECT_GT((unsigned char)text[3], 0x7Fu);
        } else {
            EXPECT_STREQ(text.data(), c.result != nullptr ? c.result : c.text);
        }
    }
}

} // namespace
