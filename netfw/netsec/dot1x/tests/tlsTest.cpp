// EAP-TLS against an in-process TLS server that plays the authentication server: the start,
// fragments both ways, retransmission, the server identity's rule, refusals, and the keys the
// card stores equal the server's.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Issued {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

Issued issue(const char *commonName, const Issued *issuer)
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
template <typename T> Bytes encoded(T *object, int (*encode)(const T *, unsigned char **))
{
    unsigned char *p = nullptr;
    int n = encode(object, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}
Bytes der(X509 *cert) { return encoded<X509>(cert, i2d_X509); }
Bytes derKey(EVP_PKEY *key) { return encoded<EVP_PKEY>(key, i2d_PrivateKey); }

// Made once for the binary: the CA, two servers' certificates and the card's.
struct Pki {
    Issued ca = issue("Test CA", nullptr);
    Issued server = issue("radius.example.com", &ca);
    Issued other = issue("radius.elsewhere.net", &ca);
    Issued card = issue("printer", &ca);
    Issued stranger = issue("Other CA", nullptr);
};
Pki &pki()
{
    static Pki p;
    return p;
}

std::vector<Bytes> g_sent;
uint32_t g_mask = DOX_MASK_TLS;
Dot1xServerId g_serverId;
Bytes g_ca;
int g_mtu = 0;

int sendFrame(int, const uint8_t *frame, int length)
{
    g_sent.emplace_back(frame, frame + length);
    return 0;
}
int mask(uint32_t *m)
{
    *m = g_mask;
    return 0;
}
int identity(char *buffer, int size) { return snprintf(buffer, (size_t)size, "printer"); }
int password(char *buffer, int size) { return snprintf(buffer, (size_t)size, "unused"); }

int item(uint32_t key, uint8_t *buffer, int size)
{
    Bytes v;
    switch (key) {
    case mirlKeySSLCertificate: v = der(pki().card.cert); break;
    case mirlKeySSLKeys: v = derKey(pki().card.key); break;
    case mirlKeyTLSTrustedCACertificate: v = g_ca; break;
    case mirlKeyTcpConfigDot1xRecord:
        v.assign(reinterpret_cast<uint8_t *>(&g_serverId), reinterpret_cast<uint8_t *>(&g_serverId + 1));
        break;
    default: return -1;
    }
    if ((int)v.size() > size)
        return -1;
    memcpy(buffer, v.data(), v.size());
    return (int)v.size();
}
int mtu(int) { return g_mtu; }

Bytes eapRequest(uint8_t id, uint8_t type, const Bytes &typeData)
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
    explicit Server(const Issued &identity, int fragment) : fragment_(fragment)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, identity.cert);
        SSL_CTX_use_PrivateKey(ctx_, identity.key);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), pki().ca.cert);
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
        if (response.size() < 10 || response[4] != 2 || response[8] != 13)
            return {};
        uint8_t flags = response[9];
        size_t at = (flags & 0x80) ? 14 : 10;
        if (flags & 0x80)
            lengths.push_back((int)(response[10] << 24 | response[11] << 16 | response[12] << 8 | response[13]));
        clientFlags.push_back(flags);
        if (response.size() > at)
            BIO_write(in_, response.data() + at, (int)(response.size() - at));
        if (flags & 0x40)
            return eapRequest(++id, 13, {0});
        if (pending_.empty()) {
            if (done && response.size() == at)
                return {};
            int r = SSL_do_handshake(ssl_);
            if (r == 1)
                done = true;
            else if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ)
                failed = true;
            uint8_t buffer[20000];
            int n;
            while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0)
                pending_.insert(pending_.end(), buffer, buffer + n);
            first_ = true;
            if (pending_.empty())
                return failed ? Bytes() : done ? Bytes() : eapRequest(++id, 13, {0});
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
        return eapRequest(++id, 13, data);
    }
    Bytes exported()
    {
        Bytes k(128);
        static const char label[] = "client EAP encryption";
        SSL_export_keying_material(ssl_, k.data(), k.size(), label, sizeof label - 1, nullptr, 0, 0);
        return k;
    }
    uint8_t id = 10;
    bool done = false, failed = false;
    std::vector<uint8_t> clientFlags;
    std::vector<int> lengths;

private:
    SSL_CTX *ctx_;
    SSL *ssl_;
    BIO *in_, *out_;
    int fragment_;
    Bytes pending_;
    bool first_ = true;
};

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_mask = DOX_MASK_TLS;
        g_mtu = 0;
        g_ca = der(pki().ca.cert);
        memset(&g_serverId, 0, sizeof g_serverId);
        strcpy(g_serverId.name, "example.com");
        static const DoxOps ops = {sendFrame, mask, identity, password, nullptr};
        static const DoxTlsOps tlsOps = {item, mtu};
        doxSetOps(&ops);
        doxSetTlsOps(&tlsOps);
        dox_handler_clear();
        ASSERT_EQ(dot1x_md5_init(), 0);
        ASSERT_EQ(dot1x_tls_init(), 0);
        ASSERT_EQ(doxInitPorts(1), 0);
        dox_handler_activate(1);
        ASSERT_EQ(dox_rc4_activate(1), 0);
        doxLogListInit();
        p = doxPort(0);
        p->initialize = 1;
        dox_update_state(0, nullptr);
        p->userLogoff = 0;
        p->portEnabled = 1;
        dox_update_state(0, nullptr);
    }
    void TearDown() override
    {
        dox_handler_reset(0);
        freeTLSSSLContext();
        dox_handler_clear();
        doxLogListFree();
    }
    void in(const Bytes &f) { dox_input(0, f.data(), (int)f.size()); }
    // The whole exchange: identity, start, the handshake; Success when the server is done.
    void run(Server &server)
    {
        in(eapRequest(1, 1, {}));
        in(eapRequest(server.id, 13, {0x20}));
        for (int round = 0; round < 100; ++round) {
            Bytes request = server.next(g_sent.back());
            if (request.empty())
                break;
            in(request);
        }
        if (server.done)
            in({2, 0, 0, 4, 3, server.id, 0, 4});
    }
    bool logHas(const std::string &text)
    {
        char *lines = nullptr;
        int n = doxLogPrintInit(&lines);
        std::string all; // the log's texts, long ones across their lines
        for (int i = 0; i < n; ++i) {
            std::string line(lines + i * DOX_LOG_SLOT);
            all += line + (line.size() == DOX_LOG_TEXT_PER_LINE ? "" : "\n");
        }
        doxLogPrintFreeData(lines);
        return all.find(text + "\n") != std::string::npos;
    }
    DoxPort *p = nullptr;
};

