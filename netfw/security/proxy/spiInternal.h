// The proxy's connections and TLS sessions, shared by the task and its TLS side.
#ifndef SPI_INTERNAL_H
#define SPI_INTERNAL_H

#include <stdint.h>

#include <openssl/ssl.h>

#include "sockLib.h"
#include "spiPacket.h"

enum {
    SPI_BUFFER_SIZE = 23360,
    SPI_CONTAINER_MAX = 16347,
    SPI_CONNECTIONS = 12,
    SPI_POOL_NODES = 10,
    SPI_WAIT_SECONDS = 30, // a connect or a handshake
};

enum SpiState : uint32_t { SPI_IDLE = 0, SPI_CLEAR = 1, SPI_TLS = 2, SPI_TLS_FAILED = 3 };

// What a connection waits for before its next command is read.
enum class SpiWait { None, Connect, Handshake };

struct SpiSession;

struct SpiSessionCacheEntry {
    uint8_t key[64];
    uint32_t keyLength;
    SSL_SESSION *session;
    uint32_t inUse;
};

struct SpiContext {
    SSL_CTX *ctx;
    char verifyIdentity[64];
    int serverSocket;
    int connectionIndex;
    int keepPeerCert;
    int acceptAnyCert;
    char serverText[64];
    int32_t chainVerdict;
    X509 *peerCertCopy;
    SpiSessionCacheEntry cache[2];
};

struct SpiSession {
    SpiContext *context;
    SSL *ssl;
    BIO *rbio, *wbio;
    uint32_t status; // 0 started, 1 handshake done, 3 failed
    uint8_t *key;
    uint32_t keyLength;
    int lastError;
};

struct ProxyConnection {
    uint32_t toClientOffset;
    int32_t toClientCount;
    int32_t clientCount; // TLS state: bytes to encrypt; else control bytes not yet read
    int32_t serverCount;
    int32_t poolNode;
    int readWantsWrite, writeWantsRead, readWantsRead;
    uint8_t *clientBuffer, *serverBuffer;
    int clientSocket, serverSocket;
    uint32_t port;
    uint32_t state;
    rtos_sockaddr_storage serverAddress;
    char *verifyIdentity, *indicatedServerName, *serverName;
    uint8_t *caCert;
    uint32_t caLength;
    uint8_t *container;
    uint32_t containerLength;
    char *password;
    uint32_t passwordLength;
    uint8_t *idCert;
    uint32_t idCertLength;
    uint8_t *idKey;
    uint32_t idKeyLength;
    uint32_t date;
    int certAnswerMode;
    int keepPeerCert;
    int acceptAnyCert;
    SpiSession *tls;
    int restrictedCiphers;
    // Host of the card's own: the stream's packet reader, the waits.
    SpiPacketReader *reader;
    bool local; // the peer is the loopback or the card's own address
    SpiWait wait;
    uint32_t deadline; // tick of the wait's end
    int waitCommand; // the command that waits
    rtos_addrinfo *candidates, *nextCandidate; // a connect by name: what is left to try
    uint8_t *clearOut; // command 11's bytes the server has not taken yet
    int32_t clearOutCount, clearOutOffset;
};

extern ProxyConnection *configConnections[SPI_CONNECTIONS];

// The TLS side.
int spi_init(void);
int addSslProxy(int index);
SpiContext *spi_context_init(int index);
int spi_set_cert_and_key(SpiContext *c, const uint8_t *cert, int certLength, const uint8_t *key, int keyLength);
int spi_set_trusted_ca_cert(SpiContext *c, const uint8_t *der, int length);
void spi_set_verify_server_id(SpiContext *c, const char *identity, int flag);
SpiSession *spi_start_handshake(SpiContext *c, const uint8_t *key, int keyLength, const char *indicatedName);
// A handshake step: 1 done, 0 under way (wants read or write), -1 failed.
int spi_process(SpiSession *s);
// After 0 from spi_process: the handshake waits to write (else to read).
int spi_wants_write(SpiSession *s);
int spi_process_read(SpiSession *s, uint8_t *buffer, int size);
int spi_process_write(ProxyConnection *c);
int spi_cert_verify_callback(int preverify, X509_STORE_CTX *store);
SpiSessionCacheEntry *find_spi_sess_cache_entry(SpiSession *s);
void update_spi_session_cache(SpiSession *s);
int SPI_flush_session(SpiSession *s);
void spi_flush_all_cache(void);
void spi_session_free(SpiSession *s);
void spi_context_free(SpiContext *c);
void spi_send_server_cert(ProxyConnection *c);
void spi_send_server_cert_chain(ProxyConnection *c);
// Ends the TLS start of the connection after its handshake: the answer code.
int spiHandshakeDone(int index, int result);

void stop_connection(ProxyConnection *c);
// Sends all of an answer on the client socket (non-blocking; what it cannot take is lost).
void spiSendAnswer(ProxyConnection *c, const void *data, int length);

#endif
