// The XMPP client's connection set-up and log-in: TCP (directly or through an HTTP proxy), the
// stream headers, STARTTLS, the stream features, SASL PLAIN or ANONYMOUS, the restart,
// resource binding, the session and the first presence.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "dmKeys30.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCloudHooks.h"
#include "securityLib.h"
#include "sockBio.h"
#include "sockLib.h"
#include "xmppInternal.h"

// Brings an XMPP stream from no socket to a logged-in session in two steps: _establish_xmpp_stream
// picks a port, connects and starts TLS, then xmppLogIn authenticates, restarts the stream, binds
// a resource and announces presence. Both rest on one shared input buffer, _xmpp_in with its count
// _xmpp_in_received, in which received elements are parsed in place. An xml_element_t therefore
// points into that buffer and is dead once input is discarded or consumed. Results share one code:
// 0 or more is success, -2 a lost, refused or interrupted connection, -4 an answer that breaks the
// protocol, and -3 a refused PLAIN log-in.
int xmppLocalEventSocket(void);
int xmppReadLocalEvent(void);

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("xmpp");
constexpr int kElementWaitSeconds = 120;

// Shared by the TLS connections made here; null until the first STARTTLS and again after a failed
// set-up, so a half-configured context is never left behind.
SSL_CTX *_ssl_ctx;
// Holds the proxy's CONNECT request and then its reply. The request can carry the proxy password,
// so it is wiped as soon as it has been sent or has failed.
char _local_buf[512];

// OpenSSL calls this for the certificates of the chain; the returned value decides whether the
// handshake goes on.
int verifyPeer(int preverified, X509_STORE_CTX *store) { return pellor_curl_cert_verify_callback(preverified, store); }

// The terminator is reset along with the count, because _get_complete_element looks at the buffer
// as a C string before it looks at the count.
void discardInput()
{
    _xmpp_in_received = 0;
    _xmpp_in[0] = 0;
}

// Receives into the free part of _xmpp_in; false on failure or the peer's end.
bool receiveMore(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    // A full buffer counts as failure, so an element larger than XMPP_BUFFER_SIZE ends the wait
    // instead of looping on reads of zero bytes.
    int room = XMPP_BUFFER_SIZE - _xmpp_in_received;
    if (room <= 0)
        return false;
    int n = _receive(st.fd, _xmpp_in + _xmpp_in_received, room, st.ssl);
    if (n <= 0)
        return false;
    _xmpp_in_received += n;
    // A read may fill all the room, which puts this terminator at index XMPP_BUFFER_SIZE; the
    // array has to be at least one byte longer than that.
    _xmpp_in[_xmpp_in_received] = 0;
    return true;
}

bool namespaceIs(const xml_element_t *e, const char *ns)
{
    char value[64];
    return xmpp_get_xml_namespace(e, value, sizeof value) > 0 && strcmp(value, ns) == 0;
}

// Element names lie unterminated in the input buffer, so the length is compared first: "stream"
// does not match a tag that merely begins with it.
bool nameIs(const xml_element_t *e, const char *name)
{
    size_t n = strlen(name);
    return (size_t)e->name_length == n && memcmp(e->name, name, n) == 0;
}

// Drops the socket and its TLS state but leaves the configuration alone, so the port loop can go
// on to the next port.
void closeSocketOnly(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    if (st.ssl != nullptr) {
        // The TLS object goes before the socket it writes to; its BIO was made with BIO_NOCLOSE,
        // so the descriptor is still open here and is closed below.
        SSL_free((SSL *)st.ssl);
        st.ssl = nullptr;
    }
    if (st.fd >= 0) {
        qvBSDShutdown(st.fd, 2);
        qvBSDClose(st.fd);
    }
    st.fd = -1;
    discardInput();
}

// Goes through TLS as soon as the stream has an ssl object and in the clear before that; a partial
// send counts as failure.
int sendText(int conn, const char *text, int n)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    return _send_all(st.fd, text, n, st.ssl) == n ? 0 : -1;
}

// The proxy of the web settings; false when none is configured.
struct Proxy {
    char host[256];
    unsigned port;
    char user[65];
    char password[65];
};

