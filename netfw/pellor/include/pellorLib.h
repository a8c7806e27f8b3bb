/* The cloud connector: what the rest of the card calls of it. */
#ifndef PELLOR_LIB_H
#define PELLOR_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The device-management agent: initialise, then start its task "mirlQdapAgent". */
int vantor_qdapAgentAppInit(void);
int vantor_qdapAgentAppActv(void);
/* The cloud connector's web-services endpoint ("wspellor"), its manager ("PelrMgr") and the
 * XMPP channel ("txmppTask"). */
int wseInit(void);
int PellorMgrInit(void);
int wseActv(void);
int PellorMgrActv(void);
int xmpp_start(void);
/* What the web server registers at its start: the cloud-print SOAP endpoint and the cloud
 * connector's resource hooks; 0. */
int wseEwsFsRegister(void);
int PellorQdmInit(void);
/* The Print-URI notifier the connector installs while it is registered; the IPP server calls
 * it with the document-uri of a Print-URI from the loopback client. Null when not installed. */
extern void (*PellorMgrPrintURINotifyCallbackPtr)(const char *documentUri);
/* The cloud manager's options of every cloud transfer (a libcurl easy handle): progress and
 * cancel, time-outs. A libcurl code. */
int PellorSetCurlOpt(void *curl, void *argument);
/* Deregisters the printer from the cloud in the caller's task; 0, or a failure. */
int PellorMgrDeRegisterWithCloud(void);
/* The XMPP client's high alert (reason 1: its next attempt or ping now). */
void xmpp_set_high_alert(int reason);
/* The PEM files of the cloud's trust anchors the manager stores at its set-up: the production
 * cloud's (up to 28 certificates, in order) and the test stack's (its first certificate). Null
 * or empty: none. Called before the card starts. */
void pellorTrustAnchorFiles(const char *production, const char *testStack);

#ifdef __cplusplus
}
#endif
#endif
