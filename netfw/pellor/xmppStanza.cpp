// The XMPP client's stanza dispatch and the in-band byte streams: the service's streams carry
// HTTP requests to the card's IPP endpoint on the loopback interface and its answers back; the
// card's own streams carry its event requests to the service.
//
// A relayed request reaches a server that trusts the loopback interface, so only the cloud's
// JID may open or feed a stream, and each request must begin with the IPP endpoint's request
// line; its body is counted (Content-Length or chunked), so the next request on the stream is
// checked again.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iosLib.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "sockLib.h"
#include "xmppInternal.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("xmpp");

const char kNotAcceptable[] = "<not-acceptable xmlns=\"" XMPP_NS_STANZAS "\"/>";
const char kItemNotFound[] = "<item-not-found xmlns=\"" XMPP_NS_STANZAS "\"/>";
const char kResourceConstraint[] = "<resource-constraint xmlns=\"" XMPP_NS_STANZAS "\"/>";
const char kChatGreeting[] = "This printer takes print jobs from its cloud service only.";

enum { TYPE_NONE = 0, TYPE_GET, TYPE_SET, TYPE_RESULT, TYPE_ERROR, TYPE_CHAT, TYPE_UNAVAILABLE, TYPE_SUBSCRIBE };
enum { KIND_IQ = 1, KIND_MESSAGE = 2, KIND_PRESENCE = 3 };

// A decoded block, with room for the longer request line.
uint8_t _local_out[XMPP_IBB_BLOCK_SIZE / 4 * 3 + 32];
char _local_in[XMPP_RELAY_READ * 2 + 1];

bool nameIs(const xml_element_t *e, const char *name)
{
    size_t n = strlen(name);
    return (size_t)e->name_length == n && memcmp(e->name, name, n) == 0;
}

bool startsWith(const void *data, int length, const char *prefix)
{
    size_t n = strlen(prefix);
    return length >= 0 && (size_t)length >= n && memcmp(data, prefix, n) == 0;
}

bool printerInitiated(const xmpp_ibb_session_t &s)
{
    return strncmp(s.sid, XMPP_PRINTER_INITIATED, sizeof XMPP_PRINTER_INITIATED - 1) == 0;
}

// The sender is the cloud: its bare JID, or the bare JID and a resource.
bool fromCloud(const char *from)
{
    size_t n = strlen(xmpp_config.cloud_jid);
    return n > 0 && strncmp(from, xmpp_config.cloud_jid, n) == 0 && (from[n] == 0 || from[n] == '/');
}

unsigned long numericId(const char *id)
{
    if (id[0] == 0)
        return 0;
    for (const char *p = id; *p != 0; p++)
        if (!isdigit((unsigned char)*p))
            return 0;
    return strtoul(id, nullptr, 10);
}

int typeOf(const char *t)
{
    static const char *const names[] = {"get", "set", "result", "error", "chat", "unavailable", "subscribe"};
    for (int i = 0; i < 7; i++)
        if (strcmp(t, names[i]) == 0)
            return i + 1;
    return TYPE_NONE;
}

int sessionBySid(const char *sid)
{
    for (int i = 0; i < XMPP_IBB_SESSIONS; i++)
        if (_ibb_sessions[i].block_size != 0 && strcmp(_ibb_sessions[i].sid, sid) == 0)
            return i;
    return -1;
}

int sessionByPendingId(unsigned long id)
{
    for (int i = 0; i < XMPP_IBB_SESSIONS; i++)
        if (_ibb_sessions[i].block_size != 0 && _ibb_sessions[i].pending_id == id && printerInitiated(_ibb_sessions[i]))
            return i;
    return -1;
}

int openRelaySocket(xmpp_ibb_session_t &s)
{
    int fd = IO_CreateConnectionSocket(nullptr, "127.0.0.1", XMPP_RELAY_PORT);
    if (fd < 0) {
        ConnectionSockCounter++;
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : IO_CreateConnectionSocket failed");
        return -1;
    }
    if (ConnectionSockCounter > 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : Recovered from IO_CreateConnectionSocket failure");
        ConnectionSockCounter = 0;
    }
    // A web server that stops reading must not hold the task for ever.
    struct rtos_timeval wait = {30, 0};
    qvBSDSetsockopt(fd, RTOS_SOL_SOCKET, RTOS_SO_SNDTIMEO, &wait, sizeof wait);
    s.fd = fd;
    s.request_open = 0;
    xmppFdSetAdd(fd);
    return 0;
}

