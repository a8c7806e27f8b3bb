// A small HTTP service on 127.0.0.1 for the printer's stand-ins (host side): one request per
// connection (the head, and a body as long as its Content-Length, at most 64 KiB), each
// answered by a function of the whole request, served on a thread of its own.
#ifndef LOOPBACK_HTTP_H
#define LOOPBACK_HTTP_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class LoopbackHttp {
public:
    using Answer = std::function<std::string(const std::string &request)>;
    ~LoopbackHttp() { stop(); }
    // Listens on 127.0.0.1:port (0: a port of the stack's choosing); false when it is taken.
    bool start(uint16_t port, Answer answer);
    void stop();
    uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

    // The value of a header line of a request (name without case), or "".
    static std::string header(const std::string &request, const std::string &name);
    // An answer: status line, extra header lines (each ending "\r\n"), the body.
    static std::string reply(const std::string &status, const std::string &extra, const std::string &body);

private:
    void serve();
    Answer answer_;
    uint16_t port_ = 0;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

#endif
