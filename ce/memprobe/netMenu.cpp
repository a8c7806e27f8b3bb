// The network menu: TCP throughput as sender or receiver against any peer, one UDP datagram
// either way, over Winsock.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "ceMemprobe.h"
#include "winsock2.h"

namespace {

constexpr const char *kMenu =
    "\nNetwork Operations Menu:\n 1 - throughput tests (sender) \n 2 - throughput tests (receiver)\n"
    " 3 - send udp packet\n 4 - receive udp packet\n99 - return\n";

constexpr size_t kHostChars = 256;
constexpr size_t kMessageBytes = 100;

struct Now {
    uint32_t sec = 0;
    uint32_t usec = 0;
};

Now now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return Now{static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec)};
}

// The peer's address: a dotted address, else the first address of the name's lookup.
bool lookup(const char *host, int port, sockaddr_in *peer)
{
    memset(peer, 0, sizeof *peer);
    peer->sin_family = AF_INET;
    peer->sin_port = htons(static_cast<uint16_t>(port));
    in_addr_t a = inet_addr(host);
    if (a != INADDR_NONE) {
        peer->sin_addr.s_addr = a;
        return true;
    }
    hostent *h = gethostbyname(host);
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr)
        return false;
    size_t n = static_cast<size_t>(h->h_length) < sizeof peer->sin_addr ? h->h_length : sizeof peer->sin_addr;
    memcpy(&peer->sin_addr, h->h_addr_list[0], n);
    return true;
}

struct Test {
    int port = 0;
    int seconds = 0;
    int size = 0;
    uint64_t bytes = 0; // 64 bits: a long run passes 4 GiB
    Now start;
    Now end;
    uint32_t nextDot = 0;
};

void begin(Test &t)
{
    t.bytes = 0;
    t.start = now();
    t.end = t.start; // a test whose first pass fails shows no time
    t.nextDot = t.start.sec + static_cast<uint32_t>(t.seconds / 5);
}

// After a pass: the end time, the dots; true when the time is up.
bool pass(Test &t)
{
    t.end = now();
    if (t.end.sec >= t.nextDot) {
        out_printf(".");
        t.nextDot += static_cast<uint32_t>(t.seconds / 5);
    }
    return t.end.sec >= t.start.sec + static_cast<uint32_t>(t.seconds);
}

// Waits until the socket can move data, at most until the test's end (a peer that stalls
// does not hold the test past its time). False when select failed.
bool waitReady(Test &t, SOCKET s, bool forWrite)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    Now n = now();
    uint64_t endUs = (static_cast<uint64_t>(t.start.sec) + static_cast<uint32_t>(t.seconds)) * 1000000u + t.start.usec;
    uint64_t nowUs = static_cast<uint64_t>(n.sec) * 1000000u + n.usec;
    uint64_t left = endUs > nowUs ? endUs - nowUs : 0;
    timeval limit{static_cast<time_t>(left / 1000000u), static_cast<suseconds_t>(left % 1000000u)};
    int r = forWrite ? select(s + 1, nullptr, &set, nullptr, &limit) : select(s + 1, &set, nullptr, nullptr, &limit);
    return r >= 0;
}

void summary(const Test &t)
{
    out_printf("done\n");
    uint32_t sec = t.end.sec - t.start.sec;
    uint32_t usec;
    if (t.end.usec < t.start.usec) {
        sec -= 1;
        usec = t.end.usec + 1000000u - t.start.usec;
    } else {
        usec = t.end.usec - t.start.usec;
    }
    float elapsed = static_cast<float>(sec) + static_cast<float>(usec) / 1000000.0f;
    float rate = elapsed > 0 ? static_cast<float>(t.bytes) / elapsed : 0.0f;
    char unit = ' ';
    float scaled = rate;
    if (rate > 1073741824.0f) {
        unit = 'G';
        scaled = rate / 1073741824.0f;
    } else if (rate > 1048576.0f) {
        unit = 'M';
        scaled = rate / 1048576.0f;
    } else if (rate > 1024.0f) {
        unit = 'K';
        scaled = rate / 1024.0f;
    }
    out_printf(" Transferred %llu bytes in %.3f seconds\n", static_cast<unsigned long long>(t.bytes),
               static_cast<double>(elapsed));
    out_printf(" Rate: %10.2f (%4.2f %cB/sec)\n", static_cast<double>(rate), static_cast<double>(scaled), unit);
}

void selectFailed()
{
    out_printf("select() errored out.  exiting!\n");
    dialogue_exit(1);
}

