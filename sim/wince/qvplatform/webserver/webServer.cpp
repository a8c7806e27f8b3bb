// The platform web server: the configuration and the HTTP listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QvPlatformWebServer.h"
#include "ceSim.h"
#include "httpRequest.h"

namespace QV {
namespace PlatformWebServer {

// Shared by the Server's methods and the listener thread without a lock. The thread reads
// listener, wake and folder, so configure() and start() have to set them before the thread is
// created.
struct Server::State {
    std::string address = "0.0.0.0";
    // wanted is the port asked for, bound the one the socket got. They differ when wanted is 0,
    // since the kernel then picks a free port.
    uint16_t wanted = 0, bound = 0;
    std::u16string folder;
    bool configured = false;
    int listener = -1;
    // The thread polls wake[0] and the destructor writes to wake[1]. -1 marks an end that is not
    // open.
    int wake[2] = {-1, -1};
    std::thread thread;
};

namespace {

// send() may take only part of the data, so the loop goes on from `at`. An error ends it silently.
// MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would end the
// process.
void sendAll(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

// Content-Length counts the body even when withBody is false, so HEAD gets the same head as GET:
// "not found\n" gives 10 either way.
void reply(int fd, int code, const char *reason, const std::string &body, bool withBody)
{
    std::string head = "HTTP/1.0 " + std::to_string(code) + " " + reason +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(fd, withBody ? head + body : head);
}

// One connection: the head within 5 s, then the file.
void serve(int fd, const std::u16string &folder)
{
    std::string head;
    char buf[2048];
    qvweb::HeadState st = qvweb::HeadState::Incomplete;
    // The head may come in pieces, so each is appended and the whole is judged again. A timeout,
    // an error or a closed peer ends the connection without a reply.
    while (st == qvweb::HeadState::Incomplete) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, size_t(n));
        st = qvweb::headState(head);
    }
    qvweb::Request req;
    std::string rel;
    if (st == qvweb::HeadState::TooLong || !qvweb::parseRequest(head, &req)) {
        reply(fd, 400, "Bad Request", "bad request\n", true);
        return;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        reply(fd, 405, "Method Not Allowed", "method not allowed\n", true);
        return;
    }
    if (!qvweb::targetPath(req.target, &rel)) {
        reply(fd, 400, "Bad Request", "bad path\n", true);
        return;
    }
    std::u16string path = folder;
    // Folders "\www" and "\www\" both give "\www\" before the relative path, and an empty folder
    // gives "\".
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    path += CeSimUtf16(rel);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        reply(fd, 404, "Not Found", "not found\n", true);
        return;
    }
    // The file is gathered in memory first because its length has to go out ahead of it.
    std::string body;
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0)
        body.append(buf, got);
    CloseHandle(f);
    reply(fd, 200, "OK", body, req.method == "GET");
}

} // namespace

Server::Server() : m_state(new State) {}

Server::~Server()
{
    // The thread is joinable only after a successful start(). It looks at the pipe between
    // connections, so one being served is finished first. The join comes before the closing below,
    // or the thread could poll a descriptor number already reused.
    if (m_state->thread.joinable()) {
        char c = 1;
        if (write(m_state->wake[1], &c, 1) < 0) {}
        m_state->thread.join();
    }
    for (int fd : {m_state->listener, m_state->wake[0], m_state->wake[1]})
        if (fd >= 0)
            close(fd);
}

void Server::configure(const std::string &address, uint16_t port, const std::u16string &folder)
{
    m_state->address = address;
    m_state->wanted = port;
    m_state->folder = folder;
    m_state->configured = true;
}

uint16_t Server::port() const { return m_state->bound; }

// Calling it again while the thread runs changes nothing and gives true. After a failure it may be
// called again.
bool Server::start()
{
    State &s = *m_state;
    if (s.thread.joinable())
        return true;
    if (!s.configured)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.wanted);
    // Only a numeric IPv4 address passes; a host name such as "localhost" gives false.
    if (inet_pton(AF_INET, s.address.c_str(), &a.sin_addr) != 1)
        return false;
    s.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // pipe2 comes last, so when any step fails the listener is the only descriptor to give back.
    if (s.listener < 0 || bind(s.listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(s.listener, 16) != 0 || pipe2(s.wake, O_CLOEXEC) != 0) {
        if (s.listener >= 0)
            close(s.listener);
        s.listener = -1;
        return false;
    }
    socklen_t len = sizeof a;
    // Reads back the real port, which port() reports; until then it gives 0.
    getsockname(s.listener, reinterpret_cast<sockaddr *>(&a), &len);
    s.bound = ntohs(a.sin_port);
    s.thread = std::thread([&s] {
        for (;;) {
            pollfd p[2] = {{s.listener, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue;
            // The pipe is checked before accepting, so a stop wins over a waiting connection.
            if (p[1].revents)
                return;
            int fd = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Connections are served one after another on this thread; later ones wait in the
            // listen queue.
            serve(fd, s.folder);
            close(fd);
        }
    });
    return true;
}

ModuleLoader::ModuleLoader(const WCHAR *configPath, Server &server)
    : m_path(configPath ? configPath : u""), m_server(server)
{}

ModuleLoader::~ModuleLoader() {}

// Parses "key=value" lines and calls configure() only once everything has passed, so a throw
// leaves the server's settings as they were. It does not start the server.
void ModuleLoader::attach()
{
    HANDLE f = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        throw std::runtime_error("web server configuration cannot be read");
    std::string text;
    char buf[1024];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0 && text.size() < 65536)
        text.append(buf, got);
    CloseHandle(f);
    std::string address = "0.0.0.0", folder;
    long port = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may hold more of them. Nothing is trimmed,
        // unknown keys are ignored, and the last of a repeated key wins.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("web server configuration: a line without '='");
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "port") {
            char *end = nullptr;
            port = strtol(value.c_str(), &end, 10);
            // "80x" is refused because strtol stops at the x. The range makes the cast to uint16_t
            // below lossless.
            if (value.empty() || *end || port < 1 || port > 65535)
                throw std::runtime_error("web server configuration: bad port");
        } else if (key == "folder") {
            folder = value;
        } else if (key == "address") {
            address = value;
        }
    }
    if (port < 0 || folder.empty())
        throw std::runtime_error("web server configuration: port and folder are needed");
    m_server.configure(address, uint16_t(port), CeSimUtf16(folder));
}

} // namespace PlatformWebServer
} // namespace QV
