// The XMPP client's task: its start, the select loop over the server connection, the relay
// sockets and the local events, the connection states, the keep-alive and the receive step.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorAdapters.h"
#include "pellorEvents.h"
#include "pellorLog.h"
#include "pellorSubscription.h"
#include "qvApi.h"
#include "sockLib.h"
#include "vslTaskLib.h"
#include "xmppInternal.h"

void xmppDataInit(void);
int xmppOpenLocalEvents(void);
int xmppLocalEventSocket(void);
int xmppReadLocalEvent(void);
int xmppLocalEventCount(void);
void xmppSelectSets(fd_set *reads, fd_set *writes);
int _ssl_intialize_ctx(void);
int _establish_xmpp_stream(int conn);
int xmppLogIn(int conn);
extern int xmppTaskId;

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("xmpp");
constexpr uint32_t kActiveWaitSeconds = 30;

unsigned long _loop_counter;

uint32_t secondsToTicks(uint32_t s) { return s * (uint32_t)sysClkRateGet(); }

bool networkEnabled()
{
    CIOVars io;
    unsigned long state = 0;
    if (io.get(eCIOTcpIpState, &state) != 0)
        return false;
    return state != 0;
}

// Keep-alive of an active connection: a space after a quiet whitespace window, a ping after a
// quiet ping interval, and a reconnect when a ping stays unanswered.
void keepAlive(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    uint32_t now = tickGet();
    uint32_t idle = now > st.last_activity ? now - st.last_activity : 0;
    uint32_t delay = st.delay;
    if (st.delay == 0)
        st.delay = 30;
    if (idle < secondsToTicks(delay)) {
        uint32_t window = secondsToTicks(xmpp_control_config.whitespace_window);
        uint32_t sinceSpace = now > st.last_whitespace ? now - st.last_whitespace : 0;
        if (idle >= window && sinceSpace >= window) {
            if (_send_all(st.fd, " ", 1, st.ssl) != 1) {
                _close_stream(conn, 1, 1);
                return;
            }
            st.last_whitespace = now;
        }
        return;
    }
    _xmpp_in_received = 0;
    _xmpp_in[0] = 0;
    if (st.ping_id == 0) {
        unsigned long id = xmppNextStanzaNumber();
        if (xmppSendStanza(conn,
                           "<iq from=\"%s\" to=\"%s\" id=\"%lu\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\"/></iq>",
                           xmpp_config.printer_jid, xmpp_config.domain, id) == 0) {
            st.ping_id = (uint32_t)id;
            st.last_activity = now;
            return;
        }
    }
    st.last_activity = now;
    _close_stream(conn, 1, 1);
}

// Receive and dispatch: at most one stanza a pass.
void receiveAndDispatch(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    for (;;) {
        xml_element_t e = {};
        int kind;
        while ((kind = xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, &e)) == XML_KIND_OTHER) {}
        int n = -1;
        if (kind > 0) {
            char *content;
            n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, &e, &content);
        } else {
            n = kind;
        }
        if (n == XML_KIND_MALFORMED || kind == XML_KIND_MALFORMED) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : malformed input, stream closed");
            _close_stream(conn, 1, 1);
            return;
        }
        if (n >= 0) {
            st.last_activity = tickGet();
            if (e.name_length == 6 && memcmp(e.name, "stream", 6) == 0) {
                _close_stream(conn, 1, 1);
                return;
            }
            _process_stanza(conn, &e);
            return;
        }
        bool pending = st.ssl != nullptr && SSL_pending((SSL *)st.ssl) > 0;
        if (!pending) {
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(st.fd, &reads);
            struct timeval zero = {0, 0};
            if (qvSelect(st.fd + 1, &reads, nullptr, nullptr, &zero) <= 0)
                return;
        }
        st.last_activity = tickGet();
        if (_xmpp_in_received >= XMPP_BUFFER_SIZE) {
            int blanks = 0;
            while (blanks < _xmpp_in_received && strchr(" \t\r\n", _xmpp_in[blanks]) != nullptr)
                blanks++;
            xmppConsumeInput(blanks);
        }
        if (_xmpp_in_received >= XMPP_BUFFER_SIZE) {
            // A stanza longer than the buffer cannot be handled: the stream is refused.
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : stanza longer than %d characters, stream closed",
                      XMPP_BUFFER_SIZE);
            _close_stream(conn, 1, 1);
            return;
        }
        int got = _receive(st.fd, _xmpp_in + _xmpp_in_received, XMPP_BUFFER_SIZE - _xmpp_in_received, st.ssl);
        if (got <= 0) {
            _close_stream(conn, 1, 1);
            return;
        }
        _xmpp_in_received += got;
        _xmpp_in[_xmpp_in_received] = 0;
    }
}

