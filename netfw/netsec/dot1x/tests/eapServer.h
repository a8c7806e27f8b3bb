// What the method tests share: the card's settings and the frames it sends (DoxOps), the
// supplicant started as the manager starts it, the 802.1X log as text; and the authentication
// server's side of EAP-TLS and PEAP: certificates made at start (a CA, two servers, the card, a
// stranger CA) and an OpenSSL server connection behind EAP-TLS framing, with an inner exchange
// for PEAP.
#ifndef EAP_SERVER_H
#define EAP_SERVER_H

#include <stdio.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"

namespace eaptest {

using Bytes = std::vector<uint8_t>;

// The card's settings as the supplicant reads them, and the frames it sent.
struct CardSettings {
    uint32_t mask = 0;
    std::string identity = "printer";
    std::string password;
    Dot1xServerId serverId;
    std::vector<Bytes> sent;
};
inline CardSettings &card()
{
    static CardSettings c;
    return c;
}
inline int recordFrame(int, const uint8_t *frame, int length)
{
    card().sent.emplace_back(frame, frame + length);
    return 0;
}
inline int cardMask(uint32_t *m)
{
    *m = card().mask;
    return 0;
}
inline int cardIdentity(char *buffer, int size)
{
    return snprintf(buffer, (size_t)size, "%s", card().identity.c_str());
}
inline int cardPassword(char *buffer, int size)
{
    return snprintf(buffer, (size_t)size, "%s", card().password.c_str());
}
// A fresh card: the settings given, no frames sent, the server identity "example.com".
inline void resetCard(uint32_t mask, const std::string &identity, const std::string &password)
{
    CardSettings &c = card();
    c.mask = mask;
    c.identity = identity;
    c.password = password;
    c.sent.clear();
    memset(&c.serverId, 0, sizeof c.serverId);
    strcpy(c.serverId.name, "example.com");
}
// An item of the key store or the settings: copied out, or -1 when it does not fit.
inline int copyItem(const Bytes &v, uint8_t *buffer, int size)
{
    if (v.empty() || (int)v.size() > size)
        return -1;
    memcpy(buffer, v.data(), v.size());
    return (int)v.size();
}
inline Bytes serverIdItem()
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(&card().serverId);
    return Bytes(at, at + sizeof(Dot1xServerId));
}

// The manager's start of the supplicant: initialize, logon, port enabled, each a run.
inline void startSupplicant(DoxPort *p)
{
    p->initialize = 1;
    dox_update_state(0, nullptr);
    p->userLogoff = 0;
    dox_update_state(0, nullptr);
    p->portEnabled = 1;
    dox_update_state(0, nullptr);
}

// The card's supplicant with the given methods registered on one port, its key store and an
// empty log, started; null when a step fails.
inline DoxPort *bringUpCard(std::initializer_list<int (*)(void)> methods, const DoxTlsOps *tlsOps)
{
    static const DoxOps ops = {recordFrame, cardMask, cardIdentity, cardPassword, nullptr};
    doxSetOps(&ops);
    doxSetTlsOps(tlsOps);
    dox_handler_clear();
    for (int (*init)(void) : methods)
        if (init() != 0)
            return nullptr;
    if (doxInitPorts(1) != 0)
        return nullptr;
    dox_handler_activate(1);
    if (dox_rc4_activate(1) != 0)
        return nullptr;
    doxLogListInit();
    DoxPort *p = doxPort(0);
    startSupplicant(p);
    return p;
}

// Whether the 802.1X log holds the text as one entry (long ones across their lines).
inline bool logHas(const std::string &text)
{
    char *lines = nullptr;
    int n = doxLogPrintInit(&lines);
    std::string all;
    for (int i = 0; i < n; ++i) {
        std::string line(lines + i * DOX_LOG_SLOT);
        all += line + (line.size() == DOX_LOG_TEXT_PER_LINE ? "" : "\n");
    }
    doxLogPrintFreeData(lines);
    return all.find(text + "\n") != std::string::npos;
}

