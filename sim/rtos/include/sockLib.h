/*
 * The network stack's socket interface of the RTOS support libraries, as the card firmware
 * sees it. The work is done by host sockets; this layer gives them the RTOS form:
 *
 *  - Socket addresses start with a length byte and a family byte (BSD layout): IPv4 is
 *    RTOS_AF_INET (2), 16 bytes; IPv6 is RTOS_AF_INET6 (28), 28 bytes. Addresses handed in
 *    may carry a length byte of 0 (the length argument counts then); addresses handed out
 *    always carry their length.
 *  - Every socket is a descriptor of the firmware's descriptor table (iosLib.h), so read,
 *    write, close, ioctl and one select cover sockets, pipes and devices together.
 *  - errno values are the RTOS's (RTOS_E*); option levels and numbers are the RTOS's
 *    (RTOS_SOL_SOCKET 0xFFFF, RTOS_SO_*, RTOS_IP_*, RTOS_IPV6_*). Both are translated to and
 *    from Linux here; an option without a Linux counterpart fails with RTOS_ENOPROTOOPT.
 *  - Interface and address queries are answered from the host's interfaces (getifaddrs and
 *    netlink).
 *  - Zero-copy receive (zbufSockRecv) receives into a buffer of its own (a copying receive).
 *
 * Names: the calls the stack shares with the host's C library carry the prefix "rtos"
 * (rtosSocket for socket, ...), since firmware objects that still use host sockets with the
 * Linux layout link in the same process. The others keep the stack's names.
 *
 * Results: every call returns what the BSD call returns (a descriptor, a byte count or 0) and
 * -1 with the calling task's errno (errnoGet) on failure.
 *
 * Blocking and time-outs: sockets block by default. accept, connect, recv/recvfrom/recvmsg,
 * zbufSockRecv and send wait until they can go on; FIONBIO (16, argument: non-zero turns
 * non-blocking on, 0 off) makes them return at once, and RTOS_SO_RCVTIMEO/RTOS_SO_SNDTIMEO
 * (a struct rtos_timeval) bound the wait. A call that would block reports:
 *    accept: RTOS_EAGAIN (11)            recv, send, recvfrom, sendto, recvmsg: RTOS_EWOULDBLOCK (70)
 *    connect: RTOS_EINPROGRESS (68), then RTOS_EALREADY (69) while it goes on,
 *             RTOS_EISCONN (56) once done; the result is read with RTOS_SO_ERROR.
 * A time-out of SO_RCVTIMEO/SO_SNDTIMEO reports RTOS_EWOULDBLOCK. select finds a socket
 * readable when data, a connection to accept or the peer's end is waiting, writable when it
 * can send or a non-blocking connect has ended.
 *
 * Ioctl codes on a socket descriptor: FIONREAD (1, int *: bytes waiting), FIONBIO (16),
 * the select codes of selectLib.h, the interface request of netLib.h (NET_IF_REQ_LAA) and the
 * stack's settings that the host stack has no counterpart for (0xC0047379 TCP MSS mode,
 * 0xC004737B multiple TCP connections: accepted, 0); any other code fails with RTOS_EINVAL.
 *
 * A descriptor that is not a socket fails with RTOS_ENOTSOCK (50), one that is not open with
 * RTOS_EBADF (9).
 */
#ifndef SOCK_LIB_H
#define SOCK_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "zbufLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- families, types, protocols */
#define RTOS_AF_UNSPEC 0
#define RTOS_AF_INET 2
#define RTOS_AF_LINK 18
#define RTOS_AF_INET6 28
/* families the host lacks, carried by this layer (see "Link-level, IPX and AppleTalk" below) */
#define RTOS_AF_LLC 11
#define RTOS_AF_APPLETALK 16
#define RTOS_AF_IPX 23
#define RTOS_AF_ETHER 46

#define RTOS_SOCK_STREAM 1
#define RTOS_SOCK_DGRAM 2
#define RTOS_SOCK_RAW 3

#define RTOS_IPPROTO_IP 0
#define RTOS_IPPROTO_ICMP 1
#define RTOS_IPPROTO_TCP 6
#define RTOS_IPPROTO_UDP 17
#define RTOS_IPPROTO_IPV6 41

