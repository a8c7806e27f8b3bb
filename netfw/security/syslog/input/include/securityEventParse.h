/* The security event log's outside input: a posted event body parsed, and the answer
 * document of a status word. Platform-free. */
#ifndef SECURITY_EVENT_PARSE_H
#define SECURITY_EVENT_PARSE_H

#ifdef __cplusplus
extern "C" {
#endif

enum { SECURITY_EVENT_TEXT = 1024, SECURITY_EVENT_BODY = 512 };

/* Status words of the bridge's answer. */
enum {
    SEC_EVT_SUCCESS = 0,
    SEC_EVT_ERROR = 1,
    SEC_EVT_INVALID_XML = 2,
    SEC_EVT_INVALID_LENGTH = 3,
    SEC_EVT_UNKNOWN_PRIORITY = 4,
    SEC_EVT_FAILED_TO_CONNECT = 5,
    SEC_EVT_FAILED_TO_DELIVER = 6,
    SEC_EVT_NOT_CONFIGURED = 7
};

/* The name of a status word ("SUCCESS", ..., "ERROR_LOGGING_DISABLED" for -1). */
const char *securityEventStatusName(int status);
/* Parses a posted event body of count bytes: 0 with the priority and the message text
 * (at least 1024 bytes), or the status of what is wrong (1 length, 2 not XML, 3 message
 * length, 4 priority). */
int securityEventParse(const char *body, int count, int *priority, char *message);
/* The answer document for a status word. */
int securityEventAnswer(int status, char *reply, int size);

#ifdef __cplusplus
}
#endif
#endif
