/* The stack's ping: ICMP and ICMPv6 echo requests from the process's network namespace, one at
 * a time, each waited for in turn; a hook is called once per request sent (with its result)
 * and a statistics hook once at the end, on the calling task.
 *
 * The requests go over an ICMP datagram socket (the kernel keeps the identifier and checksum),
 * or over a raw socket where datagram sockets are not allowed to the process's group. */
#ifndef PING_LIB_H
#define PING_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Payload bytes of each request, and seconds to wait for its reply. */
extern int _pingTxLen;
extern int _pingTxTmo;
extern int _ping6TxLen;
extern int _ping6TxTmo;

/* The result of one request: the round-trip time in milliseconds, or PING_TIMED_OUT,
 * PING_TOO_SHORT (a reply shorter than the request) or PING_OTHER_TYPE (another ICMP type
 * answered); the reply's size in bytes (ICMP header and data; for PING_OTHER_TYPE the ICMP
 * type), TTL or hop limit, and the replying address as text. */
enum { PING_TIMED_OUT = -1, PING_TOO_SHORT = -2, PING_OTHER_TYPE = -3 };
typedef void (*PingReplyHook)(int index, int rttMs, int size, int ttl, const char *from);
/* Requests sent, echo replies received, and the minimum, maximum and sum of their times. */
typedef void (*PingStatsHook)(int sent, int received, int minMs, int maxMs, int totalMs);

int pingLibInit(void);
/* The hooks of ping and ping6 (null: none). */
void pingHooksSet(PingReplyHook reply, PingStatsHook stats);
void ping6HooksSet(PingReplyHook reply, PingStatsHook stats);
/* count requests to the dotted IPv4 (or IPv6) address: 0 when at least one reply came, -1
 * when none came or the address or socket failed (the statistics hook is still called once
 * the requests were sent). options is kept for the stack's callers and not used. */
int ping(const char *host, int count, int options);
int ping6(const char *host, int count, int options);

#ifdef __cplusplus
}
#endif
#endif
