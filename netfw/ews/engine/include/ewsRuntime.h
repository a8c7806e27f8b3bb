/*
 * What the web server's task and network side call of the web server's later parts: the
 * request runtime, the URL hook registry, the access checks, the forwarding to the printer's
 * web server, sessions and their alarm, the password and certificate synchronisation, and the
 * IPP bridge. Until each part is built, the stand-in library (standin/ewsPending.cpp) holds
 * its entries: connections are accepted and their data dropped, nothing is forwarded, the
 * bridge is never active for a connection.
 *
 * Every call runs in the task "VoraWebT" unless it says otherwise.
 */
#ifndef EWS_RUNTIME_H
#define EWS_RUNTIME_H

#include <stdint.h>
#include <sys/select.h>

#include "ewaNet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- request runtime */
/* Runtime status codes. */
#define EWS_STATUS_OK 0
#define EWS_STATUS_ABORTED 13
/* The context status word's bit for a request whose peer ended the connection. */
#define EWS_CONTEXT_PEER_ENDED 0x1000u

int ewsInit(void);
/* Advances every ready request context; 0, or an error (fatal to the task). */
int ewsRun(void);
int ewsShutdown(void);
/* A request context for a new plain connection, or null when refused. */
EwsContext_s *ewsNetHTTPStart(EwaNetHandle_s *connection);
/* A request context for a TLS connection's first decrypted data, or null when refused. */
EwsContext_s *ewsNetSSLStart(EwaNetHandle_s *connection);
/* Marks an existing context (after an "Upgrade") as running over TLS. */
void ewsContextSetSSL(EwsContext_s *context);
/* Hands received data to the context; the runtime owns the buffer from then on. 0 taken,
 * 13 the request is suspended and keeps it; anything else is an internal failure. */
int ewsNetHTTPReceive(EwsContext_s *context, EwaNetBuffer_s *buffer);
/* Aborts the request; the runtime then ends the connection. */
void ewsNetHTTPAbort(EwsContext_s *context);
/* Sets the bits in the context's status word and aborts it inside the runtime. */
void ewsInternalAbort(EwsContext_s *context, uint32_t statusBits);
/* Transmit flow control of the context's request: no further output until released. */
void ewsNetFlowControl(EwsContext_s *context);
void ewsNetUnFlowControl(EwsContext_s *context);
/* Resumes a suspended request (any task; wakes "VoraWebT" through ewaResumeWakeup). */
void ewsResume(EwsContext_s *context, int status);
/* 1 while the context waits for the first byte of a request. */
int ewsParseAwaitingRequest(EwsContext_s *context);
/* 1 while a request head has begun and is not complete yet (request line or header lines). */
int ewsParseInRequestHead(EwsContext_s *context);
/* The request's "Upgrade" header value into buffer (at most size - 1 bytes); its length, or
 * -1 when the request has none. */
int ewsContextUpgrade(EwsContext_s *context, char *buffer, int size);
/* 1 when the context is bound to a forwarding link whose request is gone. */
int ewsContextForwardingGone(EwsContext_s *context);
/* Installs a page archive (an archive object and its data, ewsArchive.h); 0, or 4 when out of
 * memory. */
struct EwsArchive;
int ewsDocumentInstallArchive(struct EwsArchive *archive, const uint8_t *data);
/* Authentication realms: registers one (Basic, the parameter words), disables, enables; 0 or
 * a runtime status code. */
typedef struct EwsAuthRealmParams {
    uint32_t words[4];
} EwsAuthRealmParams;
int ewsAuthRegister(const char *realm, const EwsAuthRealmParams *parameters);
int ewsAuthRealmDisable(const char *realm);
int ewsAuthRealmEnable(const char *realm);

/* ---- URL hooks: null = continue unchanged; a URL = serve that URL (or the request was taken) */
typedef const char *(*EwsUrlHook)(EwsContext_s *context, const char *url);
/* position 0 head, 1 tail, 2 before the reference hook, 3 after it; 0 or a status code */
int ewsUrlHookRegisterPosition(EwsUrlHook hook, int position, EwsUrlHook reference);
/* The access checks' hook and the page blocking by execution mode and product. */
const char *ewaURLHook(EwsContext_s *context, const char *url);
void ewaBlockUrlsInArchive(void);

/* ---- forwarding to the printer's web server (ten link slots) */
void setUpSecondaryServer(void);
/* Adds the sockets of the connected links whose reading is enabled. */
void ewaSecondaryFdSet(fd_set *readSet);
void processSecondaryData(fd_set *readSet);
/* Finds or binds the link of a connection (value: the connection) or detaches it (value 0):
 * the slot, or -1. */