// Connection set-up and log-in of a connection in state CONNECT.
void connect(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    int r = _establish_xmpp_stream(conn);
    if (r == 0)
        r = xmppLogIn(conn);
    if (r == -3) {
        xmppUnlock();
        if (_notify_conn_state_cb != nullptr)
            _notify_conn_state_cb(XMPP_CONN_SASL_ERROR, 0);
        xmppLock();
        return;
    }
    if (r != 0) {
        if (st.state == XMPP_STATE_ACTIVE || st.state == XMPP_STATE_UNUSED)
            ; // closed meanwhile by another task
        else if (st.fd >= 0)
            _close_stream(conn, 1, 0);
        xmppReport(XMPP_CONN_COMM_ERROR);
        return;
    }
    xmppFdSetAdd(st.fd);
    st.state = XMPP_STATE_ACTIVE;
    st.backoff = 30;
    st.delay = 30;
    st.last_activity = tickGet();
    st.last_whitespace = st.last_activity;
    _xmpp_in_received = 0;
    _xmpp_in[0] = 0;
    xmppReport(XMPP_CONN_CONNECTED);
}

// What the local event byte asks for; true when the pass ends.
bool localEvent(int event)
{
    xmpp_stream_t &st = xmpp_streams[0];
    if (event == XMPP_EVENT_FORGET) {
        xmppLock();
        if (st.state != XMPP_STATE_UNUSED) {
            _close_stream(0, 0, 0);
            memset(&xmpp_config, 0, sizeof xmpp_config);
            st.state = XMPP_STATE_UNUSED;
            xmppReport(XMPP_CONN_DISCONNECTED);
        }
        xmppUnlock();
        xmpp_track_connection_state(nullptr);
        return true;
    }
    if (event == XMPP_EVENT_NEW_TLS) {
        printf("Calling _ssl_intialize_ctx since FIPS is enabled/disabled\n");
        _ssl_intialize_ctx();
        xmppLock();
        _close_stream(0, 1, 1);
        xmppUnlock();
        return true;
    }
    return false;
}

} // namespace

