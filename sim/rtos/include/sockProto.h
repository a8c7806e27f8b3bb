/*
 * The socket layer's extension points: a protocol family of the firmware's own, reached
 * through the ordinary socket calls (socket, bind, connect, send, sendto, recv, recvfrom,
 * ioctl, getsockname, getpeername, close) and select.
 *
 * A family is a domain (addDomain) with its protocols; each protocol has a table of user
 * requests that the socket layer calls for the socket calls. The BSD socket back end
 * (bsdSockLibInit) is registered for the family with sockLibAdd. A socket of the family holds
 * a receive and a send buffer (soreserve sets their limits); the protocol queues received
 * datagrams with their sender's address (sbappendaddr) and wakes the readers (sowakeup): a
 * read returns one datagram, and select sees the socket readable while one waits or an error
 * is set. Every user request runs under the network lock (VANTOR_splnet, released by
 * VANTOR_splx), which the protocol's callbacks take too.
 *
 * Addresses handed to and from the protocol are buffer chains (M_BLK) holding the socket
 * address; the data of a send is a chain of the stack's data pool that the protocol owns from
 * then on (it frees it on every error).
 */
#ifndef SOCK_PROTO_H
#define SOCK_PROTO_H

#include <stdint.h>

#include "endLib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct socket;

/* A socket buffer: a queue of datagrams (each a record with its sender's address). */
typedef struct sockbuf {
    int sb_cc; /* bytes queued */
    int sb_hiwat; /* the limit */
    int sb_records;
    struct SockRecord *sb_first, *sb_last;
} SOCKBUF;

/* Socket states. */
#define SS_ISCONNECTED 0x002
#define SS_ISDISCONNECTED 0x2000
#define SS_CANTSENDMORE 0x010
#define SS_CANTRCVMORE 0x020

struct protosw;

struct socket {
    short so_type;
    short so_state;
    void *so_pcb; /* the protocol's record */
    const struct protosw *so_proto;
    struct sockbuf so_rcv, so_snd;
    int so_error;
    int so_refs; /* file references: 0 once closed */
    struct SockShared *so_shared; /* the socket layer's own */
};

/* The user requests of a protocol; each returns 0 or a BSD error number. */
typedef struct pr_usrreqs {
    int (*pru_abort)(struct socket *so);
    int (*pru_accept)(struct socket *so, M_BLK_ID *nam);
    int (*pru_attach)(struct socket *so, int proto);
    int (*pru_bind)(struct socket *so, M_BLK_ID nam);
    int (*pru_connect)(struct socket *so, M_BLK_ID nam);
    int (*pru_connect2)(struct socket *so1, struct socket *so2);
    int (*pru_control)(struct socket *so, int cmd, char *data);
    int (*pru_detach)(struct socket *so);
    int (*pru_disconnect)(struct socket *so);
    int (*pru_listen)(struct socket *so);
    int (*pru_peeraddr)(struct socket *so, M_BLK_ID *nam);
    int (*pru_rcvd)(struct socket *so, int flags);
    int (*pru_rcvoob)(struct socket *so, M_BLK_ID m, int flags);
    int (*pru_send)(struct socket *so, int flags, M_BLK_ID m, M_BLK_ID nam, M_BLK_ID control);
    int (*pru_sense)(struct socket *so, void *stat);
    int (*pru_shutdown)(struct socket *so);
    int (*pru_sockaddr)(struct socket *so, M_BLK_ID *nam);
} PR_USRREQS;

/* Protocol flags. */
#define PR_ATOMIC 0x01
#define PR_ADDR 0x02

struct domain;
struct protosw {
    short pr_type; /* socket type (2 datagram) */
    struct domain *pr_domain;
    short pr_protocol;
    short pr_flags;
    const PR_USRREQS *pr_usrreqs;
};

struct domain {
    int dom_family;
    const char *dom_name;
    void (*dom_init)(void);
    const struct protosw *dom_protosw, *dom_protoswNPROTOSW;
    struct domain *dom_next;
};

/* Adds the domain (its dom_init runs): 0, or -1 with RTOS_EINVAL (no domain, or its family
 * already added). */
int addDomain(struct domain *domain);
/* The socket back ends: the BSD one over the domains' protocols. sockLibAdd registers the
 * back end for the family: 0, or -1 (RTOS_EINVAL for a bad family or a second back end). */
typedef const struct SockBackEnd *(*SockLibInitRtn)(void);
const struct SockBackEnd *bsdSockLibInit(void);
int sockLibAdd(SockLibInitRtn backEnd, int family);

/* Both buffers' limits: 0. */
int soreserve(struct socket *so, int sendSpace, int receiveSpace);
void soisconnected(struct socket *so);
void soisdisconnected(struct socket *so);
void socantsendmore(struct socket *so);
/* Queues a datagram with its sender's address (at most 16 bytes; a copy is kept) at the end
 * of the buffer: 1 taken (the chain belongs to the buffer), 0 no room (the caller keeps it). */
int sbappendaddr(struct sockbuf *sb, const void *address, int addressLength, M_BLK_ID m, M_BLK_ID control);
/* Frees everything queued. */
void sbflush(struct sockbuf *sb);
/* Wakes the readers (so_rcv) or writers (so_snd) that wait on the socket, and select. */
void sowakeup(struct socket *so, struct sockbuf *sb);

/* A socket address for the socket layer (a protocol's sockaddr and peeraddr answers): a chain
 * of the socket layer's pool holding length bytes (at most 16) of address, or null. */
M_BLK_ID sockAddrGet(const void *address, int length);

/* The network lock (recursive): a level to hand back to VANTOR_splx. */
int VANTOR_splnet(void);
void VANTOR_splx(int level);

#ifdef __cplusplus
}
#endif
#endif
