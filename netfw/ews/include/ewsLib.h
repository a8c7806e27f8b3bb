/* The embedded web server: what the rest of the card calls of it. */
#ifndef EWS_LIB_H
#define EWS_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the proxy configuration key mirlKeyVoraWebProxyConfigCtrl and, when it was made, starts the proxy
 * configuration task "tProxyConfig". */
void getPeriphWebProxyConfig(void);
/* Starts the web-server task "VoraWebT"; 0. */
int ewaTaskStart(void);
/* Sets the web server's configuration defaults in its own variables; 1. */
int initWebDmKeys(void);
/* Creates the web server's configuration and status objects. */
void createDmObjects(void);

#ifdef __cplusplus
}
#endif
#endif