void closeRelaySocket(xmpp_ibb_session_t &s)
{
    if (s.fd >= 0) {
        xmppFdSetRemove(s.fd);
        qvBSDShutdown(s.fd, 1);
        qvBSDClose(s.fd);
    }
    s.fd = -1;
    s.request_open = 0;
}

// ---- the HTTP view of a relayed request

enum {
    CH_SIZE_START,
    CH_SIZE,
    CH_SIZE_EXT,
    CH_DATA,
    CH_DATA_CR,
    CH_DATA_LF,
    CH_TRAILER,
    CH_TRAILER_LF,
    CH_TRAILER_LINE
};

// Follows a chunked body over n bytes; the bytes taken until the request's end (n when it goes
// on), or -1 for a body that is not chunked text.
int followChunks(xmpp_ibb_session_t &s, const uint8_t *p, int n)
{
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        switch (s.chunk_state) {
        case CH_SIZE_START:
        case CH_SIZE:
            if (isxdigit(c)) {
                if (s.chunk_left > 0x07ffffffu)
                    return -1;
                s.chunk_left = s.chunk_left * 16 + (uint32_t)(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
                s.chunk_state = CH_SIZE;
            } else if (s.chunk_state == CH_SIZE_START) {
                return -1;
            } else if (c == '\n') {
                s.chunk_state = s.chunk_left == 0 ? CH_TRAILER : CH_DATA;
            } else {
                s.chunk_state = CH_SIZE_EXT;
            }
            break;
        case CH_SIZE_EXT:
            if (c == '\n')
                s.chunk_state = s.chunk_left == 0 ? CH_TRAILER : CH_DATA;
            break;
        case CH_DATA: {
            uint32_t take = (uint32_t)(n - i) < s.chunk_left ? (uint32_t)(n - i) : s.chunk_left;
            s.chunk_left -= take;
            i += (int)take - 1;
            if (s.chunk_left == 0)
                s.chunk_state = CH_DATA_CR;
            break;
        }
        case CH_DATA_CR:
            if (c != '\r')
                return -1;
            s.chunk_state = CH_DATA_LF;
            break;
        case CH_DATA_LF:
            if (c != '\n')
                return -1;
            s.chunk_state = CH_SIZE_START;
            break;
        case CH_TRAILER:
            if (c == '\n') {
                s.request_open = 0;
                return i + 1;
            }
            s.chunk_state = c == '\r' ? CH_TRAILER_LF : CH_TRAILER_LINE;
            break;
        case CH_TRAILER_LF:
            if (c != '\n')
                return -1;
            s.request_open = 0;
            return i + 1;
        case CH_TRAILER_LINE:
            if (c == '\n')
                s.chunk_state = CH_TRAILER;
            break;
        }
    }
    return n;
}

// Counts n body bytes of the open request; false when the block holds more than the body.
bool followBody(xmpp_ibb_session_t &s, const uint8_t *p, int n)
{
    if (s.chunked) {
        int taken = followChunks(s, p, n);
        return taken == n;
    }
    if ((uint32_t)n > s.body_left)
        return false;
    s.body_left -= (uint32_t)n;
    if (s.body_left == 0)
        s.request_open = 0;
    return true;
}

// The value of a header (case-insensitive name) within the header text, or null.
const char *headerValue(const char *head, int length, const char *name, int *valueLength)
{
    size_t n = strlen(name);
    const char *end = head + length;
    const char *line = (const char *)memchr(head, '\n', (size_t)length);
    while (line != nullptr && line + 1 < end) {
        line++;
        const char *eol = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (eol == nullptr)
            eol = end;
        if ((size_t)(eol - line) > n && strncasecmp(line, name, n) == 0 && line[n] == ':') {
            const char *v = line + n + 1;
            while (v < eol && (*v == ' ' || *v == '\t'))
                v++;
            const char *ve = eol;
            while (ve > v && (ve[-1] == '\r' || ve[-1] == ' ' || ve[-1] == '\t'))
                ve--;
            *valueLength = (int)(ve - v);
            return v;
        }
        line = eol < end ? eol : nullptr;
    }
    return nullptr;
}