int EwaFindNetHandle(EwaNetHandle_s *connection, EwaNetHandle_s *value);
/* The connection's entry index in the slot (0 to 4) when connected; else -1. */
int ewGetNetHandle(int slot, EwaNetHandle_s *connection);
/* 1 when the slot's link to the printer's web server is connected. */
int ewaSecondaryConnected(int slot);
void ewaSecondaryUnFlowControl(int slot);

/* ---- sessions, roles, synchronisation */
void accountLockOutInit(void);
void accountLockoutUrlHookInit(void);
void ewaAccLockoutFdSet(fd_set *readSet, fd_set *writeSet);
void ewaAccLockoutFdCheck(fd_set *readSet, fd_set *writeSet);
void getUserRolePermissionFromPeriperal(void);
void xmlPwdInit(void);
void certSyncInit(void);
/* Sends the trusted CA certificate to the printer; 0, or -1. */
int postCaCert(void);
/* Posts an administrator password change for the user to the printer's web server (the
 * port of key 0x8340150, on the loopback): 0 when the printer answers that the change
 * succeeded, else -1. The values are escaped as XML attribute texts. */
int postXmlPwd(const char *user, const char *oldPassword, const char *newPassword);
/* Asks the printer's web server to re-read its password file: 0 on status 200 or no answer
 * within 30 s, else -1 (errno 0x327000b: the printer offers no such synchronisation, status
 * 404). */
int verifyXmlPwd(void);

/* ---- IPP bridge */
void InitializeIppPipes(void);
void SelectOnIppPipes(fd_set *readSet, fd_set *writeSet);
void CheckIppPipes(fd_set *readSet, fd_set *writeSet);
/* 1 when the bridge keeps the connection for an orderly IPP close. */
int ippWaitToClose(EwaNetHandle_s *connection);
/* The web side's end of a data channel: the closing word, the flush of its data pipe, the
 * close (the caller waits on EwsIppSem between the first two). */
int ippDataCtlClosing(uint32_t channel);
void ippReadFlush(uint32_t channel);
void CloseIppDataChannel(uint32_t channel);
/* The request is about to be freed: its data channel, if it has one, is closed first. */
void ippDetachRequest(EwsContext_s *request);
/* The connection ends: its data channel, if it has one, is closed (the closing word and the
 * wait while IPP printing is on) without ending the connection again. */
void ippEndConnectionChannel(EwaNetHandle_s *connection);
/* The bridge's read end of "/ipp/outCtl", or -1 while it is not open. */
int ippCtlReadFd(void);
/* 1 when the IPP task wants the IPP listening socket (its IPPStateForEWS). */
int ippStateForWeb(void);
/* The socket of the HTTP connection bound to a data channel (1 to 10), 0 when it is idle
 * (ippPipes.h; any task). */
int getNetFdByChannel(uint32_t channel);
/* Ends every busy data channel (its client gets a reset) and closes the IPP listening socket
 * that a listen opened. */
void ResetIppChannels(void);
/* The URL hook of IPP requests (at the chain's tail while IPP listens): null, or the url when
 * the request was taken (bound to the IPP file system, or answered). */
const char *IPPURLHook(EwsContext_s *request, const char *url);
/* Registers the IPP file system (the file handle is the channel number); its handle. */
struct EwsFileSystem *initIppFs(void);
/* The first busy channel's index (0 to 9) of a request, or -1. */
int ippFindDataChannelIndex(EwsContext_s *request);
/* 1 when a channel is neither busy nor reserved, else -1. */
int CheckAvailableDataPipes(void);
/* Bytes as upper-case hex digits; 2 * count. */
int ippBase16Encode(const uint8_t *bytes, char *out, uint32_t count);
/* Hex text appended as bytes at out + *outLength (which advances); an odd last digit waits
 * in the channel (index 0 to 9) for the next call. count, or -1 for a byte that is no hex
 * digit (nothing is then decoded). */
int ippBase16Decode(int channelIndex, const char *text, uint8_t *out, uint32_t *outLength, uint32_t count);
/* The request's host without its port (an IPv6 literal keeps its brackets), cut to size - 1. */
void extractHostWithoutPort(EwsContext_s *request, char *buffer, int size);
int freeCacheDmaMemory(void *block);

#ifdef __cplusplus
}
#endif
#endif