bool readProxy(Proxy &p)
{
    memset(&p, 0, sizeof p);
    if (dmGetStringOr(mirlKeyVoraWebProxyServerId, p.host, sizeof p.host, "", 0) != 0 || p.host[0] == 0)
        return false;
    p.port = dmGetUint32Or(mirlKeyVoraWebProxyServerPort, 0, 0);
    dmGetStringOr(mirlKeyVoraWebProxyUserName, p.user, sizeof p.user, "", 0);
    dmGetStringOr(mirlKeyVoraWebProxyUserPasswd, p.password, sizeof p.password, "", 0);
    // A proxy without a usable port counts as no proxy, and the caller then connects directly.
    return p.port != 0 && p.port <= 65535;
}

// A tunnel through the proxy to server:port on s; true once the proxy answers 2xx.
bool proxyConnect(int s, const Proxy &p, const char *server, unsigned port)
{
    int n;
    if (p.user[0] != 0 && p.password[0] != 0) {
        // Sized for the longest fields: 64 + 1 + 64 characters make 129 bytes plus the terminator,
        // and their Base64 form is 172 characters plus its own.
        char pair[131], b64[180];
        snprintf(pair, sizeof pair, "%s:%s", p.user, p.password);
        if (xmppBase64Encode((const uint8_t *)pair, (int)strlen(pair), b64, sizeof b64) < 0)
            return false;
        n = snprintf(_local_buf, sizeof _local_buf, "CONNECT %s:%d HTTP/1.0\r\nProxy-Authorization: Basic %s\r\n\r\n",
                     server, (int)port, b64);
        OPENSSL_cleanse(pair, sizeof pair);
        OPENSSL_cleanse(b64, sizeof b64);
    } else {
        n = snprintf(_local_buf, sizeof _local_buf, "CONNECT %s:%d HTTP/1.0\r\n\r\n", server, (int)port);
    }
    // A request cut short by snprintf returns a length of 512 or more and is not sent at all.
    bool ok = n > 0 && n < (int)sizeof _local_buf && _send_all(s, _local_buf, n, nullptr) == n;
    OPENSSL_cleanse(_local_buf, sizeof _local_buf);
    if (!ok)
        return false;
    int got = _receive(s, _local_buf, (int)sizeof _local_buf - 1, nullptr);
    if (got > 0) {
        _local_buf[got] = 0;
        if ((strncmp(_local_buf, "HTTP/1.0", 8) == 0 || strncmp(_local_buf, "HTTP/1.1", 8) == 0)) {
            // atoi skips the blank after the eight-character version, so "HTTP/1.1 200 OK" gives
            // 200.
            int status = atoi(_local_buf + 8);
            if (status >= 200 && status <= 299)
                return true;
        }
    }
    return false;
}

void setStreamOptions(int s)
{
    int one = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, &one, sizeof one);
    // Low-water marks of one byte let a select report the socket as soon as a single byte can be
    // moved.
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVLOWAT, &one, sizeof one);
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDLOWAT, &one, sizeof one);
}

// Scans from the buffer start to the first tag that is no declaration or comment.
int firstTag(xml_element_t *e)
{
    *e = xml_element_t{};
    int kind;
    // The blank element starts the scan at the front of the buffer; each further call continues
    // after the element found before it.
    while ((kind = xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, e)) == XML_KIND_OTHER) {}
    return kind;
}

} // namespace

