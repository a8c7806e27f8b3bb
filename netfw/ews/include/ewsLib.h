/* The embedded web server: what the card's start calls of it. */
#ifndef EWS_LIB_H
#define EWS_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the printer-proxy key mirlKeyVoraWebPeriphProxyConfigured and, when it was made, starts "tProxyConfig",
 * which reads the printer's proxy setting and makes the two support links, then ends. */
void getPeriphWebProxyConfig(void);
/* Starts the web-server task "VoraWebT" (priority 70, stack 11264); 0. */
int ewaTaskStart(void);
/* Sets the web server's configuration defaults in its own variables; 1. */
int initWebDmKeys(void);
/* Creates the web server's configuration and status objects. */
void createDmObjects(void);

#ifdef __cplusplus
}
#endif
#endif
