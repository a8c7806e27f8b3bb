// Inside the RTOS support libraries: rtnetlink requests of the card's device calls (a change
// acknowledged, a dump walked) over a netlink socket of the process's namespace.
#ifndef RTNL_MESSAGE_H
#define RTNL_MESSAGE_H

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace rtnl {

struct Message {
    alignas(NLMSG_ALIGNTO) char bytes[512];
    nlmsghdr *header() { return (nlmsghdr *)bytes; }
    void *body() { return NLMSG_DATA(header()); }
};

inline void start(Message &m, int type, int flags, size_t bodySize)
{
    memset(m.bytes, 0, sizeof m.bytes);
    m.header()->nlmsg_len = (uint32_t)NLMSG_LENGTH(bodySize);
    m.header()->nlmsg_type = (uint16_t)type;
    m.header()->nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
}

inline void attribute(Message &m, int type, const void *data, size_t length)
{
    nlmsghdr *h = m.header();
    struct rtattr *a = (struct rtattr *)((char *)h + NLMSG_ALIGN(h->nlmsg_len));
    a->rta_type = (uint16_t)type;
    a->rta_len = (uint16_t)RTA_LENGTH(length);
    memcpy(RTA_DATA(a), data, length);
    h->nlmsg_len = (uint32_t)(NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len));
}

// Host descriptors are closed by the host: close is the card's descriptor layer's own here.
inline void hostClose(int s) { syscall(SYS_close, s); }

inline int openNetlink()
{
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0)
        return -1;
    struct timeval t = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return s;
}

// One change, acknowledged: 0, or -1 with errno.
inline int change(Message &m)
{
    int s = openNetlink();
    if (s < 0)
        return -1;
    m.header()->nlmsg_flags |= NLM_F_ACK;
    m.header()->nlmsg_seq = 1;
    int result = -1;
    if (send(s, m.bytes, m.header()->nlmsg_len, 0) >= 0) {
        char reply[4096];
        ssize_t n = recv(s, reply, sizeof reply, 0);
        for (nlmsghdr *h = (nlmsghdr *)reply; n > 0 && NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n))
            if (h->nlmsg_type == NLMSG_ERROR) {
                int error = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
                errno = -error;
                result = error == 0 ? 0 : -1;
                break;
            }
    }
    int saved = errno;
    hostClose(s);
    errno = saved;
    return result;
}

// A dump: every message of the answer goes to the callback; 0 or -1.
template <typename F> int dump(Message &m, F each)
{
    int s = openNetlink();
    if (s < 0)
        return -1;
    m.header()->nlmsg_flags |= NLM_F_DUMP;
    m.header()->nlmsg_seq = 2;
    if (send(s, m.bytes, m.header()->nlmsg_len, 0) < 0) {
        hostClose(s);
        return -1;
    }
    std::vector<char> buffer(32768);
    for (;;) {
        ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            hostClose(s);
            return -1;
        }
        for (nlmsghdr *h = (nlmsghdr *)buffer.data(); NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                hostClose(s);
                return 0;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                hostClose(s);
                return -1;
            }
            each(h);
        }
    }
}

template <typename F> void attributes(struct rtattr *a, int length, F each)
{
    for (; RTA_OK(a, length); a = RTA_NEXT(a, length))
        each(a);
}

} // namespace rtnl

#endif
