// The EAP-TLS framing shared by EAP-TLS and PEAP (RFC 5216): flags, the total length, fragments
// in both directions, retransmission of the held response, and the start of a handshake with
// the stored certificates and the expected server identity.
#include <stdlib.h>
#include <string.h>

#include "doxTlsInternal.h"
#include "vslBytes.h"

namespace {

const uint8_t kLengthIncluded = 0x80, kMoreFragments = 0x40, kStart = 0x20;
const int kItemSize = 16347;
DoxTlsOps g_tlsOps = {};

int refuse(int port, Dot1xTlsPort *r, int line, const char *text)
{
    (void)port;
    if (text != nullptr)
        dox_error(line, text);
    doxTlsResetRecord(r);
    return 0;
}

int readItem(uint32_t key, uint8_t *buffer, int size)
{
    return g_tlsOps.item != nullptr ? g_tlsOps.item(key, buffer, size) : -1;
}

// The start of a handshake: the certificates, the CA, the server identity, the ciphers.
int start(int port, Dot1xTlsPort *r, bool clientCertificate)
{
    uint8_t *a = static_cast<uint8_t *>(malloc(kItemSize));
    uint8_t *b = static_cast<uint8_t *>(malloc(kItemSize));
    int result = 0;
    if (a == nullptr || b == nullptr) {
        dox_error(a == nullptr ? 213 : 221, "no memory for the certificates");
    } else {
        int certLength = clientCertificate ? readItem(mirlKeySSLCertificate, a, kItemSize) : 0;
        int keyLength = clientCertificate && certLength > 0 ? readItem(mirlKeySSLKeys, b, kItemSize) : 0;
        int caLength = -1;
        Dot1xServerId id;
        memset(&id, 0, sizeof id);
        uint32_t strength = 0;
        if (certLength < 0 || (clientCertificate && certLength == 0))
            dox_error(233, "identity certificate unreadable");
        else if (keyLength < 0 || (clientCertificate && keyLength == 0))
            dox_error(244, "identity key unreadable");
        else if (clientCertificate && !tai_set_cert_and_key(r->context, a, certLength, b, keyLength))
            dox_error(256, "identity certificate refused");
        else if ((caLength = readItem(mirlKeyTLSTrustedCACertificate, a, kItemSize)) <= 0)
            dox_error(271, "trusted CA certificate unreadable");
        else if (!tai_set_trusted_ca_cert(r->context, a, caLength))
            dox_error(280, "trusted CA certificate refused");
        else if (readItem(mirlKeyTcpConfigDot1xRecord, reinterpret_cast<uint8_t *>(&id), sizeof id) != (int)sizeof id)
            dox_error(283, "server identity unreadable");
        else {
            id.name[sizeof id.name - 1] = '\0';
            tai_set_verify_server_id(r->context, id.name, id.requireExactMatch ? 0 : 1);
            uint8_t word[4];
            if (readItem(mirlKeySSLEncryptStrength, word, 4) == 4)
                memcpy(&strength, word, 4);
            tai_set_cipher_strength(r->context, strength);
            uint8_t sessionId[4];
            putBe32(sessionId, (uint32_t)port);
            r->connection = tai_start_handshake(r->context, sessionId, 4);
            if (r->connection == nullptr)
                dox_error(297, "handshake not started");
            else
                result = 1;
        }
    }
    free(a);
    free(b);
    return result;
}

int payloadLimit(int port)
{
    int mtu = g_tlsOps.mtu != nullptr ? g_tlsOps.mtu(port) : 0;
    return mtu > 0 && mtu < DOX_MAX_FRAME ? mtu : DOX_MAX_FRAME;
}

} // namespace

void doxSetTlsOps(const DoxTlsOps *ops) { g_tlsOps = ops != nullptr ? *ops : DoxTlsOps(); }
const DoxTlsOps *doxTlsOps() { return &g_tlsOps; }

void doxTlsResetRecord(Dot1xTlsPort *r)
{
    if (r->connection != nullptr)
        tai_free(r->connection);
    r->connection = nullptr;
    r->responseLength = 0;
    r->inputPending = 0;
    r->haveLastId = 0;
    r->flightLeft = 0;
    r->innerResult = 0;
}