/* ---- errno values of the stack */
#define RTOS_EPERM 1
#define RTOS_ENOENT 2
#define RTOS_EINTR 4
#define RTOS_EIO 5
#define RTOS_ENXIO 6
#define RTOS_EBADF 9
#define RTOS_EAGAIN 11
#define RTOS_ENOMEM 12
#define RTOS_EACCES 13
#define RTOS_EFAULT 14
#define RTOS_EBUSY 16
#define RTOS_EINVAL 22
#define RTOS_EMFILE 24
#define RTOS_EPIPE 32
#define RTOS_EMSGSIZE 36
#define RTOS_EDESTADDRREQ 40
#define RTOS_EPROTOTYPE 41
#define RTOS_ENOPROTOOPT 42
#define RTOS_EPROTONOSUPPORT 43
#define RTOS_ESOCKTNOSUPPORT 44
#define RTOS_EOPNOTSUPP 45
#define RTOS_EPFNOSUPPORT 46
#define RTOS_EAFNOSUPPORT 47
#define RTOS_EADDRINUSE 48
#define RTOS_EADDRNOTAVAIL 49
#define RTOS_ENOTSOCK 50
#define RTOS_ENETUNREACH 51
#define RTOS_ENETRESET 52
#define RTOS_ECONNABORTED 53
#define RTOS_ECONNRESET 54
#define RTOS_ENOBUFS 55
#define RTOS_EISCONN 56
#define RTOS_ENOTCONN 57
#define RTOS_ESHUTDOWN 58
#define RTOS_ETIMEDOUT 60
#define RTOS_ECONNREFUSED 61
#define RTOS_ENETDOWN 62
#define RTOS_EHOSTUNREACH 65
#define RTOS_EHOSTDOWN 67
#define RTOS_EINPROGRESS 68
#define RTOS_EALREADY 69
#define RTOS_EWOULDBLOCK 70

/* ---- option levels and numbers */
#define RTOS_SOL_SOCKET 0xFFFF
#define RTOS_SO_DEBUG 0x0001
#define RTOS_SO_ACCEPTCONN 0x0002
#define RTOS_SO_REUSEADDR 0x0004
#define RTOS_SO_KEEPALIVE 0x0008
#define RTOS_SO_DONTROUTE 0x0010
#define RTOS_SO_BROADCAST 0x0020
#define RTOS_SO_LINGER 0x0080
#define RTOS_SO_OOBINLINE 0x0100
#define RTOS_SO_REUSEPORT 0x0200
#define RTOS_SO_TCPRESET 0x8000 /* int: non-zero makes close reset the connection */
#define RTOS_SO_SNDBUF 0x1001 /* the size asked for is what a get reports */
#define RTOS_SO_RCVBUF 0x1002
#define RTOS_SO_SNDLOWAT 0x1003
#define RTOS_SO_RCVLOWAT 0x1004
#define RTOS_SO_SNDTIMEO 0x1005 /* struct rtos_timeval */
#define RTOS_SO_RCVTIMEO 0x1006
#define RTOS_SO_ERROR 0x1007 /* int: pending error, an RTOS errno; cleared by the read */
#define RTOS_SO_TYPE 0x1008

#define RTOS_TCP_NODELAY 1

#define RTOS_IP_HDRINCL 2 /* int: raw IPv4 sockets send their own IP header */
#define RTOS_IP_TOS 3
#define RTOS_IP_TTL 4
#define RTOS_IP_RECVDSTADDR 7 /* int; also the control-message type of the destination */
#define RTOS_IP_MULTICAST_IF 9 /* struct rtos_in_addr */
#define RTOS_IP_MULTICAST_TTL 10 /* int or one byte */
#define RTOS_IP_MULTICAST_LOOP 11 /* int or one byte */
#define RTOS_IP_ADD_MEMBERSHIP 12 /* struct rtos_ip_mreq */
#define RTOS_IP_DROP_MEMBERSHIP 13