// Returns 1 or 0, unlike its neighbours. The context is built anew on each call, so the CA
// certificates and protocol settings are read again for each STARTTLS; a connection still open
// keeps its own reference to the old context.
int _ssl_intialize_ctx(void)
{
    if (_ssl_ctx != nullptr)
        SSL_CTX_free(_ssl_ctx);
    _ssl_ctx = (SSL_CTX *)zvSslCtxNew(0);
    if (_ssl_ctx == nullptr)
        return 0;
    if (curl_set_ca_cert(_ssl_ctx) < 0) {
        SSL_CTX_free(_ssl_ctx);
        _ssl_ctx = nullptr;
        return 0;
    }
    SSL_CTX_set_verify(_ssl_ctx, SSL_VERIFY_PEER, verifyPeer);
    SSL_CTX_set_verify_depth(_ssl_ctx, 3);
    SSL_CTX_set_timeout(_ssl_ctx, 25);
    // With blocking reads, SSL_read carries on after a record that holds no application data
    // instead of returning to the caller for a retry.
    SSL_CTX_set_mode(_ssl_ctx, SSL_MODE_AUTO_RETRY);
    // Has to run before the minimum is checked, since it may set a lower one. OpenSSL reports 0
    // when no minimum is set, which is also below TLS 1.2 and is raised too.
    configureSSLProtocol(_ssl_ctx);
    // The tunnel carries the printer key and print jobs: TLS 1.2 at least.
    if (SSL_CTX_get_min_proto_version(_ssl_ctx) < TLS1_2_VERSION)
        SSL_CTX_set_min_proto_version(_ssl_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(_ssl_ctx, SSL_OP_NO_TICKET);
    if (SSL_CTX_set_cipher_list(_ssl_ctx, "DEFAULT") != 1) {
        SSL_CTX_free(_ssl_ctx);
        _ssl_ctx = nullptr;
        return 0;
    }
    return 1;
}

// Waits for one tag only, not for its content or end tag. That suits the stream header, whose end
// tag comes when the stream closes, and short answers such as "proceed".
int _recv_next_element(int conn, xml_element_t *e)
{
    for (;;) {
        int kind = firstTag(e);
        if (kind > 0)
            return 0;
        if (kind == XML_KIND_MALFORMED || !receiveMore(conn))
            return -2;
    }
}

// Waits until the named element has arrived with its whole content. The caller must hold the XMPP
// lock, which is given up during the select. Each pass searches again from the front of the
// buffer, as more input may have completed a partial element.
int _get_complete_element(int conn, const char *name, xml_element_t *e)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    for (;;) {
        if (strncmp(_xmpp_in, "</stream:stream>", 16) == 0)
            return -2;
        *e = xml_element_t{};
        int depth = 0;
        int kind = xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, name, e, &depth);
        if (kind > 0) {
            char *content;
            int n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, e, &content);
            if (n >= 0)
                return 0;
            // An incomplete payload is treated like an incomplete tag: PARTIAL goes on to read
            // more, while another failure ends with -4.
            kind = n;
        }
        if (kind != XML_KIND_PARTIAL && kind != XML_KIND_NONE)
            return -4;
        // Bytes already decrypted inside the TLS object do not make the socket readable, so a
        // select could wait the full 120 seconds for data that is already here.
        bool pending = st.ssl != nullptr && SSL_pending((SSL *)st.ssl) > 0;
        if (!pending) {
            int local = xmppLocalEventSocket();
            fd_set reads;
            FD_ZERO(&reads);
            int width = 0;
            if (local >= 0) {
                FD_SET(local, &reads);
                width = local + 1;
            }
            // While stream reads are held, the server's socket is left out of the set; the wait
            // can then end only with a local event, the timeout or an error, and all of these
            // return -2.
            bool watchServer = xmpp_control_config.hold_stream_reads == 0;
            if (watchServer) {
                FD_SET(st.fd, &reads);
                if (st.fd + 1 > width)
                    width = st.fd + 1;
            }
            struct timeval t = {kElementWaitSeconds, 0};
            xmppUnlock();
            int r = qvSelect(width, &reads, nullptr, nullptr, &t);
            xmppLock();
            // A local event wins over server data that is ready at the same time: it is read and
            // the wait is given up.
            if (local >= 0 && r > 0 && FD_ISSET(local, &reads)) {
                xmppReadLocalEvent();
                return -2;
            }
            // The descriptor is tested again because another task may have closed the stream while
            // the lock was released.
            if (r <= 0 || !watchServer || st.fd < 0 || !FD_ISSET(st.fd, &reads))
                return -2;
        }
        if (!receiveMore(conn))
            return -2;
    }
}

