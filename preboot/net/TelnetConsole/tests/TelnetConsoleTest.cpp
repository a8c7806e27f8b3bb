// The telnet console server on the stand-in's TCP4, in a network namespace of the test's own (the
// station is 127.0.0.1): host sockets are the clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "Protocol/PanelLed.h"
#include "TelnetAdmit.h"
#include "TelnetServerFixture.h"

using namespace pbtest;

namespace {

EFI_GUID kGroup = TELNET_CONNECT_EVENT_GROUP_GUID, kTag = CONSOLE_TAG_PROTOCOL_GUID,
         kIn = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, kOut = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
         kPath = EFI_DEVICE_PATH_PROTOCOL_GUID;

const int kSteps = 20000; // clock steps of 5 ms a wait may take (each also waits for the host)

int g_connects;
VOID EFIAPI countConnect(EFI_EVENT, VOID *) { ++g_connects; }

class TelnetConsoleTest : public TelnetServerTest {
protected:
    void SetUp() override
    {
        TelnetServerTest::SetUp();
        g_connects = 0;
        ASSERT_EQ(EFI_SUCCESS,
                  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, countConnect, nullptr, &kGroup, &connectEvent));
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        stopAndCheck();
        gBS->CloseEvent(connectEvent);
        UefiTest::TearDown();
    }
    static void step() { UefiSimAdvance(50000); }
    int connectClient()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(23);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        clients.push_back(fd);
        for (int i = 0; i < kSteps && !console(); ++i)
            step();
        EXPECT_NE(nullptr, console()) << "the client gets a console handle";
        return fd;
    }
    // The client's console handle (text input, a path ending in an IPv4 node).
    EFI_HANDLE console()
    {
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr, found = nullptr;
        if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kIn, nullptr, &n, &hs)))
            return nullptr;
        for (UINTN i = 0; i < n; ++i) {
            EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
            if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &kPath, (VOID **)&p))) {
                const UINT8 *last = reinterpret_cast<const UINT8 *>(PbDpLastNode(p));
                if (last && last[0] == 3 && last[1] == 12)
                    found = hs[i];
            }
        }
        gBS->FreePool(hs);
        return found;
    }
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *textIn()
    {
        EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = nullptr;
        gBS->HandleProtocol(console(), &kIn, (VOID **)&in);
        return in;
    }
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *textOut()
    {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = nullptr;
        gBS->HandleProtocol(console(), &kOut, (VOID **)&out);
        return out;
    }
    static void sendAll(int fd, const std::string &s)
    {
        ASSERT_EQ((ssize_t)s.size(), ::send(fd, s.data(), s.size(), MSG_NOSIGNAL));
    }
    // Steps the clock and reads what the client gets until it holds Want (or the steps run out).
    std::string readUntil(int fd, const std::string &want)
    {
        std::string got;
        for (int i = 0; i < kSteps && got.find(want) == std::string::npos; ++i) {
            step();
            char b[4096];
            ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0)
                got.append(b, (size_t)n);
        }
        EXPECT_NE(std::string::npos, got.find(want)) << "got: " << got;
        return got;
    }
    EFI_INPUT_KEY key()
    {
        EFI_INPUT_KEY k = {0, 0};
        EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = textIn();
        for (int i = 0; i < kSteps && in && in->ReadKeyStroke(in, &k) != EFI_SUCCESS; ++i)
            step();
        return k;
    }
    // A client let in with the PIN.
    int admittedClient()
    {
        int fd = connectClient();
        TELNET_ADMIT a;
        TelnetAdmitInit(&a, 4321, nullptr, nullptr);
        EXPECT_EQ(EFI_NOT_READY, TelnetAdmitStep(&a));
        readUntil(fd, "Pin:");
        sendAll(fd, "4321\r\n");
        EFI_STATUS s = EFI_NOT_READY;
        for (int i = 0; i < kSteps && s == EFI_NOT_READY; ++i) {
            step();
            s = TelnetAdmitStep(&a);
        }
        EXPECT_EQ(EFI_SUCCESS, s);
        return fd;
    }

    EFI_EVENT connectEvent = nullptr;
    std::vector<int> clients;
};