struct Issued {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

inline Issued issue(const char *commonName, const Issued *issuer)
{
    Issued r;
    r.key = EVP_RSA_gen(2048);
    r.cert = X509_new();
    X509_set_version(r.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(r.cert), issuer == nullptr ? 1 : 2 + (long)strlen(commonName));
    X509_gmtime_adj(X509_getm_notBefore(r.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(r.cert), 86400L * 365);
    X509_set_pubkey(r.cert, r.key);
    X509_NAME *name = X509_get_subject_name(r.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(r.cert, issuer == nullptr ? name : X509_get_subject_name(issuer->cert));
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer == nullptr ? r.cert : issuer->cert, r.cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext =
        X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, issuer == nullptr ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(r.cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(r.cert, issuer == nullptr ? r.key : issuer->key, EVP_sha256());
    return r;
}

// The DER encoding of a certificate or a key.
template <typename T> inline Bytes encoded(T *object, int (*encode)(const T *, unsigned char **))
{
    unsigned char *p = nullptr;
    int n = encode(object, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}
inline Bytes der(X509 *cert) { return encoded<X509>(cert, i2d_X509); }
inline Bytes derKey(EVP_PKEY *key) { return encoded<EVP_PKEY>(key, i2d_PrivateKey); }

// Made once for the binary: the CA, two servers' certificates and the card's.
struct Pki {
    Issued ca = issue("Test CA", nullptr);
    Issued server = issue("radius.example.com", &ca);
    Issued other = issue("radius.elsewhere.net", &ca);
    Issued card = issue("printer", &ca);
    Issued stranger = issue("Other CA", nullptr);
};
inline Pki &pki()
{
    static Pki p;
    return p;
}

inline Bytes eapRequest(uint8_t id, uint8_t type, const Bytes &typeData)
{
    int eapLength = 5 + (int)typeData.size();
    Bytes f = {2,   0,  (uint8_t)(eapLength >> 8), (uint8_t)eapLength,
               1,   id, (uint8_t)(eapLength >> 8), (uint8_t)eapLength,
               type};
    f.insert(f.end(), typeData.begin(), typeData.end());
    return f;
}

// The authentication server's side of EAP-TLS over an OpenSSL server connection.
class Server {
public:
    // The inner exchange of PEAP: the client's cleartext message (empty at the start) in, the
    // next message out; an empty one ends it.
    using Inner = std::function<Bytes(const Bytes &)>;
    Server(const Issued &identity, int fragment, uint8_t type = 13, Inner inner = nullptr)
        : fragment_(fragment), type_(type), inner_(inner)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, identity.cert);
        SSL_CTX_use_PrivateKey(ctx_, identity.key);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), pki().ca.cert);
        if (type == 13)
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        ssl_ = SSL_new(ctx_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in_, -1);
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_accept_state(ssl_);
    }
    ~Server()
    {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    // Takes the card's last response; the next request, or an empty frame when the server is
    // done (handshake finished and acknowledged: the caller sends Success) or failed.
    Bytes next(const Bytes &response)
    {
        if (response.size() < 10 || response[4] != 2 || response[8] != type_)
            return {};
        uint8_t flags = response[9];
        size_t at = (flags & 0x80) ? 14 : 10;
        if (flags & 0x80)
            lengths.push_back((int)(response[10] << 24 | response[11] << 16 | response[12] << 8 | response[13]));
        clientFlags.push_back(flags);
        if (response.size() > at)
            BIO_write(in_, response.data() + at, (int)(response.size() - at));
        if (flags & 0x40)
            return eapRequest(++id, type_, {0});
        if (pending_.empty() && done && inner_ != nullptr) {
            uint8_t clear[2000];
            int n = SSL_read(ssl_, clear, sizeof clear);
            Bytes message = n > 0 ? Bytes(clear, clear + n) : Bytes();
            if (innerDone_)
                return {};
            Bytes next = inner_(message);
            if (next.empty()) {
                innerDone_ = true;
                return {};
            }
            SSL_write(ssl_, next.data(), (int)next.size());
            flush();
        }
        if (pending_.empty()) {
            if (done && response.size() == at)
                return {};
            int r = SSL_do_handshake(ssl_);
            if (r == 1)
                done = true;
            else if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ)
                failed = true;
            flush();
            if (pending_.empty())
                return failed ? Bytes() : done && inner_ == nullptr ? Bytes() : next(response0());
        }
        Bytes data;
        uint8_t f = 0;
        size_t take = std::min(pending_.size(), (size_t)fragment_);
        if (first_) {
            f |= 0x80;
            uint32_t total = (uint32_t)pending_.size();
            data = {0, (uint8_t)(total >> 24), (uint8_t)(total >> 16), (uint8_t)(total >> 8), (uint8_t)total};
            first_ = false;
        } else {
            data = {0};
        }
        if (take < pending_.size())
            f |= 0x40;
        data[0] = f;
        data.insert(data.end(), pending_.begin(), pending_.begin() + (long)take);
        pending_.erase(pending_.begin(), pending_.begin() + (long)take);
        return eapRequest(++id, type_, data);
    }
    Bytes exported()
    {
        Bytes k(128);
        static const char label[] = "client EAP encryption";
        SSL_export_keying_material(ssl_, k.data(), k.size(), label, sizeof label - 1, nullptr, 0, 0);
        return k;
    }
    void flush()
    {
        uint8_t buffer[20000];
        int n;
        while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0)
            pending_.insert(pending_.end(), buffer, buffer + n);
        first_ = true;
    }
    // An acknowledgement of the card's, standing for the next step once the handshake is done.
    Bytes response0() const { return {1, 0, 0, 6, 2, id, 0, 6, type_, 0}; }
    uint8_t id = 10;
    bool done = false, failed = false;
    std::vector<uint8_t> clientFlags;
    std::vector<int> lengths;

private:
    SSL_CTX *ctx_;
    SSL *ssl_;
    BIO *in_, *out_;
    int fragment_;
    uint8_t type_;
    Inner inner_;
    bool innerDone_ = false;
    Bytes pending_;
    bool first_ = true;
};

} // namespace eaptest

#endif
