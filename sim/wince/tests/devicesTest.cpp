// The layer pieces of the service probe: TerminateThread at a wait, Winsock's errors and
// calls over host sockets, the I2C image's device requests, the console.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ceTestKit.h"
#include "ceconsole.h"
#include "storemgr.h"
#include "windows.h"
#include "winsock2.h"

namespace {

using cetest::w;

class CeDevices : public cetest::Fixture {};

struct Worker {
    HANDLE sem = nullptr;
    std::mutex *lock = nullptr;
    std::atomic<int> wakes{0};
    std::atomic<bool> inLock{false};
    std::atomic<bool> release{false};
};

DWORD WINAPI worker(LPVOID p)
{
    Worker *wk = static_cast<Worker *>(p);
    for (;;) {
        {
            // Between waits the thread holds a lock of its own code; an end asked meanwhile
            // must wait for the next wait.
            std::lock_guard<std::mutex> hold(*wk->lock);
            wk->inLock = true;
            while (!wk->release.load())
                Sleep(1);
            wk->inLock = false;
        }
        if (WaitForSingleObject(wk->sem, INFINITE) != WAIT_OBJECT_0)
            return 7;
        ++wk->wakes;
    }
}

TEST_F(CeDevices, TerminateThreadEndsAtTheNextWaitOnly)
{
    std::mutex lock;
    Worker wk;
    wk.lock = &lock;
    wk.sem = CreateSemaphoreW(nullptr, 0, 99, nullptr);
    HANDLE t = CreateThread(nullptr, 0, worker, &wk, 0, nullptr);
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(cetest::eventually([&] { return wk.inLock.load(); }));
    ASSERT_TRUE(TerminateThread(t, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 50)); // still in its own code
    wk.release = true;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(lock.try_lock()); // not left held
    lock.unlock();
    EXPECT_TRUE(ReleaseSemaphore(wk.sem, 1, nullptr));
    EXPECT_EQ(0, wk.wakes.load());
    EXPECT_TRUE(TerminateThread(t, 0)); // ended already
    EXPECT_FALSE(TerminateThread(wk.sem, 0));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(t);
    CloseHandle(wk.sem);
}

TEST_F(CeDevices, TerminateThreadEndsAWaitItIsIn)
{
    std::mutex lock;
    Worker wk;
    wk.lock = &lock;
    wk.release = true;
    wk.sem = CreateSemaphoreW(nullptr, 0, 99, nullptr);
    HANDLE t = CreateThread(nullptr, 0, worker, &wk, 0, nullptr);
    ASSERT_TRUE(ReleaseSemaphore(wk.sem, 1, nullptr));
    ASSERT_TRUE(cetest::eventually([&] { return wk.wakes.load() == 1; }));
    ASSERT_TRUE(TerminateThread(t, 5));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(5u, code);
    CloseHandle(t);
    CloseHandle(wk.sem);
}

TEST_F(CeDevices, WinsockErrorsAndNonBlocking)
{
    WSADATA d;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &d));
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    unsigned long on = 1;
    ASSERT_EQ(0, ioctlsocket(sv[0], FIONBIO, &on));
    char c;
    EXPECT_EQ(-1, recv(sv[0], &c, 1, 0));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    ASSERT_EQ(1, send(sv[1], "x", 1, 0));
    unsigned long waiting = 0;
    EXPECT_EQ(0, ioctlsocket(sv[0], FIONREAD, &waiting));
    EXPECT_EQ(1u, waiting);
    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(sv[0], 0x1234, &waiting));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
    EXPECT_EQ(0, closesocket(sv[1]));
    // A send to a peer that has gone fails; the process goes on.
    EXPECT_EQ(-1, send(sv[0], "y", 1, 0));
    EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
    EXPECT_EQ(0, closesocket(sv[0]));
    int fd = dup(0);
    EXPECT_EQ(SOCKET_ERROR, closesocket(fd)); // not a socket
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    close(fd);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    EXPECT_NE(0, connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
    WSACleanup();
}

TEST_F(CeDevices, I2cImageRequests)
{
    std::string image(64, '\0');
    image[0] = char(0xA5);
    ASSERT_TRUE(cetest::writeFile(cetest::runFolder() + "/ce/tmp/i2c0", image) ||
                (cetest::shell("mkdir -p '" + cetest::runFolder() + "/ce/tmp'") == 0 &&
                 cetest::writeFile(cetest::runFolder() + "/ce/tmp/i2c0", image)));
    HANDLE h = CreateFileW(u"/TMP/I2C0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    for (DWORD code = 0; code <= 4; ++code)
        EXPECT_TRUE(DeviceIoControl(h, code, nullptr, 0, nullptr, 0, nullptr, nullptr)) << code;
    EXPECT_FALSE(DeviceIoControl(h, 5, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    std::string after = cetest::readFile(cetest::runFolder() + "/ce/tmp/i2c0");
    ASSERT_EQ(64u, after.size());
    EXPECT_EQ(char(0xA5), after[0]);
    EXPECT_EQ(0, after[0x10]); // the byte test restores its byte
    EXPECT_EQ(99, after[0x20]);
    EXPECT_EQ(68, after[0x3F]);
    CloseHandle(h);
    // Too small an image fails its tests; another file answers no request.
    ASSERT_TRUE(cetest::writeFile(cetest::runFolder() + "/ce/tmp/i2c0", "ab"));
    h = CreateFileW(u"/tmp/i2c0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(DeviceIoControl(h, 3, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), GetLastError());
    CloseHandle(h);
    ASSERT_TRUE(cetest::writeFile(cetest::runFolder() + "/ce/plain", "ab"));
    h = CreateFileW(u"\\plain", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(h);
}

} // namespace
