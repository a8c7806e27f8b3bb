/* The routines every SOAP service of the card uses: identifiers, message ids, the reply header,
 * blank removal, XML escaping and the MAC address as text. They keep no state; each works on
 * its arguments and the context it is given. Results: 0, or -1 on failure. */
#ifndef WS_UTIL_H
#define WS_UTIL_H

#include <stddef.h>
#include <stdint.h>

struct soap;

#define WS_UUID_LENGTH 36 /* four random groups of 8, 4, 4 and 4 digits, each with "-", the MAC */
#define WS_MESSAGE_ID_SIZE 64
#define WS_RAND_MAX_DIGITS 8 /* one 32-bit number gives at most 8 hexadecimal digits */
#define WS_REPLY_TO_MAX 511
#define WS_RELATES_TO_MAX 63

struct tm;

#ifdef __cplusplus
extern "C" {
#endif

/* The UUID text (36 characters and the terminator): size at least 37. */
int wsUtilGetUUID(char *out, int size);
/* "uuid:" and a new UUID: size at least 64. */
int wsUtilGetMessageID(char *out, int size);
/* At least n (1 to 8) upper-case hexadecimal digits of one random number: out holds n + 1
 * bytes. A failing random source gives the MAC text, then n "0"s and -1. */
int wsUtilGetRandNumber(char *out, int n);
/* The MAC address as 12 upper-case hexadecimal digits, copied with a bound of size
 * characters (no terminator when the text fills size). */
int wsUtilGetMacAddr(char *out, int size);
/* Copies in to out keeping only the bytes 0x21 to 0x7E; out is as large as in. */
void _WS_StripWhitespace(const char *in, char *out);
/* XML-escapes in into out; pieces are appended while out is shorter than limit, so out
 * holds limit + 6 bytes. */
int wsUtilStringOut(const char *in, char *out, int limit);
/* A printer's time text ("2024-05-06T07:08:09Z": three date numbers, each followed by one
 * separator, then hours, minutes and seconds at 1, 4 and 7 past the third; missing ones 0)
 * into out: 0, or 1 when the date does not parse. */
int parseDateTimeStr(const char *text, struct tm *out);
/* Turns the request header of the context into the header of its reply for action. */
int wsUtilFillWsaSoapHdrResp(struct soap *context, const char *action);
/* Sends the context's reply: its header and a body of the literal text (counted first when
 * the context sends with a length); SOAP_OK or the context's error. */
int wsUtilSendLiteralReply(struct soap *context, const char *body);

/* The validator of a service's enable key: 0 for 0 and 1, else -1 with errno S_dm_BAD_VALUE. */
int wsUtilValidateEnable(uint32_t key, const void *value, uint32_t length);
/* The WS-Addressing namespace and its fault action. */
extern const char wsaNamespace[];
extern const char wsaFaultAction[];

int wsUtilInit(void);
int wsUtilActv(void);

#ifdef __cplusplus
}
#endif

/* The vendor namespace base (scheme and host) in front of the vendor namespace paths. */
const char *wsVendorNamespaceBase(void);

#endif