#define RTOS_IPV6_UNICAST_HOPS 4
#define RTOS_IPV6_MULTICAST_IF 9 /* u32 interface index */
#define RTOS_IPV6_MULTICAST_HOPS 10
#define RTOS_IPV6_MULTICAST_LOOP 11
#define RTOS_IPV6_JOIN_GROUP 12 /* struct rtos_ipv6_mreq */
#define RTOS_IPV6_LEAVE_GROUP 13
#define RTOS_IPV6_PKTINFO 19 /* int; also the control-message type (struct rtos_in6_pktinfo) */
#define RTOS_IPV6_V6ONLY 27

/* send/recv flags */
#define RTOS_MSG_OOB 0x1
#define RTOS_MSG_PEEK 0x2
#define RTOS_MSG_DONTROUTE 0x4
#define RTOS_MSG_WAITALL 0x40
#define RTOS_MSG_DONTWAIT 0x80

/* ioctl codes */
#define RTOS_FIONREAD 1
#define RTOS_FIONBIO 16

/* ---- addresses */
typedef uint32_t rtos_socklen_t;

struct rtos_in_addr {
    uint32_t s_addr; /* network order */
};
struct rtos_in6_addr {
    uint8_t s6_bytes[16]; /* (s6_addr is a macro of the host headers) */
};

struct rtos_sockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
};
struct rtos_sockaddr_in {
    uint8_t sin_len; /* 16 */
    uint8_t sin_family;
    uint16_t sin_port; /* network order */
    struct rtos_in_addr sin_addr;
    char sin_zero[8];
};
struct rtos_sockaddr_in6 {
    uint8_t sin6_len; /* 28 */
    uint8_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    struct rtos_in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};
struct rtos_sockaddr_dl { /* link-layer address of an interface (family 18) */
    uint8_t sdl_len;
    uint8_t sdl_family;
    uint16_t sdl_index;
    uint8_t sdl_type;
    uint8_t sdl_nlen; /* name length, no terminator */
    uint8_t sdl_alen; /* hardware address length */
    uint8_t sdl_slen;
    char sdl_data[46]; /* name, then hardware address */
};
/*
 * Link-level, IPX and AppleTalk
 * -----------------------------
 * Datagram sockets (RTOS_SOCK_DGRAM, protocol 0) of three families the host has no stack for.
 * bind, sendto, recvfrom, recv, read, getsockname, close, select, FIONBIO and the buffer sizes
 * work as on UDP (a datagram longer than the buffer is cut to it, the count returned is the
 * bytes stored); connect, send, write, recvmsg, sendmsg and the zero-copy calls fail with
 * RTOS_EOPNOTSUPP. Addresses are 16 bytes; the length byte of an address handed in is not read
 * (the length argument counts, and a longer address, such as a 20-byte AppleTalk one, is read
 * for its first 16 bytes).
 *
 * RTOS_AF_LLC (11): IEEE 802.2 type 1 frames (802.3 length field, DSAP, SSAP, control 0x03) on
 * the host's Ethernet interfaces, through a packet socket (needs CAP_NET_RAW; else socket
 * fails with RTOS_EPERM).
 *   - bind: the station address (MAC) and SAP the socket answers to. The interface is the one
 *     that has that hardware address; when none has it, every interface of the namespace (the
 *     card in host mode shares them), except in host mode with the loopback only
 *     (netLoopbackOnly), where bind fails with RTOS_EADDRNOTAVAIL. Received: only frames to
 *     that MAC with that DSAP and control 0x03, holding the 3 header bytes their length field
 *     counts; the data is what the length field counts after the LLC header (padding cut).
 *     Nothing is received before bind.
 *   - the sender's address: its MAC and SSAP, and the interface the frame came in on.
 *   - sendto: to the address's MAC with its SAP as DSAP, from the bound MAC and SAP, on the
 *     address's interface, else the bound one (an address without one on a socket bound to
 *     every interface fails with RTOS_ENETUNREACH); frames are padded to 60 bytes. Before bind:
 *     RTOS_EDESTADDRREQ. A frame over the interface's MTU fails with RTOS_EMSGSIZE.
 */
