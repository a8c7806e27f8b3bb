/* The web server's small HTTP client for the printer's web server on the loopback address,
 * and whether the printer's own web server is in use. */
#ifndef HTTP_CLIENT_H
#define HTTP_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HttpClient_s {
    int32_t socket; /* -1 when not connected */
    int32_t language;
} HttpClient_s;

/* Connects to the address text and port; negative on failure (the record is then closed). */
int httpClientConn(HttpClient_s *client, const char *address, int port);
/* The language index of Accept-Language (20 is English). */
void httpClientSetLang(HttpClient_s *client, int language);
/* Sends a HEAD request for the path; -1 on failure. */
int httpClientHead(HttpClient_s *client, const char *path);
/* Sends a GET request for the path; -1 on failure. */
int httpClientGet(HttpClient_s *client, const char *path);
/* Fills the request format with path, extra headers, host, body length and body and sends
 * it; -1 on failure. */
int httpClientPost(HttpClient_s *client, const char *format, const char *headers, const char *path, const char *body,
                   const char *host);
/* Waits at most the milliseconds for the reply; its HTTP status, or -1. The reply (up to
 * 4095 bytes, terminated) goes into reply when it is given (4096 bytes). */
int httpClientWaitForResponse(HttpClient_s *client, int milliseconds, char *reply);
/* Closes the connection. */
void httpClientClose(HttpClient_s *client);

/* Non-zero when the printer's own web server is in use (the web server's, ewsLang.h). */
int isSecondaryServer(void);

#ifdef __cplusplus
}
#endif
#endif