// A block that opens a request: its request line is the IPP endpoint's and its header is
// complete; the body's length is taken from it. False refuses the request.
bool openRequest(xmpp_ibb_session_t &s, const uint8_t *data, int n)
{
    if (!startsWith(data, n, XMPP_IPP_PATH " HTTP/1.")) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : relayed request refused: not a request to the IPP endpoint");
        return false;
    }
    const char *text = (const char *)data;
    const char *headEnd = nullptr;
    for (int i = 0; i + 3 < n; i++)
        if (memcmp(text + i, "\r\n\r\n", 4) == 0) {
            headEnd = text + i + 4;
            break;
        }
    if (headEnd == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : relayed request refused: header longer than a block");
        return false;
    }
    int headLength = (int)(headEnd - text);
    s.chunked = 0;
    s.chunk_state = CH_SIZE_START;
    s.chunk_left = 0;
    s.body_left = 0;
    int vl = 0;
    const char *te = headerValue(text, headLength, "Transfer-Encoding", &vl);
    if (te != nullptr) {
        if (vl != 7 || strncasecmp(te, "chunked", 7) != 0)
            return false;
        s.chunked = 1;
    } else {
        const char *cl = headerValue(text, headLength, "Content-Length", &vl);
        if (cl != nullptr) {
            char digits[12];
            if (vl <= 0 || vl >= (int)sizeof digits)
                return false;
            memcpy(digits, cl, (size_t)vl);
            digits[vl] = 0;
            for (int i = 0; i < vl; i++)
                if (!isdigit((unsigned char)digits[i]))
                    return false;
            unsigned long length = strtoul(digits, nullptr, 10);
            if (length > 0x7fffffffUL)
                return false;
            s.body_left = (uint32_t)length;
        }
    }
    s.request_open = 1;
    if (!s.chunked && s.body_left == 0)
        s.request_open = 0;
    return n == headLength || followBody(s, data + headLength, n - headLength);
}

// ---- sending

int sendError(int conn, const char *condition)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    return xmppSendStanza(conn,
                          "<iq id=\"%s\" from=\"%s\" to=\"%s\" type=\"error\"><error type=\"cancel\">%s</error></iq>",
                          st.stanza_id, xmpp_config.printer_jid, st.stanza_from, condition);
}

int sendDataMessage(int conn, const char *to, xmpp_ibb_session_t &s, const uint8_t *data, int n, unsigned long id)
{
    static char base64[XMPP_RELAY_READ / 3 * 4 + 8];
    if (xmppBase64Encode(data, n, base64, sizeof base64) < 0)
        return -1;
    unsigned seq = s.seq_out++;
    return xmppSendStanza(conn,
                          "<message from=\"%s\" to=\"%s\" id=\"%lu\"><data xmlns=\"" XMPP_NS_IBB
                          "\" seq=\"%u\" sid=\"%s\">%s</data></message>",
                          xmpp_config.printer_jid, to, id, seq, s.sid, base64);
}

// ---- the byte-stream child

struct IbbOutcome {
    int session; // the session the stanza concerned, -1 none
    const char *condition; // the error to answer, null none
    bool closed; // the connection was closed
};

IbbOutcome refuse(int index, const char *condition)
{
    if (index >= 0)
        xmppSessionClear(index);
    return {-1, condition, false};
}

IbbOutcome ibbOpen(xml_element_t *child, const char *sid)
{
    const xmpp_stream_t &st = xmpp_streams[0];
    if (strncmp(sid, XMPP_PRINTER_INITIATED, sizeof XMPP_PRINTER_INITIATED - 1) == 0 || sessionBySid(sid) >= 0)
        return refuse(-1, kNotAcceptable);
    int index = -1;
    for (int i = 0; i < XMPP_IBB_SESSIONS && index < 0; i++)
        if (_ibb_sessions[i].block_size == 0)
            index = i;
    if (index < 0)
        return refuse(-1, kNotAcceptable);
    xmpp_ibb_session_t &s = _ibb_sessions[index];
    s.state = 1;
    strcpy(s.sid, sid);
    s.stream = 0;
    strcpy(s.peer_jid, st.stanza_from);
    s.block_size = XMPP_IBB_BLOCK_SIZE;
    char value[16];
    if (xmpp_get_xml_attribute(child, "block-size", value, sizeof value) <= 0 || strcmp(value, "4096") != 0)
        return refuse(index, kResourceConstraint);
    s.stanza_kind = xmpp_get_xml_attribute(child, "stanza", value, sizeof value) > 0 && strcmp(value, "message") == 0
                        ? KIND_MESSAGE
                        : KIND_IQ;
    if (openRelaySocket(s) != 0)
        return refuse(index, kNotAcceptable);
    return {index, nullptr, false};
}

