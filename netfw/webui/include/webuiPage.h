/*
 * The page helpers of the web UI: localised texts in the request's page language, escaping,
 * data-store readers for display, the language select and cookie, the Kitwell query helpers,
 * button captions and tags, message builders, and the management archive's value and include
 * functions.
 *
 * Every helper runs in the web server's task, one request at a time. A result lives in the
 * helper's own static buffer (overwritten by its next call), in the connection's resultText
 * (overwritten by the next writer on that connection) or in the caller's buffer; the caller
 * never frees a result unless a helper says so.
 */
#ifndef WEBUI_PAGE_H
#define WEBUI_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- languages: a language-support id (what ewaGetLang gives) to its NLS language id
 * (20 English for every id not in the table), and a page-archive id to its NLS language. */
int zvwebNlsLanguage(int languageSupportId);
int zvwebPageNlsLanguage(int pageLanguage);
/* The request's NLS language. */
int zvwebRequestNlsLanguage(EwsContext_s *context);

/* ---- localised texts (NLS string ids) */
#define ZVWEB_NLS_TEXT 256
/* Text id in the request's language into buf (at least 256 bytes); returns buf. */
char *zvwebGetNlsStrBuf(EwsContext_s *context, int id, char *buf);
/* The same into the connection's resultText; null without a connection. */
char *zvwebGetNlsStr(EwsContext_s *context, int id);
/* Text id in an NLS language, into a 256-byte static buffer. */
char *zvwebGetNlsStrWithLang(int id, int nlsLanguage);
/* Message id with "%1" and "%2" the decimal texts of a and b, into resultText. */
char *zvwebGetNlsIntParams(EwsContext_s *context, int id, int a, int b);
/* Message id with "%1" s1 and "%2" s2 into resultText; null when the template and the two
 * texts (a null one counts 0) exceed 255 bytes. */
char *zvwebGetNlsMessage(EwsContext_s *context, int id, const char *s1, const char *s2);
/* Message id with "%1" and "%2" the texts of id1 and id2, into resultText; null when the
 * three do not fit it. */
char *zvwebGetNlsStrParams(EwsContext_s *context, int id, int id1, int id2);
/* The shared 256-byte buffer that value functions pass to zvwebGetNlsStrBuf. */
extern char strNlsBuf[ZVWEB_NLS_TEXT];

/* ---- escaping */
/* text with "&", "<", ">", the double quote and the apostrophe as entities, into a 512-byte
 * static buffer, cut before the first character or entity that does not fit. */
char *ConvertForHtmlDisplay(const char *text);
/* The same five entities ("&apos;" for the apostrophe) in place; 0, or -1 with buf unchanged
 * when the result and its terminator need more than capacity bytes or memory is short. */
int EncodeHTMLSpecialCharacters(char *buf, int capacity);

/* ---- data-store values for display (a failed read gives the empty text or 0) */
char *zvwebDmGetString(uint32_t key);
uint32_t *zvwebDmGetUint32(uint32_t key);
uint32_t *iSzvwebDmGetPdlUint32(uint32_t key, uint32_t mask);
/* The string (Apple Mac Roman) as UTF-8, at most 255 bytes, in zvwebDmGetString's buffer. */
char *zvwebDmGetStringAppleMacRoman(uint32_t key);

/* ---- the language select row (1000-byte static buffer) and the "Lang" cookie value (30
 * bytes; null: no cookie) */
char *getLangSelectHtml(EwsContext_s *context);
char *getLangCookie(EwsContext_s *context);

/* ---- Kitwell and query strings */
/* Form-decodes src into dst (at most n - 1 bytes and a terminator); the characters decoded,
 * also those that did not fit; 0 for a null pointer. */
int urlDecode(const char *src, char *dst, size_t n);
/* 1 and the value (at most n - 1 bytes) when name occurs in query (without case) with a
 * non-empty value; else 0 and dst empty. dst may be null. */
