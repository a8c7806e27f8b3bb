// Portability API sockets in a network namespace of their own: IPv4 and IPv6, TCP and UDP
// against a Python peer, one qvBlock over a socket, a timer and an event channel, the stack's
// errno and option numbers, receive with destination, interface information against the
// namespace's interfaces, and the address utilities.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmTestSupport.h"
#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "netLib.h"
#include "nmLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tmAlarmLib.h"

// posix_spawnp in spawn takes the environment as an argument, and POSIX leaves it to the program
// to declare environ. Passing it on gives the child this process's PATH and other variables.
extern char **environ;

namespace {

// The peer is told this port on its command line and the tests reach it by the same constant, so
// the two sides cannot drift apart.
const int kPort = 7101;

// Starts args[0] with its standard input and output on pipes and returns its pid, or -1 if a pipe
// or the start fails. The parent's pipe ends go to the caller, who closes them; a null pointer
// means that end is closed here at once. After a failed start the descriptors are still handed
// out, so the caller closes them in that case too. A started child has to be reaped with exitCode.
pid_t spawn(const std::vector<std::string> &args, int *stdinFd, int *stdoutFd)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends cross over: the child reads from in[0] as descriptor 0 and writes to out[1] as
    // descriptor 1, while the parent keeps in[1] and out[0].
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept its own copy of in[1], it would never see end of file on its input when
    // the parent closes its end, and Peer's destructor would wait forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // These pointers borrow the strings in args, which outlive the spawn call. The array has to
    // end with a null pointer.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and does not promise a usable pid on failure, so pid is
    // put back to -1 for the callers' "pid > 0" tests.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With no stdinFd the write end closes here, so a child that reads its input gets end of file
    // instead of waiting.
    if (stdinFd != nullptr)
        *stdinFd = in[1];
    else
        ::close(in[1]);
    if (stdoutFd != nullptr)
        *stdoutFd = out[0];
    else
        ::close(out[0]);
    return pid;
}

