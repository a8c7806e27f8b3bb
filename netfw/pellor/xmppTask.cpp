// The XMPP client's task: its data, the operations other tasks call, the local events, the
// main loop with its connection states, the keep-alive and the back-off, and the close of a
// connection.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "pellorAdapters.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "xmppInternal.h"

xmpp_config_t xmpp_config;
xmpp_control_config_t xmpp_control_config;
xmpp_stream_t xmpp_streams[1];
xmpp_ibb_session_t _ibb_sessions[XMPP_IBB_SESSIONS];
char _xmpp_in[XMPP_BUFFER_SIZE + 1];
int _xmpp_in_received;
char _xmpp_out[XMPP_BUFFER_SIZE + 1];
unsigned long _stanza_counter;
int ConnectionSockCounter;
xmpp_connection_state_cb _notify_conn_state_cb;
int xmppTaskId;

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("xmpp");
// The local events travel through a pipe of the card's own (one byte a message): posts of all
// tasks arrive in order and wake the task's select, and no port of the loopback interface is
// held or answered.
constexpr char kLocalEventPipe[] = "/pipe/xmppEvents";
constexpr int kLocalEventDepth = 32;

fd_set g_reads;
fd_set g_writes;
int g_local_event_sock_recv = -1;
int g_local_event_sock_send = -1;
int g_local_event_count;
SEM_ID g_postLock;
int g_sendRecv;

SEM_ID g_semaphore;

SEM_ID semaphore()
{
    static SEM_ID made = semBCreate(0, 1);
    g_semaphore = made;
    return made;
}

// Before the task's start and the first settings there is no connection to act on.
bool nothingYet() { return g_semaphore == nullptr; }

void clearSessionRecord(xmpp_ibb_session_t &s)
{
    free(s.request);
    memset(&s, 0, sizeof s);
    s.fd = -1;
    s.stream = -1;
}

} // namespace

void xmppLock(void) { semTake(semaphore(), -1); }
void xmppUnlock(void) { semGive(semaphore()); }

void xmppFdSetAdd(int fd)
{
    if (fd >= 0 && fd < FD_SETSIZE)
        FD_SET(fd, &g_reads);
}
void xmppFdSetRemove(int fd)
{
    if (fd >= 0 && fd < FD_SETSIZE) {
        FD_CLR(fd, &g_reads);
        FD_CLR(fd, &g_writes);
    }
}
bool xmppFdSetHas(int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &g_reads); }

unsigned long xmppNextStanzaNumber(void)
{
    if (++_stanza_counter == 0)
        ++_stanza_counter;
    return _stanza_counter;
}

uint32_t xmppRandom(void)
{
    uint32_t r = 0;
    if (RAND_bytes((unsigned char *)&r, sizeof r) != 1)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : RAND_bytes failed");
    return r;
}

int xmppSendStanza(int conn, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(_xmpp_out, sizeof _xmpp_out, format, args);
    va_end(args);
    xmpp_stream_t &st = xmpp_streams[conn];
    if (n < 0 || n >= XMPP_BUFFER_SIZE) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : stanza over %d characters not sent", XMPP_BUFFER_SIZE - 1);
        return -1;
    }
    if (st.fd < 0)
        return -1;
    return _send_all(st.fd, _xmpp_out, n, st.ssl) == n ? 0 : -1;
}

void xmppConsumeInput(int n)
{
    if (n <= 0)
        return;
    if (n >= _xmpp_in_received) {
        _xmpp_in_received = 0;
    } else {
        memmove(_xmpp_in, _xmpp_in + n, (size_t)(_xmpp_in_received - n));
        _xmpp_in_received -= n;
    }
    _xmpp_in[_xmpp_in_received] = 0;
}

void xmppSessionClear(int index)
{
    xmpp_ibb_session_t &s = _ibb_sessions[index];
    if (s.fd >= 0) {
        xmppFdSetRemove(s.fd);
        qvBSDShutdown(s.fd, 1);
        qvBSDClose(s.fd);
    }
    clearSessionRecord(s);
}