int parseQueryString(const char *query, const char *name, char *dst, size_t n);
/* prefix (may be null) and the escaped query string in new memory (qvOSFree it); null
 * without a query string or memory. */
char *getUrlQueryString(EwsContext_s *context, const char *prefix);
int isKitwellControlled(EwsContext_s *context);
char *getKitwellButtonAction(EwsContext_s *context);
/* HTML-escaped. */
char *getKitwellTitleText(EwsContext_s *context);
char *getKitwellButtonText(EwsContext_s *context);
/* "openInTopWindow('ACTION');" in resultText, the action escaped for the quoted string. */
char *getButtonActionJs(EwsContext_s *context);
char *getMenuFrameFile(EwsContext_s *context);
char *getTabLinkJs(EwsContext_s *context, const char *tab);
char *WebUICloudPrintStateMsg(void);
int isCloudPrintFunctionalityRemoved(void);
int isntSenwell(void);

/* ---- button captions (256-byte static buffers each) */
char *reinitialize(EwsContext_s *context);
char *ClearButton(EwsContext_s *context);
char *reset_default(EwsContext_s *context);
char *DeleteButton(EwsContext_s *context);
char *AddButton(EwsContext_s *context);
char *noButton(EwsContext_s *context);
char *yesButton(EwsContext_s *context);
char *finishbutton(EwsContext_s *context);
char *viewbutton(EwsContext_s *context);
char *cancelbutton(EwsContext_s *context);
char *savebutton(EwsContext_s *context);
char *refreshbutton(EwsContext_s *context);
char *saveasbutton(EwsContext_s *context);
char *applybutton(EwsContext_s *context);
char *webui_Upgrade_Firmware_Button(EwsContext_s *context);
char *webui_Clear_Pre_Val_Reinit_Now_Button(EwsContext_s *context);
char *backbutton(EwsContext_s *context);
char *nextbutton(EwsContext_s *context);
char *configureButton(EwsContext_s *context);
char *miscbutton(EwsContext_s *context, int id);
/* Button tags (120-byte static buffers, cut at the end). */
char *miscButtonHtml(EwsContext_s *context, int id, const char *type, const char *onclick, const char *valuePrefix,
                     const char *valueSuffix, const char *accesskey, const char *name);
char *cancelButtonHtml(EwsContext_s *context, const char *type, const char *onclick);

/* ---- message builders */
/* out := prefix + text id + suffix within size bytes; out, or null (out unchanged) when it
 * does not fit. */
char *concatStringsBuf(EwsContext_s *context, int id, const char *prefix, const char *suffix, char *out, size_t size);
/* The same into resultText (prefix may be resultText itself); null and resultText unchanged
 * when the whole would reach 512 bytes. */
char *concatStrings(EwsContext_s *context, int id, const char *prefix, const char *suffix);
char *bktCaution(EwsContext_s *context);
char *stringWithParenthesis(EwsContext_s *context, int id1, int id2);
char *getCADeleteWarning(EwsContext_s *context);
char *getCADeleteWarningOnResult(EwsContext_s *context);

/* ---- the management archive's functions */
/* What a value id stands for on a page. */
enum {
    WEBUI_ROLE_NONE = 0,
    WEBUI_ROLE_TEXT = 1,
    WEBUI_ROLE_NUMBER = 2,
    WEBUI_ROLE_CONDITION = 3,
    WEBUI_ROLE_ITERATION = 4,
    WEBUI_ROLE_REPEAT = 5,
    WEBUI_ROLE_COOKIE = 6,
};
/* The role of a value id of the management archive, whether its value is built yet or not
 * (WEBUI_ROLE_NONE: not an id of the archive). */
int vorawebValueRole(uint32_t id);
/* Whether the management archive answers a value id at all (1) or gives NULL for good (0). */
int vorawebValueAnswered(uint32_t id);
void *voraweb_string(EwsContext_s *context, uint32_t id);
const char *voraweb_include(EwsContext_s *context, uint32_t id);

#ifdef __cplusplus
}
#endif
#endif
