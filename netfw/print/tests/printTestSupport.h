// Small helpers the print servers' tests share: keys read back, waits, spooled files, the
// states of the servers' connections and tasks, and the host access list the raw and LPD servers consult.
#ifndef PRINTTESTSUPPORT_H
#define PRINTTESTSUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "formatter.h"
#include "iioMgr.h"
#include "linkBringUp.h"
#include "nmLib.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "vude.h"

namespace printTests {

// A data-manager key's value, 0xDEADBEEF when it cannot be read.
inline uint32_t key(uint32_t k)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(k, &v, 0);
    return v;
}

// Waits until done holds, for at most the given milliseconds of real time.
inline bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A connection to the port on the loopback, a minute's time-out on each read and write; -1
// when nothing listens.
inline int connectTo(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct timeval tv = {60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Something listens on the port (the probe is a connection of its own, closed at once).
inline bool connectable(int port)
{
    int s = connectTo(port);
    if (s >= 0)
        close(s);
    return s >= 0;
}

// The TCP connections of the namespace with an end on one of the server's ports, by the
// state of each end (/proc/net/tcp: 01 established, 06 time-wait, 08 close-wait, 0A listen).
inline std::vector<std::pair<int, int>> connectionsOf(std::initializer_list<int> ports)
{
    std::vector<std::pair<int, int>> out; // (local port, state)
    // The listeners are IPv6 sockets once the IPv6 stack is up: their connections are in tcp6.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (f == nullptr)
            continue;
        char line[512];
        unsigned local, remote, state;
        while (fgets(line, sizeof line, f) != nullptr) {
            if (sscanf(line, " %*d: %*x:%x %*x:%x %x", &local, &remote, &state) != 3)
                continue;
            for (int port : ports)
                if ((int)local == port || (int)remote == port)
                    out.emplace_back((int)local, (int)state);
        }
        fclose(f);
    }
    return out;
}

// The firmware task of that name sleeps in its select (a poll of the host): whatever it was
// doing before is done.
inline bool taskSleepsInSelect(const char *name)
{
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return false;
    bool sleeping = false;
    while (struct dirent *e = readdir(d)) {
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        if (e->d_name[0] == '.' || readFile(dir + "/comm") != std::string(name) + "\n")
            continue;
        long call = strtol(readFile(dir + "/syscall").c_str(), nullptr, 10);
        sleeping = call == SYS_poll || call == SYS_ppoll
#ifdef SYS_ppoll_time64
                   || call == SYS_ppoll_time64
#endif
            ;
    }
    closedir(d);
    return sleeping;
}

// Suspends the firmware task of that name once it sleeps in its select; its id, or -1 when it
// did not get there.
inline int suspendInSelect(const char *name)
{
    int tid = taskNameToId(name);
    if (tid == -1 || !waitFor([&] { return taskSleepsInSelect(name); }, 5000) || taskSuspend(tid) != 0)
        return -1;
    return tid;
}

// The host access list (ten rows of address and mask), kept by the test.
const uint32_t kAccessList = 0x9001103Du;
inline uint32_t g_access[10][2];

inline int accessGet(void *, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    memcpy(buffer, g_access[index], length < 8 ? length : 8);
    return 0;
}
inline int accessSet(void *, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    memcpy(g_access[index], value, length < 8 ? length : 8);
    return 0;
}

// The data and notification managers up, and the options every print test's printer takes
// (it brings the link up and acknowledges each end of job). With a folder name, a run folder
// of the binary's own is made (runFolder.h; its path in *dir) and the printer spools there.
inline void startManagers(formatter::Formatter::Options *options, const char *folder = nullptr,
                          std::string *dir = nullptr)
{
    if (folder != nullptr) {
        static RunFolder run(folder);
        ASSERT_TRUE(run.ready());
        *dir = run.path();
        options->spoolDir = run / "spool";
    }
    ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
    options->bringUp = true;
    options->ackEndOfJob = true;
}

// The network configuration's keys the servers read, made with the stacks down: IPv4 up,
// IPv6 up, and the TCP idle limit in seconds.
inline void createStackKeys(uint32_t idleSeconds)
{
    static uint32_t v4, v6, idle;
    ASSERT_GE(dmCreateUint32(0x08011024u, dmGetDefault, dmSetDefault, dmValDefault, 0, &v4, 1), 0);
    ASSERT_GE(dmCreateUint32(0x08501002u, dmGetDefault, dmSetDefault, dmValDefault, 0, &v6, 1), 0);
    ASSERT_GE(
        dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, idleSeconds, &idle, 1),
        0);
}

} // namespace printTests

#endif
