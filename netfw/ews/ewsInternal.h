// The web server's task state and what its parts share inside the module.
#ifndef EWS_INTERNAL_H
#define EWS_INTERNAL_H

#include <stdint.h>

#include "ewaNet.h"
#include "ewsContext.h"
#include "lmLib.h"
#include "vslSemLib.h"

struct ssl_ctx_st;
struct ssl_st;

struct EwsTaskState {
    EwaNetHandle_s **Handle; // MaxConnections entries; null is free
    uint32_t MaxConnections;
    uint32_t ConnectionsActive;
    int http_s; // listen sockets, 0 when closed
    int IPP_s;
    int ssl_s;
    int ssl_ws;
    int ssl_signal_fd;
    int webnm;
    uint32_t tNm[3];
    int resume_wakeup_pend;
    int resume_wakeup_kick;
    SEM_ID VoraWebTaskLock;
    SEM_ID EwsIppSem;
    volatile int SlowShutdown;
    int ewsOnLoopBack;
    char local_host_name[65];
    char realm_qualifier[65];
    int ret;
    int httpPort;
    int running; // the loop runs (start-up done)
};
extern EwsTaskState g_ews;

// The TLS server context of every HTTPS connection (null while HTTPS is off).
extern struct ssl_ctx_st *ssl_ctx;

constexpr LmSource kEwsLog = {LM_MODULE_EWS, LM_LOCATION_EWS, "ews", 0};

extern "C" {
// Log entries of the web server (level 8 unless given).
#define EWS_ERR(...) lmcReport(&kEwsLog, LM_LEVEL_ERROR, __LINE__, __VA_ARGS__)

// The applicable idle limit of a connection for the two limits in seconds (0 none).
uint32_t ewsIdleLimit(const EwaNetHandle_s *c, uint32_t httpLimit, uint32_t tcpLimit);
// Resumes the requests whose login wait is over (ewaNetLoginWait, ewaNetLoginFailed); the
// milliseconds until the next held one's wait ends, 0xFFFFFFFF when none is held.
uint32_t ewsResumeHeldLogins(uint32_t nowMs);
// Ends every connection (requests aborted, pending output of the others dropped).
void ewsFinishAllConnections(void);
// Finishes every TLS connection (sslDisable).
void ewsFinishTlsConnections(void);
// Closes a listen socket (shutdown first) and clears its location.
void ewsCloseListen(int *descriptor);
// Key reads with the logging the loop wants: 0 and the value, or -1 (value left as given).
int ewsGetU32(uint32_t key, uint32_t *value);

// What the task loop calls to accept, receive, transmit and end connections.
EwaNetHandle_s *ewaNewConnection(int listenSocket);
EwaNetHandle_s *ewaSSLNewConnection(int listenSocket);
/* TLS detection on the IPP port before a read: 1 when the connection was switched or ended. */
int ewaAutoDetectSSLConnection(EwaNetHandle_s *connection);
/* 1: handshake done or going on; 0: failed. */
int sslConnectionInit(EwaNetHandle_s *connection);
// A cipher list on a context or a connection: the forward-secret AES-GCM suites first, then
// the suites the list selects, in its order; 1, or 0 when the list selects nothing.
int ewsSetCtxCiphers(struct ssl_ctx_st *ctx, const char *list);
int ewsSetSslCiphers(struct ssl_st *ssl, const char *list);
/* 0: all sent or the socket is full; 2: send error. */
int TransmitPending(EwaNetHandle_s *connection);
/* Sends the close notification and frees the session when TLS is active. */
void sslConnectionEnd(EwaNetHandle_s *connection);
/* Zeroes a record's fields but the socket and peer; service descriptor and capture file -1. */
void ewaInitNetHandleParams(EwaNetHandle_s *connection);
/* The receiver of uploaded file fields, by the page they are posted to (ewsUploads.cpp). */
void *ewsUploadReceiver(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem);
}

#endif