// Blocks until the child ends and returns its exit code, or -1 if a signal killed it or waitpid
// failed. The wait also reaps the child, so call it once per pid.
int exitCode(pid_t pid)
{
    int status = 0;
    pid_t done;
    // A signal handler can interrupt the wait; EINTR says nothing about the child, so the wait
    // starts again.
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (done != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The echo peer, started once for the whole program.
struct Peer {
    // The destructor runs after a failed start as well. With pid at -1 it skips the wait, and
    // closing descriptor -1 merely fails.
    pid_t pid = -1;
    int in = -1, out = -1;
    bool ready = false;
    // Blocks until the peer has written its first line. The tests connect and send without
    // retrying, so they need a peer that has already announced itself.
    Peer()
    {
        pid = spawn({QV_PYTHON, QV_PEER, "serve", std::to_string(kPort)}, &in, &out);
        std::string line;
        char c;
        // Reads byte by byte up to the newline: "ready\n" leaves the five letters in line and ends
        // the loop. The limit of 16 stops the loop if the child prints something long without a
        // newline.
        while (pid > 0 && line.size() < 16) {
            ssize_t n = ::read(out, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file gives n == 0, as when the child dies early. The line is then incomplete
            // and ready stays false, which SetUpTestSuite reports.
            if (n != 1 || c == '\n')
                break;
            line += c;
        }
        ready = line == "ready";
    }
    ~Peer()
    {
        ::close(in); // the peer ends when its input closes
        // The read end of the peer's output stays open until the peer is reaped, so anything it
        // prints while ending does not hit a broken pipe.
        if (pid > 0)
            exitCode(pid);
        ::close(out);
    }
};

// Builds a socket address in the stack's layout, which has a length byte ahead of the family. A
// family other than RTOS_AF_INET is treated as IPv6. Port 0 asks for a free port when the result
// is used to bind.
struct rtos_sockaddr_storage address(int family, const char *text, uint16_t port)
{
    struct rtos_sockaddr_storage a;
    // Clears the fields not set below, among them the IPv6 scope id, which would otherwise hold
    // stack garbage.
    memset(&a, 0, sizeof a);
    if (family == RTOS_AF_INET) {
        auto *s = (struct rtos_sockaddr_in *)&a;
        // The length lands in the byte that callers read back as ss_len and pass to qvNetBind: 16
        // for IPv4 and 28 for IPv6.
        s->sin_len = sizeof *s;
        s->sin_family = RTOS_AF_INET;
        s->sin_port = htons(port);
        // inet_pton belongs to the host's C library and takes the host's AF_ numbers, not the
        // RTOS_ ones stored in the structure. For IPv6 the two differ.
        inet_pton(AF_INET, text, &s->sin_addr);
    } else {
        auto *s = (struct rtos_sockaddr_in6 *)&a;
        s->sin6_len = sizeof *s;
        s->sin6_family = RTOS_AF_INET6;
        s->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &s->sin6_addr);
    }
    return a;
}

// Whether the resource becomes readable within five seconds (so a fault fails, never hangs).
bool readableSoon(vantor_resource_t *r)
{
    void *owner = r->owner; // a resource knows only the last handle it was added to
    qvHandle_t h = nullptr;
    if (qvHandleCreate(&h) != 0 || qvHandleAddResourceMode(h, r, 1) != 0)
        return false;
    qvTimeout_t wait = {30, 0}; // a python peer may take seconds to start on a loaded host
    // A result of 0 from qvBlock says only that the wait ended with something ready; the query
    // confirms that it is r, and for reading.
    bool ready = qvBlock(h, &wait) == 0 && qvHandleQueryResource(h, r, 1) == 1;
    // The order matters: r leaves the temporary handle first, then gets its old owner back, and
    // then the handle goes. Without the restored owner, a later close of r could not find the
    // test's own handle to take itself out of, as OneBlockWaitsOnASocketATimerAndAnEvent needs.
    qvHandleClearResourceMode(h, r, 3);
    r->owner = owner;
    qvHandleDestroy(&h);
    return ready;
}

// Returns the port in host byte order for both families. Reading an IPv6 address through the IPv4
// structure works because length, family and port sit at the same offsets in both.
uint16_t portOf(const struct rtos_sockaddr_storage &a)
{
    return ntohs(((const struct rtos_sockaddr_in *)&a)->sin_port);
}

// Fixture for tests that share one echo peer. The tests never touch the pointer; they reach the
// peer through kPort.
class QvNet : public DmFixture {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        ASSERT_EQ(tmInit(), 0);
        ASSERT_EQ(nmInit(), 0);
        // The peer starts once for the suite because starting Python is slow. It comes after the
        // libraries are up, and a peer that is not ready fails the setup here.
        peer = new Peer();
        ASSERT_TRUE(peer->ready) << "the Python peer did not start";
    }
    static void TearDownTestSuite()
    {
        // Runs Peer's destructor, which closes the child's input and waits for its end. Deleting
        // null is harmless if the setup stopped before the peer was made.
        delete peer;
        peer = nullptr;
    }
    static Peer *peer;
};
Peer *QvNet::peer;

// ---------------------------------------------------------------- both families, both types

TEST_F(QvNet, EchoOverIPv4AndIPv6WithTcpAndUdp)
{
    // Each row runs the same exchange: send a greeting, wait in qvBlock, and compare the answer
    // with "echo:" plus the greeting.
    struct {
        int family;
        int type;
        const char *host;
        uint8_t length; // of the stack's socket address
    } cases[] = {
        {RTOS_AF_INET, RTOS_SOCK_STREAM, "127.0.0.1", 16},
        {RTOS_AF_INET, RTOS_SOCK_DGRAM, "127.0.0.1", 16},
        {RTOS_AF_INET6, RTOS_SOCK_STREAM, "::1", 28},
        {RTOS_AF_INET6, RTOS_SOCK_DGRAM, "::1", 28},
    };
    // One handle serves all four rounds. That relies on qvNetClose taking the socket out of the
    // handle, or a later round would still wait on a closed descriptor.
    qvHandle_t h = nullptr;
    ASSERT_EQ(qvHandleCreate(&h), 0u);
    for (auto &c : cases) {
        std::string what = std::string(c.host) + (c.type == RTOS_SOCK_STREAM ? " tcp" : " udp");
        vantor_resource_t *s = nullptr;
        ASSERT_EQ(qvNetSocket(&s, c.family, c.type, 0), 0u) << what;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, 1u);
        struct rtos_sockaddr_storage to = address(c.family, c.host, kPort);
        std::string message = "hello over " + what;
        // A stream socket connects and then sends without an address; a datagram socket stays
        // unconnected and names the peer in the send call.
        if (c.type == RTOS_SOCK_STREAM) {
            ASSERT_EQ(qvNetConnect(s, (struct sockaddr *)&to, c.length), 0u) << what;
            EXPECT_EQ(qvNetSend(s, message.data(), (int)message.size(), 0), (int)message.size());
            struct rtos_sockaddr_storage p;
            int n = sizeof p;
            ASSERT_EQ(qvNetGetPeerName(s, (struct sockaddr *)&p, &n), 0) << what;
            EXPECT_EQ(n, c.length);
            // Shows that the address came back in the stack's layout. A Linux IPv4 address on a
            // little-endian host begins with the bytes 2, 0, which would read here as length 2 and
            // family 0 instead of 16 and RTOS_AF_INET.
            EXPECT_EQ(p.ss_len, c.length);
            EXPECT_EQ(p.ss_family, c.family);
            EXPECT_EQ(portOf(p), kPort);
        } else {
            EXPECT_EQ(qvNetSendTo(s, message.data(), (int)message.size(), 0, (struct sockaddr *)&to, c.length),
                      (int)message.size());
        }
        // The reply may arrive before the socket is added to the handle. qvBlock has to report
        // data that is already waiting, not just data that comes later.
        EXPECT_EQ(qvHandleAddResourceMode(h, s, 1), 0u);
        qvTimeout_t wait = {10, 0};
        ASSERT_EQ(qvBlock(h, &wait), 0u) << what;
        EXPECT_EQ(qvHandleQueryResource(h, s, 1), 1u);
        char reply[128] = {0};
        int got;
        if (c.type == RTOS_SOCK_STREAM) {
            got = qvNetRecv(s, reply, sizeof reply - 1, 0);
        } else {
            struct rtos_sockaddr_storage from;
            int n = sizeof from;
            // n goes in as the room in from and comes back as the length of the sender's address,
            // 16 or 28.
            got = qvNetRecvFrom(s, reply, sizeof reply - 1, 0, (struct sockaddr *)&from, &n);
            EXPECT_EQ(n, c.length) << what;
            EXPECT_EQ(from.ss_len, c.length);
            EXPECT_EQ(from.ss_family, c.family);
            EXPECT_EQ(portOf(from), kPort);
        }
        // A negative result is turned into length 0, so an error shows up as an empty reply and
        // not as a huge size passed to std::string.
        EXPECT_EQ(std::string(reply, got > 0 ? (size_t)got : 0), "echo:" + message) << what;
        // qvNetClose takes the address of the pointer and sets it to null, so the caller is not
        // left with a dangling resource.
        EXPECT_EQ(qvNetClose(&s), 0u);
        EXPECT_EQ(s, nullptr);
    }
    qvHandleDestroy(&h);
}

TEST_F(QvNet, AcceptsAPythonClientOnBothFamilies)
{
    for (int family : {RTOS_AF_INET, RTOS_AF_INET6}) {
        const char *host = family == RTOS_AF_INET ? "127.0.0.1" : "::1";
        vantor_resource_t *listener = nullptr;
        ASSERT_EQ(qvNetSocket(&listener, family, RTOS_SOCK_STREAM, 0), 0u);
        EXPECT_EQ(qvNetSetReUseAddr(listener, 1), 0u);
        // Port 0 lets the system choose a free port. qvNetGetSockName then overwrites a with the
        // real address, and that port goes on the client's command line.
        struct rtos_sockaddr_storage a = address(family, host, 0);
        ASSERT_EQ(qvNetBind(listener, (struct sockaddr *)&a, a.ss_len), 0u);
        ASSERT_EQ(qvNetListen(listener, 0), 0u) << "backlog 0: the stack's maximum";
        int n = sizeof a;
        ASSERT_EQ(qvNetGetSockName(listener, (struct sockaddr *)&a, &n), 0u);
        pid_t client = spawn({QV_PYTHON, QV_PEER, "connect", host, std::to_string(portOf(a))}, nullptr, nullptr);
        ASSERT_GT(client, 0);
        vantor_resource_t *c = nullptr;
        struct rtos_sockaddr_storage from;
        int fromLength = sizeof from;
        // The accept below would block. Waiting here first turns a client that never connects into
        // a failed assertion instead of a hang.
        ASSERT_TRUE(readableSoon(listener)) << "a connection to accept";
        ASSERT_EQ(qvNetAccept(listener, &c, (struct sockaddr *)&from, &fromLength), 0u);
        EXPECT_EQ(from.ss_family, family);
        char text[64] = {0};
        int got = 0;
        // "ping from python" is 16 bytes, and TCP may deliver them in pieces, so the loop collects
        // until it has them all. A closed connection or an error ends it early and the text
        // comparison fails.
        while (got < 16 && readableSoon(c)) {
            // The room shrinks with each piece and leaves out the last byte: after 5 bytes it is
            // 64 - 1 - 5 = 58. The zeroed array therefore always ends in a terminator.
            int k = qvNetRecv(c, text + got, (int)sizeof text - 1 - got, 0);
            if (k <= 0)
                break;
            got += k;
        }
        EXPECT_STREQ(text, "ping from python");
        EXPECT_EQ(qvNetSend(c, "pong", 4, 0), 4);
        // The answer has to be sent before this wait, because the client exits with 0 only once it
        // has it.
        EXPECT_EQ(exitCode(client), 0) << "the client got its answer";
        EXPECT_EQ(qvNetClose(&c), 0u);
        EXPECT_EQ(qvNetClose(&listener), 0u);
    }
}