// Sends the opening header and checks the server's. Success is the number of bytes left in the
// buffer, which may be 0, so callers test for a negative result.
int _open_stream(int conn)
{
    static const char kDeclaration[] = "<?xml version=\"1.0\"?>\n";
    char header[256];
    int n = snprintf(header, sizeof header,
                     "<stream:stream xmlns:stream=\"" XMPP_NS_STREAMS
                     "\" version=\"1.0\" xmlns=\"jabber:client\" to=\"%s\" xml:lang=\"en\" "
                     "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">\n",
                     xmpp_config.domain);
    if (sendText(conn, kDeclaration, (int)sizeof kDeclaration - 1) != 0 || n <= 0 || n >= (int)sizeof header ||
        sendText(conn, header, n) != 0)
        return -2;
    discardInput();
    xml_element_t e;
    if (_recv_next_element(conn, &e) != 0)
        return -2;
    // An empty element is refused as well: the stream tag must stay open, since the later stanzas
    // are its children.
    if (e.kind != XML_KIND_START || !nameIs(&e, "stream"))
        return -4;
    // A missing prefix is only logged; the namespace check that follows decides.
    if (e.prefix == nullptr || e.prefix_length != 6 || memcmp(e.prefix, "stream", 6) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : stream header without the stream prefix");
    char value[100];
    if (!namespaceIs(&e, XMPP_NS_STREAMS))
        return -4;
    if (xmpp_get_xml_attribute(&e, "from", value, sizeof value) <= 0 || strcmp(value, xmpp_config.domain) != 0)
        return -4;
    if (xmpp_get_xml_attribute(&e, "version", value, sizeof value) <= 0 || strcmp(value, "1.0") != 0)
        return -4;
    // "id=" also matches inside another attribute's name ("sid="): look for it as a whole.
    char id[40];
    if (xmpp_get_xml_attribute(&e, " id", id, sizeof id) <= 0 && xmpp_get_xml_attribute(&e, "\tid", id, sizeof id) <= 0)
        return -4;
    // The copy is unbounded, so stream_id must be at least as large as id, 40 bytes.
    strcpy(xmpp_streams[conn].stream_id, id);
    // Features often arrive in the same read as the header and must survive. With a 22-byte
    // declaration, a 150-byte header and 400 bytes received, 172 are consumed and 228 stay for the
    // next search.
    xmppConsumeInput((int)(e.start - _xmpp_in) + e.length);
    return _xmpp_in_received;
}

namespace {

// STARTTLS on the connected socket, then the stream again and the mechanisms; 0, or -1 for a
// failure of this port.
int startTls(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    static const char kStartTls[] = "<starttls xmlns=\"" XMPP_NS_TLS "\"/>";
    if (!_ssl_intialize_ctx()) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : no TLS context");
        return -1;
    }
    if (sendText(conn, kStartTls, (int)sizeof kStartTls - 1) != 0)
        return -1;
    // Drops what is left of the first features so that the next tag found is the answer to the
    // request.
    discardInput();
    xml_element_t e;
    if (_recv_next_element(conn, &e) != 0 || (e.kind != XML_KIND_START && e.kind != XML_KIND_EMPTY) ||
        !nameIs(&e, "proceed") || !namespaceIs(&e, XMPP_NS_TLS))
        return -1;
    // Cleartext received along with "proceed" must not be parsed later as if it had come through
    // TLS.
    discardInput();
    SSL *ssl = SSL_new(_ssl_ctx);
    BIO *bio = ssl != nullptr ? BIO_new_socket(st.fd, BIO_NOCLOSE) : nullptr;
    if (bio == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : TLS connection cannot be made");
        SSL_free(ssl);
        return -1;
    }
    // The ssl object now owns the BIO, used for both directions, so SSL_free alone releases it on
    // the failure paths below.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);
    // Names the wanted host in the handshake, so a server with several certificates can choose the
    // matching one.
    SSL_set_tlsext_host_name(ssl, xmpp_config.server);
    if (SSL_connect(ssl) != 1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : TLS handshake failed");
        SSL_free(ssl);
        // OpenSSL's error queue belongs to the thread; entries left in it could distort the result
        // of a later TLS call.
        ERR_clear_error();
        return -1;
    }
    if (xmpp_config.stack_cert_validation != 0) {
        // The certificate must name the server the card asked for.
        X509 *peer = SSL_get1_peer_certificate(ssl);
        bool named = peer != nullptr && matchAltSubjectName(peer, xmpp_config.server) == 1;
        X509_free(peer);
        if (!named) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : server certificate names another host");
            SSL_free(ssl);
            return -1;
        }
    }
    // Up to here each failure frees ssl itself; from here the stream owns it and the caller's
    // closeSocketOnly frees it. Traffic is encrypted from this assignment on, beginning with the
    // new stream header.
    st.ssl = ssl;
    if (_open_stream(conn) < 0 || _get_complete_element(conn, "features", &e) != 0)
        return -1;
    xml_element_t m = e;
    int depth = 0;
    if (xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, "mechanisms", &m, &depth) != XML_KIND_START ||
        !namespaceIs(&m, XMPP_NS_SASL))
        return -1;
    // Carries the position from one pass to the next. If the server offers SCRAM-SHA-1 and then
    // PLAIN, the first pass sees 11 characters against 5 and moves on, and the second matches.
    // Running out of mechanisms returns -1.
    xml_element_t mech = m;
    const char *want = xmpp_control_config.anonymous_sasl ? "ANONYMOUS" : "PLAIN";
    for (;;) {
        depth = 0;
        if (xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, "mechanism", &mech, &depth) != XML_KIND_START)
            return -1;
        char *text;
        int n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, &mech, &text);
        if (n == (int)strlen(want) && memcmp(text, want, (size_t)n) == 0)
            return 0;
    }
}

} // namespace