int dox_tls_handler(int port, const DoxFrame *frame, Dot1xTlsPort *records, DoxInnerHandler inner)
{
    DoxPort *p = doxPort(port);
    if (p == nullptr || records == nullptr)
        return 0;
    Dot1xTlsPort *r = &records[port];
    const uint8_t *d = frame->data;
    int total = frame->length;
    if (total < 10)
        return refuse(port, r, 0, nullptr);
    uint8_t flags = d[9];
    int dataAt = 10;
    if (flags & kLengthIncluded) {
        if (total < 14)
            return refuse(port, r, 0, nullptr);
        dataAt = 14;
        if (getBe32(d + 10) < (uint32_t)(total - 14))
            return refuse(port, r, 0, nullptr);
    }
    // A retransmission (a start one too) is answered with the held response.
    if (r->haveLastId && frame->identifier == r->lastId) {
        if (r->responseLength > 0) {
            p->counters[DOX_TX_RESP]++;
            dox_send(port, r->response, r->responseLength);
        }
        return 1;
    }
    if (((flags & kStart) && r->connection != nullptr) || ((flags & kStart) && (flags & kMoreFragments)))
        return refuse(port, r, 0, nullptr);
    r->lastId = frame->identifier;
    r->haveLastId = 1;
    if (r->context == nullptr && (r->context = tai_init()) == nullptr)
        return refuse(port, r, 181, "no TLS context");
    const uint8_t *data = d + dataAt;
    int dataLength = total - dataAt;
    bool justSucceeded = false;
    bool failed = false;
    if (flags & kStart) {
        if (!start(port, r, inner == nullptr))
            return refuse(port, r, 0, nullptr);
    } else if (r->connection == nullptr) {
        return refuse(port, r, 0, nullptr);
    } else if (tai_handshake_success(r->connection) && inner != nullptr) {
        // The tunnel's phase: an inner message in, its answer out as TLS records.
        if (dataLength > 0) {
            if (tai_read_pending(r->connection) > 128)
                return refuse(port, r, 420, "inner data piling up");
            if (tai_input(r->connection, data, dataLength) != dataLength)
                return refuse(port, r, 416, "TLS input refused");
            if (!(flags & kMoreFragments)) {
                uint8_t message[260], answer[DOX_MAX_FRAME];
                int n = tai_process_read(r->connection, message, sizeof message);
                if (n <= 0)
                    return refuse(port, r, 429, "no inner message");
                int answerLength = 0;
                r->innerResult = inner(message, n, answer, &answerLength, port);
                if (answerLength > 0 && tai_process_write(r->connection, answer, answerLength) != answerLength)
                    return refuse(port, r, 416, "inner answer not written");
            }
        }
    } else {
        if (dataLength > 0) {
            if (tai_input(r->connection, data, dataLength) != dataLength)
                return refuse(port, r, 309, "TLS input refused");
            r->inputPending = 1;
        }
        if (!(flags & kMoreFragments)) {
            bool before = tai_handshake_success(r->connection);
            if (tai_process(r->connection) < 0) {
                // The alert the library wrote goes to the server, which ends with its Failure.
                dox_error(318, "TLS handshake failed");
                if (tai_output_len(r->connection) <= 0)
                    return refuse(port, r, 0, nullptr);
                failed = true;
            }
            r->inputPending = 0;
            justSucceeded = !before && tai_handshake_success(r->connection);
        }
    }
    if (justSucceeded && inner != nullptr) {
        uint8_t unused[4];
        int n = 0;
        inner(nullptr, 0, unused, &n, port); // the tunnel is up: the method saves its keys
    }
    // The response: EAPOL and EAP headers, the type, the flags, then a fragment of the output.
    uint8_t *out = r->response;
    out[0] = 1;
    out[1] = DOX_EAPOL_EAP;
    out[4] = DOX_EAP_RESPONSE;
    out[5] = frame->identifier;
    out[8] = frame->eapType;
    out[9] = 0;
    int at = 10;
    int waiting = tai_output_len(r->connection);
    if (waiting < 0)
        return refuse(port, r, 353, "TLS output unreadable");
    if (!r->inputPending && waiting > 0) {
        // The first fragment of a flight carries the flight's length.
        if (r->flightLeft == 0) {
            out[9] |= kLengthIncluded;
            putBe32(out + 10, (uint32_t)waiting);
            at = 14;
        }
        int room = payloadLimit(port) - at;
        int take = waiting < room ? waiting : room;
        if (take <= 0)
            return refuse(port, r, 378, "no room for a fragment");
        if (tai_output(r->connection, out + at, take) != take)
            return refuse(port, r, 380, "short TLS output");
        at += take;
        if (take < waiting)
            out[9] |= kMoreFragments;
        r->flightLeft = waiting - take;
    }
    putBe16(out + 2, (uint32_t)(at - 4));
    putBe16(out + 6, (uint32_t)(at - 4));
    r->responseLength = at;
    p->counters[DOX_TX_RESP]++;
    dox_send(port, out, at);
    if (failed) {
        tai_free(r->connection);
        r->connection = nullptr;
        return 1;
    }
    if (justSucceeded && inner == nullptr) {
        dox_save_keys(port);
        p->methodDone = 1;
    }
    if (inner != nullptr && r->innerResult == 1 && r->flightLeft == 0 && !r->inputPending) {
        TAI_flush_session(r->connection);
        tai_free(r->connection);
        r->connection = nullptr;
        r->innerResult = 0;
    }
    return 1;
}
