// Winsock's own calls over the host's sockets: errors in Winsock's numbers, closesocket,
// ioctlsocket.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winsock2.h"

namespace {

// Listed errno values are mapped by name. The rest become 10000 + e, so an unlisted errno of 5
// comes out as 10005.
int winsockError(int e)
{
    switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    // Winsock has no number of its own for EPIPE, so it is reported as a reset connection.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return 10000 + e;
    }
}

// fstat tells what the descriptor is, so closesocket and ioctlsocket refuse files and pipes, which
// share the host's descriptor numbers with sockets.
bool isSocket(SOCKET s)
{
    struct stat st;
    return s >= 0 && fstat(s, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

// Nothing is stored: the answer is errno translated at the moment of the call, so a host call made
// in between can change it.
extern "C" int WSAGetLastError(void) { return winsockError(errno); }

extern "C" int closesocket(SOCKET s)
{
    if (!isSocket(s)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

extern "C" int ioctlsocket(SOCKET s, long cmd, unsigned long *argp)
{
    if (!isSocket(s)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    if (argp == nullptr) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (cmd == long(FIONBIO)) {
        // The flags are read first and one bit is changed, so the descriptor's other status flags
        // survive.
        int flags = fcntl(s, F_GETFL);
        if (flags < 0)
            return SOCKET_ERROR;
        flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (cmd == long(FIONREAD)) {
        // The host writes an int, while argp points to an unsigned long that can be wider, so the
        // count goes through n.
        int n = 0;
        if (ioctl(s, FIONREAD, &n) != 0)
            return SOCKET_ERROR;
        *argp = unsigned(n);
        return 0;
    }
    errno = EINVAL;
    return SOCKET_ERROR;
}
