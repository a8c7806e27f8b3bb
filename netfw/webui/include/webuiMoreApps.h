/*
 * The more-apps settings of the printer's own web service: one POST to
 * "http://127.0.0.1:7628/moreappsprivateservice" with the administrator's Basic credentials.
 */
#ifndef WEBUI_MORE_APPS_H
#define WEBUI_MORE_APPS_H

#include <stddef.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reply buffer: a heap text, always terminated. */
typedef struct WebuiPayload {
    char *text;
    size_t length;
} WebuiPayload;
/* 1 with the empty text, 0 when memory is short. */
int init_curlPayload(WebuiPayload *reply);
/* Frees its text. */
void free_curlPayload(WebuiPayload *reply);
/* The receive callback: appends size x count bytes; 0 (the transfer fails) when the reply would
 * pass 64 KiB or memory is short. */
size_t readPayload(void *data, size_t size, size_t count, void *reply);
/* The request: mode 1 writes the caller's envelope in buffer (at most 2047 characters); any
 * other mode reads, and with copyReply 1 copies at most maxLength characters of the reply and a
 * terminator into buffer. 0 when the service answered 200 and the transfer ended well, else -1.
 * The credentials are "admin" and the administrator password; redirects are followed (at most
 * 5, web addresses only) without the credentials going to another host. */
int moreAppsWebserviceReq(int copyReply, char *buffer, int maxLength, int mode);
/* The text between openTag and the next closeTag, cut to size - 1; 0, or -1 when either is
 * missing. */
int parseXMLbuffer(const char *text, const char *openTag, const char *closeTag, char *out, size_t size);
/* which 1: MoreAppsEnabled, 2: AllowUserCreateAccount; 1 when found. */
int ParseWebservice(const char *reply, int which, char *out, size_t size);
/* 1 when the printer's more-apps service answers a read with 200. */
int MoreAppsTabSupported(void);
/* NLS 6695 filled with the application hosts and the security page's path. */
char *constructMoreAppsDescription(EwsContext_s *context);

#ifdef __cplusplus
}
#endif
#endif