TEST_F(TelnetConsoleTest, NegotiatesAndDecodesKeysOnTheClientsConsole)
{
    int fd = connectClient();
    EXPECT_EQ(1, g_connects) << "the connect group is signalled once per client";
    EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(console(), &kPath, (VOID **)&p));
    const UINT8 *node = reinterpret_cast<const UINT8 *>(PbDpLastNode(p));
    EXPECT_EQ(19, node[2]);
    EXPECT_EQ(0, memcmp(node + 4, "\x7f\0\0\x01\x7f\0\0\x01", 8));
    EXPECT_EQ(23, node[12] | node[13] << 8);
    EXPECT_EQ(6, node[16]);
    sockaddr_in me = {};
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);
    EXPECT_EQ(ntohs(me.sin_port), node[14] | node[15] << 8) << "the remote port is the client's";
    VOID *tag;
    EXPECT_TRUE(EFI_ERROR(gBS->HandleProtocol(console(), &kTag, &tag))) << "not the console's before the PIN";

    sendAll(fd, std::string("\xff\xfd\x63\xff\xfb\x1f"
                            "a\xff\xff\x1b[A",
                            12));
    std::string got = readUntil(fd, "\xff\xfd\x1f");
    EXPECT_NE(std::string::npos, got.find("\xff\xfc\x63\xff\xfd\x1f")) << "WONT 99, DO NAWS";
    EFI_INPUT_KEY k = key();
    EXPECT_EQ('a', k.UnicodeChar);
    k = key();
    EXPECT_EQ(0xFF, k.UnicodeChar);
    k = key();
    EXPECT_EQ(1, k.ScanCode);
}

TEST_F(TelnetConsoleTest, PinAdmitsTheClientToTheConsole)
{
    int fd = connectClient();
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, 4321, nullptr, nullptr);
    EXPECT_EQ(EFI_NOT_READY, TelnetAdmitStep(&a));
    readUntil(fd, "QV Remote Admin\r\n\r\nPin:");
    sendAll(fd, "1234\r\n");
    EFI_STATUS s = EFI_NOT_READY;
    std::string got;
    for (int i = 0; i < kSteps && got.find("Pin:") == std::string::npos; ++i) {
        step();
        EXPECT_EQ(EFI_NOT_READY, TelnetAdmitStep(&a));
        char b[256];
        ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0)
            got.append(b, (size_t)n);
    }
    EXPECT_EQ(1u, a.Wrong);
    sendAll(fd, "43215\x7f\r\n"); // a wrong digit taken back
    for (int i = 0; i < kSteps && s == EFI_NOT_READY; ++i) {
        step();
        s = TelnetAdmitStep(&a);
    }
    ASSERT_EQ(EFI_SUCCESS, s);
    VOID *tag;
    EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(console(), &kTag, &tag));
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u"through the console \x2554");
    readUntil(fd, "through the console \xC9");
}

TEST_F(TelnetConsoleTest, FiveWrongPinsAreRefusedOverReconnects)
{
    int fd = connectClient();
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, 4321, nullptr, nullptr);
    EFI_STATUS s = EFI_NOT_READY;
    for (int i = 0; i < kSteps && a.Wrong < 2; ++i) {
        if (i == 0) {
            TelnetAdmitStep(&a);
            sendAll(fd, "1\r2\r");
        }
        step();
        TelnetAdmitStep(&a);
    }
    ASSERT_EQ(2u, a.Wrong);
    close(fd);
    clients.clear();
    for (int i = 0; i < kSteps && console(); ++i)
        step();
    fd = connectClient(); // a new connection does not get new tries
    for (int i = 0; i < kSteps && s == EFI_NOT_READY; ++i) {
        if (i == 0) {
            TelnetAdmitStep(&a);
            sendAll(fd, "99999999999999999999\r1000\r4320\r4321\r");
        }
        step();
        s = TelnetAdmitStep(&a);
    }
    EXPECT_EQ(EFI_ACCESS_DENIED, s);
    readUntil(fd, "Authentication failed. Incorrect pin. ");
    VOID *tag;
    EXPECT_TRUE(EFI_ERROR(gBS->HandleProtocol(console(), &kTag, &tag)));
}

TEST_F(TelnetConsoleTest, LargeOutputArrivesWhole)
{
    int fd = admittedClient();
    std::string want;
    for (int i = 0; want.size() < 64 * 1024; ++i)
        want += "line " + std::to_string(i) + " of the output, written through the console\r\n";
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        char b[8192];
        while (got.size() < want.size()) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                break;
            ssize_t n = recv(fd, b, sizeof b, 0);
            if (n <= 0)
                break;
            got.append(b, (size_t)n);
        }
        done = true;
    });
    std::u16string w;
    for (size_t at = 0; at < want.size(); at += 700) {
        std::string part = want.substr(at, 700);
        w.assign(part.begin(), part.end());
        EXPECT_EQ(EFI_SUCCESS, textOut()->OutputString(textOut(), (CHAR16 *)w.c_str()));
    }
    for (int i = 0; i < kSteps && !done; ++i)
        step();
    reader.join();
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "every byte, in order";
}

