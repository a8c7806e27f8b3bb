// The query path: questions built and sent to the configured servers (UDP, TCP when a reply is
// truncated), the rounds over the servers with their marks, the search over the domains and
// suffixes, and the host look-ups by name and by address. Each query works on its own copy of
// the resolver's state and its own buffers; no lock is held while a server is waited for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <memory>

#include "dnsWire.h"
#include "iosLib.h"
#include "resolvInternal.h"
#include "selectLib.h"
#include "sockLib.h"

namespace {

// Size in bytes of each heap buffer for a question or a reply; the look-ups pass it on as the
// limit for both.
constexpr int kMessage = 4096;
// Error numbers spelled out here rather than taken from the host's errno.h. They are compared with
// what errnoGet returns after a stack call and handed to callers through errnoSet, so they have to
// stay in the stack's numbering.
constexpr int kETimedOut = 60, kEConnRefused = 61, kEMsgSize = 36, kEConnReset = 54, kEAfNoSupport = 47, kEInval = 22,
              kENoBufs = 55;

// Supplies both the query ids and the local ports. The tick count is used only when the random
// generator reports failure.
uint16_t randomWord()
{
    uint16_t v = 0;
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = (uint16_t)(tickGet() * 2654435761u >> 16);
    return v;
}

// Sets the error and yields -1, so a caller can leave with a single return expression.
int fail(int code)
{
    errnoSet(code);
    return -1;
}

// A server of the state in the stack's layout: its length, or 0 for an empty slot.
rtos_socklen_t stackAddress(const sockaddr_storage &s, rtos_sockaddr_storage *out)
{
    // The stack's address structures begin with a length byte and use their own family numbers, so
    // a host address is rebuilt field by field instead of being cast. Port and address are already
    // in network order and are copied unchanged.
    memset(out, 0, sizeof *out);
    if (s.ss_family == AF_INET) {
        auto *v4 = (rtos_sockaddr_in *)out;
        v4->sin_len = sizeof *v4;
        v4->sin_family = RTOS_AF_INET;
        v4->sin_port = ((const sockaddr_in &)s).sin_port;
        memcpy(&v4->sin_addr, &((const sockaddr_in &)s).sin_addr, 4);
        return sizeof *v4;
    }
    if (s.ss_family == AF_INET6) {
        auto *v6 = (rtos_sockaddr_in6 *)out;
        v6->sin6_len = sizeof *v6;
        v6->sin6_family = RTOS_AF_INET6;
        v6->sin6_port = ((const sockaddr_in6 &)s).sin6_port;
        memcpy(&v6->sin6_addr, &((const sockaddr_in6 &)s).sin6_addr, 16);
        // A link-local server address is only meaningful together with its interface, so the scope
        // goes along.
        v6->sin6_scope_id = ((const sockaddr_in6 &)s).sin6_scope_id;
        return sizeof *v6;
    }
    return 0;
}

// A local port drawn at random (1024 and up), up to three tries; a socket left unbound binds
// on its first send.
void bindRandomPort(int s, int family)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        uint16_t port = randomWord();
        // Lifts the draw out of the reserved range, for example 80 becomes 1104. The address stays
        // zero, so the socket is bound on all interfaces.
        if (port < 1024)
            port = (uint16_t)(port + 1024);
        rtos_sockaddr_storage local;
        memset(&local, 0, sizeof local);
        rtos_socklen_t length;
        if (family == RTOS_AF_INET6) {
            auto *v6 = (rtos_sockaddr_in6 *)&local;
            v6->sin6_len = sizeof *v6;
            v6->sin6_family = RTOS_AF_INET6;
            v6->sin6_port = htons(port);
            length = sizeof *v6;
        } else {
            auto *v4 = (rtos_sockaddr_in *)&local;
            v4->sin_len = sizeof *v4;
            v4->sin_family = RTOS_AF_INET;
            v4->sin_port = htons(port);
            length = sizeof *v4;
        }
        if (rtosBind(s, (rtos_sockaddr *)&local, length) == 0)
            return;
    }
}

