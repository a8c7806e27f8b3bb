/* National language support: texts by string id in the printer's languages, the language
 * partition with its packs, message templates, status texts, language and symbol-set
 * numbers, and the character-set conversions between UTF-8, code points and the legacy
 * 8-bit symbol sets. */
#ifndef NLS_H
#define NLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- language ids, symbol sets */
enum {
    NLS_LANG_ENGLISH = 0,
    NLS_LANG_JAPANESE = 14,
    NLS_LANG_PRINTER = -2, /* the printer's current language */
    NLS_SET_ROMAN8 = 0,
    NLS_SET_ISO8859_2 = 2,
    NLS_SET_ISO8859_9 = 3,
    NLS_SET_ISO8859_5 = 5,
    NLS_SET_MAC_ROMAN = 6,
    NLS_SET_ISO8859_1 = 126,
    NLS_SET_BELOW_A0 = 127,
    NLS_SET_UTF8 = 128,
};

/* String ids that other modules use. */
enum {
    cNlsStdReady = 46,
    cNlsStdDisabled = 52,
    cNlsStdNotInUse = 68,
    cNlsStdInitializing = 74,
    cNlsStdIoCardReady = 76,
    cNlsStdIoCardNotReady = 77,
    cNlsStdIoCardInitializing = 78,
    cNlsStdLangName_FOREIGN_TEXT = 79,
    cNlsUniIoCardReadyEnglishOnly = 8279,
    cNlsUniMultiLanguageUpgrade = 8280,
    cNlsDiagnosticPage = 12288,
};

/* Status codes of the portability API text calls. */
#define QV_NLS_BAD_ARGUMENT 0x90000008u
#define QV_NLS_NULL_POINTER 0x90000009u
#define QV_NLS_NO_HANDLER 0x80000001u
#define QV_NLS_NOT_SUPPORTED 0x80000007u

/* The largest text of a language pack in memory, and of a template or insert. */
#define NLS_MAX_PACK_SIZE 307200
#define NLS_MAX_STRING_LEN 256

/* ---- start-up and state */
int nlsInit(void);
int nlsFullLanguageSupport(void);
int vantorNLSInit(void);
extern const char nlsDefaultDiagnosticPage_English[];

/* ---- lookup (the texts are UTF-8; a pointer stays readable, but its text may change once
 * the pack of its language has been evicted: copy at once) */
const char *nlsGetStrPtr(int stringId, int language);
const char *nlsGetNonblockingStrPtr(int stringId, int language);
/* Copies the text into buffer in the symbol set; returns the bytes written. buffer must hold
 * nlsGetByteLength + 1 bytes. */
int nlsGetString(int stringId, char *buffer, int language, int set);
/* The same with the buffer's size: at most size - 1 bytes and a terminator. */
int nlsGetStringSized(int stringId, char *buffer, int size, int language, int set);
int nlsAppendString(char *buffer, int stringId, int language, int set);
int nlsGetByteLength(int stringId, int language);
int nlsGetMaxLength(int stringId, int language);
int nlsGetLiteralString(const char *text, char *buffer);

/* ---- messages: "%1" and "%2" of the template become the inserts. out must hold the
 * template (at most 255 bytes), the inserts and a terminator. */
int nlsGetMessage(int stringId, char *out, int language, int set, const char *first, const char *second);
int nlsGetIntMessage(int stringId, char *out, int language, int set, int first, int second);
int nlsGetCharMessage(int stringId, char *out, int language, int set, int firstId, int secondId);
int qvNlsGetMessage(int stringId, char *out, int language, int set, const char *first, const char *second);
int qvNlsGetIntMessage(int stringId, char *out, int language, int set, int first, int second);
int qvNlsGetCharMessage(int stringId, char *out, int language, int set, int firstId, int secondId);
int qvNlsGetByteLength(int stringId, int language);

/* ---- status and error texts */
int nlsConvertErrorCode(int code);
int nlsGetErrorStatus(int kind, int code, char *buffer, int language, int set);
int nlsGetIoCardStatus(int kind, int code, char *buffer, int language, int set);
/* Two blanks, the message, blanks to width characters. The blanks are counted in characters,
 * so a message of multi-byte characters takes more than width bytes: buffer must hold width +
 * NLS_MAX_STRING_LEN + 1 bytes. */
int nlsGetErrorMsg(int code, char *buffer, int width, int language, int set);

/* ---- languages and numbers */
typedef struct nlsLanguageInfo_t {
    int16_t languageId;
    char englishName[65];
    char ownName[65];
} nlsLanguageInfo_t;
int nlsGetLanguageInfo(int index, nlsLanguageInfo_t *out);
int nlsGetLanguageName(int languageId, char *out);
int nlsMapConvertLanguageId(int qvLanguage);
int nls_arch_vantor_ConvertVantorLanguageId(int languageId);
int nlsMapConvertSymbolId(int qvEncode);
int nls_arch_vantor_ConvertVantorSymbolSet(int set);
/* The legacy symbol set of a language id (-2: the printer's language); NLS_SET_UTF8 for a
 * language whose texts stay UTF-8, the fallback for an unknown id. */