IbbOutcome ibbData(int conn, xml_element_t *child, const char *sid)
{
    int index = sessionBySid(sid);
    if (index < 0)
        return {-1, kItemNotFound, false};
    xmpp_ibb_session_t &s = _ibb_sessions[index];
    char value[16];
    if (xmpp_get_xml_attribute(child, "seq", value, sizeof value) > 0) {
        unsigned long seq = strtoul(value, nullptr, 10);
        if (seq > s.seq_in)
            s.seq_in = (uint32_t)seq;
    }
    char *text = nullptr;
    int n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, child, &text);
    if (n <= 0)
        return {index, nullptr, false};
    if ((uint32_t)n > s.block_size) {
        // An oversized block is refused and its stream closed, so no job data is lost unseen.
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : byte-stream block over the block size refused");
        if (!printerInitiated(s))
            return refuse(index, kResourceConstraint);
        return {index, kResourceConstraint, false};
    }
    int length = xmppBase64Decode(text, n, _local_out, (int)sizeof _local_out - 32);
    memset(text, 0, (size_t)n);
    if (length < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : byte-stream block is no Base64");
        return refuse(printerInitiated(s) ? -1 : index, kNotAcceptable);
    }

    if (printerInitiated(s)) {
        if (s.state != 2)
            return {index, kNotAcceptable, false};
        if (startsWith(_local_out, length, "HTTP/") && s.on_response != nullptr)
            s.on_response(s.user_data, (const char *)_local_out, length);
        unsigned long id = xmppNextStanzaNumber();
        if (xmppSendStanza(conn,
                           "<iq to=\"%s\" type=\"%s\" from=\"%s\" id=\"%lu\"><close xmlns=\"%s\" sid=\"%s\"/></iq>",
                           xmpp_config.cloud_jid, "set", xmpp_config.printer_jid, id, XMPP_NS_IBB, s.sid) != 0) {
            _close_stream(conn, 1, 1);
            return {-1, nullptr, true};
        }
        s.state = 3;
        s.pending_id = (uint32_t)id;
        return {index, nullptr, false};
    }

    uint8_t *block = _local_out;
    if (!s.request_open) {
        if (!openRequest(s, block, length))
            return refuse(index, kNotAcceptable);
        const xmpp_control_config_t &c = xmpp_control_config;
        const char *to =
            c.cert_validation != 0 && xmpp_config.stack_cert_validation != 0 ? XMPP_IPP_SECURE : XMPP_IPP_NONSECURE;
        size_t from = sizeof XMPP_IPP_PATH - 1, into = strlen(to);
        memmove(block + into, block + from, (size_t)length - from);
        memcpy(block, to, into);
        length += (int)(into - from);
    } else if (!followBody(s, block, length)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : relayed request refused: data past the request's body");
        return refuse(index, kNotAcceptable);
    }
    if (s.fd < 0 && openRelaySocket(s) != 0)
        return refuse(index, kNotAcceptable);
    if (_send_all(s.fd, (const char *)block, length, nullptr) != length) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : relay write failed");
        return refuse(index, kNotAcceptable);
    }
    return {index, nullptr, false};
}

IbbOutcome ibbChild(int conn, xml_element_t *child)
{
    const xmpp_stream_t &st = xmpp_streams[conn];
    if (child->kind == XML_KIND_END)
        return {-1, kNotAcceptable, false};
    char sid[40];
    int r = xmpp_get_xml_attribute(child, "sid", sid, sizeof sid);
    if (r == 0)
        return {-1, kItemNotFound, false};
    if (r < 0)
        return {-1, kNotAcceptable, false};
    if (nameIs(child, "open") || nameIs(child, "data")) {
        // Only the cloud opens or feeds a stream.
        if (!fromCloud(st.stanza_from)) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : byte stream from another sender refused");
            return {-1, kNotAcceptable, false};
        }
        return nameIs(child, "open") ? ibbOpen(child, sid) : ibbData(conn, child, sid);
    }
    if (nameIs(child, "close")) {
        int index = sessionBySid(sid);
        if (index >= 0 && (fromCloud(st.stanza_from) || strcmp(st.stanza_from, _ibb_sessions[index].peer_jid) == 0))
            xmppSessionClear(index);
        return {-1, nullptr, false};
    }
    return {-1, kNotAcceptable, false};
}

