#include "pellorWebDrive.h"

#include <stdlib.h>
#include <sys/select.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ewsPage.h"
#include "qvApi.h"

bool webAnswered(const FakeConnection &c)
{
    return c.ended || c.sent.find("\r\n0\r\n\r\n") != std::string::npos ||
           (c.sent.find("\r\n\r\n") != std::string::npos && c.sent.find("Transfer-Encoding") == std::string::npos &&
            c.sent.find("Content-Length: 0") != std::string::npos);
}

bool webDrive(FakeConnection &c)
{
    for (int round = 0; round < 20000; round++) {
        int wakeups = fakeNetWakeups();
        ewsRun();
        if (webAnswered(c))
            return true;
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        if (c.handle.setFds != nullptr)
            c.handle.setFds(&c.handle, &reads, &writes);
        int width = 0;
        for (int fd = 0; fd < FD_SETSIZE; fd++)
            if (FD_ISSET(fd, &reads) || FD_ISSET(fd, &writes))
                width = fd + 1;
        if (width == 0) {
            // A request suspended for another task's work: that task's resume wakes the engine.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (fakeNetWakeups() == wakeups && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (fakeNetWakeups() == wakeups)
                return false;
            continue;
        }
        struct timeval wait = {120, 0}; // a deadline for the service task, not a pause
        if (qvSelect(width, &reads, &writes, nullptr, &wait) <= 0)
            return false;
        if (c.handle.checkFds != nullptr)
            c.handle.checkFds(&c.handle, &reads, &writes);
    }
    return webAnswered(c);
}

std::string webRequest(const std::string &bytes, bool loopback, size_t piece)
{
    FakeConnection c(loopback);
    for (size_t at = 0; at < bytes.size() && !webAnswered(c); at += piece) {
        EXPECT_TRUE(c.receive(bytes.substr(at, piece)));
        ewsRun();
    }
    EXPECT_TRUE(webDrive(c)) << c.sent;
    return c.sent;
}

std::string webStatus(const std::string &sent) { return sent.substr(0, sent.find("\r\n")); }

std::string webBody(const std::string &sent)
{
    size_t head = sent.find("\r\n\r\n");
    if (head == std::string::npos)
        return "";
    std::string rest = sent.substr(head + 4);
    if (sent.substr(0, head).find("Transfer-Encoding: chunked") == std::string::npos)
        return rest;
    std::string body;
    size_t at = 0;
    while (at < rest.size()) {
        size_t line = rest.find("\r\n", at);
        if (line == std::string::npos)
            break;
        unsigned long n = strtoul(rest.substr(at, line - at).c_str(), nullptr, 16);
        if (n == 0)
            break;
        body += rest.substr(line + 2, n);
        at = line + 2 + n + 2;
    }
    return body;
}

bool webWaitFor(const std::function<bool()> &condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