int nlsResolveLegacyEncoding(int languageId, int fallback);
int nlsConvertString2Id(const char *code, int *languageId);
int nlsCheckLanguageTable(int language);

/* ---- portability API text calls */
typedef int (*qvNLSDispDestHandler)(int stringId, int language, int country, int destination, int length, char *buffer);
typedef struct qvNLSGetUtf8String_t {
    int stringId;
    int language;
    int country;
    int destination;
    int length;
    char *buffer;
} qvNLSGetUtf8String_t;
/* The portability API's language, symbol-set and text-request types. */
typedef int qvLanguage_t;
typedef int qvEncode_t;
typedef qvNLSGetUtf8String_t qvUtf8Struct_t;
int qvNLSSetDispDestHandlers(int destination, qvNLSDispDestHandler handler);
int qvNLSGetUtf8String(int stringId, int language, int country, int destination, int length, char *buffer);
int qvNLSGetUtf8StringStruct(const qvNLSGetUtf8String_t *request);
/* Copies at most length - 1 bytes and a terminator. */
int qvNLSGetUtf8String_vantor(int stringId, int language, int country, int destination, int length, char *buffer);
/* out must hold maximum + 1 bytes; -1 when the text has more characters than maximum or
 * holds one the set cannot show. */
int qvNLSEncodeString(const char *text, int qvEncode, int maximum, char *out);
int qvNLSGetLocale(void);
int qvNLSGetLocaleInfo(void);
int qvNLSGetCountryInfo(void);
int qvNLSGetLanguageInfo(void);

/* ---- hexadecimal text */
int nlsConvertBinaryStringToAsciiHex(const uint8_t *bytes, int count, char *out);
int nlsConvertAsciiHexToBinaryString(const char *text, uint8_t *out);
int nlsConvertHexToNibble(char c);

/* ---- character sets */
int nlsConvertUnicodeUTF8ToUnicodeUCS2(const char *text, uint16_t *codePoint);
/* out must hold 4 bytes. */
int nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t codePoint, char *out);
/* out must hold twice (Mac OS Roman: three times) the input's length and a terminator. */
int nlsConvertStringISO_8859_1ToUnicodeUTF8(const char *in, char *out);
int qvNLSConvertStringISO_8859_1ToUnicodeUTF8(const char *in, char *out);
int nlsConvertStringAppleMacRomanToUnicodeUTF8(const char *in, char *out);
int qvNLSConvertStringAppleMacRomanToUnicodeUTF8(const char *in, char *out);
int nlsConvertStringQVRoman8ToISO_8859_1(const char *in, char *out);
/* 1 when the code point has a byte in the set, else 0 and "-". */
int nlsConvertUnicodeUCS2ToLegacy(uint16_t codePoint, uint8_t *out, int set);
/* out must hold one byte per character and a terminator. */
int nlsConvertStringUnicodeUTF8ToLegacy(const char *text, char *out, int set, int *complete);
/* The same with the output's size; *more is set when characters were left out. */
int nlsConvertStringUnicodeUTF8ToLegacySized(const char *text, char *out, int size, int set, int *complete, int *more);
int nlsTransformStringUnicodeUTF8ToLegacy(char *text, int set);

int nlsUtf8_CharCount(const char *text);
int nlsUtf8_ByteCount(const char *text);
int nlsUtf8_CharOffset(const char *text, int n);
void nlsUtf8_Truncate(char *text, int n);
void nlsUtf8_TruncateAtByteOffset(char *text, int offset);
int nlsUtf8_DeleteAtFront(char *text, int n);
void nlsUtf8_ReplaceAtFront(char *text, const char *replacement);
void nlsUtf8_FixLabelAndValue(char *label, char *value, int width, const char *marker);
void nlsUtf8_PrintStringInfo(void);

/* ---- client connections and the printer's time */
typedef struct SrcIpAddrInfo {
    uint16_t family; /* 2 IPv4 (also ::ffff:a.b.c.d), 28 IPv6 */
    uint16_t one; /* 1 */
    uint16_t unused;
    uint16_t kind; /* 3 loopback, 1 other */
    uint16_t localPort; /* network order */
    uint16_t peerPort; /* network order */
    uint32_t peerAddress; /* network order */
    uint8_t peerAddress6[16];
} SrcIpAddrInfo;
int getSrcIpAddrInfo(int descriptor, SrcIpAddrInfo *info);
int mirl_tcpClientInetAddress(int descriptor, char *text);
uint32_t mirl_tcpClientIpAddress(void *socketResource);
/* The 11-byte date and time value; one static area that the next call overwrites. */
const uint8_t *getPrinterDateTime(void);

#ifdef __cplusplus
}
#endif
#endif
