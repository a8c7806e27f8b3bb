/* EAP-TLS (type 13) and PEAP (type 25) over one TLS adaptation (TAI): an OpenSSL client driven
 * through memory buffers so that its records travel in EAP frames; the server certificate is
 * checked against the one trusted CA and the expected server identity. And the per-port key
 * store the methods fill. */
#ifndef DOT1X_TLS_H
#define DOT1X_TLS_H

#include <stdint.h>

#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dot1xSupp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The items the methods read through DoxTlsOps.item, by their keys: mirlKeySSLCertificate
 * (DER), mirlKeySSLKeys (PKCS#1 DER), mirlKeyTLSTrustedCACertificate (DER), the expected server
 * identity mirlKeyTcpConfigDot1xRecord (Dot1xServerId) and mirlKeySSLEncryptStrength (32 bits). */

/* The expected server identity (260 bytes). */
typedef struct Dot1xServerId {
    char name[256];
    uint32_t requireExactMatch;
} Dot1xServerId;

typedef struct DoxTlsOps {
    /* Reads an item into buffer: its length, or -1 when it cannot be read. */
    int (*item)(uint32_t key, uint8_t *buffer, int size);
    /* The link's largest payload (0: 1500). */
    int (*mtu)(int port);
} DoxTlsOps;
void doxSetTlsOps(const DoxTlsOps *ops);

typedef struct TaiContext TaiContext;
typedef struct TaiConnection TaiConnection;

TaiContext *tai_init(void);
int tai_set_cert_and_key(TaiContext *context, const uint8_t *certificate, int certificateLength, const uint8_t *key,
                         int keyLength);
int tai_set_trusted_ca_cert(TaiContext *context, const uint8_t *certificate, int length);
/* suffixMatch 0: the common name must equal the text; 1: it must be the text or end with a
 * dot and the text (whole labels); case ignored. */
void tai_set_verify_server_id(TaiContext *context, const char *text, int suffixMatch);
void tai_set_cipher_strength(TaiContext *context, uint32_t strength);
TaiConnection *tai_start_handshake(TaiContext *context, const uint8_t *sessionId, int length);
int tai_process(TaiConnection *connection);
int tai_input(TaiConnection *connection, const uint8_t *data, int length);
int tai_output_len(TaiConnection *connection);
int tai_output(TaiConnection *connection, uint8_t *buffer, int length);
int tai_handshake_success(TaiConnection *connection);
/* Cleartext into and out of the tunnel: bytes, 0 when the library asks to try again, -1. */
int tai_process_write(TaiConnection *connection, const uint8_t *buffer, int length);
int tai_process_read(TaiConnection *connection, uint8_t *buffer, int length);
/* Bytes fed but not yet read as cleartext. */
int tai_read_pending(TaiConnection *connection);
/* 128 bytes of key material (label "client EAP encryption") into out; *length in: its size. */
int tai_eap_key_derivation(TaiConnection *connection, uint8_t *out, int *length);
int TAI_flush_session(TaiConnection *connection);
void tai_free(TaiConnection *connection);
void tai_context_free(TaiContext *context);
/* Whether a certificate's common name passes the expected identity (the rule above). */
int tai_server_name_matches(const char *commonName, const char *identity, int suffixMatch);

/* EAP-TLS: registers type 13; its operations. */
int dot1x_tls_init(void);
int dox_tls_recv(int port, const DoxFrame *frame);
int dox_tls_activate(int portCount);
void dox_tls_reset(int port);
void freeTLSSSLContext(void);
int dox_save_keys(int port);

/* PEAP version 0 (type 25) with EAP-MS-CHAPv2 inside and the crypto binding. */
int dot1x_peap_init(void);
int dox_peap_recv(int port, const DoxFrame *frame);
int dox_peap_activate(int portCount);
void dox_peap_reset(int port);
void freePeapSSLContext(void);
int dox_save_peap_keys(int port);
/* The inner handler: 0 continue, 1 finished (see doxPeap.cpp). */
int peapClientAuthenHandler(const uint8_t *message, int length, uint8_t *out, int *outLength, int port);
/* The inner MS-CHAPv2 peer: 3 continue, 4 success, 5 failure. */
int peapResponseGeneratorMSCHAPV2(const uint8_t *message, int length, uint8_t *out, int *outLength, int port);
/* The inner exchange's master send and receive keys (16 bytes each) of the last success. */
void doxMschapKeys(uint8_t send[16], uint8_t receive[16]);

/* The key store: per port a receive and a send key of at most 32 bytes. */
void dox_rc4_set_keys(int port, const uint8_t *receiveKey, int receiveLength, const uint8_t *sendKey, int sendLength);
void dox_rc4_set_mppesend_keys(int port, const uint8_t *key, int length);
/* Copies the port's keys out (32 bytes each) with their lengths: 0, or -1 for no store. */
int doxGetKeys(int port, uint8_t *receiveKey, int *receiveLength, uint8_t *sendKey, int *sendLength);
int dox_rc4_activate(int portCount);
/* EAPOL-Key frames with the RC4 descriptor (type 1): registered for packet type 3. A frame of
 * 48 to 80 bytes whose HMAC-MD5 signature verifies under the receive key gives its key (the
 * send key itself when the frame carries none, else its data decrypted by RC4 under IV and
 * send key): 1, else 0. */
int dot1x_rc4_init(void);
int dox_rc4_recv(int port, const DoxFrame *frame);
/* The key of the last verified EAPOL-Key frame, its length and index. */
int doxGetEapolKey(int port, uint8_t key[32], int *length, int *index);

#ifdef __cplusplus
}
#endif
#endif