struct rtos_sockaddr_llc {
    uint8_t sllc_len; /* 16 */
    uint8_t sllc_family; /* RTOS_AF_LLC */
    uint8_t sllc_mac[6];
    uint8_t sllc_sap;
    uint8_t sllc_zero1;
    uint16_t sllc_ifindex; /* host interface index; 0: the bound one */
    uint8_t sllc_zero[4];
};
/*
 * RTOS_AF_ETHER (46; the card's own MAC sockets of netfw/netcfg are family 42): Ethernet frames
 * of one EtherType (Ethernet II) on a host interface, through a packet socket (needs CAP_NET_RAW; else socket fails with RTOS_EPERM). The data is
 * the frame's payload (the 14-byte header is the host's).
 *   - bind: the EtherType the socket answers to (the MAC of the address is not read). The
 *     interface is the host device of "umac0" where one is attached (netDevHostName), else the
 *     one that has the address's MAC, else every interface of the namespace.
 *   - the sender's address: its MAC and the frame's EtherType.
 *   - sendto: to the address's MAC with the bound EtherType, on the bound interface (bound to
 *     every interface: RTOS_ENETUNREACH). Before bind: RTOS_EDESTADDRREQ.
 *   - ioctl RTOS_SIOCADDMULTI and RTOS_SIOCDELMULTI (argument: 6 bytes of a group address)
 *     join and leave the group on the bound interface; RTOS_SIOCGIFMTU (argument: int *) gives
 *     the interface's largest payload. 0, or -1 with errno (RTOS_EINVAL before bind).
 */
struct rtos_sockaddr_ether {
    uint8_t sether_len; /* 16 */
    uint8_t sether_family; /* RTOS_AF_ETHER */
    uint8_t sether_mac[6];
    uint16_t sether_type; /* network order */
    uint8_t sether_zero[6];
};
#define RTOS_SIOCADDMULTI ((int)0x80206931u)
#define RTOS_SIOCDELMULTI ((int)0x80206932u)
#define RTOS_SIOCGIFMTU ((int)0xC0206933u)
/*
 * RTOS_AF_IPX (23) and RTOS_AF_APPLETALK (16) are carried in UDP over IPv4, one UDP socket per
 * socket of the family. Every datagram starts with a header of the destination address, then
 * the source address, each in the family's wire form (big-endian):
 *   IPX, 24 bytes:      network (4), node (6), socket (2) | network (4), node (6), socket (2)
 *   AppleTalk, 8 bytes: network (2), node (1), socket (1) | network (2), node (1), socket (1)
 * and the data follows.
 *   - IPX: socket number N is UDP port N; the node of a peer is its IPv4 address followed by two
 *     zero bytes. bind: socket 0 takes a free port; node zero binds every address (else the
 *     node's IPv4 address). A received datagram's sender is the network of its header, the
 *     node and socket of the UDP source (what the header says of them is not read), so a
 *     reply goes where the datagram came from.
 *   - AppleTalk: DDP socket N (1 to 254) is UDP port RTOS_ATALK_UDP_BASE + N; bind to socket
 *     0 or 255 fails with RTOS_EADDRNOTAVAIL, and network and node are not read. A received
 *     datagram's sender is the source of its header, with the UDP source (the carriage) in
 *     sat_carrier; sendto goes to the carriage of the address and fails with
 *     RTOS_EHOSTUNREACH when it has none.
 *   - sendto writes the header: the destination, then the bound address (network and node
 *     zero). A datagram shorter than its header is dropped; when no other is waiting, the
 *     receive fails with RTOS_EWOULDBLOCK (so a caller woken by select does not wait).
 * Both bind as UDP does in host mode (netLoopbackOnly).
 */
struct rtos_sockaddr_ipx {
    uint8_t sipx_len; /* 16 */
    uint8_t sipx_family; /* RTOS_AF_IPX */
    uint8_t sipx_network[4];
    uint8_t sipx_node[6];
    uint16_t sipx_port; /* the IPX socket number, network order */
    uint8_t sipx_zero[2];
};
#define RTOS_ATALK_UDP_BASE 0x9100
struct rtos_sockaddr_at {
    uint8_t sat_len; /* 16 */
    uint8_t sat_family; /* RTOS_AF_APPLETALK */
    uint8_t sat_network[2]; /* network order */
    uint8_t sat_node;
    uint8_t sat_zero1[2];
    uint8_t sat_port; /* the DDP socket */
    uint8_t sat_carrier[6]; /* IPv4 address and UDP port, network order; zero: none */
    uint8_t sat_zero[2];
};