// Owns one descriptor and closes it on every way out of a scope, including the continue and
// backward goto statements in resolvSend. Keep it a plain local: a copy would close the same
// descriptor twice.
struct Socket {
    int fd = -1;
    ~Socket() { reset(); }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Waits until s is readable or the card's clock passes deadline: 1 readable, 0 time out, -1
// failure.
int waitReadable(int s, uint32_t deadline)
{
    for (;;) {
        uint32_t now = tickGet();
        // The signed difference keeps working when the tick counter wraps: with now at 0xFFFFFFFB
        // and deadline at 5, left is 10. It holds for waits shorter than 2^31 ticks.
        int32_t left = (int32_t)(deadline - now);
        if (left <= 0)
            return 0;
        int rate = sysClkRateGet() > 0 ? sysClkRateGet() : 100;
        // Splits ticks into seconds and microseconds. At 60 ticks a second, 90 ticks give 1 s and
        // 30 * 16666 = 499980 us. The division rounds down, so select may return slightly early
        // and the loop then waits for the rest.
        struct timeval limit = {left / rate, (long)(left % rate) * (1000000 / rate)};
        SelFdSet rs{};
        // Sets the bit for s in an array of 32-bit words; descriptor 35 is bit 3 of word 1. The
        // caller has to make sure that s is below SEL_MAX_WIDTH.
        rs.bits[s / 32] |= 1u << (s % 32);
        int n = select(s + 1, (fd_set *)&rs, nullptr, nullptr, &limit);
        if (n > 0)
            return 1;
        if (n == 0)
            continue; // the deadline is checked again on the card's clock
        if (errnoGet() != 4) // interrupted: the wait resumes with the time left
            return -1;
    }
}

// One exchange over TCP: the reply's length, or -1 with the error in *error.
int tcpExchange(const rtos_sockaddr_storage &server, rtos_socklen_t length, const uint8_t *query, int queryLength,
                uint8_t *answer, int size, int *error)
{
    Socket s;
    s.fd = rtosSocket(server.ss_family, RTOS_SOCK_STREAM, 0);
    if (s.fd < 0) {
        *error = errnoGet();
        return -1;
    }
    if (rtosConnect(s.fd, (const rtos_sockaddr *)&server, length) != 0) {
        *error = errnoGet();
        return -1;
    }
    // DNS over TCP puts the message length in front, high byte first: 300 bytes are announced as
    // 0x01 0x2C.
    uint8_t prefix[2] = {(uint8_t)(queryLength >> 8), (uint8_t)queryLength};
    if (rtosSend(s.fd, prefix, 2, 0) != 2 || rtosSend(s.fd, query, (size_t)queryLength, 0) != queryLength) {
        *error = errnoGet();
        return -1;
    }
    uint16_t id = (uint16_t)(query[0] << 8 | query[1]);
    // Each pass reads one whole message with a fresh reader. A message with another id is passed
    // over and the next one is read from the same connection.
    for (;;) {
        dnsw::TcpReader reader(answer, (size_t)size);
        uint8_t piece[512];
        while (!reader.done()) {
            // While the length prefix is incomplete, only its missing bytes are requested; after
            // that the body is read in pieces.
            int got = rtosRecv(s.fd, piece, reader.prefix < 2 ? 2 - (size_t)reader.prefix : sizeof piece - 1, 0);
            // A close by the server before the message is complete is reported as a reset, which
            // resolvSend answers by repeating the exchange once.
            if (got <= 0) {
                *error = got == 0 ? kEConnReset : errnoGet();
                return -1;
            }
            for (size_t at = 0; at < (size_t)got;)
                at += reader.feed(piece + at, (size_t)got - at);
        }
        // Callers read the header fields without a check of their own, so anything shorter than a
        // header is turned into an error here.
        if (reader.kept() < dnsw::kHeader) {
            *error = kEMsgSize;
            return -1;
        }
        if ((uint16_t)(answer[0] << 8 | answer[1]) == id)
            return (int)reader.kept();
    }
}

// The marks are the state's, changed under its lock.
char markOf(int slot);
void markSet(int slot, char mark);

} // namespace

