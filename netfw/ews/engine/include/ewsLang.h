/*
 * The page language of a request, and where the management pages are served.
 *
 * Three numberings: the page language number (the "Lang" query parameter and cookie, 0 to 18,
 * equal to the page-archive language id), the language-support id (signed; -1 none) and the
 * page-archive language id. All calls run in the task "VoraWebT".
 */
#ifndef EWS_LANG_H
#define EWS_LANG_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The request's language-support id: the "Lang" query parameter, the "Lang" cookie, then
 * Accept-Language, while the pages are served by the card itself; else 0. */
int ewaGetLang(EwsContext_s *context);
int ewaGetEWLangID(EwsContext_s *context);
int ewaMapNLSLangID_To_EWLangID(int languageSupportId);
int ewaGetDefaultLang(void);
/* A page language number at the start of text (as atoi reads it): its language-support id,
 * -1 for a number outside 0 to 18. */
int ewaMapStrToLangID(const char *text);
/* The value that follows name and one further character, up to "&": ewaMapStrToLangID of it;
 * -1 when name does not occur. */
int ewaParseQueryString(const char *query, const char *name);
int ewaGetLangQueryString(EwsContext_s *context);
int ewaGetLangCookieValue(EwsContext_s *context);
int ewaGetLangAcceptLangHdr(EwsContext_s *context);
/* The best supported entry of an Accept-Language value (at most 100 bytes are read); -1 when
 * none matches. Codes match anywhere in the text, without regard to case. */
int ewaAcceptLanguageBest(const char *header);
/* The quality the last scan recorded for a code (table index 0 to 40); -1 outside. */
int langQuality(int index);
int isDldCapable(void);
void printLangsAvailable(void);

/* 1 unless the key that says where the management pages are served reads 1. */
int isEWSLocal(void);
/* 1 when the card's pages are forwarded under the printer's own web server: its port-80
 * remap key can be read and the printer's web permission status is above 1. */
int isSecondaryServer(void);

#ifdef __cplusplus
}
#endif
#endif