TEST_F(Tls, HandshakeAuthorisesAndStoresTheServersKeys)
{
    g_mtu = 300; // the card's flight goes in fragments
    Server server(pki().server, 500);
    run(server);
    ASSERT_TRUE(server.done);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATED);
    EXPECT_EQ(p->suppStatus, 1u);
    uint8_t receive[32], send[32];
    int receiveLength = 0, sendLength = 0;
    ASSERT_EQ(doxGetKeys(0, receive, &receiveLength, send, &sendLength), 0);
    Bytes k = server.exported();
    EXPECT_EQ(Bytes(send, send + 32), Bytes(k.begin(), k.begin() + 32));
    EXPECT_EQ(Bytes(receive, receive + 32), Bytes(k.begin() + 32, k.begin() + 64));
    EXPECT_EQ(receiveLength, 32);
    // The card's certificate flight: a first fragment with the length, more ones, a last one.
    bool sawMore = false, sawLength = false;
    for (uint8_t f : server.clientFlags) {
        sawMore = sawMore || (f & 0x40);
        sawLength = sawLength || (f & 0x80);
    }
    EXPECT_TRUE(sawMore);
    EXPECT_TRUE(sawLength);
    for (const Bytes &f : g_sent)
        EXPECT_LE(f.size(), 300u);
}

TEST_F(Tls, RetransmittedRequestGetsTheSameFrame)
{
    Server server(pki().server, 1000);
    in(eapRequest(1, 1, {}));
    in(eapRequest(server.id, 13, {0x20}));
    Bytes hello = g_sent.back();
    ASSERT_GT(hello.size(), 14u);
    in(eapRequest(server.id, 13, {0x20}));
    EXPECT_EQ(g_sent.back(), hello);
    EXPECT_EQ(p->paeState, (uint32_t)DOX_AUTHENTICATING);
    // A start while the handshake runs is refused: the method resets and a Nak answers.
    in(eapRequest(server.id + 1, 13, {0x20}));
    EXPECT_EQ(g_sent.back(), (Bytes{1, 0, 0, 6, 2, (uint8_t)(server.id + 1), 0, 6, 3, 13}));
}

TEST_F(Tls, ServerIdentityRule)
{
    struct Case {
        const char *commonName, *identity;
        int suffix;
        bool match;
    } cases[] = {
        {"radius.example.com", "radius.example.com", 0, true},
        {"RADIUS.Example.COM", "radius.example.com", 0, true},
        {"radius.example.com", "example.com", 0, false},
        {"radius.example.com", "example.com", 1, true},
        {"radius.example.com", "EXAMPLE.com", 1, true},
        {"badexample.com", "example.com", 1, false},
        {"example.com", "example.com", 1, true},
        {"radius.example.com", ".example.com", 1, true},
        {"com", "example.com", 1, false},
        {"radius.example.com", "", 1, true},
        {"radius.example.com", "", 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tai_server_name_matches(c.commonName, c.identity, c.suffix) != 0, c.match)
            << c.commonName << " / " << c.identity << " / " << c.suffix;
}

TEST_F(Tls, RefusedServersNeverAuthorise)
{
    struct Case {
        const char *what;
        const Issued *server;
        const char *identity;
        uint32_t exact;
        bool caOfStranger;
        const char *logLine;
    } cases[] = {
        {"name outside the domain", &pki().other, "example.com", 0, false,
         "Netvora server ID (example.com) does not match certificate subject name (radius.elsewhere.net)"},
        {"exact match wanted", &pki().server, "example.com", 1, false, "Netvora Server ID verification failed"},
        {"another CA", &pki().server, "example.com", 0, true, nullptr},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        strcpy(g_serverId.name, c.identity);
        g_serverId.requireExactMatch = c.exact;
        if (c.caOfStranger)
            g_ca = der(pki().stranger.cert);
        Server server(*c.server, 1000);
        run(server);
        EXPECT_FALSE(server.done) << c.what;
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
        EXPECT_NE(p->paeState, (uint32_t)DOX_AUTHENTICATED) << c.what;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logHas(c.logLine)) << c.what;
        }
        // A forged Success after the refusal does not authorise either.
        in({2, 0, 0, 4, 3, server.id, 0, 4});
        EXPECT_EQ(p->suppStatus, 0u) << c.what;
    }
}

} // namespace