// ---------------------------------------------------------------- one qvBlock for everything

TEST_F(QvNet, OneBlockWaitsOnASocketATimerAndAnEvent)
{
    constexpr uint32_t kKey = 0x08770101;
    uint32_t value = 0;
    ASSERT_EQ(dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &value, 1), 0);
    vantor_resource_t *s = nullptr, *timer = nullptr, *events = nullptr;
    ASSERT_EQ(qvNetSocket(&s, RTOS_AF_INET6, RTOS_SOCK_DGRAM, 0), 0u);
    ASSERT_EQ(qvTimerOpen(&timer), 0u);
    ASSERT_EQ(qvEventOpen(&events), 0u);
    ASSERT_EQ(qvEventRegister(events, kKey), 0u);
    qvHandle_t h = nullptr;
    ASSERT_EQ(qvHandleCreate(&h), 0u);
    for (vantor_resource_t *r : {s, timer, events})
        ASSERT_EQ(qvHandleAddResourceMode(h, r, 1), 0u);
    // Names the ready resources in a fixed order, so one comparison checks that the expected one
    // is ready and that the other two are not.
    auto ready = [&] {
        std::string out;
        if (qvHandleQueryResource(h, s, 1) == 1)
            out += "socket ";
        if (qvHandleQueryResource(h, timer, 1) == 1)
            out += "timer ";
        if (qvHandleQueryResource(h, events, 1) == 1)
            out += "event ";
        return out;
    };
    // The zero timeout makes qvBlock look once and return; the longer one bounds the waits that
    // should succeed.
    qvTimeout_t poll = {0, 0}, wait = {10, 0};
    EXPECT_EQ(qvBlock(h, &poll), QV_ERR_TIMEOUT);
    EXPECT_EQ(ready(), "");

    qvTimeout_t soon = {0, 50000};
    ASSERT_EQ(qvTimerSet(timer, &soon), 0u);
    ASSERT_EQ(qvBlock(h, &wait), 0u);
    EXPECT_EQ(ready(), "timer ");
    // Clearing the timer ends its readiness. The next round expects "event " alone, so a timer
    // still ready would fail it.
    EXPECT_EQ(qvTimerClear(timer), 0u);

    EXPECT_EQ(dmSetUint32(kKey, 5, 0), 1);
    ASSERT_EQ(qvBlock(h, &wait), 0u);
    EXPECT_EQ(ready(), "event ");
    qvEvent_t e;
    // Reading the event delivers the new value and uses it up, which the later "socket "
    // comparison depends on.
    EXPECT_EQ(qvEventRead(events, &e), 0u);
    EXPECT_EQ(e.value, 5u);

    struct rtos_sockaddr_storage to = address(RTOS_AF_INET6, "::1", kPort);
    EXPECT_EQ(qvNetSendTo(s, "x", 1, 0, (struct sockaddr *)&to, 28), 1);
    ASSERT_EQ(qvBlock(h, &wait), 0u);
    EXPECT_EQ(ready(), "socket ");
    char reply[16];
    // This adds s to a second handle for a moment. The owner that readableSoon puts back is what
    // lets the close below remove s from h.
    ASSERT_TRUE(readableSoon(s));
    // The peer's answer to "x" is "echo:x", 6 bytes.
    EXPECT_EQ(qvNetRecv(s, reply, sizeof reply, 0), 6);

    // Closing a resource takes it out of the handle's sets.
    EXPECT_EQ(qvNetClose(&s), 0u);
    EXPECT_EQ(qvTimerClose(&timer), 0u);
    EXPECT_EQ(qvEventClose(&events), 0u);
    // With all three resources closed a poll has to time out; a closed descriptor left in a set
    // could be reported as ready or make the wait fail.
    EXPECT_EQ(qvBlock(h, &poll), QV_ERR_TIMEOUT) << "no descriptor left in the sets";
    qvHandleDestroy(&h);
}

// ---------------------------------------------------------------- stack numbers