void xmppReport(xmpp_connection_state_t state)
{
    if (_notify_conn_state_cb != nullptr)
        _notify_conn_state_cb(state, xmpp_config.active_port);
}

void _close_stream(int conn, int reconnect, int reset)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    if (st.state == XMPP_STATE_UNUSED)
        return;
    static const char kBye[] = "<presence type=\"unavailable\"><status>Offline</status></presence></stream:stream>";
    if (st.fd >= 0)
        _send_all(st.fd, kBye, (int)sizeof kBye - 1, st.ssl);
    for (int i = 0; i < XMPP_IBB_SESSIONS; i++)
        if (_ibb_sessions[i].block_size != 0 || _ibb_sessions[i].fd >= 0)
            xmppSessionClear(i);
    if (st.fd >= 0) {
        xmppFdSetRemove(st.fd);
        if (st.ssl != nullptr) {
            SSL_shutdown((SSL *)st.ssl);
            SSL_free((SSL *)st.ssl);
        }
        qvBSDShutdown(st.fd, 1);
        qvBSDClose(st.fd);
    }
    st.ssl = nullptr;
    _xmpp_in_received = 0;
    _xmpp_in[0] = 0;
    if (reconnect) {
        uint32_t random = xmppRandom();
        const xmpp_control_config_t &c = xmpp_control_config;
        uint32_t b;
        if (reset) {
            b = c.backoff_min;
        } else {
            b = st.backoff > c.backoff_max / 4 ? c.backoff_max : st.backoff * 4;
            if (b < c.backoff_min)
                b = c.backoff_min;
            if (b > c.backoff_max)
                b = c.backoff_max;
        }
        uint32_t h = b / 2;
        memset(&st, 0, sizeof st);
        st.backoff = b;
        st.delay = h > 0 ? h + random % h : 0;
        st.state = XMPP_STATE_CONNECT;
        st.stanza_session = -1;
    } else {
        memset(&st, 0, sizeof st);
        st.stanza_session = -1;
    }
    st.fd = -1;
}

// ---- the local events

namespace {

void postLocked(uint8_t event)
{
    if (g_postLock == nullptr)
        return;
    semTake(g_postLock, -1);
    if (g_local_event_sock_send < 0)
        g_local_event_sock_send = open(kLocalEventPipe, O_WRONLY, 0);
    if (g_local_event_sock_send < 0) {
        g_local_event_sock_send = -1;
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : local event %u dropped: the task does not run", event);
    } else {
        g_local_event_count++;
        if (write(g_local_event_sock_send, (const char *)&event, 1) != 1) {
            g_local_event_count--;
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : local event %u dropped", event);
        }
    }
    semGive(g_postLock);
}

} // namespace

void xmpp_post_local_event(uint8_t event) { postLocked(event); }

int xmppLocalEventSocket(void) { return g_local_event_sock_recv; }

// Reads one waiting event byte; the byte, or -1.
int xmppReadLocalEvent(void)
{
    uint8_t b;
    if (g_local_event_sock_recv < 0 || read(g_local_event_sock_recv, (char *)&b, 1) != 1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : local event read failed");
        return -1;
    }
    if (g_local_event_count > 0)
        g_local_event_count--;
    return b;
}

// ---- operations of other tasks

namespace {

bool fits(const char *text, size_t limit) { return text != nullptr && strlen(text) <= limit; }

void copyText(char *to, size_t size, const char *from) { snprintf(to, size, "%s", from); }

} // namespace

