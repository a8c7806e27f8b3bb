// The page language of a request: the "Lang" query parameter, the "Lang" cookie and the
// Accept-Language header, in that order; and where the management pages are served.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewsLang.h"
#include "ewsPage.h"

namespace {

// Page numbers run from 0 to 18. The same bound limits the search in ewaMapNLSLangID_To_EWLangID
// and the range test in ewaMapStrToLangID, so it must grow together with the table below.
constexpr int kPageLanguages = 19;
// Page language number (= page-archive id) to language-support id.
constexpr int kSupportIdOfPage[kPageLanguages] = {0, 1, 4, 2, 3, 6, 20, 8, 9, 7, 13, 17, 5, 12, 11, 18, 15, 16, 19};

// The Accept-Language codes in table order, with the language-support id of each.
struct Code {
    // Five characters and the NUL: codes such as "zh-tw" just fill the field.
    char text[6];
    int8_t supportId;
};
constexpr Code kCodes[] = {
    {"en", 0},     {"eng", 0},    {"fr", 1},     {"fra", 1},    {"fre", 1},    {"fro", 1},  {"frm", 1},
    {"it", 4},     {"ita", 4},    {"de", 2},     {"ge", 2},     {"ger", 2},    {"deu", 2},  {"gmh", 2},
    {"goh", 2},    {"es", 3},     {"esl", 3},    {"spa", 3},    {"da", 6},     {"ko", 20},  {"kor", 20},
    {"nl", 8},     {"fi", 9},     {"no", 7},     {"pl", 13},    {"ru", 17},    {"sh", 5},   {"sv", 5},
    {"tr", 12},    {"pt", 11},    {"cs", 18},    {"cs", 18},    {"zh-tw", 15}, {"chi", 16}, {"zho", 16},
    {"zh-cn", 16}, {"zh-hk", 16}, {"zh-sg", 16}, {"zh-mu", 16}, {"zh", 16},    {"hu", 19},
};
constexpr int kCodeCount = (int)(sizeof kCodes / sizeof kCodes[0]);
static_assert(kCodeCount == 41, "41 Accept-Language codes");

constexpr uint32_t kFull = 10000;
constexpr size_t kMaxAcceptLanguage = 101;
constexpr size_t kMaxQuery = 512;

// Records share their index with kCodes. After a parse quality lies between 0 and 10000, and
// position is the offset of the code in the header text, which decides between several codes of
// full quality.
struct Record {
    uint32_t quality;
    int found;
    int position;
};
// Outlives the call that fills it, because langQuality reads it afterwards. It holds the qualities
// of the latest ewaAcceptLanguageBest call, whichever request that call was for.
Record g_records[kCodeCount];

// The first place of code in text, letters without case; -1 when none.
int findCaseless(const char *text, const char *code)
{
    // The match is not tied to the start of a language tag, and one place can match several codes:
    // "zh-TW" matches both "zh-tw" and "zh" at offset 0.
    size_t n = strlen(code);
    for (int at = 0; text[at] != 0; at++)
        if (strncasecmp(text + at, code, n) == 0)
            return at;
    return -1;
}

// The quality of the list element that starts at element (up to the next ","): 10000 without
// ";q=", else the qvalue times 10000 (at most three decimals; above 1 counts as 1).
uint32_t elementQuality(const char *element)
{
    const char *end = strchr(element, ',');
    size_t length = end != nullptr ? (size_t)(end - element) : strlen(element);
    const char *q = nullptr;
    // The shortest parameter, ";q=", takes three characters, so a ";" closer to the end of the
    // element cannot start one.
    for (size_t k = 0; k + 3 <= length; k++)
        if (element[k] == ';') {
            size_t j = k + 1;
            while (j < length && element[j] == ' ')
                j++;
            if (j + 1 < length && (element[j] == 'q' || element[j] == 'Q') && element[j + 1] == '=') {
                q = element + j + 2;
                break;
            }
        }
    if (q == nullptr)
        return kFull;
    const char *stop = element + length;
    uint32_t whole = 0;
    // A "q=" without a digit after it gives 0, and ewaAcceptLanguageBest then treats the code as
    // not found.
    if (q < stop && isdigit((unsigned char)*q))
        whole = (uint32_t)(*q++ - '0');
    else
        return 0;
    // The digits after the point weigh 1000, 100 and so on until scale reaches 0: "0.85" gives 8 *
    // 1000 + 5 * 100 = 8500.
    uint32_t fraction = 0, scale = 1000;
    if (q < stop && *q == '.')
        for (q++; q < stop && isdigit((unsigned char)*q) && scale > 0; q++, scale /= 10)
            fraction += (uint32_t)(*q - '0') * scale;
    uint32_t quality = whole * kFull + fraction;
    return quality > kFull ? kFull : quality;
}

} // namespace

