// The printer's session and role service (sessionService.h).
#include "sessionService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace {

// The value of a header line (name without case), or "".
std::string header(const std::string &request, const std::string &name)
{
    size_t at = 0;
    while ((at = request.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(request.c_str() + at, name.c_str(), name.size()) == 0 && request[at + name.size()] == ':') {
            size_t v = request.find_first_not_of(" \t", at + name.size() + 1);
            size_t end = request.find("\r\n", at);
            return v == std::string::npos || v >= end ? "" : request.substr(v, end - v);
        }
    }
    return "";
}

std::string reply(const std::string &status, const std::string &extra, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

const char *PrinterSessionService::defaultRoles()
{
    return R"({"BuiltInReadOnlyRoles": [)"
           R"({"DeviceRole": "deviceAdministrator", "DeviceRoleName": "Administrator", "Permissions": []},)"
           R"({"DeviceRole": "deviceGuest", "DeviceRoleName": "Guest", "Permissions": ["useEwsInformation"]}],)"
           R"("BuiltInConfigurableRoles": [{"DeviceRole": "deviceUser", "DeviceRoleName": "User", "Permissions": )"
           R"(["useEwsInformation", "useEwsSettings", "useEwsPrintPages", "useEwsQvWebServicesPages"]}],)"
           R"("CustomRoles": []})";
}

PrinterSessionService::PrinterSessionService(uint16_t port) : port_(port), roles_(defaultRoles()) {}

PrinterSessionService::~PrinterSessionService() { stop(); }

bool PrinterSessionService::start()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        getsockname(fd_, (sockaddr *)&a, &n) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void PrinterSessionService::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PrinterSessionService::setRoles(const std::string &json)
{
    std::lock_guard<std::mutex> l(m_);
    roles_ = json;
}

void PrinterSessionService::addUser(const std::string &name, const std::string &password, const std::string &role)
{
    std::lock_guard<std::mutex> l(m_);
    users_[name] = {password, role};
}

std::string PrinterSessionService::signIn(const std::string &sessionId, const std::string &name,
                                          const std::string &password)
{
    std::lock_guard<std::mutex> l(m_);
    auto u = users_.find(name);
    if (u == users_.end() || u->second.password != password)
        return "";
    sessionRoles_[sessionId] = u->second.role;
    return u->second.role;
}

std::string PrinterSessionService::roleOf(const std::string &sessionId)
{
    std::lock_guard<std::mutex> l(m_);
    auto r = sessionRoles_.find(sessionId);
    return r == sessionRoles_.end() ? "" : r->second;
}

std::vector<std::string> PrinterSessionService::sessions()
{
    std::lock_guard<std::mutex> l(m_);
    return sessions_;
}

std::vector<PrinterSessionService::Refresh> PrinterSessionService::refreshes()
{
    std::lock_guard<std::mutex> l(m_);
    return refreshes_;
}

std::string PrinterSessionService::answer(const std::string &request)
{
    std::string line = request.substr(0, request.find("\r\n"));
    std::lock_guard<std::mutex> l(m_);
    if (line.compare(0, 7, "POST / ") == 0) {
        char id[40];
        std::random_device rd;
        snprintf(id, sizeof id, "prn%08x%08x%08x%05u", rd(), rd(), rd(), (unsigned)(next_++ % 100000));
        sessions_.push_back(id);
        sessionRoles_[id] = "deviceGuest";
        return reply("200 OK", "Set-Cookie: sessionId=" + std::string(id) + "; path=/\r\n", "");
    }
    if (line.compare(0, 17, "GET /permissions ") == 0)
        return reply("200 OK", "Content-Type: application/json\r\n", roles_);
    if (line.compare(0, 6, "PUT / ") == 0) {
        std::string cookie = header(request, "Cookie");
        std::string session = header(request, "QV-Proxy-Session");
        size_t at = cookie.find("sessionId=");
        size_t v = session.find("Validity=");
        if (at == std::string::npos || v == std::string::npos)
            return reply("400 Bad Request", "", "");
        std::string id = cookie.substr(at + 10, cookie.find(';', at) - at - 10);
        refreshes_.push_back({id, (unsigned)strtoul(session.c_str() + v + 9, nullptr, 10)});
        return reply("200 OK", "", "");
    }
    return reply("404 Not Found", "", "");
}

void PrinterSessionService::serve()
{
    while (!stop_) {
        pollfd p = {fd_, POLLIN, 0};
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
            std::string out = answer(got);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
}