TEST_F(TelnetConsoleTest, FloodIsTakenWholeWithBoundedMemory)
{
    int fd = connectClient();
    const size_t total = 100000; // far beyond the server's rings
    std::thread writer([&] {
        std::string all(total, 'x');
        for (size_t sent = 0; sent < total;) {
            ssize_t n = ::send(fd, all.data() + sent, total - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
    });
    size_t keys = 0, blocks = 0, maxBlocks = 0;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = textIn();
    for (int i = 0; i < kSteps && keys < total; ++i) {
        step();
        if (i == 10)
            blocks = UefiSimPoolBlocks();
        maxBlocks = std::max(maxBlocks, UefiSimPoolBlocks());
        if (i % 3 == 0) // a slow reader
            continue;
        EFI_INPUT_KEY k;
        for (int j = 0; j < 500 && in->ReadKeyStroke(in, &k) == EFI_SUCCESS; ++j) {
            EXPECT_EQ('x', k.UnicodeChar);
            ++keys;
        }
    }
    writer.join();
    EXPECT_EQ(total, keys) << "nothing lost";
    EXPECT_LE(maxBlocks, blocks + 2) << "the flood does not grow memory";
}

TEST_F(TelnetConsoleTest, ClientThatLeavesOrSendsGarbageLeavesTheServerServing)
{
    int fd = connectClient();
    sendAll(fd, std::string("\xff\xfa\x18\x00garbage without end\xff", 24));
    close(fd);
    clients.clear();
    for (int i = 0; i < kSteps && console(); ++i)
        step();
    EXPECT_EQ(nullptr, console());
    std::string log = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, log.find("Disconnect console in TelnetServerTcp4")) << log;
    fd = connectClient();
    EXPECT_EQ(2, g_connects);
    sendAll(fd, "\xff\xfd\x01"); // DO ECHO
    readUntil(fd, "\xff\xfb\x01");
    sendAll(fd, "\xff\xf4"); // IP ends the connection
    for (int i = 0; i < kSteps && console(); ++i)
        step();
    EXPECT_EQ(nullptr, console());
    char b[64];
    pollfd p = {fd, POLLIN, 0};
    for (int i = 0; i < kSteps && poll(&p, 1, 0) == 0; ++i)
        step();
    EXPECT_EQ(0, recv(fd, b, sizeof b, 0)) << "the client sees the close";
    connectClient();
    EXPECT_EQ(3, g_connects);
}

TEST_F(TelnetConsoleTest, SetOptionAndStop)
{
    TELNET_SERVER_PROTOCOL *server = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(serverHandle(), &serverGuid, (VOID **)&server));
    EXPECT_EQ(0x10000u, server->Revision);
    EXPECT_EQ(0, server->TerminalType);
    struct {
        UINT8 option, value;
        EFI_STATUS want;
        UINT8 type;
    } rows[] = {{24, 3, EFI_SUCCESS, 3},
                {24, 4, EFI_INVALID_PARAMETER, 3},
                {1, 0, EFI_UNSUPPORTED, 3},
                {24, 1, EFI_SUCCESS, 1}};
    for (auto &r : rows) {
        EXPECT_EQ(r.want, server->SetOption(server, r.option, r.value));
        EXPECT_EQ(r.type, server->TerminalType);
    }
    gBS->ConnectController(nic, nullptr, nullptr, FALSE);
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(ByProtocol, &serverGuid, nullptr, &n, &hs));
    gBS->FreePool(hs);
    EXPECT_EQ(1u, n) << "a second connect starts no second server";
    int fd = connectClient();
    stopServer();
    EXPECT_EQ(nullptr, serverHandle());
    EXPECT_EQ(nullptr, console());
    char b[256];
    ssize_t got;
    while ((got = recv(fd, b, sizeof b, 0)) > 0) {}
    EXPECT_EQ(0, got) << "the client sees the close";
    int again = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(23);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(0, connect(again, reinterpret_cast<sockaddr *>(&a), sizeof a)) << "port 23 is closed";
    close(again);
}

} // namespace

namespace {

TEST_F(TelnetConsoleTest, PinsAreDrawnOverTheWholeRange)
{
    UINT32 low = 10000, high = 0;
    std::set<UINT32> seen;
    for (int i = 0; i < 3000; ++i) {
        UINT32 pin = 0;
        ASSERT_EQ(EFI_SUCCESS, TelnetDrawPin(&pin));
        ASSERT_GE(pin, 1000u);
        ASSERT_LE(pin, 9999u);
        low = std::min(low, pin);
        high = std::max(high, pin);
        seen.insert(pin);
    }
    EXPECT_LT(low, 1100u);
    EXPECT_GT(high, 9900u);
    EXPECT_GT(seen.size(), 2000u) << "no PIN comes back often";
}

} // namespace