// Choice 1. False: leave the menu.
bool sender(char *fill)
{
    char host[kHostChars] = {};
    Test t;
    prompt_text("Enter hostname or IP address -> ", host, sizeof host);
    prompt_dec("Enter port # -> ", &t.port);
    prompt_dec("Enter test time (in seconds) -> ", &t.seconds);
    prompt_dec("Enter buffer size -> ", &t.size);
    if (dialogue_stopped())
        return false;
    char *buf = t.size > 0 ? static_cast<char *>(malloc(static_cast<size_t>(t.size))) : nullptr;
    if (buf == nullptr) {
        out_printf("could not malloc %d bytes\n", t.size);
        return false;
    }
    for (int i = 0; i < t.size; i++) {
        buf[i] = *fill;
        *fill = *fill == 'z' ? 'a' : static_cast<char>(*fill + 1);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        out_printf("socket() call failed!\n");
        free(buf);
        return true;
    }
    sockaddr_in peer;
    if (!lookup(host, t.port, &peer)) {
        out_printf("Error : Invalid tcp/ip hostname or IP address %s", host);
        free(buf);
        closesocket(s);
        dialogue_exit(1);
        return false;
    }
    out_printf("connecting.....");
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        out_printf("failed to connect - errno=%d\n", WSAGetLastError());
    }
    out_printf("sending");
    unsigned long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    begin(t);
    for (;;) {
        int n = static_cast<int>(send(s, buf, static_cast<size_t>(t.size), 0));
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            out_printf("write failed, errno=%d!\n", WSAGetLastError());
            break;
        }
        if (n > 0)
            t.bytes += static_cast<uint64_t>(n);
        if (pass(t))
            break;
        if (!waitReady(t, s, true)) {
            free(buf);
            closesocket(s);
            selectFailed();
            return false;
        }
    }
    summary(t);
    shutdown(s, SD_BOTH);
    closesocket(s);
    free(buf);
    return true;
}

// Choice 2. False: leave the menu.
bool receiver()
{
    Test t;
    prompt_dec("Enter port # -> ", &t.port);
    prompt_dec("Enter test time (in seconds) -> ", &t.seconds);
    prompt_dec("Enter buffer size -> ", &t.size);
    if (dialogue_stopped())
        return false;
    char *buf = t.size > 0 ? static_cast<char *>(malloc(static_cast<size_t>(t.size))) : nullptr;
    if (buf == nullptr) {
        out_printf("could not malloc %d bytes\n", t.size);
        return false;
    }
    SOCKET ls = socket(AF_INET, SOCK_STREAM, 0);
    if (ls == INVALID_SOCKET) {
        out_printf("listen socket() failed!\n");
        free(buf);
        return false;
    }
    sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(t.port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(ls, reinterpret_cast<sockaddr *>(&any), sizeof any);
    out_printf("listening.....");
    if (listen(ls, 0) != 0) {
        out_printf("listen() failed: ");
        closesocket(ls);
        free(buf);
        return false;
    }
    SOCKET s = accept(ls, nullptr, nullptr);
    unsigned long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    out_printf("receiving");
    begin(t);
    for (;;) {
        int n = static_cast<int>(recv(s, buf, static_cast<size_t>(t.size), 0));
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            out_printf("read failed, errno=%d!\n", WSAGetLastError());
            break;
        }
        if (n > 0)
            t.bytes += static_cast<uint64_t>(n);
        bool up = pass(t);
        if (up || n == 0)
            break;
        if (!waitReady(t, s, false)) {
            free(buf);
            closesocket(s);
            closesocket(ls);
            selectFailed();
            return false;
        }
    }
    summary(t);
    shutdown(s, SD_BOTH);
    closesocket(s);
    closesocket(ls);
    free(buf);
    return true;
}

bool bindAny(SOCKET s, int port)
{
    sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        out_printf("failed to bind - errno=%d\n", WSAGetLastError());
        return false;
    }
    return true;
}

void udpSend()
{
    char host[kHostChars] = {};
    char message[kMessageBytes];
    int port = 0;
    prompt_text("Enter hostname or IP address -> ", host, sizeof host);
    prompt_dec("Enter port # -> ", &port);
    memset(message, 0, sizeof message);
    prompt_text("Enter message to send -> ", message, sizeof message);
    if (dialogue_stopped())
        return;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        out_printf("socket() call failed!\n");
        return;
    }
    sockaddr_in peer;
    if (!lookup(host, port, &peer)) {
        out_printf("Error : Invalid hostname or IP address %s", host);
        closesocket(s);
        dialogue_exit(1);
        return;
    }
    if (!bindAny(s, port)) {
        closesocket(s);
        return;
    }
    out_printf("sending...");
    if (sendto(s, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
        out_printf("sendto() failed - errno=%d\n", WSAGetLastError());
    }
    closesocket(s);
}

void udpReceive()
{
    int port = 0;
    prompt_dec("Enter port # -> ", &port);
    if (dialogue_stopped())
        return;
    char message[kMessageBytes];
    memset(message, 0, sizeof message);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        out_printf("socket() call failed!\n");
        return;
    }
    if (!bindAny(s, port)) {
        closesocket(s);
        return;
    }
    out_printf("receiving...");
    if (recvfrom(s, message, sizeof message, 0, nullptr, nullptr) < 0) {
        out_printf("recvfrom() failed - errno=%d\n", WSAGetLastError());
    } else {
        message[sizeof message - 1] = '\0';
        out_printf("message: %s\n", message);
    }
    closesocket(s);
}

} // namespace

int netmenu()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    int choice = 0;
    char fill = 'a';
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        switch (c) {
        case 1: return sender(&fill) ? MENU_NEXT : 1;
        case 2: return receiver() ? MENU_NEXT : 1;
        case 3: udpSend(); return MENU_NEXT;
        case 4: udpReceive(); return MENU_NEXT;
        default: return MENU_INVALID;
        }
    };
    int r = menu_loop(&choice, show, act);
    WSACleanup();
    return r;
}
