// The telnet console against Debian's telnet client on a terminal of its own (a pty), in a network
// namespace of the test's own: the PIN, the terminal type the client names, box drawing, a large
// output, and the refusal after five wrong PINs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TelnetAdmit.h"
#include "TelnetServerFixture.h"

using namespace pbtest;

namespace {

const int kSteps = 40000; // clock steps of 5 ms (each also waits up to 1 ms for the host)

class TelnetClientTest : public TelnetServerTest {
protected:
    void TearDown() override
    {
        stopServer();
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (pty >= 0)
            close(pty);
        stopAndCheck();
        UefiTest::TearDown();
    }
    void startClient(const char *term)
    {
        struct winsize ws = {25, 80, 0, 0};
        child = forkpty(&pty, nullptr, nullptr, &ws);
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TERM", term, 1);
            execlp("telnet", "telnet", "127.0.0.1", (char *)nullptr);
            _exit(127);
        }
        fcntl(pty, F_SETFL, O_NONBLOCK);
    }
    // What the client's terminal shows, read while the clock steps, until it holds Want.
    bool screenUntil(const std::string &want, TELNET_ADMIT *admit = nullptr, EFI_STATUS *admitted = nullptr)
    {
        for (int i = 0; i < kSteps && screen.find(want) == std::string::npos; ++i) {
            UefiSimAdvance(50000);
            if (admit && *admitted == EFI_NOT_READY)
                *admitted = TelnetAdmitStep(admit);
            char b[4096];
            ssize_t n = read(pty, b, sizeof b);
            if (n > 0)
                screen.append(b, (size_t)n);
        }
        return screen.find(want) != std::string::npos;
    }
    void type(const std::string &s) { ASSERT_EQ((ssize_t)s.size(), write(pty, s.data(), s.size())); }
    EFI_STATUS admitWith(const std::string &typed, TELNET_ADMIT &a)
    {
        EFI_STATUS s = EFI_NOT_READY;
        EXPECT_TRUE(screenUntil("Pin:", &a, &s)) << screen;
        type(typed);
        for (int i = 0; i < kSteps && s == EFI_NOT_READY; ++i) {
            UefiSimAdvance(50000);
            s = TelnetAdmitStep(&a);
        }
        return s;
    }
    // The client answers the server's question for its terminal in its own time.
    bool typeBecomes(UINT8 type)
    {
        for (int i = 0; i < kSteps && server()->TerminalType != type; ++i)
            UefiSimAdvance(50000);
        return server()->TerminalType == type;
    }
    void show(const char16_t *text) { gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)text); }

    pid_t child = -1;
    int pty = -1;
    std::string screen;
};

TEST_F(TelnetClientTest, Vt100ClientTypesThePinAndSeesAsciiBoxes)
{
    startClient("vt100");
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, 5678, nullptr, nullptr);
    ASSERT_EQ(EFI_SUCCESS, admitWith("5678\r", a)) << screen;
    EXPECT_TRUE(typeBecomes(TELNET_TERM_VT100)) << "the client named its terminal";
    show(u"\x2554\x2550\x2557 Administrator \x2551\r\n");
    EXPECT_TRUE(screenUntil("/-\\ Administrator |")) << screen;
}

TEST_F(TelnetClientTest, Utf8ClientSeesTheBoxDrawingAndLargeOutputWhole)
{
    startClient("xterm");
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, 1000, nullptr, nullptr);
    ASSERT_EQ(EFI_SUCCESS, admitWith("1000\r", a)) << screen;
    EXPECT_TRUE(typeBecomes(TELNET_TERM_VT_UTF8));
    show(u"\x2554\x2550\x2557 Menu\r\n");
    EXPECT_TRUE(screenUntil("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Menu")) << screen;
    screen.clear();
    std::u16string big;
    int lines = 0;
    while (big.size() < 64 * 1024) {
        std::string l = "output line " + std::to_string(lines++) + " ........................................\r\n";
        big.append(l.begin(), l.end());
    }
    show(big.c_str());
    std::string last = "output line " + std::to_string(lines - 1) + " ";
    ASSERT_TRUE(screenUntil(last)) << "the end of 64 KiB arrives";
    size_t at = 0;
    for (int i = 0; i < lines; ++i) {
        at = screen.find("output line " + std::to_string(i) + " ", at);
        ASSERT_NE(std::string::npos, at) << "line " << i << " arrived, in order";
    }
}

TEST_F(TelnetClientTest, FiveWrongPinsCloseTheConnection)
{
    startClient("vt100");
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, 4444, nullptr, nullptr);
    EXPECT_EQ(EFI_ACCESS_DENIED, admitWith("1111\r2222\r3333\r5555\r6666\r", a)) << a.Wrong << screen;
    EXPECT_TRUE(screenUntil("Incorrect pin.")) << screen;
    stopServer();
    EXPECT_TRUE(screenUntil("Connection closed")) << screen;
}

} // namespace