extern "C" {

// Joins bytes 2 and 3 of the header into the 16-bit flags word. The buffer must hold at least four
// bytes.
int getFlags(const uint8_t *answer)
{
    if (answer == nullptr)
        return -1;
    return answer[2] << 8 | answer[3];
}

// Builds standard queries only: any op but 0 is refused, and the data and record arguments are
// ignored. The result is the length of the question, or negative on failure.
int resolvMkQuery(int op, const char *name, int cls, int type, const uint8_t *data, int dataLength,
                  const uint8_t *newRecord, uint8_t *buffer, int size)
{
    (void)data;
    (void)dataLength;
    (void)newRecord;
    if (op != 0 || name == nullptr || buffer == nullptr || size < (int)dnsw::kHeader)
        return -1;
    ResolvSendState st;
    // Recursion is requested when the state cannot be copied; otherwise the state's option
    // decides.
    bool recurse = resolvSendStateCopy(&st) == 0 ? (st.options & kResRecurse) != 0 : true;
    uint16_t id = randomWord();
    resolvLastIdSet(id);
    return dnsMkQuery(name, cls, type, id, recurse ? 1 : 0, buffer, size);
}

// Sends one built question and waits for its reply, going over the servers in rounds. Returns the
// reply's length, at least a header, or -1 with the error set. Once resolvMarksClaim has been
// called, each return has to be preceded by resolvMarksRelease.
int resolvSend(const uint8_t *query, int queryLength, uint8_t *answer, int size)
{
    if (query == nullptr || answer == nullptr || queryLength < (int)dnsw::kHeader || size < (int)dnsw::kHeader)
        return fail(kEInval);
    ResolvSendState st;
    if (resolvSendStateCopy(&st) != 0)
        return fail(kEInval);
    if (st.debug != nullptr)
        st.debug(query, queryLength);
    bool owner = resolvMarksClaim();
    int servers = st.serverCount < RESOLV_SERVERS ? st.serverCount : RESOLV_SERVERS;
    bool tcp = (st.options & kResUseTcp) != 0, reached = false;
    // Starting last beyond the highest slot makes the loop below pass over slots until it meets
    // the one marked 'a'.
    int lastError = 0, last = RESOLV_SERVERS, resets = 0;
    uint16_t id = (uint16_t)(query[0] << 8 | query[1]);
    int result = -1;
    int rounds = st.retries > 0 ? (int)st.retries : 1;
    for (int round = 0; round < rounds && result < 0; round++) {
        for (int ns = 0; ns < servers && result < 0; ns++) {
            char mark = markOf(ns);
            // The slot marked 'a' is where a round starts; slots before it are not asked. With
            // marks b, a, b slot 0 is skipped, slot 1 is asked and sets last to 1, and slot 2
            // follows. In the next round slot 0 is below last and is skipped again.
            if (mark != 'a' && ns < last)
                continue;
            // A server reached by moving on from the starting one is recorded. Without the claim
            // the mark is 'd', which tells overServers that this slot has had its turn and needs
            // no try of its own.
            if (ns > last)
                markSet(ns, owner ? 'b' : 'd');
            last = ns;
            rtos_sockaddr_storage server;
            rtos_socklen_t length = stackAddress(st.servers[ns], &server);
            if (length == 0)
                continue;
        again:
            if (tcp) {
                round = rounds; // a TCP exchange ends the rounds
                int n = tcpExchange(server, length, query, queryLength, answer, size, &lastError);
                if (n < 0) {
                    // One reset is forgiven in the whole call, not one per server; after that a
                    // reset moves on to the next server.
                    if (lastError == kEConnReset && resets++ == 0)
                        goto again;
                    continue;
                }
                result = n;
                break;
            }
            Socket s;
            s.fd = rtosSocket(server.ss_family, RTOS_SOCK_DGRAM, 0);
            if (s.fd < 0) {
                lastError = errnoGet();
                continue;
            }
            // waitReadable has no bit for such a descriptor, so the send ends before the set could
            // be written out of range.
            if (s.fd >= SEL_MAX_WIDTH) {
                resolvMarksRelease(owner);
                return fail(kENoBufs);
            }
            // Must come before the connect or send, either of which would give an unbound socket a
            // port of the stack's own choice.
            bindRandomPort(s.fd, server.ss_family);
            // On a connected UDP socket the stack can report an unreachable port as a refused
            // connection, so a dead server shows up at once instead of after the full wait. Later
            // tries with several servers use an unconnected socket.
            bool connected = servers == 1 || (round == 0 && ns == 0);
            int sent;
            if (connected)
                sent = rtosConnect(s.fd, (const rtos_sockaddr *)&server, length) == 0
                           ? rtosSend(s.fd, query, (size_t)queryLength, 0)
                           : -1;
            else
                sent = rtosSendto(s.fd, query, (size_t)queryLength, 0, (const rtos_sockaddr *)&server, length);
            if (sent != queryLength) {
                lastError = errnoGet();
                continue;
            }
            int rate = sysClkRateGet() > 0 ? sysClkRateGet() : 100;
            // The wait grows with the rounds: rounds 0 and 1 wait one second, round 2 two, round 3
            // three. The deadline is fixed before the receive loop, so dropped replies do not
            // prolong it.
            uint32_t deadline = tickGet() + (uint32_t)((round > 1 ? round : 1) * rate);
            bool truncated = false;
            for (;;) {
                int ready = waitReadable(s.fd, deadline);
                if (ready <= 0) {
                    // A time-out counts as reached. Only when no server timed out or replied does
                    // a UDP send end as refused, and the callers above treat that as a reason to
                    // stop searching.
                    reached = reached || ready == 0;
                    lastError = ready == 0 ? kETimedOut : errnoGet();
                    break;
                }
                rtos_sockaddr_storage from;
                rtos_socklen_t fromLength = sizeof from;
                int n = rtosRecvfrom(s.fd, answer, (size_t)size, 0, (rtos_sockaddr *)&from, &fromLength);
                if (n < 0) {
                    lastError = errnoGet();
                    // A refusal ends the wait for this server; after other receive errors the wait
                    // goes on until the deadline.
                    if (lastError == kEConnRefused)
                        break;
                    continue;
                }
                reached = true;
                if (n < (int)dnsw::kHeader) {
                    lastError = kEMsgSize;
                    break;
                }
                // A reply from another address, for another id or another question is
                // dropped and the wait goes on.
                bool sameServer =
                    from.ss_family == server.ss_family &&
                    (from.ss_family == RTOS_AF_INET
                         ? memcmp(&((rtos_sockaddr_in &)from).sin_addr, &((rtos_sockaddr_in &)server).sin_addr, 4) ==
                                   0 &&
                               ((rtos_sockaddr_in &)from).sin_port == ((rtos_sockaddr_in &)server).sin_port
                         : memcmp(&((rtos_sockaddr_in6 &)from).sin6_addr, &((rtos_sockaddr_in6 &)server).sin6_addr,
                                  16) == 0 &&
                               ((rtos_sockaddr_in6 &)from).sin6_port == ((rtos_sockaddr_in6 &)server).sin6_port);
                if (st.debug != nullptr)
                    st.debug(answer, n);
                if (!sameServer || (uint16_t)(answer[0] << 8 | answer[1]) != id)
                    continue;
                if ((st.options & kResNoCheckName) == 0 &&
                    res_queriesmatch(query, query + queryLength, answer, answer + n) != 1)
                    continue;
                int rcode = answer[3] & 0xF;
                // Server failure, not implemented and refused end the whole send, not just this
                // server's turn. Slots not yet gone to keep their marks, so overServers can still
                // give them a try of their own.
                if (rcode == 2 || rcode == 4 || rcode == 5) {
                    logMsg("server rejected query\n", 0, 0, 0, 0, 0, 0);
                    resolvMarksRelease(owner);
                    return fail(kETimedOut);
                }
                // The answer's byte 2 is the high half of the flags word, hence the shift. With
                // kResIgnoreTc set the cut reply is accepted as it is.
                if ((answer[2] & (dnsw::kFlagTc >> 8)) != 0 && (st.options & kResIgnoreTc) == 0) {
                    truncated = true;
                    break;
                }
                result = n;
                break;
            }
            // The same server is asked again over TCP. The flag stays set, so if that fails the
            // remaining servers are asked over TCP too.
            if (truncated) {
                s.reset();
                tcp = true;
                goto again;
            }
        }
    }
    if (result >= 0) {
        if (st.debug != nullptr)
            st.debug(answer, result);
        resolvMarksRelease(owner);
        return result;
    }
    resolvMarksRelease(owner);
    // TCP passes on the error of the last exchange, while UDP reduces its failures to time-out or
    // refused.
    if (tcp)
        return fail(lastError != 0 ? lastError : kETimedOut);
    return fail(reached ? kETimedOut : kEConnRefused);
}

} // extern "C"

