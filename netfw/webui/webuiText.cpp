// Localised texts in the request's page language, escaping for markup, data-store values for
// display, the language select and the "Lang" cookie value.
#include <stdio.h>
#include <string.h>

#include "ewsLang.h"
#include "ewsPage.h"
#include "nls.h"
#include "qvApi.h"
#include "webuiPage.h"

namespace {

constexpr int kEnglish = 20;
constexpr int kPageLanguages = 19;
// Page-archive id to NLS language id.
constexpr int kNlsOfPage[kPageLanguages] = {20, 27, 38, 30, 69, 16, 45, 18, 25, 55, 57, 61, 71, 77, 58, 15, 13, 12, 35};
// Language-support id to NLS language id, for the ids that are not page languages.
constexpr int kNlsOfSupportOnly[][2] = {{14, 39}, {21, 76}, {26, 31}};
// The NLS lookup's fixed country word and the display destination.
constexpr int kCountry = 102, kDisplay = 14;

constexpr size_t kHtmlText = 512, kDmText = 1024, kLangSelect = 1000, kLangCookie = 30;

char *resultText(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    return c != nullptr ? c->resultText : nullptr;
}

// Appends text to out (used bytes of size) when the whole fits with its terminator.
bool append(char *out, size_t size, size_t &used, const char *text)
{
    size_t n = strlen(text);
    if (used + n + 1 > size)
        return false;
    memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

// Appends as much of text as fits, cut at a character's start.
void appendCut(char *out, size_t size, size_t &used, const char *text)
{
    size_t n = strlen(text);
    if (used + n + 1 > size) {
        n = size - 1 - used;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(out + used, text, n);
    used += n;
    out[used] = 0;
}

const char *entity(char c, bool apos)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return apos ? "&apos;" : "&#39;";
    default: return nullptr;
    }
}

} // namespace

