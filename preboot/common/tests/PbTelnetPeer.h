// A host socket as a telnet client of the stand-in's server at 127.0.0.1 port 23, for the tests
// whose server runs on the virtual clock beside the client's thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace pbtest {

// A connected socket whose reads give up after Seconds of host time, or -1 (nothing listens).
inline int connectTelnet(int seconds)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(23);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until Want arrived (true) or the peer closed or went quiet (false); all bytes in *Got.
inline bool readUntil(int fd, const std::string &want, std::string *got)
{
    char b[512];
    while (got->find(want) == std::string::npos) {
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0)
            return false;
        got->append(b, (size_t)n);
    }
    return true;
}

} // namespace pbtest
