/* The networking tab's settings pages: network identification, the TCP/IP parameters, the
 * configuration precedence, the USB port, the LPD queues and the network services: their
 * list functions and the values their page texts show. Web server task only; texts live in
 * static buffers overwritten by the next call. */
#ifndef WEBUI_NET_PAGES_H
#define WEBUI_NET_PAGES_H

#include <stdint.h>

#include "ewsContext.h"
#include "webuiForms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the pages answer a submit with a page (ewsContextSendReply unless a test sets its own). */
extern int (*webuiSendReply)(EwsContext_s *context, const char *page);
/* The security reset the reset page runs (secUtils_securityReset unless a test sets its own). */
extern int (*webuiSecurityReset)(void *session);

/* For value type 3 (QV_DATA_UNICODE, the string lists) the first index below n whose entry of the string list key reads
 * empty (each read at most n bytes, 316 at most); 0 when none is empty, n < 1 or another
 * type. */
int getFreeIndex(uint32_t key, int count, int valueType);

/* The forms' serve and submit handlers. */
#define WEBUI_NET_FORMS(X) X(NetidForm) X(TCPForm) X(TcpCfgForm) X(USBForm) X(LpdForm) X(AppForm) X(PCAPForm)
#define WEBUI_NET_FORM_HANDLERS(name)                               \
    void *ewaFormServe_##name(EwsContext_s *context, void *values); \
    void *ewaFormSubmit_##name(EwsContext_s *context, void *values);
WEBUI_NET_FORMS(WEBUI_NET_FORM_HANDLERS)
#undef WEBUI_NET_FORM_HANDLERS
void *ewaFormServe_secresetForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_secresetForm(EwsContext_s *context, void *values);

/* The option lists of the pages' dynamic selects. */
void *ewaFormSelect_DNSSuffix_list(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormSelect_configPre(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormSelect_priorityService(EwsContext_s *context, VorawebOption *option, void *handle);

/* The Bonjour service name (at most 63 characters) and domain name (the default form, NLS 52
 * " / " NLS 4082, when none is stored). */
char *getMDNSServiceName(EwsContext_s *context);
char *getMDNSDomainName(EwsContext_s *context);
char *webui_GetRangeUser(EwsContext_s *context);
char *webui_GetRangePassword(EwsContext_s *context);
int isIPPAuthenticationenabled(void);

/* The socket-offload port filters: the non-zero ports of entries 0 to 4 (stream) or 5 to 9
 * (datagram) of the port table, in entry order, comma-separated; "" when none. */
char *getDisabledStreamPorts(void);
char *getDisabledDatagramPorts(void);

/* The TCP/IP parameters page's security-event logging check; the USB link speed text (null
 * without a USB 2.0 backplane or for an unknown speed). */
char *webui_getUsbSpeedStatus(EwsContext_s *context);

/* The LPD queue page: the fixed queues' table (selector 1 row colour, 2 the row number, 3 to
 * 6 name, string before, string after, kind of queue n - 1 of the iteration), the user
 * queues' and the strings' rows (1 colour, 2 number). Names are HTML-escaped. */
int isLPDQEnabled(void);
char *getLpdQueueEntry(EwsContext_s *context, int selector);
char *getLpdQueueInput(EwsContext_s *context, int selector);
char *getLpdQueueString(EwsContext_s *context, int selector);
int stripLeadingSpaces(const char *source, char *destination, int length);
/* The page's iteration over the fixed queues (four passes; the value is the pass number from
 * 1), the pass number, and the row counts of the two repeated groups (6 and 8 while LPD is
 * on, else 0). */
void *webuiLpdFixedQueues(EwsContext_s *context);
uint32_t *webuiLpdQueueNumber(EwsContext_s *context);
uint32_t *webuiLpdQueueRows(EwsContext_s *context);
uint32_t *webuiLpdStringRows(EwsContext_s *context);

/* The packet capture page: the capture state ("Capture In Progress" or "Not Capturing") and
 * the number of captured packets ("%d"); the download of the capture file "ZVK.pcap" (one
 * external application of the web server, registered at the first export): the get opens the
 * capture file into the connection (the context as the handle, or null when there is none),
 * the read gives up to size bytes of it (0 at its end, -1 on a read error), the close closes it. */
char *getPCAPState(EwsContext_s *context);
char *getPCAPPackets(void);
void *pcapFileGet(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
int pCapFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size);
int pcapFileClose(void *handle, int status);

#ifdef __cplusplus
}
#endif
#endif
