// Benchmarks that run in a network namespace of their own, with loopback peers.
#ifndef ZVK_BENCH_NETNS_H
#define ZVK_BENCH_NETNS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Main's first step: outside a namespace of its own (ZVK_IN_NETNS unset) the binary runs again
// under tools/netns-run (`netnsRun`) and this call does not return; inside, it returns.
inline void zvkBenchInNetns(const char *netnsRun, int argc, char **argv)
{
    if (getenv("ZVK_IN_NETNS"))
        return;
    std::vector<char *> args{const_cast<char *>(netnsRun)};
    for (int i = 0; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(netnsRun, args.data());
    perror("netns-run");
    exit(1);
}

// Seconds on the monotonic clock.
inline double zvkBenchNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A TCP connection to 127.0.0.1:port with TCP_NODELAY, tried for about `tries` x 10 ms while
// the server starts: the socket, or -1.
inline int zvkBenchConnect(int port, int tries = 1000)
{
    for (int i = 0; i < tries; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return s;
        }
        close(s);
        usleep(10000);
    }
    return -1;
}

// Reads exactly n bytes: false when the peer ends first.
inline bool zvkBenchReadAll(int s, void *buf, size_t n)
{
    auto *b = static_cast<uint8_t *>(buf);
    for (size_t got = 0; got < n;) {
        ssize_t r = read(s, b + got, n - got);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

#endif