namespace {

char markOf(int slot) { return resolvMarkGet(slot); }
void markSet(int slot, char mark) { resolvMarkPut(slot, mark); }

// Maps the response code of a reply without answers to the resolver's error.
int mapRcode(int rcode)
{
    // Code 0 without answers means that the name exists but has no record of this type; code 3
    // means that the name itself does not exist. resolvQueryN also passes 2 for a send that
    // failed.
    switch (rcode) {
    case 0: return RESOLV_NO_DATA;
    case 2: return RESOLV_TRY_AGAIN;
    case 3: return RESOLV_HOST_NOT_FOUND;
    default: return RESOLV_NO_RECOVERY;
    }
}

} // namespace

extern "C" {

// Returns a length only for a reply that carries answers. On a bad response code the reply stays
// in the caller's buffer, where resolvQuery uses it for its negative entry.
int resolvSendAndRecvQuery(const char *name, int cls, int type, uint8_t *answer, int size)
{
    if (name == nullptr || answer == nullptr)
        return fail(RESOLV_INVALID_PARAMETER);
    std::unique_ptr<uint8_t[]> query(new (std::nothrow) uint8_t[kMessage]);
    if (!query)
        return fail(kENoBufs);
    int n = resolvMkQuery(0, name, cls, type, nullptr, 0, nullptr, query.get(), kMessage);
    if (n < 0)
        return fail(RESOLV_NO_RECOVERY);
    int got = resolvSend(query.get(), n, answer, size);
    if (got < 0)
        return fail(RESOLV_TRY_AGAIN);
    int rcode = answer[3] & 0xF, count = answer[6] << 8 | answer[7];
    if (rcode != 0 || count == 0)
        return fail(mapRcode(rcode));
    return got;
}

int resolvQuery(const char *name, int cls, int type, uint8_t *answer, int size)
{
    // Only SRV and TXT questions go through this cache; the other types are sent straight away.
    if (type != dnsw::kTypeSrv && type != dnsw::kTypeTxt)
        return resolvSendAndRecvQuery(name, cls, type, answer, size);
    if (name == nullptr || answer == nullptr)
        return fail(RESOLV_INVALID_PARAMETER);
    int built = 0;
    int cached = dnsCacheAnswer(name, answer, type, size, &built);
    if (cached == 1)
        return built;
    // The cache settles the question with a failure, so no server is asked.
    if (cached == 0)
        return -1;
    int n = resolvSendAndRecvQuery(name, cls, type, answer, size);
    if (n < 0) {
        // Only a name that does not exist is remembered as a failure. A time-out or an empty reply
        // is not, so the next call asks again.
        if (errnoGet() == RESOLV_HOST_NOT_FOUND)
            dnsSrvTxtNoSuchNameCacheUpdate(answer, name, type);
        return -1;
    }
    dnsSrvTxtCacheStore(answer, n, name, type);
    return n;
}

// Asks several questions about one name, each with its own buffer. A positive result means at
// least one was answered; which ones is told by answerLength, as the result itself is just the
// length of the last reply. If A is answered in 60 bytes and AAAA comes back empty in 90, the
// result is 90.
int resolvQueryN(const char *name, resolvQueryDesc *chain)
{
    if (name == nullptr || chain == nullptr)
        return fail(RESOLV_INVALID_PARAMETER);
    std::unique_ptr<uint8_t[]> query(new (std::nothrow) uint8_t[kMessage]);
    if (!query)
        return fail(kENoBufs);
    bool counted = false;
    int lastRcode = 0, lastSend = -1;
    for (resolvQueryDesc *d = chain; d != nullptr; d = d->next) {
        d->answerLength = 0;
        if (d->answer == nullptr || d->size < (int)dnsw::kHeader)
            continue;
        // Clears the response code left in the buffer by an earlier name, since a search runs the
        // same chain several times.
        d->answer[3] &= 0xF0;
        int n = resolvMkQuery(0, name, d->cls, d->type, nullptr, 0, nullptr, query.get(), kMessage);
        if (n < 0)
            return fail(RESOLV_NO_RECOVERY);
        lastSend = resolvSend(query.get(), n, d->answer, d->size);
        if (lastSend < 0) {
            // With no server reachable the other questions would fare no better, so the chain ends
            // here, whatever earlier questions gave.
            if (errnoGet() == kEConnRefused)
                return fail(kEConnRefused);
            // Counted as a server failure, which mapRcode turns into RESOLV_TRY_AGAIN.
            lastRcode = 2;
            continue;
        }
        int rcode = d->answer[3] & 0xF, count = d->answer[6] << 8 | d->answer[7];
        if (rcode == 0 && count > 0) {
            d->answerLength = lastSend;
            counted = true;
        } else {
            lastRcode = rcode;
        }
    }
    if (counted)
        return lastSend >= 0 ? lastSend : 1;
    return fail(mapRcode(lastRcode));
}

int res_querydomainN(const char *name, const char *domain, resolvQueryDesc *chain)
{
    if (name == nullptr)
        return fail(RESOLV_NO_RECOVERY);
    char joined[2 * RESOLV_NAME_LEN];
    if (domain != nullptr && domain[0] != '\0') {
        // The 1 is for the joining dot.
        if (strlen(name) + 1 + strlen(domain) > 254)
            return fail(RESOLV_NO_RECOVERY);
        snprintf(joined, sizeof joined, "%s.%s", name, domain);
    } else {
        size_t n = strlen(name);
        if (n > 255)
            return fail(RESOLV_NO_RECOVERY);
        memcpy(joined, name, n + 1);
        // A fully qualified name loses its closing dot: "host.example." is asked as
        // "host.example".
        if (n > 0 && joined[n - 1] == '.')
            joined[n - 1] = '\0';
    }
    return resolvQueryN(joined, chain);
}

int res_querydomain(const char *name, const char *domain, int cls, int type, uint8_t *answer, int size)
{
    resolvQueryDesc d{nullptr, cls, type, answer, size, 0};
    return res_querydomainN(name, domain, &d);
}

int resSearchN(const char *name, resolvQueryDesc *chain)
{
    std::unique_ptr<ResolvState> copy(new (std::nothrow) ResolvState);
    if (name == nullptr || !copy || resolvStateCopy(copy.get()) != 0 || (copy->options & kResInit) == 0)
        return -1;
    const ResolvState &st = *copy;
    // The default error, which stands if no question is asked.
    errnoSet(RESOLV_HOST_NOT_FOUND);
    int dots = 0;
    for (const char *p = name; *p != '\0'; p++)
        dots += *p == '.';
    size_t length = strlen(name);
    bool trailingDot = length > 0 && name[length - 1] == '.';
    int remembered = 0, r;
    bool tried = false, gotData = false, serverFailed = false;
    // A name with enough dots is asked as it stands first. The error from that is kept and
    // outranks whatever the domains and suffixes give later.
    if (dots >= st.minDots) {
        if ((r = res_querydomainN(name, nullptr, chain)) > 0)
            return r;
        remembered = errnoGet();
        tried = true;
    }
    // Names without dots follow kResDefNames and names with dots kResDnsrch; a trailing dot on a
    // dotted name rules the search out.
    if ((dots == 0 && (st.options & kResDefNames) != 0) ||
        (dots != 0 && !trailingDot && (st.options & kResDnsrch) != 0)) {
        // The first and second domain names, then the suffixes.
        const char *texts[2 + RESOLV_SUFFIX_MAX];
        texts[0] = st.domains[0];
        texts[1] = st.domains[1];
        for (int i = 0; i < RESOLV_SUFFIX_MAX; i++)
            texts[2 + i] = st.suffixes[i];
        for (int i = 0; i < 2 + RESOLV_SUFFIX_MAX; i++) {
            if (texts[i][0] == '\0') {
                // The two domains and the first suffix may be empty without ending the list. With
                // domains "lan.example" and "" and the single suffix "example", "printer" is asked
                // as printer.lan.example, then printer.example, and the empty second suffix ends
                // the search.
                if (i < 3)
                    continue;
                return -1; // the list ends: the name is not asked alone
            }
            if ((r = res_querydomainN(name, texts[i], chain)) > 0)
                return r;
            int e = errnoGet();
            // No server could be reached, so trying further suffixes is pointless.
            if (e == kEConnRefused) {
                errnoSet(RESOLV_TRY_AGAIN);
                return -1;
            }
            // This domain does not know the name; the next one may.
            if (e == RESOLV_HOST_NOT_FOUND) {
            } else if (e == RESOLV_NO_DATA) {
                gotData = true;
            } else if (e == RESOLV_TRY_AGAIN) {
                serverFailed = true;
            } else {
                break;
            }
            // Without kResDnsrch only the first non-empty entry is tried.
            if ((st.options & kResDnsrch) == 0)
                break;
        }
    }
    if (!tried && (r = res_querydomainN(name, nullptr, chain)) > 0)
        return r;
    // If neither a remembered error nor a flag applies, the error of the last question stands.
    if (remembered != 0)
        errnoSet(remembered);
    else if (gotData)
        errnoSet(RESOLV_NO_DATA);
    else if (serverFailed)
        errnoSet(RESOLV_TRY_AGAIN);
    return -1;
}

int resSearch(const char *name, int cls, int type, uint8_t *answer, int size)
{
    resolvQueryDesc d{nullptr, cls, type, answer, size, 0};
    return resSearchN(name, &d);
}

} // extern "C"

