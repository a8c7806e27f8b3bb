/*
 * The security levels of the stored configuration (read only) and the SNMP state functions
 * every page reads, with the SNMPv3 pass-phrase rule and the hexadecimal key decoder.
 */
#ifndef WEBUI_SECURITY_H
#define WEBUI_SECURITY_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

int isPasswordSet(void);
int isNonEncrDisabled(void);
int isSecurityEnhanced(void);
int isSecurityBasic(void);
int isSecurityNone(void);
/* NLS text of the first level that holds (basic, enhanced, none, else custom), in resultText. */
char *getCurrentSecurityStatus(EwsContext_s *context);

int IsSnmpv1v2ReadOnly(void);
int IsSnmpv1v2RW(void);
int IsSnmpv1v2Enabled(void);
int IsSnmpv3Enabled(void);
/* 1 for an SNMP community: at most 255 characters, each printable (0x20 to 0x7E). */
int webuiSnmpCommunityValid(const char *text);
/* An SNMPv3 pass phrase (at most 255 characters) recorded in the session as its bytes with the
 * terminator (the text setter takes no byte keys): 0, or the session's refusal. */
int webuiSetSnmpPassphrase(void *session, uint32_t key, const char *text);
/* 1 for an SNMPv3 user name: 2 to 32 printable characters without spaces. */
int webuiSnmpUserValid(const char *text);
/* 1 for a text of 8 to 255 characters. */
int isValidSNMPv3Passphrase(const char *text);
/* Hexadecimal text to bytes (a 0 after them): the byte count, or -1 for an odd length (out
 * untouched) or a character that is not a hexadecimal digit (out[0] 0). */
int SNMPKeyConvert(const char *text, unsigned char *out);

#ifdef __cplusplus
}
#endif
#endif