int xmpp_establish_connection(const xmpp_settings_t *s)
{
    if (s == nullptr || !fits(s->user, 79) || !fits(s->password, 79) || !fits(s->domain, 63) ||
        !fits(s->server_domain, 99) || !fits(s->node, 99) || !fits(s->resource, 15) || !fits(s->server, 63) ||
        s->port_count < 0 || s->port_count > 4 || strlen(s->node) + 1 + strlen(s->domain) > 99)
        return -1;
    xmppLock();
    xmpp_stream_t &st = xmpp_streams[0];
    if (st.state != XMPP_STATE_UNUSED)
        _close_stream(0, 0, 0);
    xmpp_config_t &c = xmpp_config;
    memset(&c, 0, sizeof c);
    copyText(c.user, sizeof c.user, s->user);
    copyText(c.password, sizeof c.password, s->password);
    copyText(c.domain, sizeof c.domain, s->domain);
    snprintf(c.cloud_jid, sizeof c.cloud_jid, "cpcomp@%s", s->domain);
    snprintf(c.printer_jid, sizeof c.printer_jid, "%s@%s", s->node, s->domain);
    copyText(c.resource, sizeof c.resource, s->resource);
    copyText(c.server, sizeof c.server, s->server);
    for (int i = 0; i < s->port_count; i++)
        c.ports[i] = s->ports[i];
    c.stack_cert_validation = s->stack_cert_validation;
    c.active_port = 0;
    if (s->max_backoff != 0)
        xmpp_control_config.backoff_max = s->max_backoff;
    if (s->whitespace_interval != 0)
        xmpp_control_config.whitespace_window = s->whitespace_interval;
    memset(&st, 0, sizeof st);
    st.fd = -1;
    st.stanza_session = -1;
    st.state = XMPP_STATE_CONNECT;
    st.delay = 0;
    xmppUnlock();
    postLocked(XMPP_EVENT_WAKE);
    return 0;
}

void xmpp_disconnect(void)
{
    if (nothingYet())
        return;
    xmppLock();
    uint32_t old = xmpp_streams[0].state;
    if (old != XMPP_STATE_UNUSED) {
        _close_stream(0, 0, 0);
        xmpp_streams[0].state = XMPP_STATE_UNUSED;
        xmppReport(XMPP_CONN_DISCONNECTED);
    }
    xmppUnlock();
    if (old == XMPP_STATE_CONNECT)
        postLocked(XMPP_EVENT_WAKE);
}

void xmpp_close_connection(void)
{
    if (nothingYet())
        return;
    xmppLock();
    uint32_t old = xmpp_streams[0].state;
    if (old != XMPP_STATE_UNUSED) {
        _close_stream(0, 0, 0);
        xmpp_streams[0].state = XMPP_STATE_UNUSED;
        memset(&xmpp_config, 0, sizeof xmpp_config);
        xmppReport(XMPP_CONN_DISCONNECTED);
    }
    xmppUnlock();
    if (old == XMPP_STATE_CONNECT)
        postLocked(XMPP_EVENT_WAKE);
}

void xmpp_set_high_alert(int reason)
{
    if (reason != 1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : high alert with unknown reason %d ignored", reason);
        return;
    }
    if (nothingYet())
        return;
    xmppLock();
    bool wake = xmpp_streams[0].state != XMPP_STATE_UNUSED;
    if (wake) {
        xmpp_streams[0].delay = 0;
        xmpp_streams[0].backoff = 0;
    }
    xmppUnlock();
    if (wake)
        postLocked(XMPP_EVENT_WAKE);
}

void xmpp_track_connection_state(xmpp_connection_state_cb callback) { _notify_conn_state_cb = callback; }

void set_control_settings(xmpp_control_config_t settings)
{
    xmppLock();
    xmpp_control_config = settings;
    xmppUnlock();
}

xmpp_control_config_t get_control_settings(void)
{
    xmppLock();
    xmpp_control_config_t c = xmpp_control_config;
    xmppUnlock();
    return c;
}

void set_connection_settings(xmpp_config_t settings)
{
    xmppLock();
    xmpp_config = settings;
    xmppUnlock();
}

xmpp_config_t get_connection_settings(void)
{
    xmppLock();
    xmpp_config_t c = xmpp_config;
    xmppUnlock();
    return c;
}

xmpp_stream_t *get_connection_streams(void) { return xmpp_streams; }

void set_send_recv(int on) { g_sendRecv = on; }