namespace {

// Tests the characters only, so "1.2.3" passes too; inet_pton then rejects it in literalEntry, and
// no server is asked about it.
bool ipv4Literal(const char *name)
{
    size_t n = strlen(name);
    if (n == 0 || name[n - 1] == '.')
        return false;
    return strspn(name, "0123456789.") == n;
}

// The colon is required because a word such as "face" consists of hex digits and is still a host
// name.
bool ipv6Literal(const char *name)
{
    size_t n = strlen(name);
    if (n == 0 || name[n - 1] == '.' || strchr(name, ':') == nullptr)
        return false;
    return strspn(name, "0123456789abcdefABCDEF:.") == n;
}

// A literal as its own answer: the text as name, one address, two days.
resolvHostent *literalEntry(const char *name, int family, resolvHostent *result, char *buffer, size_t size)
{
    uint8_t address[16];
    int length = family == 2 ? 4 : 16;
    // Families are 2 for IPv4 and 28 for IPv6. A literal of the other family fails to convert and
    // ends as not found.
    if (inet_pton(family == 2 ? AF_INET : AF_INET6, name, address) != 1) {
        errnoSet(RESOLV_HOST_NOT_FOUND);
        return nullptr;
    }
    char *addresses[2] = {(char *)address, nullptr};
    char *aliases[1] = {nullptr};
    resolvHostent entry{(char *)name, aliases, family, length, addresses, RESOLV_LIFETIME_MAX};
    // The entry points at locals of this call, so it serves only as the source for filling the
    // caller's result and buffer.
    if (dnsCacheCopyEntry(result, &entry, buffer, size) != 0) {
        errnoSet(RESOLV_BUFFER_SMALL);
        return nullptr;
    }
    return result;
}

// The look-up loop over the server slots: each slot marked available starts one try, the
// slots the send routine tried already on its behalf are passed over once.
template <typename Try> resolvHostent *overServers(Try attempt)
{
    // The snapshot tells which slots take part and where the list ends; the live mark, read again
    // at each slot, tells what a send has done since. If the try from slot 0 also went to slots 1
    // and 2 and left them 'd', both are set back to 'b' and get no try.
    char marks[RESOLV_SERVERS];
    if (resolvMarksCopy(marks) != 0) {
        logMsg("_gethostbyname:semTake failed\n", 0, 0, 0, 0, 0, 0);
        return nullptr;
    }
    resolvHostent *result = nullptr;
    bool tried = false;
    for (int i = 0; i < RESOLV_SERVERS && marks[i] != 0 && result == nullptr; i++) {
        if (resolvMarkGet(i) == 'd') {
            resolvMarkPut(i, 'b');
            continue;
        }
        if (marks[i] != 'b')
            continue;
        // Makes this slot the one where resolvSend starts its rounds.
        resolvMarkPut(i, 'a');
        tried = true;
        result = attempt();
        // A slot that reads 'f' after the try keeps that mark; otherwise it becomes available
        // again.
        if (resolvMarkGet(i) != 'f')
            resolvMarkPut(i, 'b');
    }
    if (!tried)
        errnoSet(RESOLV_TRY_AGAIN);
    return result;
}

} // namespace