extern "C" {

int ewaGetDefaultLang(void) { return 0; }

// The inverse of kSupportIdOfPage by linear search: support id 4 stands at index 2, so page 2 is
// returned. An id outside the table falls back to page 0.
int ewaMapNLSLangID_To_EWLangID(int languageSupportId)
{
    for (int page = 0; page < kPageLanguages; page++)
        if (kSupportIdOfPage[page] == languageSupportId)
            return page;
    return 0;
}

// Takes a page number as text and returns the support id: "3" gives 2. Null and numbers outside 0
// to 18 give -1, which ewaGetLang reads as "ask the next source".
int ewaMapStrToLangID(const char *text)
{
    if (text == nullptr)
        return -1;
    int page = atoi(text);
    return page >= 0 && page < kPageLanguages ? kSupportIdOfPage[page] : -1;
}

int ewaParseQueryString(const char *query, const char *name)
{
    if (query == nullptr || name == nullptr || name[0] == 0)
        return -1;
    const char *at = strstr(query, name);
    if (at == nullptr)
        return -1;
    at += strlen(name);
    if (*at != 0)
        at++; // the "="
    char value[16];
    size_t n = 0;
    // The value ends at "&" or after 15 characters, which leaves room for the NUL.
    while (at[n] != 0 && at[n] != '&' && n + 1 < sizeof value)
        n++;
    memcpy(value, at, n);
    value[n] = 0;
    return ewaMapStrToLangID(value);
}

int ewaGetLangQueryString(EwsContext_s *context)
{
    // The first call passes no buffer and serves as a test; with zero or less there is no query to
    // copy.
    if (context == nullptr || ewsCGIQueryString(context, nullptr, 0) <= 0)
        return -1;
    char query[kMaxQuery + 1];
    ewsCGIQueryString(context, query, sizeof query);
    return ewaParseQueryString(query, "Lang");
}

int ewaGetLangCookieValue(EwsContext_s *context)
{
    const char *value = ewsContextCookieValue(context, "Lang");
    return value != nullptr ? ewaMapStrToLangID(value) : -1;
}

// For "de;q=0.8,en;q=0.9" the records get 8000 and 9000, so "en" wins and 0 is returned. For
// "fr,de" both start at 10000; "fr" stands first and keeps it, "de" drops to 9999, and the result
// is 1. Header text beyond 100 characters is ignored.
int ewaAcceptLanguageBest(const char *header)
{
    memset(g_records, 0, sizeof g_records);
    if (header == nullptr)
        return -1;
    char text[kMaxAcceptLanguage];
    snprintf(text, sizeof text, "%s", header);
    for (int k = 0; k < kCodeCount; k++) {
        int at = findCaseless(text, kCodes[k].text);
        if (at < 0)
            continue;
        g_records[k].position = at;
        g_records[k].quality = elementQuality(text + at);
        g_records[k].found = g_records[k].quality > 0;
    }
    // Among full-quality codes the one that stands first in the header (on one place, the
    // first in the table) keeps 10000; every other one gets 9999.
    int first = -1;
    for (int k = 0; k < kCodeCount; k++)
        if (g_records[k].found && g_records[k].quality == kFull &&
            (first < 0 || g_records[k].position < g_records[first].position))
            first = k;
    for (int k = 0; k < kCodeCount; k++)
        if (k != first && g_records[k].found && g_records[k].quality == kFull)
            g_records[k].quality = kFull - 1;
    // The strict comparison leaves the earlier table row in place when two qualities are equal.
    int best = -1;
    for (int k = 0; k < kCodeCount; k++)
        if (g_records[k].found && (best < 0 || g_records[k].quality > g_records[best].quality))
            best = k;
    return best < 0 ? -1 : kCodes[best].supportId;
}

int ewaGetLangAcceptLangHdr(EwsContext_s *context)
{
    char header[kMaxAcceptLanguage];
    if (context == nullptr || ewsContextAcceptLanguage(context, header, sizeof header) < 0)
        return -1;
    return ewaAcceptLanguageBest(header);
}

int langQuality(int index) { return index >= 0 && index < kCodeCount ? (int)g_records[index].quality : -1; }
int isDldCapable(void) { return 0; }
void printLangsAvailable(void) {}

// Each source returns -1 when it has no usable language, and the next one is asked only then. When
// isEWSLocal() is false the request is not looked at and the default is returned.
int ewaGetLang(EwsContext_s *context)
{
    if (!isEWSLocal())
        return ewaGetDefaultLang();
    int id = ewaGetLangQueryString(context);
    if (id == -1)
        id = ewaGetLangCookieValue(context);
    if (id == -1)
        id = ewaGetLangAcceptLangHdr(context);
    return id == -1 ? ewaGetDefaultLang() : id;
}

int ewaGetEWLangID(EwsContext_s *context) { return ewaMapNLSLangID_To_EWLangID(ewaGetLang(context)); }

} // extern "C"