// The card's own stream was accepted: its request goes out as one data message.
int sendRequest(int conn, xmpp_ibb_session_t &s)
{
    int n = s.request != nullptr ? (int)strlen(s.request) : 0;
    if (n > XMPP_RELAY_READ)
        n = XMPP_RELAY_READ;
    unsigned long id = xmppNextStanzaNumber();
    int r = sendDataMessage(conn, s.target_jid, s, (const uint8_t *)(s.request != nullptr ? s.request : ""), n, id);
    free(s.request);
    s.request = nullptr;
    if (r != 0)
        return -1;
    s.state = 2;
    s.pending_id = (uint32_t)id;
    return 0;
}

} // namespace

int xmppElementLength(xml_element_t *e)
{
    int tagEnd = (int)(e->start - _xmpp_in) + e->length;
    if (e->kind != XML_KIND_START)
        return tagEnd;
    char *content;
    int n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, e, &content);
    if (n < 0)
        return n;
    xml_element_t close = {};
    close.kind = XML_KIND_START;
    close.start = content + n;
    close.length = 0;
    if (xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, &close) != XML_KIND_END)
        return XML_KIND_MALFORMED;
    return (int)(close.start - _xmpp_in) + close.length;
}

int _process_stanza(int conn, xml_element_t *e)
{
    xmpp_stream_t &st = xmpp_streams[conn];
    if (e->kind == XML_KIND_END) {
        xmppConsumeInput((int)(e->start - _xmpp_in) + e->length);
        return 0;
    }
    int total = xmppElementLength(e);
    if (total == XML_KIND_PARTIAL || total == XML_KIND_NONE)
        return 1;
    if (total < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : malformed stanza, stream closed");
        _close_stream(conn, 1, 1);
        return -1;
    }
    int kind = nameIs(e, "iq")         ? KIND_IQ
               : nameIs(e, "message")  ? KIND_MESSAGE
               : nameIs(e, "presence") ? KIND_PRESENCE
                                       : 0;
    if (kind == 0) {
        xmppConsumeInput(total);
        return -1;
    }
    st.stanza_kind = (uint32_t)kind;

    char id[40];
    if (xmpp_get_xml_attribute(e, "id", id, sizeof id) < 0) {
        // An id the record cannot hold: the stanza cannot be answered, so it is dropped.
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "xmpp : stanza with an over-long id dropped");
        xmppConsumeInput(total);
        return 0;
    }
    bool repeated = id[0] != 0 && strcmp(id, st.stanza_id) == 0;
    strcpy(st.stanza_id, id);
    unsigned long number = numericId(id);

    char typeText[16];
    int type = xmpp_get_xml_attribute(e, "type", typeText, sizeof typeText) > 0 ? typeOf(typeText) : TYPE_NONE;
    st.stanza_type = (uint32_t)type;
    if (type == TYPE_GET || type == TYPE_SET || type == TYPE_CHAT || type == TYPE_UNAVAILABLE ||
        type == TYPE_SUBSCRIBE) {
        st.stanza_session = -1;
        st.stanza_on_session = 0;
        st.stanza_from[0] = 0;
    } else if (type == TYPE_ERROR) {
        if (repeated && st.stanza_on_session == 1 && st.stanza_session >= 0 && st.stanza_session < XMPP_IBB_SESSIONS &&
            !printerInitiated(_ibb_sessions[st.stanza_session]))
            xmppSessionClear(st.stanza_session);
        st.stanza_session = -1;
        st.stanza_on_session = 0;
    }

    bool iqFailure = kind == KIND_IQ && (type == TYPE_ERROR || type == TYPE_UNAVAILABLE);
    bool pingReply = false;
    if (kind == KIND_IQ && (type == TYPE_RESULT || type == TYPE_ERROR) && st.ping_id != 0 && number == st.ping_id) {
        pingReply = true;
        if (xmpp_control_config.ignore_ping_replies == 0)
            st.ping_id = 0;
        uint32_t b = st.backoff > xmpp_control_config.backoff_min ? st.backoff : xmpp_control_config.backoff_min;
        uint32_t next = b > xmpp_control_config.backoff_max / 4 ? xmpp_control_config.backoff_max : 4 * b;
        st.backoff = next;
        st.delay = b / 2 + (b / 2 > 0 ? xmppRandom() % (b / 2) : 0);
    } else if (iqFailure) {
        int index = sessionByPendingId(number);
        if (index >= 0) {
            xmpp_ibb_session_t &s = _ibb_sessions[index];
            if ((s.state == 1 || s.state == 3) && s.block_size == XMPP_IBB_BLOCK_SIZE) {
                xmppSessionClear(index);
                xmppConsumeInput(total);
                return 0;
            }
            _close_stream(conn, 1, 1);
            return -1;
        }
    }
    if (!pingReply && !iqFailure) {
        st.delay = 30;
        st.backoff = 30;
    }

    char from[100];
    if (xmpp_get_xml_attribute(e, "from", from, sizeof from) < 0)
        from[0] = 0;
    strcpy(st.stanza_from, from);

    bool errorSent = false;
    char *content = nullptr;
    int n = xmpp_get_xml_payload(_xmpp_in, _xmpp_in_received, e, &content);
    if (n > 0) {
        xml_element_t child = *e;
        int k;
        while ((k = xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, &child)) == XML_KIND_OTHER) {}
        char ns[40];
        if (k > 0 && child.start < content + n && xmpp_get_xml_namespace(&child, ns, sizeof ns) > 0 &&
            strcmp(ns, XMPP_NS_IBB) == 0) {
            IbbOutcome o = ibbChild(conn, &child);
            if (o.closed)
                return -1;
            if (o.session >= 0) {
                st.stanza_on_session = 1;
                st.stanza_session = o.session;
            }
            if (o.condition != nullptr) {
                errorSent = true;
                if (sendError(conn, o.condition) != 0) {
                    _close_stream(conn, 1, 1);
                    return -1;
                }
            }
        }
    }

    if (!errorSent) {
        int r = 0;
        if (kind == KIND_IQ && (type == TYPE_GET || type == TYPE_SET)) {
            r = xmppSendStanza(conn, "<iq id=\"%s\" from=\"%s\" to=\"%s\" type=\"result\"></iq>", st.stanza_id,
                               xmpp_config.printer_jid, st.stanza_from);
        } else if (kind == KIND_MESSAGE && type == TYPE_CHAT) {
            r = xmppSendStanza(conn,
                               "<message type=\"chat\" to=\"%s\" id=\"%lu\"><body>%s</body>"
                               "<active xmlns=\"http://jabber.org/protocol/chatstates\"/></message>",
                               st.stanza_from, xmppNextStanzaNumber(), kChatGreeting);
        } else if (kind == KIND_PRESENCE && type == TYPE_SUBSCRIBE) {
            r = xmppSendStanza(conn, "<presence from=\"%s\" to=\"%s\" type=\"unsubscribed\"/>", xmpp_config.printer_jid,
                               st.stanza_from);
        } else if (kind == KIND_IQ && type == TYPE_RESULT && !pingReply) {
            int index = sessionByPendingId(number);
            if (index >= 0) {
                xmpp_ibb_session_t &s = _ibb_sessions[index];
                if (s.block_size != XMPP_IBB_BLOCK_SIZE || (s.state != 1 && s.state != 3)) {
                    _close_stream(conn, 1, 1);
                    return -1;
                }
                if (s.state == 1)
                    r = sendRequest(conn, s);
                else
                    xmppSessionClear(index);
            }
        }
        if (r != 0) {
            _close_stream(conn, 1, 1);
            return -1;
        }
    }
    xmppConsumeInput(total);
    return 0;
}

void xmppRelaySession(int conn, int index)
{
    xmpp_ibb_session_t &s = _ibb_sessions[index];
    if (s.block_size == 0 || s.fd < 0)
        return;
    int n = qvBSDRecv(s.fd, _local_in, XMPP_RELAY_READ, 0);
    xmpp_streams[conn].last_activity = tickGet();
    if (n <= 0) {
        closeRelaySocket(s);
        return;
    }
    if (sendDataMessage(conn, s.peer_jid, s, (const uint8_t *)_local_in, n, xmppNextStanzaNumber()) != 0) {
        printf("%s: Failed to do _send_all\n", "\n xmpp_entry");
        _close_stream(conn, 1, 1);
    }
}
