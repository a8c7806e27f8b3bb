// The agent task's state and the steps its files share.
#ifndef QDAP_INTERNAL_H
#define QDAP_INTERNAL_H

#include <stdint.h>

#include <openssl/ssl.h>

#include "lmLib.h"
#include "qdapAgent.h"

#define QDAP_LOG_SOURCE(file)                         \
    {                                                 \
        LM_MODULE_QDAP, LM_MODULE_QDAP << 16, file, 0 \
    }

enum class QdapEvent { Stop = 0, Start = 1, Retry = 2, Socket = 3 };

// States of one TLS operation.
enum class QdapIo { NotStarted = 0, WantRead = 1, WantWrite = 2, Closed = 3, Done = 4, Error = -1 };

// Sub-states of an announcement.
enum QdapSub {
    QDAP_SUB_IDLE = 0,
    QDAP_SUB_READY = 1,
    QDAP_SUB_TCP_WAIT = 2,
    QDAP_SUB_TCP_DONE = 4,
    QDAP_SUB_TLS_WAIT = 5,
    QDAP_SUB_TLS_DONE = 7,
    QDAP_SUB_WRITE_WAIT = 8,
    QDAP_SUB_WRITTEN = 10,
    QDAP_SUB_READ_WAIT = 11,
};

struct QdapTls {
    SSL_CTX *ctx;
    SSL *ssl;
    int readOffset, writeOffset;
    QdapIo connectState, readState, writeState;
    int toRead, toWrite;
    char caIssuer[261];
};

struct QdapAgentState {
    int mainState; // 0 ready, 1 announcing
    int subState;
    int retryCount;
    bool tryingManual;
    bool inProgress;
    bool dnsResolved;
    bool succeeded;
    char addresses[QDAP_ADDR_MAX][QDAP_ADDR_TEXT];
    int addressCount, addressIndex;
    char current[QDAP_ADDR_TEXT]; // the address being tried
    char verifyName[256]; // the name its certificate must carry
    bool verified; // the server's certificate passed the stored CA and the name check
    int pmlRetries;
    int sock;
    QdapTls tls;
    bool certChanged, settingsChanged, cipherChanged;
    uint8_t *send;
    uint8_t *response;
    char *text;
    int sendLength;
    int channel, retryTimer, pmlTimer;
};

extern QdapAgentState g_qdap;
extern const LmSource kQdapLog;

// The status record; the failure status of the current setting.
void qdapAgentSetStatus(QdapStatus status, const char *address);
QdapStatus qdapAgentFailureStatus(void);
// A syslog line: the format with the address text and the port, of the message code.
void qdapAgentLog(int code, const char *format);
void qdapAgentSetRetryTimerInterval(int code);
// The announcement's steps.
void qdapAgentHandleAssessment(QdapEvent event);
bool qdapAgentCanStepToAssessment(void);
void qdapAgentResetToReadyState(void);
void qdapAgentUpdateConnectedIPv6Addr(void);
void qdapAgentCloseSocket(void);
// TLS: the context, one handshake, write or read step, and the two ends of a session.
bool qdapAgentInitSSLClient(void);
// The handshake (the connection made on the first call), then what is left of the request or
// of the answer: Done, WantRead, WantWrite, Closed or Error.
QdapIo qdapAgentTlsHandshake(void);
QdapIo qdapAgentTlsWrite(void);
QdapIo qdapAgentTlsRead(void);
void qdapAgentFlushSSLSession(void);
void qdapAgentUnInitSSL(void);
// Reads the request's device facts and builds it into the send buffer; false when it cannot.
bool qdapAgentPrepareRequest(void);

#endif
