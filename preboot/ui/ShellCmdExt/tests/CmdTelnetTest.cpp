// telnet in the stand-in's shell with the telnet console driver on a NIC at 127.0.0.1 (the test
// runs in its own network namespace) and host sockets as clients: the start shows the address,
// the port and the PIN on the local console only and waits for the client's PIN; five wrong PINs
// and Esc stop the server; stop, the usage, no address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Protocol/Telnet.h"
#include "ShellCmdFixture.h"
#include "TelnetConsole.h"
#include "UefiRng.h"
#include "PbTelnetPeer.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

// The random source gives 3321: the PIN is 1000 + 3321.
EFI_STATUS EFIAPI fixedRng(EFI_RNG_PROTOCOL *, EFI_RNG_ALGORITHM *, UINTN Length, UINT8 *Value)
{
    UINT32 r = 3321;
    for (UINTN i = 0; i < Length; ++i)
        Value[i] = i < 4 ? (UINT8)(r >> (8 * i)) : 0;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI rngInfo(EFI_RNG_PROTOCOL *, UINTN *, EFI_RNG_ALGORITHM *) { return EFI_UNSUPPORTED; }
EFI_RNG_PROTOCOL gFixedRng = {rngInfo, fixedRng};

int connectTelnet() { return pbtest::connectTelnet(60); } // generous: the core runs on the virtual clock

// A client that connects once the server listens, enters each of Pins after a "Pin:" prompt,
// then waits for Then (when given) and reads until the server closes or goes quiet.
struct Client {
    std::thread t;
    std::string got;
    std::atomic<bool> done{false};
    void start(std::vector<std::string> pins, std::string then)
    {
        t = std::thread([this, pins, then] {
            int fd = -1;
            for (int i = 0; i < 2000 && fd < 0; ++i) {
                fd = connectTelnet();
                if (fd < 0)
                    std::this_thread::yield();
            }
            if (fd < 0) {
                done = true;
                return;
            }
            for (const std::string &p : pins) {
                std::string rest;
                bool ok = readUntil(fd, "Pin:", &rest);
                got += rest;
                if (!ok)
                    break;
                std::string line = p + "\r\n";
                send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            }
            if (!then.empty()) {
                std::string rest;
                readUntil(fd, then, &rest);
                got += rest;
            } else {
                char b[512];
                ssize_t n;
                timeval tv = {5, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                while ((n = recv(fd, b, sizeof b, 0)) > 0)
                    got.append(b, (size_t)n);
            }
            close(fd);
            done = true;
        });
    }
    // Steps the clock (what the console sends goes out as the core runs) until the client ends.
    void join()
    {
        for (int i = 0; i < 20000 && !done; ++i)
            UefiSimAdvance(50000);
        if (t.joinable())
            t.join();
    }
    ~Client() { join(); }
};

class TelnetCmd : public ShellCmdFixture {
protected:
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        EFI_GUID rngGuid = EFI_RNG_PROTOCOL_GUID;
        EFI_HANDLE h = nullptr;
        UINTN size = sizeof h;
        VOID *old = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &rngGuid, nullptr, &size, &h));
        ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(h, &rngGuid, &old));
        ASSERT_EQ(EFI_SUCCESS, gBS->ReinstallProtocolInterface(h, &rngGuid, old, &gFixedRng));
        ASSERT_EQ(EFI_SUCCESS, TelnetConsoleEntry(UefiSimCoreImage(), gST));
    }
    void attachNic()
    {
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &nic));
    }
    bool serverRuns()
    {
        EFI_GUID g = TELNET_SERVER_PROTOCOL_GUID;
        EFI_HANDLE h = nullptr;
        UINTN size = sizeof h;
        return !EFI_ERROR(gBS->LocateHandle(ByProtocol, &g, nullptr, &size, &h));
    }
    bool marked()
    {
        EFI_GUID g = TELNET_ENABLED_PROTOCOL_GUID;
        VOID *p;
        return !EFI_ERROR(gBS->HandleProtocol(nic, &g, &p));
    }
    static bool portOpen()
    {
        int fd = connectTelnet();
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    }
    EFI_HANDLE nic = nullptr;
    Client client;
};

TEST_F(TelnetCmd, StartWaitsForThePinThenStop)
{
    attachNic();
    startShell();
    client.start({"1111", "4321"}, "Remote client connected");
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("telnet -start", &out)) << out;
    client.join();
    EXPECT_EQ(0u, out.find("Starting Telnet\nIP: 127.0.0.1\nPort: 23")) << out;
    EXPECT_NE(std::string::npos, out.find("IP: 127.0.0.1\nPort: 23\nPin : 4321\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Attempt: 2\n")) << out;
    EXPECT_NE(std::string::npos, client.got.find("QV Remote Admin")) << client.got;
    EXPECT_NE(std::string::npos, client.got.find("Remote client connected")) << "the client is the console's";
    EXPECT_EQ(std::string::npos, client.got.find("Pin : ")) << "the PIN stays local: " << client.got;
    EXPECT_TRUE(marked());

    EXPECT_EQ(EFI_SUCCESS, sh("telnet -stop", &out));
    EXPECT_EQ("", out);
    EXPECT_FALSE(serverRuns());
    EXPECT_FALSE(marked());
    EXPECT_FALSE(portOpen()) << "port 23 is closed";
    EXPECT_EQ(EFI_NOT_FOUND, sh("telnet -Stop", &out)) << "no server";
    EXPECT_EQ("", out);
}

TEST_F(TelnetCmd, FiveWrongPinsStopTheServer)
{
    attachNic();
    startShell();
    client.start({"1000", "1000", "1000", "1000", "1000"}, "");
    std::string out;
    EXPECT_EQ(EFI_ACCESS_DENIED, sh("telnet - start", &out)) << out;
    client.join();
    EXPECT_NE(std::string::npos, out.find("Incorrect pin.\n")) << out;
    EXPECT_NE(std::string::npos, client.got.find("Authentication failed. Incorrect pin.")) << client.got;
    EXPECT_FALSE(serverRuns());
    EXPECT_FALSE(marked());
    EXPECT_FALSE(portOpen());
}

TEST_F(TelnetCmd, EscOnTheLocalConsoleStopsTheServer)
{
    attachNic();
    startShell();
    UefiSimConsoleKey(0, 'x'); // other keys are ignored
    UefiSimConsoleKey(0x17, 0);
    std::string out;
    EXPECT_EQ(EFI_ABORTED, sh("telnet -Start", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Pin : 4321\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Telnet server stopped\n")) << out;
    EXPECT_FALSE(serverRuns());
    EXPECT_FALSE(marked());
    EXPECT_FALSE(portOpen());
}

TEST_F(TelnetCmd, UsageAndNoAddress)
{
    startShell();
    const std::string usage =
        "Usage:\n  -start   - start telnet server\n  -stop    - stop telnet server\n"
        "  -refresh - refresh ip address\n";
    struct Case {
        const char *line;
        EFI_STATUS want;
        std::string text;
    } cases[] = {
        {"telnet -?", EFI_SUCCESS, usage},    {"telnet -start -help", EFI_SUCCESS, usage},
        {"telnet -help", EFI_SUCCESS, ""},    {"telnet", EFI_SUCCESS, ""},
        {"telnet -refresh", EFI_SUCCESS, ""}, {"telnet -start", EFI_NOT_FOUND, "Unable to configure IP address"},
        {"telnet -stop", EFI_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(c.want, sh(c.line, &out)) << c.line;
        EXPECT_EQ(c.text, out) << c.line;
    }
    EXPECT_FALSE(serverRuns());
}

} // namespace
