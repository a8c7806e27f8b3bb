/* The IPv4 and IPv6 address pages' helpers and the configuration-method values of the TCP/IP
 * status pages. */
#ifndef WEBUI_TCPIP_H
#define WEBUI_TCPIP_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for a non-empty text of decimal digits only whose value is 0 to 128. */
int isValidPrefix(const char *text);
/* The method of qvUtilTcpConfigBy as a mask: 0x08 BOOTP, 0x108 BOOTP/TFTP, 0x10 DHCP, 0x110
 * DHCP/TFTP, 0x40 RARP, 1 any other. */
uint32_t getConfigMethod(void);
char *getServerType(EwsContext_s *context);
char *getConfigBy(EwsContext_s *context);
/* A read-write session of the web configurator; null, with resultText NLS 6001, when none is
 * given or another one is open. */
void *webuiOpenWebSession(EwsContext_s *context);

#ifdef __cplusplus
}
#endif
#endif
