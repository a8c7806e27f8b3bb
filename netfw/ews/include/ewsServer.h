/* The web server's own entries: the task's services to services attached to connections, its
 * settings, the listen sockets and HTTPS (its parts, the debug consoles and tests call them). */
#ifndef EWS_SERVER_H
#define EWS_SERVER_H

#include <stdint.h>

#include "ewaNet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The task body: maximum connections (16), buffers (96), buffer size (5840), HTTP port (80);
 * 0 takes the default. Returns only at the end of a slow shutdown. */
int tVoraWeb(int maxConnections, int buffers, int bufferSize, int httpPort);

/* ---- the task's services */
/* No listen socket is polled any more; the task ends once its last connection has. */
void ewaStartSlowShutdown(void);
/* Suspends the calling task for good (the runtime lock released); 0 if ever resumed. */
int fatal_trap(void);
/* Suspends a task (0: the caller) the same way; sleeps the caller without the lock. */
int ews_taskSuspend(int taskId);
int ews_taskDelay(int ticks);
/* The task's notification descriptor; the last change read from it (key, value, extra: 12
 * bytes into buffer; -1 for a null buffer, else 0). */
int ewsGetNmFd(void);
int ewsGetNotification(void *buffer);
/* "@" and the host name: appended by the runtime to realm names. */
const char *ewaAuthRealmQualifier(void);
/* Applies one change; 1 when the loop is to start its next pass at once, else 0. */
int vorawebNotificationHandler(uint32_t key, uint32_t value, uint32_t extra);
int RegisterNotification(void);
void vorawebConfigIPv6AppRegister(int on);
void vorawebConfigTCPIPv6StateAck(int state);
void vorawebRegisterServicesWithIPSec(void);

/* ---- access checks (the URL hook ewaURLHook is the engine's ewsRuntime.h) */
/* 1 when the URL is served while the web server is switched off. */
int isURLAllowed(EwsContext_s *context, const char *url);
/* 1 for a tool's User-Agent ("tm Batch/5.4") from a client on the card itself: plain HTTP. */
int PLSToolkitBypassSecurity(EwsContext_s *context);
/* The peer's IPv4 address in network order (an IPv4-mapped IPv6 peer counts); 0 when none. */
int ewsPeerIPv4(const EwaNetHandle_s *connection, uint32_t *address);

/* ---- settings */
/* 2 when the printer's web server manages sessions and roles (0 none). */
uint32_t getVorawebUserPermissionStatus(void);
/* The HTTPS state the security reset restores: 1. */
uint32_t getDefaultVoraWebSSLState(void);
/* The printer's port count when it is 1 to 3, else 1. */
int ZVPortnumber(void);
/* The HTTP listen descriptor (0 when closed). */
int get_http_socket(void);

/* ---- listen sockets and HTTPS */
/* A listen socket on the port (0: 80) for the configured family; -1 when none is usable or
 * the socket cannot be made, bound or put to listen (logged; the caller keeps the port 0). */
int open_http_socket(int port);
/* Releases count ports to the printer: pairs of (descriptor location, port) follow. */
int ewDisabled(int count, int notifyFd, ...);
/* Takes released ports back: count ports follow. */
int ewEnablePort(int count, ...);
void ewDisableCleanup(void);
/* The value callbacks of the port-release keys. */
int voraWebGetDisableKey(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int voraWebSetDisableKey(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
/* Port-release slots in use (for reports and tests). */
int ewDisabledSlotsInUse(void);
int sslStateHandler(uint32_t certificateKey, int restart);
/* A changed identity certificate for the TLS connections to come; those under way keep the
 * context they began with (a request that changed the certificate still gets its reply).
 * Without HTTPS up: sslStateHandler with a restart. 1 when in force, 0 otherwise. */
int sslReloadIdentity(void);
int sslEnable(void);
int sslDisable(void);
int sslInitCTX(void);
void sslDeleteCTX(void);
int sslCreateWebDmKeys(void);
int sslCloseServer(int descriptor);
int QueryAllowPassthroughWebServices(void);
int PeriphWebPassthroughWebServices(void);
int QueryWSThread(int, int, int, int, int, int, int, int, int, int);
int ewaDoTCPReconfigOnWSPortClose(void);
/* The HTTPS listen descriptors (0 when closed), for reports and tests. */
int ewsHttpsSocket(void);
int ewsWebServicesSocket(void);

#ifdef __cplusplus
}
#endif
#endif
