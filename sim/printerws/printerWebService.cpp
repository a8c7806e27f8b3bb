// The printer's own web service (printerWebService.h).
#include "printerWebService.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kBodyLimit = 1 << 20;

std::string reply(const std::string &status, const std::string &type, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string base64Decode(const std::string &in)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c != '\0' ? strchr(alphabet, c) : nullptr;
        if (at == nullptr)
            break;
        acc = (acc << 6) | (uint32_t)(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The text of the first element whose name ends in `local` (any prefix), or "".
std::string elementText(const std::string &xml, const std::string &local)
{
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        size_t nameEnd = xml.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string::npos)
            return "";
        std::string name = xml.substr(at + 1, nameEnd - at - 1);
        size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) == local) {
            size_t open = xml.find('>', nameEnd);
            size_t close = open == std::string::npos ? open : xml.find('<', open);
            return close == std::string::npos ? "" : xml.substr(open + 1, close - open - 1);
        }
        at = nameEnd;
    }
    return "";
}

std::string lastPart(const std::string &text, char separator)
{
    size_t at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(at + 1);
}

} // namespace

std::string PrinterWebService::header(const std::string &raw, const std::string &name)
{
    size_t at = 0;
    size_t headEnd = raw.find("\r\n\r\n");
    while ((at = raw.find("\r\n", at)) != std::string::npos && at < headEnd) {
        at += 2;
        if (strncasecmp(raw.c_str() + at, name.c_str(), name.size()) == 0 && raw[at + name.size()] == ':') {
            size_t v = raw.find_first_not_of(" \t", at + name.size() + 1);
            size_t end = raw.find("\r\n", at);
            return v == std::string::npos || v >= end ? "" : raw.substr(v, end - v);
        }
    }
    return "";
}

std::string PrinterWebService::fixtureName(const std::string &path, const std::string &body)
{
    std::string service = path.size() > 1 && path[0] == '/' ? path.substr(1) : path;
    std::string action = elementText(body, "Action");
    std::string resource = elementText(body, "ResourceURI");
    if (lastPart(action, '/') == "Get" && !resource.empty())
        return service + "-" + lastPart(resource, ':');
    return service + "-" + lastPart(action, '/');
}

PrinterWebService::PrinterWebService(uint16_t port, uint16_t securityPort) : port_(port), securityPort_(securityPort)
{
    std::random_device random;
    char id[40];
    snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
    uiContextId_ = id;
}

PrinterWebService::~PrinterWebService() { stop(); }

bool PrinterWebService::listenOn(uint16_t port, int *fd)
{
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (*fd < 0 || ::bind(*fd, (sockaddr *)&a, sizeof a) != 0 || ::listen(*fd, 16) != 0) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
        return false;
    }
    return true;
}

namespace {

uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(fd, (sockaddr *)&a, &n) == 0 ? ntohs(a.sin_port) : 0;
}

} // namespace