void xmpp_entry(void)
{
    xmppDataInit();
    if (xmppOpenLocalEvents() < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "[%s:%d] : Fatal Error Encountered", "xmpp", __LINE__);
        return;
    }
    dmSetUint32(cKeyPellorXMPPStatus, 1, 0);
    if (!_ssl_intialize_ctx())
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : TLS context not built");
    uint8_t seed[512];
    RAND_bytes(seed, sizeof seed);
    RAND_seed(seed, sizeof seed);
    dmSetUint32(cKeyPellorAgingStamp, dmGetUint32Or(cKeyPellorAgingStamp, 0, 0) + 1, 0);
    // The printer's events reach the card through a subscription of its own.
    if (wsSubscriptionList() == 0)
        wsSubscribeReq();
    // The printer's notifications: the web server's member, registered once it has started.
    int ceCtrlFd = -1;
    bool ceMade = false;

    xmpp_stream_t &st = xmpp_streams[0];
    // The attempt of state CONNECT is due at a tick, so that a wake-up in between does not
    // shorten the back-off.
    bool armed = false;
    uint32_t due = 0;
    for (;;) {
        xmppLock();
        uint32_t state = st.state;
        uint32_t waitTicks = secondsToTicks(kActiveWaitSeconds);
        if (state == XMPP_STATE_CONNECT) {
            uint32_t now = tickGet();
            if (st.delay == 0) {
                armed = false;
                waitTicks = 0;
            } else {
                if (!armed) {
                    armed = true;
                    due = now + secondsToTicks(st.delay);
                }
                waitTicks = (int32_t)(due - now) > 0 ? due - now : 0;
            }
        } else {
            armed = false;
        }
        xmppUnlock();
        fd_set reads, writes;
        xmppSelectSets(&reads, &writes);
        const PellorCeMember *ce = pellorCeMember;
        if (ceCtrlFd < 0 && ce != nullptr && dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0) == 1) {
            ceMade = ceMade || ce->create() == 0;
            if (ceMade)
                ceCtrlFd = ce->init();
        }
        if (ceCtrlFd >= 0)
            FD_SET(ceCtrlFd, &reads);
        uint32_t rate = (uint32_t)sysClkRateGet();
        // Until the web server has started, look again each second to register the member.
        bool ceWaiting = ceCtrlFd < 0 && ce != nullptr;
        if (ceWaiting && (state == XMPP_STATE_UNUSED || waitTicks > rate))
            waitTicks = rate;
        struct timeval t = {(time_t)(waitTicks / rate), (suseconds_t)((waitTicks % rate) * 1000000u / rate)};
        int r = qvSelect(FD_SETSIZE, &reads, &writes, nullptr, state == XMPP_STATE_UNUSED && !ceWaiting ? nullptr : &t);
        if (r < 0)
            continue;
        if (r > 0 && ceCtrlFd >= 0 && FD_ISSET(ceCtrlFd, &reads)) {
            FD_CLR(ceCtrlFd, &reads);
            handleCloudEvent(ceCtrlFd);
        }
        _loop_counter++;
        int local = xmppLocalEventSocket();
        if (r > 0 && local >= 0 && FD_ISSET(local, &reads)) {
            int event = xmppReadLocalEvent();
            if (localEvent(event))
                continue;
        }
        if (r == 0 && !networkEnabled()) {
            xmppLock();
            if (st.state == XMPP_STATE_ACTIVE) {
                _close_stream(0, 0, 0);
                st.state = XMPP_STATE_NETWORK_LOST;
                xmppReport(XMPP_CONN_COMM_ERROR);
            }
            xmppUnlock();
            continue;
        }
        xmppLock();
        if (st.state == XMPP_STATE_ACTIVE) {
            keepAlive(0);
            if (st.state == XMPP_STATE_ACTIVE)
                receiveAndDispatch(0);
        } else if (st.state == XMPP_STATE_NETWORK_LOST) {
            st.state = XMPP_STATE_CONNECT;
            xmppReport(XMPP_CONN_CONNECTING);
            connect(0);
        } else if (st.state == XMPP_STATE_CONNECT) {
            if (st.delay == 0 || (armed && (int32_t)(tickGet() - due) >= 0)) {
                armed = false;
                connect(0);
            }
        }
        xmppUnlock();
        xmppLock();
        if (st.state == XMPP_STATE_ACTIVE && r > 0)
            for (int i = 0; i < XMPP_IBB_SESSIONS; i++)
                if (_ibb_sessions[i].block_size != 0 && _ibb_sessions[i].fd >= 0 &&
                    FD_ISSET(_ibb_sessions[i].fd, &reads))
                    xmppRelaySession(0, i);
        xmppUnlock();
    }
}

void xmpp_main(void)
{
    uint32_t feature = 1;
    if (StartupSystemFetchFeature(eStartupFeatureXmpp, &feature) == 0 && feature != 1)
        return;
    xmpp_entry();
}

void xmpp_start_with_network(void)
{
    while (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) != 1)
        taskDelay(sysClkRateGet());
    xmpp_main();
}

namespace {
int xmppTaskEntry(int, int, int, int, int, int, int, int, int, int)
{
    xmpp_start_with_network();
    return 0;
}
} // namespace

int xmpp_start(void)
{
    xmppTaskId = taskSpawn("txmppTask", 70, 0, 14000, xmppTaskEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return xmppTaskId;
}

int checkFirmwareVerChange(void)
{
    static const uint32_t kFirmwareRevision[] = {1, 1, 3, 6};
    char printer[256];
    if (getPMLStringValue(kFirmwareRevision, 4, printer, sizeof printer) != 0)
        strcpy(printer, "X");
    char card[129];
    dmGetStringOr(mirlKeySuFwRev, card, sizeof card, "", 0);
    char now[sizeof printer + sizeof card];
    snprintf(now, sizeof now, "%s%s", printer, card);
    char stored[sizeof now];
    dmGetStringOr(cKeyPellorFirmwareVersion, stored, sizeof stored, "", 0);
    if (strcmp(now, stored) == 0) {
        printf("The old and new Firmware string matching \n");
        return -1;
    }
    printf("The old and new Firmware string not matching \n");
    if (dmSetString(cKeyPellorFirmwareVersion, now, 0) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : Failed to set cKeyPellorFirmwareVersion");
    return 0;
}
