// The printer-UI language texts and UTF-8 measures.
#include "pruiNls.h"

#include <string.h>

#include "dmKeys0B.h"
#include "dmLib.h"

namespace {

const int kTextBuffer = 256;
const int kCountry = 102;
const int kDefaultLanguage = 20;

// Length of the UTF-8 sequence that starts with c, 0 for a byte that starts none.
int countedLength(unsigned char c)
{
    if ((c >= 1 && c <= 31) || (c >= 0x80 && c <= 0xBF) || c > 0xF7)
        return 0;
    switch (c >> 4) {
    case 12:
    case 13: return 2;
    case 14: return 3;
    case 15: return 4;
    default: return 1;
    }
}

int widthLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if (c <= 0xDF)
        return 2;
    if (c <= 0xEF)
        return 3;
    if (c <= 0xF7)
        return 4;
    if (c <= 0xFB)
        return 5;
    if (c <= 0xFD)
        return 6;
    return 1;
}

// Bytes of the sequence present before the terminator (at most n).
int present(const unsigned char *p, int n)
{
    int k = 0;
    while (k < n && p[k] != 0)
        k++;
    return k;
}

} // namespace

int pruiPeripheral2MirlLanMap(int16_t code)
{
    switch (code) {
    case 142: return 39;
    case 143: return 13;
    case 144: return 12;
    case 148: return 45;
    default: return kDefaultLanguage;
    }
}

qvLanguage_t pruiPrinterLanguage(void)
{
    uint32_t code = 0;
    if (dmGetUint32(cKeyBpNlsLanguage, &code, 0) < 0 || code == 0)
        return kDefaultLanguage;
    int language = nls_arch_vantor_ConvertVantorLanguageId((int16_t)code);
    return language == kDefaultLanguage ? pruiPeripheral2MirlLanMap((int16_t)code) : language;
}

int pruiNlsGetString(uint32_t id, char *buffer, qvLanguage_t language)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    qvNLSGetUtf8String_t request = {(int)id, language, kCountry, 0, kTextBuffer, buffer};
    int n = qvNLSGetUtf8StringStruct(&request);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return (int)strnlen(buffer, kTextBuffer - 1);
}

int pruiGetNLS(uint32_t id, qvTools::string &text, qvUtf8Struct_t &request)
{
    char buffer[kTextBuffer];
    buffer[0] = '\0';
    request.stringId = (int)id;
    request.length = kTextBuffer;
    request.buffer = buffer;
    int n = qvNLSGetUtf8StringStruct(&request);
    request.buffer = nullptr;
    if (n < 0) {
        text.clear();
        return 0;
    }
    buffer[kTextBuffer - 1] = '\0';
    text = buffer;
    return text.length();
}

int pruiGetNLS(uint32_t id1, uint32_t id2, qvTools::string &text1, qvTools::string &text2, qvUtf8Struct_t &request1,
               qvUtf8Struct_t &request2)
{
    int first = pruiGetNLS(id1, text1, request1);
    pruiGetNLS(id2, text2, request2);
    return first;
}

int pruiNlsTransformUtf8String(char *text, qvLanguage_t language, qvEncode_t encoding)
{
    if (text == nullptr)
        return 0;
    int length = (int)strlen(text);
    if (encoding == 10) {
        int id = language == NLS_LANG_PRINTER ? NLS_LANG_PRINTER : nlsMapConvertLanguageId(language);
        int legacy = nlsResolveLegacyEncoding(id, NLS_SET_BELOW_A0);
        if (legacy == NLS_SET_UTF8)
            return length;
        encoding = nls_arch_vantor_ConvertVantorSymbolSet(legacy);
    }
    // One legacy byte per character: the result never outgrows the text.
    char *out = new char[length + 1];
    int n = qvNLSEncodeString(text, encoding, length < kTextBuffer ? length : kTextBuffer, out);
    if (n < 0 || n > length) {
        delete[] out;
        text[0] = '\0';
        return 0;
    }
    memcpy(text, out, (size_t)n);
    text[n] = '\0';
    delete[] out;
    return n;
}

int pruiGetUtf8ByteCount(const char *text) { return text != nullptr ? (int)strlen(text) : 0; }

int pruiGetUtf8CharCount(char *text, unsigned int limit)
{
    if (text == nullptr)
        return 0;
    unsigned char *p = (unsigned char *)text;
    unsigned int count = 0;
    while (*p != 0) {
        int n = countedLength(*p);
        if (n == 0) {
            p++;
            continue;
        }
        if (present(p, n) < n)
            break; // a sequence cut short by the end counts nothing
        unsigned int width = n == 4 ? 2 : 1;
        if (limit != 0 && count + width > limit) {
            *p = 0;
            break;
        }
        count += width;
        p += n;
    }
    return (int)count;
}

int pruiTruncateUtf8String(char *text, unsigned int limit) { return pruiGetUtf8CharCount(text, limit); }

int pruiGetunicodeStrWidth(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    qvLanguage_t language = pruiPrinterLanguage();
    if (language != 12 && language != 13 && language != 45) {
        return pruiGetUtf8CharCount(const_cast<char *>(text), 0); // no limit: nothing is written
    }
    const unsigned char *p = (const unsigned char *)text;
    int width = 0;
    while (*p != 0) {
        width += *p > 127 ? 2 : 1;
        p += present(p, widthLength(*p));
    }
    return width;
}