extern "C" {

resolvHostent *_gethostbyname(const char *name, resolvHostent *result, char *buffer, int size, int family)
{
    if (name == nullptr || result == nullptr || buffer == nullptr || size <= 0) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    int type;
    if (family == 2)
        type = dnsw::kTypeA;
    else if (family == 28)
        type = dnsw::kTypeAaaa;
    else {
        errnoSet(kEAfNoSupport);
        return nullptr;
    }
    if (ipv4Literal(name) || ipv6Literal(name))
        return literalEntry(name, family, result, buffer, (size_t)size);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kMessage]);
    if (!answer) {
        errnoSet(kENoBufs);
        return nullptr;
    }
    // The tries share one reply buffer and one result, so a later try overwrites what a failed one
    // left there.
    return overServers([&]() -> resolvHostent * {
        int n = resSearch(name, 1, type, answer.get(), kMessage);
        if (n < 0)
            return nullptr;
        int error = 0;
        resolvHostent *r = dnsParseAnswer(answer.get(), (size_t)n, 0, result, buffer, (size_t)size, &error);
        if (r == nullptr) {
            errnoSet(error);
            return nullptr;
        }
        if (r->h_addrtype != family) {
            errnoSet(RESOLV_NO_DATA);
            return nullptr;
        }
        if (family == 2) {
            uint8_t last = (uint8_t)r->h_addr_list[0][3];
            if (last == 0 || last == 255) {
                errnoSet(RESOLV_INVALID_ADDRESS);
                return nullptr;
            }
        }
        return r;
    });
}