#define RTOS_SOCKADDR_STORAGE_SIZE 128
struct rtos_sockaddr_storage {
    uint8_t ss_len;
    uint8_t ss_family;
    char ss_pad[RTOS_SOCKADDR_STORAGE_SIZE - 2];
};

struct rtos_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};
struct rtos_linger {
    int32_t l_onoff;
    int32_t l_linger;
};
struct rtos_ip_mreq {
    struct rtos_in_addr imr_multiaddr;
    struct rtos_in_addr imr_interface;
};
struct rtos_ipv6_mreq {
    struct rtos_in6_addr ipv6mr_multiaddr;
    uint32_t ipv6mr_interface;
};
struct rtos_in6_pktinfo {
    struct rtos_in6_addr ipi6_addr;
    uint32_t ipi6_ifindex;
};

struct rtos_iovec {
    void *iov_base;
    size_t iov_len;
};
struct rtos_msghdr {
    void *msg_name;
    rtos_socklen_t msg_namelen;
    struct rtos_iovec *msg_iov;
    int msg_iovlen;
    void *msg_control;
    rtos_socklen_t msg_controllen;
    int msg_flags;
};
/* Control message: a 12-byte header, data behind it; messages are 4-byte aligned. */
struct rtos_cmsghdr {
    rtos_socklen_t cmsg_len; /* header and data */
    int cmsg_level;
    int cmsg_type;
};
#define RTOS_CMSG_ALIGN(n) (((n) + 3u) & ~3u)
#define RTOS_CMSG_SPACE(n) (RTOS_CMSG_ALIGN(sizeof(struct rtos_cmsghdr)) + RTOS_CMSG_ALIGN(n))
#define RTOS_CMSG_LEN(n) (RTOS_CMSG_ALIGN(sizeof(struct rtos_cmsghdr)) + (n))
#define RTOS_CMSG_DATA(c) ((unsigned char *)(c) + RTOS_CMSG_ALIGN(sizeof(struct rtos_cmsghdr)))

#ifdef __cplusplus
static_assert(sizeof(struct rtos_sockaddr) == 16, "BSD socket address");
static_assert(sizeof(struct rtos_sockaddr_in) == 16, "IPv4 socket address");
static_assert(sizeof(struct rtos_sockaddr_in6) == 28, "IPv6 socket address");
static_assert(sizeof(struct rtos_sockaddr_storage) == 128, "address storage");
static_assert(sizeof(struct rtos_sockaddr_llc) == 16, "link-level socket address");
static_assert(sizeof(struct rtos_sockaddr_ether) == 16, "EtherType socket address");
static_assert(sizeof(struct rtos_sockaddr_ipx) == 16, "IPX socket address");
static_assert(sizeof(struct rtos_sockaddr_at) == 16, "AppleTalk socket address");
static_assert(sizeof(struct rtos_cmsghdr) == 12, "control-message header");
static_assert(sizeof(struct rtos_ipv6_mreq) == 20, "IPv6 membership");
static_assert(sizeof(struct rtos_in6_pktinfo) == 20, "IPv6 packet information");
#endif

/* ---- socket calls */
int rtosSocket(int family, int type, int protocol);
int rtosBind(int s, const struct rtos_sockaddr *address, rtos_socklen_t length);
/* backlog below 1: the stack's maximum */
int rtosListen(int s, int backlog);
/* address and length may be null */
int rtosAccept(int s, struct rtos_sockaddr *address, rtos_socklen_t *length);
int rtosConnect(int s, const struct rtos_sockaddr *address, rtos_socklen_t length);
int rtosSend(int s, const void *buffer, size_t length, int flags);
int rtosRecv(int s, void *buffer, size_t length, int flags);
int rtosSendto(int s, const void *buffer, size_t length, int flags, const struct rtos_sockaddr *to,
               rtos_socklen_t toLength);