bool PrinterWebService::start()
{
    if (!listenOn(port_, &fd_))
        return false;
    port_ = boundPort(fd_);
    if (!listenOn(securityPort_, &securityFd_)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    stop_ = false;
    listening_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void PrinterWebService::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int *fd : {&fd_, &securityFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::mutex> l(m_);
    for (int c : held_)
        ::close(c);
    held_.clear();
}

bool PrinterWebService::loadFixtures(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        setFixture(name.substr(0, name.size() - 4), text.str());
    }
    closedir(d);
    return true;
}

void PrinterWebService::setFixture(const std::string &name, const std::string &body)
{
    std::lock_guard<std::mutex> l(m_);
    fixtures_[name] = body;
}

void PrinterWebService::setElementText(const std::string &name, const std::string &element, const std::string &text)
{
    std::lock_guard<std::mutex> l(m_);
    auto f = fixtures_.find(name);
    if (f == fixtures_.end())
        return;
    std::string &body = f->second;
    size_t open = body.find("<" + element + ">");
    size_t close = open == std::string::npos ? open : body.find("</" + element + ">", open);
    if (close == std::string::npos)
        return;
    size_t from = open + element.size() + 2;
    body.replace(from, close - from, text);
}

void PrinterWebService::removeFixture(const std::string &name)
{
    std::lock_guard<std::mutex> l(m_);
    fixtures_.erase(name);
}

void PrinterWebService::setAdminPassword(const std::string &password)
{
    std::lock_guard<std::mutex> l(m_);
    password_ = password;
    checkPassword_ = !password.empty();
}

void PrinterWebService::injectFault(Fault fault, int count, const std::string &location)
{
    std::lock_guard<std::mutex> l(m_);
    for (int k = 0; k < count; k++)
        faults_.push_back({fault, location});
}

void PrinterWebService::setRefusing(bool on)
{
    std::unique_lock<std::mutex> l(m_);
    refusing_ = on;
    if (thread_.joinable())
        changed_.wait_for(l, std::chrono::seconds(2), [&] { return listening_ == !on; });
}

std::vector<PrinterWebService::Request> PrinterWebService::requests()
{
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

void PrinterWebService::clearRequests()
{
    std::lock_guard<std::mutex> l(m_);
    requests_.clear();
    identifies_.clear();
    priorityModes_.clear();
}

std::string PrinterWebService::jobUuid(unsigned long ordinal) const
{
    uint64_t a = seed_ ^ (ordinal * 0x9E3779B97F4A7C15ull), b = (seed_ >> 7) + ordinal * 0xC2B2AE3D27D4EB4Full;
    a ^= a >> 29;
    b ^= b >> 31;
    char text[40];
    snprintf(text, sizeof text, "%08x-%04x-4%03x-%x%03x-%012llx", (unsigned)(a >> 32), (unsigned)(a >> 16) & 0xffff,
             (unsigned)a & 0xfff, 8 + (unsigned)(b >> 62), (unsigned)(b >> 48) & 0xfff,
             (unsigned long long)(b & 0xffffffffffffull));
    return text;
}

std::string PrinterWebService::uiContextId()
{
    std::lock_guard<std::mutex> l(m_);
    return uiContextId_;
}

void PrinterWebService::setUiContextId(const std::string &id)
{
    std::lock_guard<std::mutex> l(m_);
    uiContextId_ = id;
}

std::string PrinterWebService::priorityMode()
{
    std::lock_guard<std::mutex> l(m_);
    return priorityMode_;
}

void PrinterWebService::setPriorityMode(const std::string &mode)
{
    std::lock_guard<std::mutex> l(m_);
    priorityMode_ = mode;
}

std::vector<std::string> PrinterWebService::priorityModes()
{
    std::lock_guard<std::mutex> l(m_);
    return priorityModes_;
}

void PrinterWebService::setPriorityLog(const std::string &path)
{
    std::lock_guard<std::mutex> l(m_);
    priorityLog_ = path;
}

void PrinterWebService::setSilentFixtures(const std::set<std::string> &names)
{
    std::lock_guard<std::mutex> l(m_);
    silentFixtures_ = names;
}

std::vector<PrinterWebService::Identify> PrinterWebService::identifies()
{
    std::lock_guard<std::mutex> l(m_);
    return identifies_;
}

void PrinterWebService::setIdentifyLog(const std::string &path)
{
    std::lock_guard<std::mutex> l(m_);
    identifyLog_ = path;
}

std::string PrinterWebService::answer(const Request &request, bool *silent)
{
    std::lock_guard<std::mutex> l(m_);
    requests_.push_back(request);
    if (!faults_.empty()) {
        Fault fault = faults_.front().first;
        std::string location = faults_.front().second;
        faults_.pop_front();
        if (fault == Fault::Silent) {
            *silent = true;
            return "";
        }
        if (fault == Fault::Redirect)
            return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (fault == Fault::NotFound)
            return reply("404 Not Found", "text/html", "<html><body>Not Found</body></html>");
        return reply("500 Internal Server Error", "application/soap+xml; charset=utf-8",
                     "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                     "<s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code></s:Fault></s:Body>"
                     "</s:Envelope>");
    }
    std::string credential = header(request.raw, "Authorization");
    std::string user = strncasecmp(credential.c_str(), "Basic ", 6) == 0 ? base64Decode(credential.substr(6)) : "";
    if (user.compare(0, 6, "admin:") != 0 || (checkPassword_ && user.substr(6) != password_))
        return reply("401 Unauthorized", "text/html", "<html><body>Unauthorized</body></html>");
    if (request.method != "POST")
        return reply("405 Method Not Allowed", "text/html", "");
    // The security service has its own port; the others are on the main one.
    bool security = request.path == "/security";
    if (security != (request.port == securityPort_))
        return reply("404 Not Found", "text/html", "<html><body>Not Found</body></html>");
    std::string name = fixtureName(request.path, request.body);
    if (silentFixtures_.count(name) != 0) {
        *silent = true;
        return "";
    }
    if (name == "internetprintingprotocol-Put" &&
        request.body.find("PrinterIdentifyCurrentAction") != std::string::npos) {
        Identify i{elementText(request.body, "PrinterIdentifyCurrentAction"),
                   elementText(request.body, "PrinterIdentifyMessage")};
        identifies_.push_back(i);
        if (!identifyLog_.empty()) {
            std::ofstream log(identifyLog_, std::ios::app);
            log << i.actions << '\t' << i.message << '\n';
        }
    }
    if (name == "internetprintingprotocol-Put" && request.body.find("PriorityMode") != std::string::npos) {
        priorityMode_ = elementText(request.body, "PriorityMode");
        priorityModes_.push_back(priorityMode_);
        if (!priorityLog_.empty()) {
            std::ofstream log(priorityLog_, std::ios::app);
            log << priorityMode_ << '\n';
        }
    }
    auto f = fixtures_.find(name);
    const char *soap =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
    if (f == fixtures_.end() && name == "internetprintingprotocol-UIContextId")
        return reply("200 OK", "application/soap+xml; charset=utf-8",
                     soap + ("<ipp:UIContextId>" + uiContextId_ + "</ipp:UIContextId></s:Body></s:Envelope>"));
    if (f == fixtures_.end() && name == "internetprintingprotocol-PriorityMode")
        return reply("200 OK", "application/soap+xml; charset=utf-8",
                     soap + ("<ipp:PriorityMode>" + priorityMode_ + "</ipp:PriorityMode></s:Body></s:Envelope>"));
    // Each job its own UUID, the same for the same number at the printer.
    if (f == fixtures_.end() && name == "internetprintingprotocol-JobUUID") {
        std::string ordinal = elementText(request.body, "Selector");
        if (ordinal.empty() || ordinal.find_first_not_of("0123456789") != std::string::npos)
            return reply("404 Not Found", "text/html", "<html><body>Not Found</body></html>");
        return reply("200 OK", "application/soap+xml; charset=utf-8",
                     "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                     "<s:Body><ipp:JobUUID>" +
                         jobUuid(std::stoul(ordinal.substr(0, 9))) + "</ipp:JobUUID></s:Body></s:Envelope>");
    }
    if (f == fixtures_.end())
        return reply("404 Not Found", "text/html", "<html><body>Not Found</body></html>");
    return reply("200 OK", "application/soap+xml; charset=utf-8", f->second);
}

void PrinterWebService::take(int listener, uint16_t port)
{
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    timeval bound = {5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string got;
    char buffer[8192];
    bool continued = false;
    size_t end = std::string::npos;
    for (;;) {
        end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = strtoul(header(got, "Content-Length").c_str(), nullptr, 10);
            if (length > kBodyLimit || got.size() >= end + 4 + length)
                break;
            if (!continued && strcasecmp(header(got, "Expect").c_str(), "100-continue") == 0) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                ::send(c, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
                continued = true;
            }
        }
        ssize_t r = ::recv(c, buffer, sizeof buffer, 0);
        if (r <= 0 || got.size() > kBodyLimit + 65536)
            break;
        got.append(buffer, (size_t)r);
    }
    if (end == std::string::npos) {
        ::close(c);
        return;
    }
    Request request;
    request.port = port;
    request.raw = got;
    request.body = got.substr(end + 4);
    std::string line = got.substr(0, got.find("\r\n"));
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    request.method = line.substr(0, sp);
    request.path = sp2 == std::string::npos ? "" : line.substr(sp + 1, sp2 - sp - 1);
    bool silent = false;
    std::string out = answer(request, &silent);
    if (silent) {
        std::lock_guard<std::mutex> l(m_);
        held_.push_back(c);
        return;
    }
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(c);
}

void PrinterWebService::serve()
{
    while (!stop_) {
        if (refusing_ && fd_ >= 0) {
            ::close(fd_);
            ::close(securityFd_);
            fd_ = securityFd_ = -1;
        } else if (!refusing_ && fd_ < 0) {
            listenOn(port_, &fd_);
            listenOn(securityPort_, &securityFd_);
        }
        {
            std::lock_guard<std::mutex> l(m_);
            listening_ = fd_ >= 0;
        }
        changed_.notify_all();
        pollfd p[2] = {{fd_, POLLIN, 0}, {securityFd_, POLLIN, 0}};
        if (poll(p, 2, 20) <= 0)
            continue;
        if (p[0].revents & POLLIN)
            take(fd_, port_);
        if (p[1].revents & POLLIN)
            take(securityFd_, securityPort_);
    }
}