TEST_F(QvNet, StackErrnoAndOptionNumbers)
{
    // Starts from a known value, so a number left by an earlier call cannot satisfy the first
    // check.
    errnoSet(0);
    // An unsupported socket type and an unsupported family give different numbers, 22 and 47.
    EXPECT_EQ(qvBSDSocket(RTOS_AF_INET, 3, 0), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(qvBSDSocket(17, RTOS_SOCK_STREAM, 0), -1);
    EXPECT_EQ(errnoGet(), 47);
    EXPECT_EQ(qvBSDSocket(10, RTOS_SOCK_STREAM, 0), -1) << "Linux's number for IPv6 is not the stack's";
    EXPECT_EQ(errnoGet(), 47);

    // Nothing listens on the port: refused, as the stack numbers it.
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    ASSERT_GE(s, 1);
    struct rtos_sockaddr_storage closed = address(RTOS_AF_INET, "127.0.0.1", 1);
    EXPECT_EQ(qvBSDConnect(s, (struct sockaddr *)&closed, 16), -1);
    EXPECT_EQ(errnoGet(), RTOS_ECONNREFUSED);
    EXPECT_EQ(qvBSDClose(s), 0);
    // A second close has to fail with 9. The check holds because nothing opens a descriptor in
    // between that could take the same number.
    EXPECT_EQ(qvBSDClose(s), -1);
    EXPECT_EQ(errnoGet(), 9);

    vantor_resource_t *r = nullptr;
    ASSERT_EQ(qvNetSocket(&r, RTOS_AF_INET, RTOS_SOCK_STREAM, 0), 0u);
    // The two arguments multiply: 4 * 1460 = 5840 bytes. Linux reports twice the size that was
    // set, which would be 11680, so the expected 5840 shows that the doubling is hidden from the
    // caller.
    EXPECT_EQ(qvNetSetRecvBuf(r, 4, 1460), 0u);
    int v = 0, n = 4;
    EXPECT_EQ(qvBSDGetsockopt(r->descriptor, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &v, &n), 0);
    EXPECT_EQ(v, 5840);
    EXPECT_EQ(qvNetIPSetNoDelay(r, 1), 0u);
    EXPECT_EQ(qvBSDGetsockopt(r->descriptor, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, &v, &n), 0);
    // For a switch, any non-zero value means on, so the exact number is not checked.
    EXPECT_NE(v, 0);
    EXPECT_EQ(qvNetSetKeepAlive(r, 1), 0u);
    EXPECT_EQ(qvBSDGetsockopt(r->descriptor, RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, &v, &n), 0);
    EXPECT_NE(v, 0);
    struct rtos_linger l = {1, 3}, back = {0, 0};
    EXPECT_EQ(qvNetSetLinger(r, &l), 0u);
    // n is both input and output: the room offered, then the length returned. It is set afresh for
    // the larger structure, and again to 4 for the next integer option.
    n = sizeof back;
    EXPECT_EQ(qvBSDGetsockopt(r->descriptor, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &back, &n), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 3);
    EXPECT_EQ(qvNetSetTcpReset(r), 0u);
    n = 4;
    EXPECT_EQ(qvBSDGetsockopt(r->descriptor, RTOS_SOL_SOCKET, 0x7777, &v, &n), -1);
    EXPECT_EQ(errnoGet(), RTOS_ENOPROTOOPT);
    EXPECT_EQ(qvNetSetNonBlocking(r, 0), 0u) << "flag 0 does nothing";

    // Would-block results of a non-blocking socket.
    struct rtos_sockaddr_storage any = address(RTOS_AF_INET, "127.0.0.1", 0);
    // r was never connected, so it can still be bound and turned into a listener.
    ASSERT_EQ(qvNetBind(r, (struct sockaddr *)&any, 16), 0u);
    ASSERT_EQ(qvNetListen(r, 4), 0u);
    ASSERT_EQ(qvNetSetNonBlocking(r, 1), 0u);
    vantor_resource_t *none = nullptr;
    // An accept with nothing pending reports QV_ERR_IN_PROGRESS, while a receive with nothing
    // waiting reports QV_ERR_WOULD_BLOCK. Callers have to test for the right one.
    EXPECT_EQ(qvNetAccept(r, &none, nullptr, nullptr), QV_ERR_IN_PROGRESS);
    vantor_resource_t *u = nullptr;
    ASSERT_EQ(qvNetSocket(&u, RTOS_AF_INET, RTOS_SOCK_DGRAM, 0), 0u);
    ASSERT_EQ(qvNetSetNonBlocking(u, 1), 0u);
    char b[4];
    // The receive call returns its error code through the same int as a byte count, so the result
    // is cast back to unsigned for the comparison. The BSD-style call below gives -1 and an errno
    // instead.
    EXPECT_EQ((uint32_t)qvNetRecv(u, b, 4, 0), QV_ERR_WOULD_BLOCK);
    EXPECT_EQ(qvBSDRecv(u->descriptor, b, 4, 0), -1);
    EXPECT_EQ(errnoGet(), RTOS_EWOULDBLOCK);
    struct rtos_sockaddr_in6 group = {};
    EXPECT_EQ(qvNetIPv6SetMulticastJoin(u, group, 28, "nosuch9"), QV_ERR_LOWER);

    // Zero-copy receive: a buffer of its own holding the datagram.
    struct rtos_sockaddr_storage self = address(RTOS_AF_INET, "127.0.0.1", 0);
    // The socket is bound to a free loopback port and then sends to its own address, so it is both
    // sender and receiver.
    ASSERT_EQ(qvNetBind(u, (struct sockaddr *)&self, 16), 0u);
    n = sizeof self;
    ASSERT_EQ(qvNetGetSockName(u, (struct sockaddr *)&self, &n), 0u);
    ZBUF_ID z = nullptr;
    int zl = 100;
    // This failure comes back as the general QV_ERR_LOWER, so errno is what tells an empty queue
    // from another error.
    EXPECT_EQ((uint32_t)qvNetZbufSockRecv(u, &z, 0, &zl), QV_ERR_LOWER) << "nothing waiting on a non-blocking socket";
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(errnoGet(), RTOS_EWOULDBLOCK);
    EXPECT_EQ(qvNetSendTo(u, "zero-copy", 9, 0, (struct sockaddr *)&self, 16), 9);
    ASSERT_TRUE(readableSoon(u));
    // zl is the most bytes wanted going in and the bytes received coming out, so it is set again
    // after the failed call.
    zl = 100;
    ASSERT_EQ(qvNetZbufSockRecv(u, &z, 0, &zl), 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zl, 9);
    EXPECT_EQ(zbufLength(z), 9);
    char copied[16] = {0};
    EXPECT_EQ(zbufExtractCopy(z, nullptr, 0, copied, sizeof copied), 9);
    EXPECT_STREQ(copied, "zero-copy");
    // The caller owns the received buffer and deletes it. z keeps the old id afterwards and must
    // not be used as a buffer again.
    EXPECT_EQ(zbufDelete(z), 0);
    zl = -1;
    EXPECT_EQ((uint32_t)qvNetZbufSockRecv(u, &z, 0, &zl), QV_ERR_INVALID_RESOURCE) << "a negative length";
    EXPECT_EQ(qvNetClose(&u), 0u);
    EXPECT_EQ(qvNetClose(&r), 0u);

    // A descriptor that is not a socket.
    int e = qvNgEventOpen();
    ASSERT_GE(e, 1);
    // The event descriptor is open but no socket, so the error is RTOS_ENOTSOCK and not the 9 of a
    // closed descriptor.
    EXPECT_EQ(qvBSDSend(e, b, 1, 0), -1);
    EXPECT_EQ(errnoGet(), RTOS_ENOTSOCK);
    EXPECT_EQ(qvNgEventClose(e), 0);
    // qvNetClose has already set r to null, so this checks that a send on a null resource returns
    // an error code.
    vantor_resource_t *stale = r;
    EXPECT_EQ(qvNetSend(stale, b, 1, 0), (int)QV_ERR_INVALID_RESOURCE);
}

TEST_F(QvNet, ReceiveReportsTheDestination)
{
    for (int family : {RTOS_AF_INET, RTOS_AF_INET6}) {
        const char *host = family == RTOS_AF_INET ? "127.0.0.1" : "::1";
        vantor_resource_t *r = nullptr, *sender = nullptr;
        ASSERT_EQ(qvNetSocket(&r, family, RTOS_SOCK_DGRAM, 0), 0u);
        ASSERT_EQ(qvNetSocket(&sender, family, RTOS_SOCK_DGRAM, 0), 0u);
        // Each family has its own option for reporting the destination, and it is switched on
        // before the datagram is sent.
        if (family == RTOS_AF_INET)
            ASSERT_EQ(qvNetIPSetRecvDstAddr(r, 1), 0u);
        else
            ASSERT_EQ(qvNetIPv6SetPktInfo(r, 1), 0u);
        struct rtos_sockaddr_storage a = address(family, host, 0);
        ASSERT_EQ(qvNetBind(r, (struct sockaddr *)&a, a.ss_len), 0u);
        int n = sizeof a;
        ASSERT_EQ(qvNetGetSockName(r, (struct sockaddr *)&a, &n), 0u);
        EXPECT_EQ(qvNetSendTo(sender, "datagram", 8, 0, (struct sockaddr *)&a, n), 8);
        qvRecvInfo_t info;
        // The fill pattern exposes fields that qvNetRecvMsg leaves alone: reserved has to read 0
        // afterwards, which only an actual write can achieve.
        memset(&info, 0xAB, sizeof info);
        char buffer[32];
        ASSERT_TRUE(readableSoon(r)) << host;
        EXPECT_EQ(qvNetRecvMsg(r, buffer, sizeof buffer, &info), 8) << host;
        EXPECT_EQ(info.reserved, 0u);
        EXPECT_EQ(info.source.ss_family, family);
        // The destination is checked as raw bytes: a length byte of 8 for both families, then the
        // family, then the address at offset 4 for IPv4 or offset 8 for IPv6.
        const uint8_t *d = (const uint8_t *)&info.destination;
        EXPECT_EQ(d[0], 8);
        EXPECT_EQ(d[1], family);
        uint8_t want[16];
        inet_pton(family == RTOS_AF_INET ? AF_INET : AF_INET6, host, want);
        if (family == RTOS_AF_INET) {
            EXPECT_EQ(memcmp(d + 4, want, 4), 0);
        } else {
            EXPECT_EQ(memcmp(d + 8, want, 16), 0);
            EXPECT_EQ(info.destination.sin6_scope_id, if_nametoindex("lo")) << "the packet's interface";
        }
        qvNetClose(&r);
        qvNetClose(&sender);
    }
}

// ---------------------------------------------------------------- interfaces

int sh(const std::string &command) { return system(command.c_str()); }

// "name address" for every address the namespace's interfaces hold, as ip(8) lists them.
std::set<std::string> hostAddresses()
{
    std::set<std::string> out;
    FILE *p = popen("ip -o addr show | awk '{split($4, a, \"/\"); print $2, a[1]}'", "r");
    char line[256];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        // strcspn gives the position of the newline, or of the terminator if there is none, so the
        // write stays inside the line.
        line[strcspn(line, "\n")] = 0;
        out.insert(line);
    }
    if (p != nullptr)
        pclose(p);
    return out;
}

