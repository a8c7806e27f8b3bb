// "A:Remote Admin" driven from the panel, with host sockets as telnet clients (the test runs in
// its own network namespace; the station is 127.0.0.1): the panel shows the address, the port and
// the PIN; a client that types it is admitted, five wrong PINs end the offer and close port 23.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "MenuRig.h"
#include "PbTelnetPeer.h"
#include "UefiSimNet.h"

using namespace menutest;
using pbtest::readUntil;

namespace {

typedef std::vector<std::string> Lines;

std::string down(int n) { return std::string((size_t)n, 'D') + "S"; }

int connectTelnet() { return pbtest::connectTelnet(120); } // generous: the core runs on the virtual clock

// A client that enters each of Pins in turn after a "Pin:" prompt; then, for each (text, keys) of
// After, waits for the text and sends the keys (the console's once admitted); it reads until the
// server closes or goes quiet for 5 s.
struct Client {
    std::thread t;
    std::string got;
    std::atomic<bool> done{false};
    bool refused = false, closed = false;
    void start(std::vector<std::string> pins, std::vector<std::pair<std::string, std::string>> after)
    {
        t = std::thread([this, pins, after] {
            int fd = connectTelnet();
            if (fd < 0) {
                refused = true;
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
            for (const auto &a : after) {
                std::string rest;
                bool ok = readUntil(fd, a.first, &rest);
                got += rest;
                if (!ok)
                    break;
                send(fd, a.second.data(), a.second.size(), MSG_NOSIGNAL);
            }
            char b[512];
            ssize_t n;
            timeval tv = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while ((n = recv(fd, b, sizeof b, 0)) > 0)
                got.append(b, (size_t)n);
            closed = n == 0;
            close(fd);
            done = true;
        });
    }
    void join()
    {
        if (t.joinable())
            t.join();
    }
    ~Client() { join(); }
};

class RemoteAdmin : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.modules = {TELNETCONSOLE_MODULE};
        rig.up(UefiSimPanelAsic);
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &nic));
    }
    std::string pin() const
    {
        std::string l = rig.mirror()[3];
        size_t at = l.find("Pin : ");
        return at == std::string::npos ? "" : l.substr(at + 6, 4);
    }
    // Into "A:Remote Admin" and its "1:Start Telnet".
    std::vector<Rig::Step> toStart()
    {
        return {{"waiting", nullptr, [] { Rig::text("X"); }},
                {"root", nullptr, [] { Rig::text(down(2)); }},
                {"Administrator", nullptr, [] { Rig::text(down(9)); }},
                {"Remote Admin", [this] { EXPECT_EQ(" 1:Start Telnet", rig.mirror()[0]); }, [] { Rig::text("S"); }}};
    }
    Rig rig;
    EFI_HANDLE nic = nullptr;
    Client client;
};

// A step that comes back on every wait until Ready holds, then checks and types.
Rig::Step waitFor(Rig &rig, std::string what, std::function<bool()> ready, std::function<void()> then)
{
    return {what, nullptr, [&rig, what, ready, then] {
                if (!ready()) {
                    rig.steps.insert(rig.steps.begin() + (long)rig.stepsRun, waitFor(rig, what, ready, then));
                    return;
                }
                then();
            }};
}

TEST_F(RemoteAdmin, TheRightPinAdmitsTheClient)
{
    std::string shown;
    rig.steps = toStart();
    rig.steps.reserve(100000);
    rig.steps.push_back({"the start screen",
                         [&] {
                             Lines m = rig.mirror();
                             EXPECT_EQ("IP: 127.0.0.1", m[1].substr(0, 13));
                             EXPECT_EQ("Port: 23", m[2].substr(0, 8));
                             shown = pin();
                             ASSERT_EQ(4u, shown.size()) << m[3];
                             EXPECT_GE(std::stoi(shown), 1000);
                             // one wrong PIN, then a wrong digit corrected with backspace; once
                             // admitted the client's 'q' leaves the start screen, and once it
                             // sees the Administrator menu its second 'q' leaves the menus
                             std::string wrong = shown == "1000" ? "1001" : "1000";
                             std::string typo =
                                 shown.substr(0, 3) + (shown[3] == '0' ? "1" : "0") + "\b" + shown.substr(3);
                             client.start({wrong, typo}, {{"", "q"}, {"1:Download", "q"}});
                         },
                         nullptr});
    rig.runMenus();
    client.join();
    EXPECT_NE(std::string::npos, client.got.find("QV Remote Admin")) << client.got;
    EXPECT_NE(std::string::npos, client.got.find("Pin:")) << client.got;
    EXPECT_EQ(std::string::npos, client.got.find("Incorrect pin")) << client.got;
    EXPECT_EQ(std::string::npos, client.got.find(shown)) << "the PIN never reaches the client";
    EXPECT_NE(std::string::npos, rig.console.find("Pin : " + shown)) << "the local console shows it";
}

TEST_F(RemoteAdmin, FiveWrongPinsEndTheOffer)
{
    rig.steps = toStart();
    rig.steps.reserve(100000);
    rig.steps.push_back({"the start screen",
                         [&] {
                             std::string p = pin();
                             ASSERT_EQ(4u, p.size());
                             std::string w = p == "1000" ? "1001" : "1000";
                             client.start({w, w, w, w, w}, {});
                         },
                         nullptr});
    rig.steps.push_back(waitFor(
        rig, "the client was refused", [&] { return client.done.load(); },
        [&] {
            EXPECT_EQ(
                (Lines{"Authentication", "failed.", "Incorrect pin."}),
                (Lines{rig.mirror()[1].substr(0, 14), rig.mirror()[2].substr(0, 7), rig.mirror()[3].substr(0, 14)}));
            int fd = connectTelnet();
            EXPECT_LT(fd, 0) << "port 23 is closed";
            if (fd >= 0)
                close(fd);
            Rig::text("q");
        }));
    rig.steps.push_back({"back in the menus", nullptr, [] { Rig::text("q"); }});
    rig.runMenus();
    client.join();
    EXPECT_NE(std::string::npos, client.got.find("Authentication failed. Incorrect pin.")) << client.got;
    EXPECT_TRUE(client.closed) << "the server ends the connection";
}

} // namespace