extern "C" {

char strNlsBuf[ZVWEB_NLS_TEXT];

int zvwebNlsLanguage(int languageSupportId)
{
    int page = ewaMapNLSLangID_To_EWLangID(languageSupportId);
    if (page != 0 || languageSupportId == 0)
        return kNlsOfPage[page];
    for (auto &m : kNlsOfSupportOnly)
        if (m[0] == languageSupportId)
            return m[1];
    return kEnglish;
}

int zvwebPageNlsLanguage(int pageLanguage)
{
    return pageLanguage >= 0 && pageLanguage < kPageLanguages ? kNlsOfPage[pageLanguage] : kEnglish;
}

int zvwebRequestNlsLanguage(EwsContext_s *context) { return zvwebNlsLanguage(ewaGetLang(context)); }

char *zvwebGetNlsStrBuf(EwsContext_s *context, int id, char *buf)
{
    qvNLSGetUtf8String(id, zvwebRequestNlsLanguage(context), kCountry, kDisplay, ZVWEB_NLS_TEXT, buf);
    return buf;
}

char *zvwebGetNlsStr(EwsContext_s *context, int id)
{
    char *out = resultText(context);
    if (out == nullptr)
        return nullptr;
    out[0] = 0;
    return zvwebGetNlsStrBuf(context, id, out);
}

char *zvwebGetNlsStrWithLang(int id, int nlsLanguage)
{
    static char text[ZVWEB_NLS_TEXT];
    qvNLSGetUtf8String(id, nlsLanguage, kCountry, kDisplay, sizeof text, text);
    return text;
}

char *zvwebGetNlsIntParams(EwsContext_s *context, int id, int a, int b)
{
    char *out = resultText(context);
    if (out == nullptr)
        return nullptr;
    qvNlsGetIntMessage(id, out, zvwebRequestNlsLanguage(context), NLS_SET_UTF8, a, b);
    return out;
}

char *zvwebGetNlsMessage(EwsContext_s *context, int id, const char *s1, const char *s2)
{
    char *out = resultText(context);
    if (out == nullptr)
        return nullptr;
    int language = zvwebRequestNlsLanguage(context);
    size_t length =
        (size_t)qvNlsGetByteLength(id, language) + (s1 != nullptr ? strlen(s1) : 0) + (s2 != nullptr ? strlen(s2) : 0);
    if (length > 255)
        return nullptr;
    qvNlsGetMessage(id, out, language, NLS_SET_UTF8, s1 != nullptr ? s1 : "", s2 != nullptr ? s2 : "");
    return out;
}

char *zvwebGetNlsStrParams(EwsContext_s *context, int id, int id1, int id2)
{
    char *out = resultText(context);
    if (out == nullptr)
        return nullptr;
    int language = zvwebRequestNlsLanguage(context);
    size_t length = (size_t)qvNlsGetByteLength(id, language) + (size_t)qvNlsGetByteLength(id1, language) +
                    (size_t)qvNlsGetByteLength(id2, language);
    if (length + 1 > EWA_RESULT_TEXT)
        return nullptr;
    qvNlsGetCharMessage(id, out, language, NLS_SET_UTF8, id1, id2);
    return out;
}

char *ConvertForHtmlDisplay(const char *text)
{
    static char out[kHtmlText];
    size_t used = 0;
    out[0] = 0;
    if (text == nullptr)
        return out;
    for (const char *p = text; *p != 0; p++) {
        const char *e = entity(*p, false);
        char one[2] = {*p, 0};
        if (!append(out, sizeof out, used, e != nullptr ? e : one))
            break;
    }
    return out;
}

int EncodeHTMLSpecialCharacters(char *buf, int capacity)
{
    if (buf == nullptr || capacity < 1)
        return -1;
    char *temp = (char *)qvOSMalloc((size_t)capacity);
    if (temp == nullptr)
        return -1;
    memset(temp, 0, (size_t)capacity);
    size_t used = 0;
    for (const char *p = buf; *p != 0; p++) {
        const char *e = entity(*p, true);
        char one[2] = {*p, 0};
        if (!append(temp, (size_t)capacity, used, e != nullptr ? e : one)) {
            qvOSFree(temp);
            return -1;
        }
    }
    memcpy(buf, temp, used + 1);
    qvOSFree(temp);
    return 0;
}

char *zvwebDmGetString(uint32_t key)
{
    static char text[kDmText];
    if (qvNgDataGet(key, QV_DATA_STRING, text, sizeof text) < 0)
        text[0] = 0;
    text[sizeof text - 1] = 0;
    return text;
}

uint32_t *zvwebDmGetUint32(uint32_t key)
{
    static uint32_t cell;
    if (qvNgDataGet(key, QV_DATA_UINT32, &cell, sizeof cell) < 0)
        cell = 0;
    return &cell;
}

uint32_t *iSzvwebDmGetPdlUint32(uint32_t key, uint32_t mask)
{
    static uint32_t cell;
    uint32_t value = 0;
    if (qvNgDataGet(key, QV_DATA_UINT32, &value, sizeof value) < 0)
        value = 0;
    cell = value & mask;
    return &cell;
}

char *zvwebDmGetStringAppleMacRoman(uint32_t key)
{
    char *text = zvwebDmGetString(key);
    // Each byte becomes at most three bytes of UTF-8.
    size_t n = strlen(text);
    char *temp = (char *)qvOSMalloc(3 * n + 1);
    if (temp == nullptr) {
        text[0] = 0;
        return text;
    }
    qvNLSConvertStringAppleMacRomanToUnicodeUTF8(text, temp);
    text[0] = 0;
    size_t used = 0;
    appendCut(text, 256, used, temp);
    qvOSFree(temp);
    return text;
}

char *getLangSelectHtml(EwsContext_s *context)
{
    static char out[kLangSelect];
    size_t used = 0;
    out[0] = 0;
    int current = ewaGetEWLangID(context);
    appendCut(out, sizeof out, used, "<tr><td nowrap=\"nowrap\"><label for=\"Lang\" accesskey=\"1\">");
    char label[ZVWEB_NLS_TEXT] = "";
    appendCut(out, sizeof out, used, zvwebGetNlsStrBuf(context, 4066, label));
    appendCut(out, sizeof out, used, "&nbsp;&nbsp;&nbsp;&nbsp;</label><select name=\"Lang\" size=\"1\" id=\"Lang\">");
    for (int page = 0; page < kPageLanguages; page++) {
        char open[48];
        snprintf(open, sizeof open, "<option value=\"%d\"%s>", page, page == current ? " selected=\"selected\"" : "");
        appendCut(out, sizeof out, used, open);
        appendCut(out, sizeof out, used,
                  page == 0 ? "English" : ConvertForHtmlDisplay(zvwebGetNlsStrWithLang(79, kNlsOfPage[page])));
        appendCut(out, sizeof out, used, "</option>");
    }
    appendCut(out, sizeof out, used, "</select></td></tr>");
    return out;
}

char *getLangCookie(EwsContext_s *context)
{
    static char out[kLangCookie];
    int page;
    if (!isKitwellControlled(context)) {
        char query[513];
        if (ewsCGIQueryString(context, nullptr, 0) <= 0)
            return nullptr;
        ewsCGIQueryString(context, query, sizeof query);
        int id = ewaParseQueryString(query, "Lang");
        if (id == -1)
            return nullptr;
        page = ewaMapNLSLangID_To_EWLangID(id);
    } else {
        int id = ewaGetLangAcceptLangHdr(context);
        page = ewaMapNLSLangID_To_EWLangID(id == -1 ? ewaGetDefaultLang() : id);
    }
    snprintf(out, sizeof out, "%d", page);
    return out;
}

} // extern "C"
