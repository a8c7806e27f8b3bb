// Language support: start-up, lookups, messages, status texts, numbers and the
// portability API's text calls.
#include <stdio.h>
#include <string.h>

#include "nlsInternal.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "netcfgBase.h"
#include "sysFlash.h"
#include "vslSemLib.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys32.h"

namespace nls {

State g;

namespace {

const int kMessageArea = NLS_MAX_STRING_LEN;

qvNLSDispDestHandler g_handlers[17];

const int kQvLanguages[23][2] = {{12, 16}, {13, 15}, {15, 18}, {16, 6},  {18, 8}, {20, 0},  {25, 9},  {27, 1},
                                 {30, 2},  {31, 26}, {33, 22}, {35, 19}, {38, 4}, {39, 14}, {45, 20}, {55, 7},
                                 {57, 13}, {58, 11}, {61, 17}, {69, 3},  {71, 5}, {76, 21}, {77, 12}};
const int kQvSymbolSets[7][2] = {{1, 126}, {2, 2}, {5, 5}, {9, 3}, {10, 127}, {11, 0}, {12, 6}};

Slot *slotOf(int language)
{
    for (int k = 0; k < kSlots; k++)
        if (g.slots[k].language == language)
            return &g.slots[k];
    return nullptr;
}

const char *fromPack(const Pack *p, int stringId, bool *found)
{
    for (const PackGroup &gr : p->group) {
        if (stringId < gr.first || stringId >= gr.end)
            continue;
        uint32_t n = (uint32_t)(stringId - gr.first);
        if (gr.strings == nullptr || n >= gr.count)
            break;
        *found = true;
        return gr.strings[n];
    }
    *found = false;
    return kEnglishPack.group[0].strings[0];
}

void fillSlots()
{
    static const int order[kSlots] = {18, 6, 8, 0, 9, 1, 2, 19, 4, 20, 7, 13, 11, 17, 16, 3, 5, 15, 12};
    for (int k = 0; k < kSlots; k++)
        g.slots[k] = {order[k], order[k] == 0 ? (Pack *)&kEnglishPack : nullptr, 0, nullptr};
    g.slots[kSlots] = {-1, nullptr, 0, nullptr};
}

// Copies a UTF-8 text into out in the symbol set, within size bytes.
int copyInSet(const char *text, char *out, int size, int language, int set)
{
    if (out == nullptr || size < 1)
        return 0;
    if (set == NLS_SET_UTF8 || (set != NLS_SET_ISO8859_1 && legacySetOf(language) == NLS_SET_UTF8)) {
        int n = (int)strnlen(text, (size_t)size - 1);
        // Never end inside a character.
        while (n > 0 && n < (int)strlen(text) && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
        memcpy(out, text, (size_t)n);
        out[n] = '\0';
        return n;
    }
    int complete;
    return nlsConvertStringUnicodeUTF8ToLegacySized(
        text, out, size, set == NLS_SET_ISO8859_1 ? set : legacySetOf(language), &complete, nullptr);
}

int resolve(int language) { return nlsCheckLanguageTable(language); }

} // namespace

// The text of an id; the lookup lock is held by the caller.
const char *lookup(int stringId, int language, bool stamp, bool mayDownload)
{
    Slot *s = slotOf(language);
    if (s == nullptr)
        s = slotOf(0);
    if (s->pack == nullptr && (!mayDownload || !download(*s)))
        s = slotOf(0);
    bool found;
    const char *text = fromPack(s->pack, stringId, &found);
    (void)found;
    if (stamp && s->language != 0)
        s->lastUse = tickGet();
    return text;
}

// The locks exist from the first call on: the start task looks texts up before nlsInit (the
// logging manager's page texts). Until nlsInit only the start task runs.
void makeLocks()
{
    if (g.lookupLock != nullptr)
        return;
    g.lookupLock = semMCreate(0);
    g.nonblockingLock = semMCreate(0);
    g.poolLock = semMCreate(0);
}

} // namespace nls

using namespace nls;

extern "C" {

int nlsCheckLanguageTable(int language)
{
    if (language == NLS_LANG_PRINTER) {
        uint32_t value = 0;
        if (dmGetUint32(cKeyBpNlsLanguage, &value, 0) < 0)
            value = 0;
        language = (int)value;
    }
    if (language >= 128 && language <= 153)
        language -= 128;
    return findLanguage(language) != nullptr ? language : 0;
}

int nlsInit(void)
{
    makeLocks();
    if (!g.started) {
        fillSlots();
        g.started = 1;
    }
    semTake(g.lookupLock, -1);
    bool valid = checkPartition() && parseFileTable();
    if (!valid)
        nls::reset(); // English only: no pack of this partition is ever loaded
    semGive(g.lookupLock);
    static const uint32_t good[5] = {2, 1, 1, 2, 1}, bad[5] = {1, 2, 2, 1, 2};
    g.fullLanguage = valid ? 1 : 0;
    memcpy(g.packageState, valid ? good : bad, sizeof g.packageState);
    if (!valid)
        statusWarn(cKeyFpWarningCode, 136, 0);
    for (int k = 0; k < 5; k++)
        dmCreateUint32(cKeyNlsPackageState + (uint32_t)k, dmGetDefault, dmSetDefault, nullptr, g.packageState[k],
                       &g.packageState[k], 1);
    return 0;
}

void nlsShutdown(void)
{
    if (!g.started)
        return;
    nls::reset();
    semDelete(g.lookupLock);
    semDelete(g.nonblockingLock);
    semDelete(g.poolLock);
    g = State();
}

int nlsFullLanguageSupport(void) { return sysPartitionSearch() ? 1 : g.fullLanguage; }

int vantorNLSInit(void) { return qvNLSSetDispDestHandlers(18, qvNLSGetUtf8String_vantor); }

const char *nlsGetStrPtr(int stringId, int language)
{
    language = resolve(language);
    if (stringId == cNlsStdLangName_FOREIGN_TEXT) {
        if (language > 26) {
            printf("nlsGetStrPtr: Error while getting cNlsStdLangName_FOREIGN_TEXT for lang = %d\n", language);
            return nullptr;
        }
        return kOwnNames[language] != nullptr ? kOwnNames[language] : "";
    }
    if (!g.started) {
        makeLocks();
        fillSlots();
    }
    semTake(g.lookupLock, -1);
    const char *text = lookup(stringId, language, true, true);
    semGive(g.lookupLock);
    return text;
}

const char *nlsGetNonblockingStrPtr(int stringId, int language)
{
    bool found;
    if (!g.started)
        return fromPack(&kEnglishPack, stringId, &found);
    semTake(g.nonblockingLock, -1);
    Slot *s = nullptr;
    for (int k = 0; k < kSlots; k++)
        if (g.slots[k].language == language)
            s = &g.slots[k];
    bool loaded = s == nullptr || s->pack != nullptr;
    const char *text = loaded ? lookup(stringId, language, false, false) : nullptr;
    semGive(g.nonblockingLock);
    if (loaded)
        return text;
    // The pack is not in memory: load it only when no lookup is under way; never wait.
    if (semTake(g.lookupLock, 0) == 0) {
        if (s->pack == nullptr)
            download(*s);
        semTake(g.nonblockingLock, -1);
        text = lookup(stringId, language, false, false);
        semGive(g.nonblockingLock);
        semGive(g.lookupLock);
        return text;
    }
    return fromPack(&kEnglishPack, 0, &found);
}

int nlsGetStringSized(int stringId, char *buffer, int size, int language, int set)
{
    if (buffer == nullptr || size < 1)
        return 0;
    language = resolve(language);
    if (stringId == cNlsStdLangName_FOREIGN_TEXT)
        return copyInSet(nlsGetStrPtr(stringId, language), buffer, size, language, set);
    if (!g.started) {
        makeLocks();
        fillSlots();
    }
    // Copy under the lookup lock: no eviction can change the text meanwhile.
    semTake(g.lookupLock, -1);
    int n = copyInSet(lookup(stringId, language, true, true), buffer, size, language, set);
    semGive(g.lookupLock);
    return n;
}

int nlsGetString(int stringId, char *buffer, int language, int set)
{
    return nlsGetStringSized(stringId, buffer, 0x7FFFFFFF, language, set);
}

int nlsAppendString(char *buffer, int stringId, int language, int set)
{
    if (buffer == nullptr)
        return 0;
    size_t n = strlen(buffer);
    return (int)n + nlsGetString(stringId, buffer + n, language, set);
}

int nlsGetByteLength(int stringId, int language)
{
    const char *text = nlsGetStrPtr(stringId, language);
    return text != nullptr ? (int)strlen(text) : 0;
}

int nlsGetMaxLength(int stringId, int)
{
    if (stringId == 0x3000)
        return (int)strlen(nlsDefaultDiagnosticPage_English);
    return nlsGetByteLength(stringId, 0);
}

int nlsGetLiteralString(const char *text, char *buffer)
{
    if (buffer == nullptr)
        return 0;
    size_t n = text != nullptr ? strnlen(text, 255) : 0;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return (int)n;
}

} // extern "C"

namespace {

// Builds a message from its template; qvForm: "%" and another character copy the "%"
// alone and look at the character afresh.
int buildMessage(const char *tmpl, char *out, const char *first, const char *second, bool qvForm)
{
    int n = 0;
    for (const char *p = tmpl; *p; p++) {
        if (*p != '%' || p[1] == '\0') {
            out[n++] = *p;
            continue;
        }
        if (p[1] == '1' || p[1] == '2') {
            const char *insert = p[1] == '1' ? first : second;
            if (insert != nullptr) {
                size_t len = strlen(insert);
                memcpy(out + n, insert, len);
                n += (int)len;
            }
            p++;
            continue;
        }
        out[n++] = '%';
        if (!qvForm)
            out[n++] = *++p;
    }
    out[n] = '\0';
    return n;
}

int message(int stringId, char *out, int language, int set, const char *first, const char *second)
{
    if (out == nullptr)
        return 0;
    char tmpl[kMessageArea];
    nlsGetStringSized(stringId, tmpl, sizeof tmpl, language, set);
    return buildMessage(tmpl, out, first, second, false);
}

// A text of the portability API into a 256-byte area.
int qvText(int stringId, int language, char *area)
{
    area[0] = '\0';
    int n = qvNLSGetUtf8String(stringId, language, 102, 14, kMessageArea, area);
    if (n < 0)
        area[0] = '\0';
    return n;
}

int qvMessage(int stringId, char *out, int language, int set, const char *first, const char *second)
{
    if (out == nullptr)
        return 0;
    char tmpl[kMessageArea];
    qvText(stringId, language, tmpl);
    if (set != NLS_SET_UTF8) {
        int lang = nlsCheckLanguageTable(language == NLS_LANG_PRINTER ? language : nlsMapConvertLanguageId(language));
        char converted[kMessageArea];
        copyInSet(tmpl, converted, sizeof converted, lang, set);
        memcpy(tmpl, converted, sizeof tmpl);
    }
    return buildMessage(tmpl, out, first, second, true);
}

} // namespace

extern "C" {

int nlsGetMessage(int stringId, char *out, int language, int set, const char *first, const char *second)
{
    return message(stringId, out, language, set, first, second);
}

int nlsGetIntMessage(int stringId, char *out, int language, int set, int first, int second)
{
    char a[16], b[16];
    snprintf(a, sizeof a, "%d", first);
    snprintf(b, sizeof b, "%d", second);
    return message(stringId, out, language, set, a, b);
}

int nlsGetCharMessage(int stringId, char *out, int language, int set, int firstId, int secondId)
{
    char a[kMessageArea], b[kMessageArea];
    if (nlsGetByteLength(firstId, language) > 255)
        lmcLog(16, 0, nullptr, __LINE__, 0, 0, 0, "string overflow get char msg A");
    if (nlsGetByteLength(secondId, language) > 255)
        lmcLog(16, 0, nullptr, __LINE__, 0, 0, 0, "string overflow get char msg B");
    nlsGetStringSized(firstId, a, sizeof a, language, set);
    nlsGetStringSized(secondId, b, sizeof b, language, set);
    return message(stringId, out, language, set, a, b);
}

int qvNlsGetMessage(int stringId, char *out, int language, int set, const char *first, const char *second)
{
    return qvMessage(stringId, out, language, set, first, second);
}

int qvNlsGetIntMessage(int stringId, char *out, int language, int set, int first, int second)
{
    char a[16], b[16];
    snprintf(a, sizeof a, "%d", first);
    snprintf(b, sizeof b, "%d", second);
    return qvMessage(stringId, out, language, set, a, b);
}

int qvNlsGetCharMessage(int stringId, char *out, int language, int set, int firstId, int secondId)
{
    char a[kMessageArea], b[kMessageArea];
    qvText(firstId, language, a);
    qvText(secondId, language, b);
    return qvMessage(stringId, out, language, set, a, b);
}

int qvNlsGetByteLength(int stringId, int language)
{
    char area[kMessageArea];
    int n = qvText(stringId, language, area);
    return n < 0 ? 0 : (int)strlen(area);
}

// ---- status and error texts

int nlsConvertErrorCode(int code)
{
    if (code < 0 || code > 255)
        return 0;
    return kErrorTable[code].shown;
}

int nlsGetErrorStatus(int kind, int code, char *buffer, int language, int set)
{
    if (buffer == nullptr)
        return 0;
    if (kind == 1) {
        if (code == 0)
            return nlsGetStringSized(cNlsStdReady, buffer, kMessageArea, language, set);
        if (code >= 1 && code <= 239)
            return snprintf(buffer, 3, "%02X", (unsigned)nlsConvertErrorCode(code));
        return nlsGetStringSized(cNlsStdInitializing, buffer, kMessageArea, language, set);
    }
    return nlsGetStringSized(kind == 2 ? cNlsStdNotInUse : cNlsStdDisabled, buffer, kMessageArea, language, set);
}

int nlsGetIoCardStatus(int kind, int code, char *buffer, int language, int set)
{
    int id;
    if (kind == 2)
        id = cNlsStdIoCardInitializing;
    else if (code == 0)
        id = cNlsStdIoCardReady;
    else if (code > 239 || code < 0)
        id = cNlsStdIoCardInitializing;
    else if (code == 136)
        id = cNlsUniIoCardReadyEnglishOnly;
    else
        id = cNlsStdIoCardNotReady;
    return nlsGetStringSized(id, buffer, kMessageArea, language, set);
}

int nlsGetErrorMsg(int code, char *buffer, int width, int language, int set)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    if (code == 0 || width < 0)
        return 0;
    int id = code == 6 ? 114 : code == 11 ? 113 : (code > 0 && code <= 255) ? kErrorTable[code].stringId : 0;
    char text[kMessageArea] = "  ";
    nlsGetStringSized(id, text + 2, sizeof text - 2, language, set);
    bool utf8 = set == NLS_SET_UTF8 || (set != NLS_SET_ISO8859_1 && legacySetOf(resolve(language)) == NLS_SET_UTF8);
    int chars = utf8 ? nlsUtf8_CharCount(text) : (int)strlen(text);
    int bytes = chars <= width ? (int)strlen(text) : (utf8 ? nlsUtf8_CharOffset(text, width) : width);
    memcpy(buffer, text, (size_t)bytes);
    for (int k = chars; k < width; k++)
        buffer[bytes++] = ' ';
    buffer[bytes] = '\0';
    return 0;
}

// ---- languages and numbers

int nlsGetLanguageInfo(int index, nlsLanguageInfo_t *out)
{
    if (index < 0 || out == nullptr || index >= kLanguages)
        return -1;
    const Language &l = kLanguageTable[index];
    memset(out, 0, sizeof *out);
    out->languageId = (int16_t)l.id;
    snprintf(out->englishName, sizeof out->englishName, "%s", l.englishName);
    snprintf(out->ownName, sizeof out->ownName, "%s", kOwnNames[l.id] != nullptr ? kOwnNames[l.id] : "");
    return index + 1;
}

int nlsGetLanguageName(int languageId, char *out)
{
    if (out == nullptr)
        return -1;
    const Language *l = findLanguage(languageId);
    strcpy(out, l != nullptr ? l->englishName : "");
    return l != nullptr ? 0 : -1;
}

int nlsMapConvertLanguageId(int qvLanguage)
{
    for (auto &m : kQvLanguages)
        if (m[0] == qvLanguage)
            return m[1];
    return 0;
}

int nls_arch_vantor_ConvertVantorLanguageId(int languageId)
{
    for (auto &m : kQvLanguages)
        if (m[1] == languageId)
            return m[0];
    return 20;
}

int nlsMapConvertSymbolId(int qvEncode)
{
    for (auto &m : kQvSymbolSets)
        if (m[0] == qvEncode)
            return m[1];
    return 126;
}

int nls_arch_vantor_ConvertVantorSymbolSet(int set)
{
    for (auto &m : kQvSymbolSets)
        if (m[1] == set)
            return m[0];
    return 1;
}

int nlsResolveLegacyEncoding(int languageId, int fallback)
{
    if (languageId == NLS_LANG_PRINTER)
        languageId = nlsCheckLanguageTable(languageId);
    const Language *l = findLanguage(languageId);
    return l != nullptr ? l->legacySet : fallback;
}

int nlsConvertString2Id(const char *code, int *languageId)
{
    if (code == nullptr)
        return -1;
    for (const Code &c : kCodes)
        if (strncmp(code, c.code, 4) == 0) {
            if (languageId != nullptr)
                *languageId = c.id;
            return 0;
        }
    return -1;
}

// ---- portability API text calls

int qvNLSSetDispDestHandlers(int destination, qvNLSDispDestHandler handler)
{
    if (destination == 18) {
        for (auto &h : g_handlers)
            h = handler;
        return 0;
    }
    if (destination < 0 || destination > 16)
        return (int)QV_NLS_BAD_ARGUMENT;
    g_handlers[destination] = handler;
    return 0;
}

int qvNLSGetUtf8String(int stringId, int language, int country, int destination, int length, char *buffer)
{
    if (destination < 0 || destination > 16 || g_handlers[destination] == nullptr)
        return (int)QV_NLS_NO_HANDLER;
    return g_handlers[destination](stringId, language, country, destination, length, buffer);
}

int qvNLSGetUtf8StringStruct(const qvNLSGetUtf8String_t *r)
{
    if (r == nullptr)
        return (int)QV_NLS_NULL_POINTER;
    return qvNLSGetUtf8String(r->stringId, r->language, r->country, r->destination, r->length, r->buffer);
}

int qvNLSGetUtf8String_vantor(int stringId, int language, int, int destination, int length, char *buffer)
{
    if (destination < 0 || destination > 16)
        return (int)QV_NLS_BAD_ARGUMENT;
    if (buffer == nullptr)
        return (int)QV_NLS_NULL_POINTER;
    if (length < 1)
        return (int)QV_NLS_BAD_ARGUMENT;
    if (language != NLS_LANG_PRINTER)
        language = nlsMapConvertLanguageId(language);
    int n = nlsGetStringSized(stringId, buffer, length, language, NLS_SET_UTF8);
    return n < -1 ? -1 : n;
}

int qvNLSEncodeString(const char *text, int qvEncode, int maximum, char *out)
{
    if (out == nullptr)
        return (int)QV_NLS_NULL_POINTER;
    out[0] = '\0';
    if (text == nullptr)
        return (int)QV_NLS_NULL_POINTER;
    if (qvEncode < 0 || qvEncode > 14 || qvEncode == 10)
        return (int)QV_NLS_BAD_ARGUMENT;
    if (maximum < 0)
        return -1;
    int complete, more;
    int n = nlsConvertStringUnicodeUTF8ToLegacySized(text, out, maximum + 1, nlsMapConvertSymbolId(qvEncode), &complete,
                                                     &more);
    return more || !complete ? -1 : n;
}

int qvNLSGetLocale(void) { return (int)QV_NLS_NOT_SUPPORTED; }
int qvNLSGetLocaleInfo(void) { return (int)QV_NLS_NOT_SUPPORTED; }
int qvNLSGetCountryInfo(void) { return (int)QV_NLS_NOT_SUPPORTED; }
int qvNLSGetLanguageInfo(void) { return (int)QV_NLS_NOT_SUPPORTED; }

// ---- hexadecimal text

int nlsConvertBinaryStringToAsciiHex(const uint8_t *bytes, int count, char *out)
{
    static const char digits[] = "0123456789abcdef";
    int n = 0;
    for (int k = 0; k < count; k++) {
        out[n++] = digits[bytes[k] >> 4];
        out[n++] = digits[bytes[k] & 15];
    }
    out[n] = '\0';
    return n;
}

int nlsConvertHexToNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

int nlsConvertAsciiHexToBinaryString(const char *text, uint8_t *out)
{
    size_t len = strlen(text);
    int n = 0;
    size_t at = 0;
    if (len % 2 == 1) {
        out[n++] = (uint8_t)nlsConvertHexToNibble(text[0]);
        at = 1;
    }
    for (; at + 1 < len + 1 && at < len; at += 2)
        out[n++] = (uint8_t)((nlsConvertHexToNibble(text[at]) << 4) | nlsConvertHexToNibble(text[at + 1]));
    return n;
}

} // extern "C"
