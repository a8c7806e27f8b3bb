// The shell status channel: a datagram socket of the run folder that takes 500-byte records.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "QvPlatformOS.h"
#include "ceSim.h"

namespace {

// Receives fixed-size status records over a Unix datagram socket bound to a file.
// OpenStatusChannel binds it, taking over a leftover socket file when nothing answers there, and
// returns a heap Channel as the handle. QVReadFromChannel polls until a record of the right size
// or the deadline comes, and CloseStatusChannel removes the file and frees the Channel, so no read
// may be running by then.
struct Channel {
    int fd = -1;
    std::string path;
};

std::string socketPath() { return CeSimStateFolder() + "/shell-status.sock"; }

bool address(const std::string &path, sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    // A path that fills sun_path is refused too, since the zeroed byte after it is the terminator.
    if (path.size() >= sizeof a->sun_path)
        return false;
    memcpy(a->sun_path, path.c_str(), path.size());
    return true;
}

// True when a process listens on the socket file.
bool inUse(const sockaddr_un &a)
{
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // With no probe socket the answer is unknown, so the file counts as used and is not removed.
    if (probe < 0)
        return true;
    // Only ECONNREFUSED shows a socket file with nobody behind it. Any other error counts as in
    // use.
    bool used = connect(probe, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 || errno != ECONNREFUSED;
    close(probe);
    return used;
}

} // namespace

extern "C" {

DWORD OpenStatusChannel(HANDLE *channel)
{
    if (!channel)
        return ERROR_INVALID_PARAMETER;
    std::string path = socketPath();
    sockaddr_un a;
    if (!address(path, &a))
        return ERROR_FILENAME_EXCED_RANGE;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ERROR_TOO_MANY_OPEN_FILES;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (errno != EADDRINUSE || inUse(a)) {
            close(fd);
            return ERROR_ALREADY_EXISTS;
        }
        // bind fails while the file exists, even a dead one, so it must go before the second try.
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return ERROR_ALREADY_EXISTS;
        }
    }
    Channel *c = new Channel;
    c->fd = fd;
    c->path = path;
    *channel = c;
    return 0;
}

DWORD QVReadFromChannel(HANDLE channel, void *buffer, DWORD size, DWORD *read, DWORD timeoutMs)
{
    Channel *c = static_cast<Channel *>(channel);
    if (!c || c->fd < 0 || !buffer)
        return ERROR_INVALID_PARAMETER;
    if (size < QV_STATUS_RECORD_SIZE)
        return ERROR_INSUFFICIENT_BUFFER;
    const DWORD start = GetTickCount();
    for (bool first = true;; first = false) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        DWORD spent = GetTickCount() - start;
        int waitMs = -1;
        if (timeoutMs != INFINITE) {
            // The first pass always polls, so a timeout of 0 still picks up a waiting record.
            if (spent >= timeoutMs && !first)
                return ERROR_TIMEOUT;
            double host = spent >= timeoutMs ? 0 : double(timeoutMs - spent) / CeSimClockRate();
            // Converts platform to host milliseconds: 500 left at rate 10 waits 50. Less than 1
            // becomes 1 to avoid spinning, and the upper cap keeps the value within int.
            waitMs = spent >= timeoutMs ? 0 : host < 1 ? 1 : host > 2e9 ? 2000000000 : int(host);
        }
        pollfd p = {c->fd, POLLIN, 0};
        int r = poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR)
            return ERROR_GEN_FAILURE;
        if (r <= 0)
            continue;
        unsigned char rec[QV_STATUS_RECORD_SIZE + 1];
        // MSG_TRUNC returns the datagram's real length, so an oversized one is not mistaken for a
        // record. MSG_DONTWAIT keeps recv from blocking past the deadline if the datagram is gone.
        ssize_t n = recv(c->fd, rec, sizeof rec, MSG_TRUNC | MSG_DONTWAIT);
        if (n != QV_STATUS_RECORD_SIZE)
            continue;
        memcpy(buffer, rec, QV_STATUS_RECORD_SIZE);
        if (read)
            *read = QV_STATUS_RECORD_SIZE;
        return 0;
    }
}

DWORD CloseStatusChannel(HANDLE channel)
{
    Channel *c = static_cast<Channel *>(channel);
    if (!c)
        return ERROR_INVALID_PARAMETER;
    close(c->fd);
    unlink(c->path.c_str());
    delete c;
    return 0;
}

} // extern "C"