int resolvPtrName(const uint8_t *address, int length, int family, char *out, size_t size)
{
    if (address == nullptr || out == nullptr)
        return -1;
    if (family == 2 && length == 4) {
        snprintf(out, size, "%u.%u.%u.%u.in-addr.arpa", address[3], address[2], address[1], address[0]);
        return 0;
    }
    if (family == 28 && length == 16) {
        size_t at = 0;
        // Last byte first, and in each byte the low hex digit before the high one: 0x1a gives
        // "a.1.". A full name takes 64 characters plus "ip6.arpa", which fits the 80 bytes that
        // _gethostbyaddr provides.
        for (int i = 15; i >= 0 && at + 4 < size; i--)
            at += (size_t)snprintf(out + at, size - at, "%x.%x.", address[i] & 0xF, address[i] >> 4);
        snprintf(out + at, size - at, "ip6.arpa");
        return 0;
    }
    return -1;
}

resolvHostent *_gethostbyaddr(const void *address, int length, int family, resolvHostent *result, char *buffer,
                              int size)
{
    if (address == nullptr || result == nullptr || buffer == nullptr || size <= 0) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    if (family != 2 && family != 28) {
        errnoSet(kEAfNoSupport);
        return nullptr;
    }
    if ((family == 2 && length != 4) || (family == 28 && length != 16)) {
        errnoSet(kEInval);
        return nullptr;
    }
    // The address at the buffer's end, the answer's names before it.
    size_t room = (size_t)size;
    // Also keeps the subtraction below from wrapping, as length is at most 16.
    if (room < 24) {
        errnoSet(RESOLV_BUFFER_SMALL);
        return nullptr;
    }
    // Rounds the offset down to a multiple of four: size 1023 and length 16 give 1007, then 1004.
    // The parser is given this offset as its size, which keeps the names clear of the address.
    size_t at = (room - (size_t)length) & ~(size_t)3;
    char *copy = buffer + at;
    memcpy(copy, address, (size_t)length);
    char question[80];
    resolvPtrName((const uint8_t *)address, length, family, question, sizeof question);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[kMessage]);
    if (!answer) {
        errnoSet(kENoBufs);
        return nullptr;
    }
    return overServers([&]() -> resolvHostent * {
        int n = resolvQuery(question, 1, dnsw::kTypePtr, answer.get(), kMessage);
        if (n <= 0)
            return nullptr;
        int error = 0;
        resolvHostent *r = dnsParseAnswer(answer.get(), (size_t)n, 1, result, buffer, at, &error);
        if (r == nullptr) {
            errnoSet(error);
            return nullptr;
        }
        // A PTR reply yields names only, so family, length and the single address are filled in
        // from the question.
        r->h_addrtype = family;
        r->h_length = length;
        r->h_addr_list[0] = copy;
        r->h_addr_list[1] = nullptr;
        return r;
    });
}

// Asks the cache for a known failure first, then for an entry, and only then the servers, whose
// outcome is stored for the next call.
resolvHostent *_gethostbynamewithcache(const char *name, resolvHostent *result, char *buffer, int size, int family)
{
    if (name == nullptr || result == nullptr || buffer == nullptr || size <= 0) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    if (!dnsCacheIsEnabled())
        return _gethostbyname(name, result, buffer, size, family);
    if (dnsCacheIsNegative(name, family))
        return nullptr;
    if (dnsCacheLookup(name, family, result, buffer, (size_t)size) != nullptr)
        return result;
    resolvHostent *r = _gethostbyname(name, result, buffer, size, family);
    if (r == nullptr) {
        // Other errors may pass, so they are not stored and the next look-up asks the servers
        // again.
        if (errnoGet() == RESOLV_HOST_NOT_FOUND)
            setAddrInfoEntryInDnsCacheNoName(name, family);
        return nullptr;
    }
    // Without a name there is nothing to file the entry under, so it is returned but not stored.
    if (r->h_name == nullptr || r->h_name[0] == '\0')
        return r;
    dnsCacheStore(r);
    return r;
}

} // extern "C"