int rtosRecvfrom(int s, void *buffer, size_t length, int flags, struct rtos_sockaddr *from, rtos_socklen_t *fromLength);
/* Control messages delivered: RTOS_IPPROTO_IP/RTOS_IP_RECVDSTADDR (4-byte destination) and
 * RTOS_IPPROTO_IPV6/RTOS_IPV6_PKTINFO (struct rtos_in6_pktinfo) when asked for by the option;
 * a control area too small for them sets MSG_CTRUNC (0x20) in msg_flags. */
int rtosRecvmsg(int s, struct rtos_msghdr *message, int flags);
int rtosSendmsg(int s, const struct rtos_msghdr *message, int flags);
/* how: 0 receive, 1 send, 2 both */
int rtosShutdown(int s, int how);
int rtosGetsockname(int s, struct rtos_sockaddr *address, rtos_socklen_t *length);
int rtosGetpeername(int s, struct rtos_sockaddr *address, rtos_socklen_t *length);
int rtosSetsockopt(int s, int level, int option, const void *value, rtos_socklen_t length);
int rtosGetsockopt(int s, int level, int option, void *value, rtos_socklen_t *length);
/* Closing is the descriptor layer's close(). Whether a descriptor is a socket of this layer. */
int rtosIsSocket(int s);
/* The host socket behind a socket descriptor, for a host library that makes its own socket calls
 * on a socket of this layer (libcurl); -1 with RTOS_EBADF or RTOS_ENOTSOCK. The descriptor keeps
 * owning it: closing the descriptor closes it. */
int rtosSocketHostFd(int s);

/* ---- the stack's gate on its TCP and UDP user requests: with a gate set, connect, send,
 * sendto, sendmsg, write, zbufSockSend and shutdown of an RTOS_AF_INET or RTOS_AF_INET6 stream
 * or datagram socket ask it first, with the socket and the destination address handed in
 * (connect's, sendto's and sendmsg's, once read as valid; null for the others). A non-zero
 * answer is an errno: the call fails with it (-1), having sent and changed nothing. Raw sockets,
 * the carried families and close (a connection's abort among them) are never asked. One gate;
 * null removes it (nothing is refused). */
typedef int (*SockStackGate)(int s, const struct rtos_sockaddr *destination);
void sockStackGateSet(SockStackGate gate);
/* The gate asked for a socket whose host socket a host library connects and sends on itself
 * (rtosSocketHostFd), before it connects to destination: 0 when the request may go on (no gate
 * set, or one the gate never asks), else -1 with the gate's errno (RTOS_EBADF or RTOS_ENOTSOCK
 * for a descriptor that is no socket). */
int sockStackGateAsk(int s, const struct rtos_sockaddr *destination);

/* ---- zero-copy receive: a copying receive into a new chain of the zero-copy buffer library
 * (zbufLib.h), which the caller deletes. *length holds the most to receive on entry (0: up
 * to 65536 bytes) and the bytes received on return; null with errno on failure (a closed
 * peer gives null with *length 0 and errno 0). */
ZBUF_ID zbufSockRecv(int s, int flags, int *length);
/* ---- zero-copy send: sends the first length bytes of the chain (blocking as send does).
 * On success the chain is consumed and the byte count returned; on failure -1 with errno and
 * the chain stays the caller's, holding what was not sent (a send that would block part way
 * cuts what went from its front). A length of 0 or more than the chain holds fails with
 * RTOS_EINVAL. */
int zbufSockSend(int s, ZBUF_ID zbuf, int length, int flags);

/* ---- interfaces */
/* 0 when no interface has the name */
unsigned int rtosIf_nametoindex(const char *name);
/* name: at least 16 bytes; null when no interface has the index */
char *rtosIf_indextoname(unsigned int index, char *name);
/* The first IPv4 address of the named interface as dotted text into address (at least 16
 * bytes); 0, or -1 with RTOS_EADDRNOTAVAIL when the interface is unknown or has none. */
int ifAddrGet(const char *interfaceName, char *address);

/* Interface list (the stack's interface list): for every interface, up or not, one record of
 * the interface itself (address family 0, the hardware address), followed by one record per
 * address of the asked family. Freed with rtosFreeIfList. */