// Tries the configured ports in turn. A result of -2 or a failed STARTTLS moves on to the next
// port, while a protocol error ends the search, because a server did answer there.
int _establish_xmpp_stream(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    Proxy proxy;
    bool useProxy = xmpp_control_config.use_proxy != 0 && readProxy(proxy);
    // port_priority is the index of the first port to try: with 2, only ports[2] and ports[3] are
    // used, and with 4 or more none is, which ends in -2.
    for (uint32_t i = xmpp_control_config.port_priority; i < 4; i++) {
        uint16_t port = xmpp_config.ports[i];
        if (port == 0)
            continue;
        int s;
        if (!useProxy) {
            s = xmppGetConnection(xmpp_config.server, port);
            if (s < 0)
                continue;
        } else {
            s = xmppGetConnection(proxy.host, (uint16_t)proxy.port);
            if (s < 0) {
                // The other ports would go through this same proxy, so failing to reach it ends
                // the search. The proxy record holds a password and is wiped on each way out.
                OPENSSL_cleanse(&proxy, sizeof proxy);
                _close_stream(conn, 1, 0);
                return -2;
            }
            setStreamOptions(s);
            if (!proxyConnect(s, proxy, xmpp_config.server, port)) {
                char drain[256];
                while (_receive(s, drain, sizeof drain, nullptr) > 0) {}
                qvBSDClose(s);
                continue;
            }
        }
        setStreamOptions(s);
        // From here the stream owns the socket; before this, a failure has to close s directly.
        st.fd = s;
        int r = _open_stream(conn);
        xml_element_t e;
        if (r >= 0)
            r = _get_complete_element(conn, "features", &e);
        if (r == -2) {
            closeSocketOnly(conn);
            continue;
        }
        if (r < 0) {
            OPENSSL_cleanse(&proxy, sizeof proxy);
            _close_stream(conn, 1, 0);
            return r;
        }
        xml_element_t tls = e;
        int depth = 0;
        int k = xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, "starttls", &tls, &depth);
        // STARTTLS must be offered even when use_tls is 0, as this check comes before that setting
        // is read.
        if ((k != XML_KIND_START && k != XML_KIND_EMPTY) || !namespaceIs(&tls, XMPP_NS_TLS)) {
            OPENSSL_cleanse(&proxy, sizeof proxy);
            _close_stream(conn, 1, 0);
            return -4;
        }
        if (xmpp_control_config.use_tls == 0) {
            xmpp_config.active_port = port;
            OPENSSL_cleanse(&proxy, sizeof proxy);
            return 0;
        }
        if (startTls(conn) != 0) {
            closeSocketOnly(conn);
            continue;
        }
        xmpp_config.active_port = port;
        OPENSSL_cleanse(&proxy, sizeof proxy);
        return 0;
    }
    OPENSSL_cleanse(&proxy, sizeof proxy);
    _close_stream(conn, 1, 0);
    return -2;
}

