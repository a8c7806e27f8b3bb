// A small HTTP service on the loopback (loopbackHttp.h).
#include "loopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

std::string LoopbackHttp::header(const std::string &request, const std::string &name)
{
    size_t head = request.find("\r\n\r\n");
    size_t at = 0;
    while ((at = request.find("\r\n", at)) != std::string::npos && at < head) {
        at += 2;
        if (strncasecmp(request.c_str() + at, name.c_str(), name.size()) == 0 && request[at + name.size()] == ':') {
            size_t v = request.find_first_not_of(" \t", at + name.size() + 1);
            size_t end = request.find("\r\n", at);
            return v == std::string::npos || v >= end ? "" : request.substr(v, end - v);
        }
    }
    return "";
}

std::string LoopbackHttp::reply(const std::string &status, const std::string &extra, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

bool LoopbackHttp::start(uint16_t port, Answer answer)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // With port 0 the system picks the port, so getsockname reads the real one back into a for
    // port_.
    if (fd_ < 0 || ::bind(fd_, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        getsockname(fd_, (sockaddr *)&a, &n) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    answer_ = std::move(answer);
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void LoopbackHttp::stop()
{
    // The join comes before the close, so serve is out of its loop before fd_ goes away.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LoopbackHttp::serve()
{
    while (!stop_) {
        pollfd p = {fd_, POLLIN, 0};
        // The 100 ms limit lets the loop see stop_ when no caller connects.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        timeval bound = {2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        std::string got;
        char buffer[4096];
        // the head, and a body as long as its Content-Length (at most 64 KiB)
        for (;;) {
            size_t end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                // Without the header the length is 0 and the blank line ends the request. With end
                // at 96 and a length of 20, reading goes on to 120 bytes.
                size_t length = strtoul(header(got, "Content-Length").c_str(), nullptr, 10);
                if (length > 65536 || got.size() >= end + 4 + length)
                    break;
            }
            ssize_t r = ::recv(c, buffer, sizeof buffer, 0);
            if (r <= 0 || got.size() > 70000)
                break;
            got.append(buffer, (size_t)r);
        }
        if (got.find("\r\n\r\n") != std::string::npos) {
            requests_++;
            std::string out = answer_(got);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
}