#define RTOS_IFF_UP 0x1
#define RTOS_IFF_BROADCAST 0x2
#define RTOS_IFF_LOOPBACK 0x8
#define RTOS_IFF_POINTOPOINT 0x10
#define RTOS_IFF_MULTICAST 0x8000
/* IPv6 address flags (RTOS_IN6_IFF_*) */
#define RTOS_IN6_IFF_ANYCAST 0x01
#define RTOS_IN6_IFF_TENTATIVE 0x02
#define RTOS_IN6_IFF_DUPLICATED 0x04
#define RTOS_IN6_IFF_DEPRECATED 0x10
#define RTOS_IN6_IFF_TEMPORARY 0x80
typedef struct RtosIfAddr {
    struct RtosIfAddr *next;
    char name[16];
    unsigned int index;
    uint32_t flags; /* RTOS_IFF_* */
    uint8_t hwaddr[8];
    uint16_t hwlen;
    struct rtos_sockaddr_storage addr; /* family 0 for the interface's own record */
    struct rtos_sockaddr_storage netmask;
    struct rtos_sockaddr_storage broadaddr; /* broadcast or point-to-point destination */
    uint32_t in6Flags; /* RTOS_IN6_IFF_* */
    uint32_t validLifetime; /* seconds left, 0xFFFFFFFF infinite (IPv6) */
    uint32_t preferredLifetime;
} RtosIfAddr;
/* family RTOS_AF_INET, RTOS_AF_INET6 or RTOS_AF_UNSPEC (both); 0 and *list, or -1. */
int rtosGetIfList(int family, RtosIfAddr **list);
void rtosFreeIfList(RtosIfAddr *list);

/* ---- resolver (numeric and the host's resolver), RTOS layout */
#define RTOS_AI_PASSIVE 0x1
#define RTOS_AI_CANONNAME 0x2
#define RTOS_AI_NUMERICHOST 0x4
#define RTOS_AI_NUMERICSERV 0x8
#define RTOS_AI_ALL 0x100
#define RTOS_AI_V4MAPPED_CFG 0x200
#define RTOS_AI_ADDRCONFIG 0x400
#define RTOS_AI_V4MAPPED 0x800

#define RTOS_EAI_ADDRFAMILY 1
#define RTOS_EAI_AGAIN 2
#define RTOS_EAI_BADFLAGS 3
#define RTOS_EAI_FAIL 4
#define RTOS_EAI_FAMILY 5
#define RTOS_EAI_MEMORY 6
#define RTOS_EAI_NODATA 7
#define RTOS_EAI_NONAME 8
#define RTOS_EAI_SERVICE 9
#define RTOS_EAI_SOCKTYPE 10
#define RTOS_EAI_SYSTEM 11
#define RTOS_EAI_BADHINTS 12
#define RTOS_EAI_PROTOCOL 13

#define RTOS_NI_NOFQDN 0x1
#define RTOS_NI_NUMERICHOST 0x2
#define RTOS_NI_NAMEREQD 0x4
#define RTOS_NI_NUMERICSERV 0x8
#define RTOS_NI_DGRAM 0x10

struct rtos_addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    rtos_socklen_t ai_addrlen;
    char *ai_canonname;
    struct rtos_sockaddr *ai_addr;
    struct rtos_addrinfo *ai_next;
};
/* Results: 0 or an RTOS_EAI_* code. */
int rtosGetaddrinfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                    struct rtos_addrinfo **result);
void rtosFreeaddrinfo(struct rtos_addrinfo *list);
int rtosGetnameinfo(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host, rtos_socklen_t hostLength,
                    char *service, rtos_socklen_t serviceLength, int flags);
const char *rtosGai_strerror(int code);

/* ---- address text (RTOS families) */
/* 1, 0 for malformed text, -1 with RTOS_EAFNOSUPPORT for another family */
int rtosInet_pton(int family, const char *text, void *address);
/* text, or null with RTOS_EINVAL when it does not fit, RTOS_EAFNOSUPPORT for another family */
const char *rtosInet_ntop(int family, const void *address, char *text, rtos_socklen_t size);

/* ---- translation helpers (for layers that pass host results through) */
int rtosErrnoFromLinux(int linuxErrno);
int rtosErrnoToLinux(int rtosErrno);
int rtosEaiFromLinux(int linuxCode);

#ifdef __cplusplus
}
#endif
#endif