// Creates eth0 with known addresses, describes the same interface in data manager keys, and checks
// the results of the interface calls against both. The multicast part at the end needs the
// interface and the keys, so the link is removed last.
TEST_F(QvNet, InterfaceInformationMatchesTheNamespace)
{
    // A veth pair stands in for a network card. Turning off address generation keeps the kernel
    // from adding link-local addresses of its own, so fe80::5 is the only one on eth0. nodad makes
    // the IPv6 addresses usable at once, without the duplicate check.
    ASSERT_EQ(sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 addrgenmode none && "
                 "ip link set eth0p addrgenmode none && ip link set eth0p up && ip link set eth0 address "
                 "02:11:22:33:44:55 && "
                 "ip addr add 10.9.8.7/24 dev eth0 && ip -6 addr add fd00::7/64 dev eth0 nodad && "
                 "ip -6 addr add fd00::8/64 dev eth0 nodad valid_lft 1000 preferred_lft 500 && "
                 "ip -6 addr add fe80::5/64 dev eth0 nodad && ip link set eth0 up"),
              0);
    // The data manager's view of the card's interface.
    Var name, unit, mac, v6;
    uint32_t ip = 0, mask = 0;
    ASSERT_EQ(dmCreateString(0x180C0002u, varGet, varSet, nullptr, "eth", 32, &name, 1), 0);
    ASSERT_EQ(dmCreateUint32(0x080C0003u, varGet, varSet, nullptr, 0, &unit, 1), 0);
    const uint8_t hw[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(dmCreateStruct(0x100C0007u, varGet, varSet, nullptr, hw, 6, &mac, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(0xA0011001u, dmGetDefault, dmSetDefault, nullptr, inet_addr("10.9.8.7"), &ip, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(0xA0011002u, dmGetDefault, dmSetDefault, nullptr, inet_addr("255.255.255.0"), &mask, 1),
              0);
    // A 24-byte IPv6 entry: the address in bytes 0 to 15, the prefix length in byte 16, and byte
    // 20 set to 1.
    uint8_t entry[24] = {0};
    inet_pton(AF_INET6, "fd00::7", entry);
    entry[16] = 64;
    entry[20] = 1;
    ASSERT_EQ(dmCreateStruct(0x90501003u, varGet, varSet, nullptr, entry, 24, &v6, 4), 0);
    uint8_t unused[24] = {0};
    // All four instances start from the fd00::7 entry. Zeroing instance 1 leaves a gap, so the
    // count of 3 below shows that empty entries are skipped and that the search goes on past them.
    ASSERT_GE(dmSetStruct(0x90501003u, unused, 24, 1), 0);

    // The buffer is later read as a qvInterfaceInfo_t, which needs the alignment a plain byte
    // array does not promise.
    alignas(8) uint8_t buffer[QV_INTERFACE_INFO_SIZE + 16];
    memset(buffer, 0xEE, sizeof buffer);
    // One byte less than the minimum has to be refused. count starts at 9, so the later value of 1
    // must have been written by the call.
    uint32_t size = QV_INTERFACE_INFO_SIZE - 1, count = 9;
    qvInterfaceInfo_t *first = nullptr;
    EXPECT_EQ(qvNetIPGetAllInterfaceInfo(buffer, &size, &count, &first), QV_ERR_LOWER) << "too small a buffer";
    EXPECT_EQ(buffer[0], 0xEE) << "and nothing written";
    size = sizeof buffer;
    ASSERT_EQ(qvNetIPGetAllInterfaceInfo(buffer, &size, &count, &first), 0u);
    EXPECT_EQ(size, 208u);
    EXPECT_EQ(count, 1u);
    // The result lies in the caller's buffer: there is nothing to free, but first is valid only as
    // long as buffer is.
    ASSERT_EQ(first, (qvInterfaceInfo_t *)buffer);
    EXPECT_STREQ(first->name, "eth0");
    EXPECT_EQ(first->index, if_nametoindex("eth0"));
    EXPECT_NE(first->index, 0u);
    EXPECT_EQ(memcmp(first->hwAddress, hw, 6), 0);
    EXPECT_EQ(first->flags, 0x8003);
    EXPECT_EQ(first->largestFrame, 1518u);
    ASSERT_EQ(first->ipv4Count, 1u);
    char text[64];
    // The text is made from the bytes at offset 4, and byte 0 also holds the first octet, 10.
    inet_ntop(AF_INET, first->ipv4List->address + 4, text, sizeof text);
    EXPECT_STREQ(text, "10.9.8.7");
    EXPECT_EQ(first->ipv4List->address[0], 10);
    ASSERT_EQ(first->ipv6Count, 3u) << "instances 0, 2 and 3 are in use";
    inet_ntop(AF_INET6, first->ipv6List[0].address, text, sizeof text);
    EXPECT_STREQ(text, "fd00::7");
    EXPECT_EQ(first->ipv6List[0].prefixLength, 64u);
    qvInterfaceInfo_t *found = nullptr;
    EXPECT_EQ(qvNetIPFindInterfaceByName(first, "eth0", &found), 0u);
    EXPECT_EQ(found, first);
    // The list has a single entry, so the next index cannot match. found still points to first
    // from the call before, so the null check proves that a failed search resets it.
    EXPECT_EQ(qvNetIPFindInterfaceByIndex(first, first->index + 1, &found), QV_ERR_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(qvNetIPFindInterfaceByIPAddr(first, inet_addr("10.9.8.7"), &found), 0u);

    // The stack's interface list against ip(8).
    RtosIfAddr *list = nullptr;
    ASSERT_EQ(rtosGetIfList(RTOS_AF_UNSPEC, &list), 0);
    std::set<std::string> ours;
    bool sawLink = false;
    for (RtosIfAddr *a = list; a != nullptr; a = a->next) {
        // Family 0 marks the record of the link itself, which carries the hardware address, flags
        // and index. The other records each hold one address.
        if (a->addr.ss_family == 0) {
            if (strcmp(a->name, "eth0") == 0) {
                sawLink = true;
                EXPECT_EQ(a->hwlen, 6);
                EXPECT_EQ(memcmp(a->hwaddr, hw, 6), 0);
                EXPECT_EQ(a->index, if_nametoindex("eth0"));
                EXPECT_TRUE(a->flags & RTOS_IFF_UP);
            }
            continue;
        }
        const uint8_t *b = (const uint8_t *)&a->addr;
        // The address starts at byte 4 of an IPv4 socket address and at byte 8 of an IPv6 one,
        // after the flow information.
        inet_ntop(a->addr.ss_family == RTOS_AF_INET ? AF_INET : AF_INET6,
                  a->addr.ss_family == RTOS_AF_INET ? b + 4 : b + 8, text, sizeof text);
        ours.insert(std::string(a->name) + " " + text);
        // The address was added with a valid lifetime of 1000 seconds that counts down, so a range
        // is checked. fd00::7 was given no lifetime and reports the largest value, meaning
        // forever.
        if (strcmp(text, "fd00::8") == 0) {
            EXPECT_LE(a->validLifetime, 1000u);
            EXPECT_GT(a->validLifetime, 900u);
            EXPECT_LE(a->preferredLifetime, 500u);
        }
        if (strcmp(text, "fd00::7") == 0) {
            EXPECT_EQ(a->validLifetime, 0xFFFFFFFFu);
        }
    }
    rtosFreeIfList(list);
    EXPECT_TRUE(sawLink);
    // Comparing whole sets catches missing addresses as well as extra ones, on loopback and the
    // veth peer too.
    EXPECT_EQ(ours, hostAddresses());
    // The interface address list: one record per up interface, aliases on request.
    for (int aliases : {0, 1}) {
        struct ifi_info *ifi = get_ifi_info(RTOS_AF_INET6, aliases);
        ASSERT_NE(ifi, nullptr);
        std::set<std::string> seen;
        int eth0Records = 0;
        for (struct ifi_info *i = ifi; i != nullptr; i = i->ifi_next) {
            if (strcmp(i->ifi_name, "eth0") != 0 || i->ifi_addr == nullptr)
                continue;
            eth0Records++;
            // The first record of an interface carries no flag and the later ones are aliases.
            // With aliases requested, eth0's three IPv6 addresses give the flags 0, IFI_ALIAS,
            // IFI_ALIAS.
            EXPECT_EQ(i->ifi_myflags, eth0Records > 1 ? IFI_ALIAS : 0);
            const uint8_t *b = (const uint8_t *)i->ifi_addr;
            inet_ntop(AF_INET6, b + 8, text, sizeof text);
            seen.insert(text);
            // fe80::5 is link-local, so it is reported as type 2 and needs its interface as the
            // scope id. The two fd00 addresses are type 3.
            if (strncmp(text, "fe80", 4) == 0) {
                EXPECT_EQ(i->ifi_addrtype, 2);
                EXPECT_EQ(((struct rtos_sockaddr_in6 *)i->ifi_addr)->sin6_scope_id, (uint32_t)i->ifi_index);
            } else {
                EXPECT_EQ(i->ifi_addrtype, 3) << text;
                EXPECT_EQ(i->ifi_plen, 64) << text;
            }
        }
        if (aliases) {
            EXPECT_TRUE(seen.count("fd00::7") && seen.count("fd00::8") && seen.count("fe80::5"));
        } else {
            EXPECT_EQ(eth0Records, 1) << "without aliases one record per interface";
        }
        free_ifi_info(ifi);
    }
    struct ifi_info *noLoop = get_ifi_info(RTOS_AF_INET, 2);
    for (struct ifi_info *i = noLoop; i != nullptr; i = i->ifi_next)
        EXPECT_STRNE(i->ifi_name, "lo") << "loopback skipped";
    free_ifi_info(noLoop);
    EXPECT_EQ(get_ifi_info(17, 0), nullptr);

    char dotted[16] = "";
    EXPECT_EQ(ifAddrGet("eth0", dotted), 0);
    EXPECT_STREQ(dotted, "10.9.8.7");
    EXPECT_EQ(ifAddrGet("nosuch0", dotted), -1);

    // IPv4 multicast on the card's interface: the sender names it without its unit number
    // ("eth" and unit 0 from the data manager), the receiver joins on "eth0".
    ASSERT_EQ(sh("ip route add 224.0.0.0/4 dev eth0"), 0);
    vantor_resource_t *receiver = nullptr, *sender = nullptr;
    ASSERT_EQ(qvNetSocket(&receiver, RTOS_AF_INET, RTOS_SOCK_DGRAM, 0), 0u);
    ASSERT_EQ(qvNetSocket(&sender, RTOS_AF_INET, RTOS_SOCK_DGRAM, 0), 0u);
    EXPECT_EQ(qvNetIPSetReuseAddr(receiver, 1), 0u);
    struct rtos_sockaddr_storage any = address(RTOS_AF_INET, "0.0.0.0", 7202);
    ASSERT_EQ(qvNetBind(receiver, (struct sockaddr *)&any, 16), 0u);
    struct rtos_sockaddr_storage group = address(RTOS_AF_INET, "239.1.2.3", 7202);
    EXPECT_EQ(qvNetIPSetMulticastJoin(receiver, *(struct rtos_sockaddr_in *)&group, 16, "eth0"), 0u);
    EXPECT_EQ(qvNetIPSetMulticastIf(sender, "eth"), 0u);
    // Sender and receiver are on the same host, so the datagram arrives only if the sender's
    // multicast is looped back.
    EXPECT_EQ(qvNetIPSetMulticastLoop(sender, 1), 0u);
    EXPECT_EQ(qvNetIPSetMulticastHopLimit(sender, 1), 0u);
    struct rtos_in_addr chosen = {0};
    int n = sizeof chosen;
    // Reading the option back shows that "eth" was resolved to eth0 and its address.
    EXPECT_EQ(qvBSDGetsockopt(sender->descriptor, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_IF, &chosen, &n), 0);
    EXPECT_EQ(chosen.s_addr, inet_addr("10.9.8.7")) << "the interface's address";
    EXPECT_EQ(qvNetSendTo(sender, "to the group", 12, 0, (struct sockaddr *)&group, 16), 12);
    ASSERT_TRUE(readableSoon(receiver));
    char got[32] = {0};
    EXPECT_EQ(qvNetRecv(receiver, got, sizeof got - 1, 0), 12);
    EXPECT_STREQ(got, "to the group");
    EXPECT_EQ(qvNetIPSetMulticastLeave(receiver, *(struct rtos_sockaddr_in *)&group, 16, "eth0"), 0u);
    qvNetClose(&receiver);
    qvNetClose(&sender);
    // Deleting one end of a veth pair removes the other too, together with the addresses and
    // routes, so later tests do not see them.
    sh("ip link del eth0");
}

// ---------------------------------------------------------------- address utilities

TEST_F(QvNet, AddressUtilities)
{
    // A prefix may be at most 32 for IPv4 and 128 for IPv6, in digits only. Leading zeros as in
    // "0024" and an empty prefix after the slash are refused, as are host names. An address
    // without a slash is valid and gives prefix 0.
    struct {
        const char *text;
        int valid;
        int prefix;
    } verify[] = {
        {"10.1.2.3/24", 1, 24},
        {"10.1.2.3/33", 0, 0},
        {"10.1.2.3/2a", 0, 0},
        {"10.1.2.3/0024", 0, 0},
        {"fe80::1/129", 0, 0},
        {"fe80::1", 1, 0},
        {"", 0, 0},
        {"printer.example", 0, 0},
        {"10.1.2.3/", 0, 0},
        {"::1/128", 1, 128},
    };
    for (auto &c : verify) {
        uint8_t a[32];
        // prefix starts at -1, so the 0 expected for "fe80::1" has to come from the call. length
        // is also set again for every row.
        int length = sizeof a, prefix = -1;
        EXPECT_EQ(inet_verify_addr(c.text, a, &length, &prefix), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(prefix, c.prefix) << c.text;
        }
    }
    char text[64];
    uint8_t mapped[16];
    // An IPv4 address mapped into IPv6 is expected in plain dotted form, without the "::ffff:"
    // prefix.
    inet_pton(AF_INET6, "::ffff:192.168.1.5", mapped);
    EXPECT_STREQ(qvInet_ntop(RTOS_AF_INET6, mapped, text, sizeof text), "192.168.1.5");
    uint32_t a4 = 0;
    EXPECT_EQ(qvInet_pton(RTOS_AF_INET, "1.2.3", &a4), QV_ERR_NO_FAMILY);
    EXPECT_EQ(qvBSDInet_pton(RTOS_AF_INET, "1.2.3.x", &a4), -1) << "-1, not 0";
    EXPECT_EQ(qvBSDInet_pton(RTOS_AF_INET6, "fe80::2", mapped), 1);

    // IPv4 conversions of the stack (network order in, classful networks).
    struct qvInaddr q = {0};
    EXPECT_EQ(qvInet_aton("192.168.1.20", &q), 1);
    EXPECT_EQ(q.s_addr, qvInet_addr("192.168.1.20"));
    EXPECT_EQ(qvInet_aton("192.168.1.x", &q), 0);
    EXPECT_EQ(qvInet_addr("nonsense"), 0xFFFFFFFFu);
    q.s_addr = inet_addr("10.1.2.3");
    EXPECT_STREQ(qvInet_ntoa(q), "10.1.2.3");
    char b16[16];
    qvInet_ntoa_b(q, b16);
    EXPECT_STREQ(b16, "10.1.2.3");
    EXPECT_EQ(qvInet_netof(q), 10u);
    EXPECT_EQ(qvInet_lnaof(q), 0x010203u);
    // The octets given are packed from the left: 172 << 8 | 16 = 0xAC10, in host byte order.
    EXPECT_EQ(qvInet_network("172.16"), 0xAC10u);
    qvInet_makeaddr_b(192u << 16 | 168u << 8 | 1u, 20, &q);
    EXPECT_STREQ(qvInet_ntoa(q), "192.168.1.20");
    qvInet_netof_string("172.16.5.4", b16);
    EXPECT_STREQ(b16, "172.16.0.0");

    struct rtos_sockaddr_storage s = address(RTOS_AF_INET, "10.0.0.1", 0);
    // Port 0 is left out of the text, while port 515 is appended after a dot, also for IPv6.
    EXPECT_STREQ(sock_ntop((struct rtos_sockaddr *)&s, 16, text, sizeof text), "10.0.0.1");
    s = address(RTOS_AF_INET6, "fe80::1", 515);
    EXPECT_STREQ(sock_ntop((struct rtos_sockaddr *)&s, 28, text, sizeof text), "fe80::1.515");
    s.ss_family = 17;
    EXPECT_STREQ(sock_ntop((struct rtos_sockaddr *)&s, 28, text, sizeof text), "sock_ntop: unknown AF_xxx: 17, len 28");

    // Output starts at the largest unit that is not zero and keeps every smaller one: 90061 =
    // 86400 + 3600 + 60 + 1 gives "1d1h1m1s", and 3600 gives "1h0m0s". Zero still prints "0s".
    struct {
        uint32_t seconds;
        const char *text;
    } durations[] = {{90061, "1d1h1m1s"}, {59, "59s"}, {3600, "1h0m0s"}, {0, "0s"}, {86400, "1d0h0m0s"}};
    for (auto &d : durations)
        EXPECT_STREQ(sec2str(d.seconds), d.text);

    // Resolver failures are failures, whatever their number.
    struct rtos_addrinfo hints = {};
    hints.ai_flags = RTOS_AI_NUMERICHOST;
    hints.ai_family = RTOS_AF_INET;
    struct rtos_addrinfo *list = nullptr;
    // The hints allow only numeric IPv4, so an IPv6 address fails without a lookup, and list has
    // to stay null.
    EXPECT_EQ(qvNetIPGetAddrInfo("::1", nullptr, &hints, &list), QV_ERR_LOWER);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(qvNetIPGetAddrInfo("no.such.host.invalid", nullptr, nullptr, &list), QV_ERR_LOWER);
    ASSERT_EQ(qvNetIPGetAddrInfo("127.0.0.1", "515", &hints, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, RTOS_AF_INET);
    EXPECT_EQ(list->ai_addrlen, 16u);
    EXPECT_EQ(list->ai_addr->sa_len, 16);
    // portOf reads no further than the port, so the cast is fine although only 16 bytes of address
    // are there.
    EXPECT_EQ(portOf(*(struct rtos_sockaddr_storage *)list->ai_addr), 515);
    qvNetIPFreeAddrInfo(list);
    // The host library's resolver codes map to the stack's numbers 1 to 11, and success stays 0.
    struct {
        int linux_;
        int rtos;
    } eai[] = {{EAI_ADDRFAMILY, 1}, {EAI_AGAIN, 2},     {EAI_BADFLAGS, 3}, {EAI_FAIL, 4},
               {EAI_FAMILY, 5},     {EAI_MEMORY, 6},    {EAI_NODATA, 7},   {EAI_NONAME, 8},
               {EAI_SERVICE, 9},    {EAI_SOCKTYPE, 10}, {EAI_SYSTEM, 11},  {0, 0}};
    for (auto &c : eai)
        EXPECT_EQ(rtosEaiFromLinux(c.linux_), c.rtos) << c.linux_;
    EXPECT_EQ(qvBSDGetaddrinfo(nullptr, nullptr, nullptr, &list), -1);
    EXPECT_EQ(errnoGet(), 22);
    // The host lookup of the stack (its host table; no resolver runs here) gives an IPv4 host
    // entry built in the caller's buffer.
    struct qvHostEnt he;
    char area[256];
    char localhost[] = "localhost", loopback[] = "127.0.0.1";
    ASSERT_EQ(hostAdd(localhost, loopback), 0);
    ASSERT_EQ(qvNetIPGetHostByName("localhost", &he, area), 0u);
    EXPECT_STREQ(he.h_name, "localhost");
    // The entry points into area, so he is usable only as long as that buffer is, and nothing has
    // to be freed.
    EXPECT_EQ(he.h_name, area + 20);
    EXPECT_EQ(he.h_addrtype, RTOS_AF_INET);
    EXPECT_EQ(he.h_length, 4);
    ASSERT_NE(he.h_addr_list[0], nullptr);
    EXPECT_EQ(he.h_addr_list[1], nullptr);
    EXPECT_EQ(memcmp(he.h_addr_list[0], "\x7f\0\0\x01", 4), 0);
    EXPECT_EQ(qvNetIPGetHostByName("no.such.host.invalid", &he, area), QV_ERR_FAILURE);
    // The host table outlives this test, so the entry added above is taken out again.
    hostDelete(localhost, loopback);

    char host[64];
    s = address(RTOS_AF_INET6, "::1", 80);
    // The null service with length 0 asks for the host alone, and the numeric flag keeps the call
    // from looking up a name.
    EXPECT_EQ(qvNetIPGetNameInfo((struct rtos_sockaddr *)&s, 28, host, sizeof host, nullptr, 0, RTOS_NI_NUMERICHOST),
              0u);
    EXPECT_STREQ(host, "::1");
}

TEST_F(QvNet, AvailableAndPreferredFamilies)
{
    // This has to run before the keys are created below, because it checks the answer when they do
    // not exist at all.
    EXPECT_EQ(qvNetIPGetPreferredFamily(), QV_ERR_NO_FAMILY) << "no keys";
    uint32_t words[4] = {0, 0, 0, 0};
    const uint32_t keys[4] = {0x08090035u, 0x08501002u, 0x08090003u, 0x08011024u};
    for (int k = 0; k < 4; k++)
        ASSERT_EQ(dmCreateUint32(keys[k], dmGetDefault, dmSetDefault, nullptr, 0, &words[k], 1), 0);
    EXPECT_EQ(qvNetIPGetPreferredFamily(), QV_ERR_NO_FAMILY) << "both stacks down";
    uint32_t v4 = 0, v6 = 0;
    EXPECT_EQ(qvNetIPGetAvailableFamilies(&v4, &v6), 0u);
    EXPECT_EQ(v4 + v6, 0u);
    // Only two of the four keys change: this one brings IPv4 up, and the first in the array, set
    // further down, brings IPv6 up.
    dmSetUint32(0x08011024u, 1, 0);
    EXPECT_EQ(qvNetIPGetPreferredFamily(), (uint32_t)RTOS_AF_INET);
    EXPECT_EQ(inet_preferred_family(), RTOS_AF_INET);
    dmSetUint32(0x08090035u, 1, 0);
    // With both families up, qvNetIPGetPreferredFamily picks IPv6. inet_preferred_family decides
    // separately and still gives IPv4 with the same keys, so the two are not interchangeable.
    EXPECT_EQ(qvNetIPGetPreferredFamily(), (uint32_t)RTOS_AF_INET6);
    EXPECT_EQ(qvNetIPGetAvailableFamilies(&v4, &v6), 0u);
    // The available families come back as different non-zero values, 1 for IPv4 and 2 for IPv6,
    // not as plain yes or no flags.
    EXPECT_EQ(v4, 1u);
    EXPECT_EQ(v6, 2u);
    EXPECT_EQ(inet_preferred_family(), RTOS_AF_INET) << "only the IPv6 stack-state key counts here";
}

} // namespace