int xmppLogIn(int conn)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    bool anonymous = xmpp_control_config.anonymous_sasl != 0;
    if (!anonymous && st.ssl == nullptr) {
        // The printer key never crosses in the clear.
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : PLAIN log-in refused without TLS");
        _close_stream(conn, 1, 1);
        return -2;
    }
    int n;
    if (anonymous) {
        n = snprintf(_xmpp_out, sizeof _xmpp_out, "<auth xmlns=\"" XMPP_NS_SASL "\" mechanism=\"ANONYMOUS\"/>");
    } else {
        // The PLAIN message is "user@domain", a zero byte, "user", a zero byte and the password.
        // It takes twice the user's length plus domain, password and 3, which the configuration's
        // fields must keep within these 350 bytes.
        char credential[3 * 80 + 110];
        size_t u = strlen(xmpp_config.user), d = strlen(xmpp_config.domain), p = strlen(xmpp_config.password);
        size_t at = 0;
        memcpy(credential + at, xmpp_config.user, u);
        at += u;
        credential[at++] = '@';
        memcpy(credential + at, xmpp_config.domain, d);
        at += d;
        credential[at++] = 0;
        memcpy(credential + at, xmpp_config.user, u);
        at += u;
        credential[at++] = 0;
        memcpy(credential + at, xmpp_config.password, p);
        at += p;
        char b64[sizeof credential * 4 / 3 + 8];
        // The length is passed explicitly because the message contains zero bytes; strlen would
        // stop after the domain.
        int m = xmppBase64Encode((const uint8_t *)credential, (int)at, b64, sizeof b64);
        OPENSSL_cleanse(credential, sizeof credential);
        n = m < 0 ? -1
                  : snprintf(_xmpp_out, sizeof _xmpp_out,
                             "<auth xmlns=\"" XMPP_NS_SASL "\" mechanism=\"PLAIN\">%s</auth>", b64);
        OPENSSL_cleanse(b64, sizeof b64);
    }
    discardInput();
    bool sent = n > 0 && n < XMPP_BUFFER_SIZE && sendText(conn, _xmpp_out, n) == 0;
    // The buffer holds the encoded password, so it is wiped whether or not the send succeeded.
    OPENSSL_cleanse(_xmpp_out, sizeof _xmpp_out);
    xml_element_t e;
    if (!sent || _recv_next_element(conn, &e) != 0 || (e.kind != XML_KIND_START && e.kind != XML_KIND_EMPTY) ||
        !namespaceIs(&e, XMPP_NS_SASL)) {
        _close_stream(conn, 1, 1);
        return -2;
    }
    if (!nameIs(&e, "success")) {
        if (anonymous) {
            _close_stream(conn, 1, 1);
            return -2;
        }
        _close_stream(conn, 0, 0);
        // Wipes the refused credentials with the rest of the configuration; it must be filled in
        // again before another attempt.
        memset(&xmpp_config, 0, sizeof xmpp_config);
        return -3; // the caller reports the refusal without the semaphore
    }
    // SASL success ends the old stream: a new header is exchanged on the same connection, and only
    // the features that follow it offer resource binding.
    discardInput();
    if (_open_stream(conn) < 0 || _get_complete_element(conn, "features", &e) != 0) {
        _close_stream(conn, 1, 1);
        return -2;
    }
    xml_element_t bind = e;
    int depth = 0;
    int k = xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, "bind", &bind, &depth);
    if ((k != XML_KIND_START && k != XML_KIND_EMPTY) || !namespaceIs(&bind, XMPP_NS_BIND)) {
        _close_stream(conn, 1, 1);
        return -2;
    }

    discardInput();
    if (xmpp_config.resource[0] == 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : binding with an empty resource");
    if (xmppSendStanza(
            conn, "<iq id=\"%lu\" type=\"set\"><bind xmlns=\"" XMPP_NS_BIND "\"><resource>%s</resource></bind></iq>",
            xmppNextStanzaNumber(), xmpp_config.resource) != 0 ||
        _get_complete_element(conn, "iq", &e) != 0) {
        _close_stream(conn, 1, 1);
        return -2;
    }
    xml_element_t jid = e;
    depth = 0;
    char *text = nullptr;
    int jn = -1;
    if (xmpp_find_next_xml_element(_xmpp_in, _xmpp_in_received, "jid", &jid, &depth) == XML_KIND_START)
        jn = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, &jid, &text);
    // An error answer carries no jid element, so jn is still -1 and it is refused here too. A
    // quote or "<" is refused because it would break the markup of a stanza that quotes the JID.
    if (jn <= 0 || jn >= (int)sizeof xmpp_config.printer_jid || memchr(text, '"', (size_t)jn) != nullptr ||
        memchr(text, '<', (size_t)jn) != nullptr) {
        // A JID the record cannot hold whole is refused, not cut.
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : bound JID refused");
        _close_stream(conn, 1, 1);
        return -2;
    }
    // text points into _xmpp_in, so the copy has to be made before the input is discarded below.
    memcpy(xmpp_config.printer_jid, text, (size_t)jn);
    xmpp_config.printer_jid[jn] = 0;

    discardInput();
    if (xmppSendStanza(conn, "<iq id=\"%lu\" type=\"set\"><session xmlns=\"" XMPP_NS_SESSION "\"/></iq>",
                       xmppNextStanzaNumber()) != 0 ||
        _get_complete_element(conn, "iq", &e) != 0) {
        _close_stream(conn, 1, 1);
        return -2;
    }
    discardInput();
    static const char kPresence[] = "<presence><priority>5</priority></presence>";
    // Presence gets no answer that must be waited for; once it is sent the log-in is complete.
    if (sendText(conn, kPresence, (int)sizeof kPresence - 1) != 0) {
        _close_stream(conn, 1, 1);
        return -2;
    }
    return 0;
}