int xmpp_send_asynchronous_data(uint32_t userData, const char *body, int bodyLength, xmpp_response_cb onResponse)
{
    if (body == nullptr || bodyLength < 0 || bodyLength > XMPP_IBB_BLOCK_SIZE || strlen(body) > XMPP_IBB_BLOCK_SIZE)
        return -1;
    static const char kFormat[] =
        "POST %s HTTP/1.1\r\n%sHOST: %s\r\nCONTENT-LENGTH: %d\r\n"
        "CONTENT-TYPE:text/xml; charset=UTF-8\r\nConnection: close\r\n\r\n%s\r\n\r\n";
    int need = snprintf(nullptr, 0, kFormat, "/deviceeventingservice/DeviceEvent", "", "localhost", bodyLength, body);
    char *request = need >= 0 ? (char *)malloc((size_t)need + 1) : nullptr;
    if (request == nullptr) {
        printf("httpClientPost, memory allocation failure.\n");
        return -1;
    }
    snprintf(request, (size_t)need + 1, kFormat, "/deviceeventingservice/DeviceEvent", "", "localhost", bodyLength,
             body);
    xmppLock();
    int index = -1;
    for (int i = 0; i < XMPP_IBB_SESSIONS && index < 0; i++)
        if (_ibb_sessions[i].block_size == 0)
            index = i;
    if (xmpp_streams[0].state != XMPP_STATE_ACTIVE || index < 0) {
        xmppUnlock();
        free(request);
        return -1;
    }
    unsigned long n = xmppNextStanzaNumber();
    char sid[40];
    snprintf(sid, sizeof sid, "%s_%lu", XMPP_PRINTER_INITIATED, n);
    if (xmppSendStanza(0,
                       "<iq to=\"%s\" type=\"%s\" from=\"%s\" id=\"%lu\"><open block-size=\"%u\" xmlns=\"%s\" "
                       "stanza=\"%s\" sid=\"%s\"/></iq>",
                       xmpp_config.cloud_jid, "set", xmpp_config.printer_jid, n, XMPP_IBB_BLOCK_SIZE, XMPP_NS_IBB,
                       "message", sid) != 0) {
        xmppUnlock();
        free(request);
        return -1;
    }
    xmpp_ibb_session_t &s = _ibb_sessions[index];
    clearSessionRecord(s);
    s.state = 1;
    s.block_size = XMPP_IBB_BLOCK_SIZE;
    s.stream = 0;
    s.fd = -1;
    strcpy(s.sid, sid);
    strcpy(s.target_jid, xmpp_config.cloud_jid);
    s.user_data = userData;
    s.pending_id = (uint32_t)n;
    s.request = request;
    s.on_response = onResponse;
    xmppUnlock();
    return 0;
}

// ---- task start (xmppLoop.cpp runs the loop)

void xmppDataInit(void)
{
    memset(&xmpp_config, 0, sizeof xmpp_config);
    memset(xmpp_streams, 0, sizeof xmpp_streams);
    for (xmpp_ibb_session_t &s : _ibb_sessions) {
        memset(&s, 0, sizeof s);
        s.fd = -1;
        s.stream = -1;
    }
    FD_ZERO(&g_reads);
    FD_ZERO(&g_writes);
    xmpp_streams[0].fd = -1;
    xmpp_streams[0].stanza_session = -1;
    xmpp_control_config = {1, 1, 0, 60, 7200, 60, 1, 0, 0, 0};
    _xmpp_in_received = 0;
    if (g_postLock == nullptr)
        g_postLock = semBCreate(0, 1);
}

// Makes the local event pipe and opens its reading end; the descriptor, or -1.
int xmppOpenLocalEvents(void)
{
    if (g_local_event_sock_recv >= 0)
        return g_local_event_sock_recv;
    pipeDevCreate(kLocalEventPipe, kLocalEventDepth, 1);
    int fd = open(kLocalEventPipe, O_RDWR, 0);
    if (fd < 0)
        return -1;
    g_local_event_sock_recv = fd;
    xmppFdSetAdd(fd);
    return fd;
}

int xmppLocalEventCount(void) { return g_local_event_count; }
bool xmppLocalEventsConnected(void) { return g_local_event_sock_send >= 0; }
void xmppSelectSets(fd_set *reads, fd_set *writes)
{
    *reads = g_reads;
    *writes = g_writes;
}
