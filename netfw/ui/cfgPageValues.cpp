// The value formatters the page sections share: a key's text, number, address or switch, the
// card's status and error texts, language texts with their fillers.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "cfgPage.h"
#include "dmLib.h"
#include "pruiNls.h"

const char cCpUnreadable[] = "--------";

namespace {

constexpr uint32_t kNotSpecified = 69;
constexpr uint32_t kNotApplicable = 110;
constexpr uint32_t kReady = 46;
constexpr uint32_t kInitializing = 74;
constexpr uint32_t kNotInUse = 68;
constexpr uint32_t kDisabled = 52;
constexpr int kInitializingCode = 240;

bool readText(uint32_t key, char *value)
{
    value[0] = '\0';
    if (dmGetString(key, value, cCpLineSize, 0) < 0) {
        value[0] = '\0';
        return false;
    }
    value[cCpLineSize - 1] = '\0';
    char printable[cCpLineSize];
    cpPrintable(value, printable);
    memcpy(value, printable, cCpLineSize);
    return true;
}

// A filled language text: "%1"/"%2" (or "%d" for numbers) replaced by the texts.
int fill(const char *pattern, const char *first, const char *second, char *out)
{
    size_t at = 0;
    for (const char *p = pattern; *p != '\0' && at + 1 < (size_t)cCpLineSize; p++) {
        const char *with = nullptr;
        if (p[0] == '%' && p[1] == '1')
            with = first;
        else if (p[0] == '%' && p[1] == '2')
            with = second;
        if (with != nullptr) {
            at += (size_t)cpAppend(out + at, cCpLineSize - at, with);
            p++;
            continue;
        }
        out[at++] = *p;
    }
    out[at] = '\0';
    return (int)at;
}

} // namespace

void cpText(uint32_t id, char *out, qvLanguage_t language) { pruiNlsGetString(id, out, language); }

void cpPrintable(const char *text, char *value)
{
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#034;", '"'}, {"&#039;", '\''}, {"&quot;", '"'}};
    size_t at = 0;
    for (const char *p = text; p != nullptr && *p != '\0' && at + 1 < (size_t)cCpLineSize;) {
        bool done = false;
        for (const auto &e : kEntities) {
            size_t n = strlen(e.entity);
            if (strncmp(p, e.entity, n) == 0) {
                value[at++] = e.c;
                p += n;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        unsigned char c = (unsigned char)*p++;
        value[at++] = (c < 0x20 || c == 0x7F) ? '?' : (char)c;
    }
    value[at] = '\0';
    // A sequence cut by the buffer's end goes.
    char copy[cCpLineSize];
    cpAppend(copy, sizeof copy, value);
    memcpy(value, copy, sizeof copy);
}

void showBasicName(uint32_t key, char *value)
{
    if (!readText(key, value))
        cpAppend(value, cCpLineSize, cCpUnreadable);
}

void showBasicNameAppleMacRoman(uint32_t key, char *value) { showBasicName(key, value); }

void showBasicNumber(uint32_t key, char *value)
{
    uint32_t n = 0;
    if (dmGetUint32(key, &n, 0) < 0)
        cpAppend(value, cCpLineSize, cCpUnreadable);
    else
        cpFormat(value, "%u", n);
}

void showNameOrNothing(uint32_t key, char *value) { readText(key, value); }

void showNameOrNotApplicable(uint32_t key, char *value, qvLanguage_t language)
{
    if (!readText(key, value) || value[0] == '\0')
        cpText(kNotApplicable, value, language);
}

void showNameOrNotSpecified(uint32_t key, char *value, qvLanguage_t language)
{
    if (!readText(key, value) || value[0] == '\0')
        cpText(kNotSpecified, value, language);
}

void showPortNameOrUnknown(int port, uint32_t key, char *value, qvLanguage_t language)
{
    value[0] = '\0';
    char text[cCpLineSize] = "";
    if (port < 0 || dmGetString(key, text, sizeof text, (uint32_t)port) < 0 || text[0] == '\0') {
        cpText(61, value, language);
        return;
    }
    text[cCpLineSize - 1] = '\0';
    cpPrintable(text, value);
}

void showIpAddrOrNotSpecified(uint32_t key, char *value, qvLanguage_t language)
{
    uint32_t a = 0;
    if (dmGetIpAddr(key, &a, 0) < 0 || a == 0) {
        cpText(kNotSpecified, value, language);
        return;
    }
    struct in_addr in;
    in.s_addr = a; // kept in network order
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in, text, sizeof text);
    cpAppend(value, cCpLineSize, text);
}

void showNumberAsDecision(uint32_t key, CpDecision kind, char *value, qvLanguage_t language)
{
    static const uint32_t kTexts[][2] = {{69, 70}, {52, 51}, {50, 49}, {48, 47}};
    uint32_t n = 0;
    if (dmGetUint32(key, &n, 0) < 0) {
        cpAppend(value, cCpLineSize, cCpUnreadable);
        return;
    }
    cpText(kTexts[(int)kind - 1][n != 0 ? 1 : 0], value, language);
}

void configPageGetErrorStatus(int state, int code, char *value, qvLanguage_t language)
{
    if (state == 1) {
        if (code == 0)
            cpText(kReady, value, language);
        else if (code < kInitializingCode)
            cpFormat(value, "%02X", (unsigned)nlsConvertErrorCode(code));
        else
            cpText(kInitializing, value, language);
    } else if (state == 2) {
        cpText(kNotInUse, value, language);
    } else {
        cpText(kDisabled, value, language);
    }
}

void configPageGetErrorMsg(int code, int width, char *value, qvLanguage_t language)
{
    value[0] = '\0';
    if (code <= 0 || code > 255)
        return;
    if (width > cCpMaxColumns)
        width = cCpMaxColumns;
    // Two blanks, the message, blanks to the width; room for a message of multi-byte
    // characters and the blanks behind it, then cut to the buffer on a character boundary.
    char line[2 * cCpLineSize];
    nlsGetErrorMsg(code, line, width < 0 ? 0 : width, language, NLS_SET_UTF8);
    if (line[strspn(line, " ")] == '\0')
        return; // a code without a message
    cpAppend(value, cCpLineSize, line);
}

void configPageAppendString(uint32_t id, char *value, qvLanguage_t language)
{
    char text[cCpLineSize];
    cpText(id, text, language);
    size_t at = strnlen(value, cCpLineSize - 1);
    cpAppend(value + at, cCpLineSize - at, text);
}

int pruiNlsGetString2(uint32_t id, const char *first, const char *second, char *out, qvLanguage_t language)
{
    char pattern[cCpLineSize];
    cpText(id, pattern, language);
    return fill(pattern, first != nullptr ? first : "", second != nullptr ? second : "", out);
}

int configPageGetIntMessage(uint32_t id, int first, int second, char *out, qvLanguage_t language)
{
    char a[16], b[16];
    snprintf(a, sizeof a, "%d", first);
    snprintf(b, sizeof b, "%d", second);
    return pruiNlsGetString2(id, a, b, out, language);
}

void configPageTcpConfigBy(uint32_t method, bool tftp, char *value, qvLanguage_t language)
{
    value[0] = '\0';
    switch (method) {
    case 0:
    case 1: cpText(67, value, language); break;
    case 8: cpAppend(value, cCpLineSize, tftp ? "BOOTP/TFTP" : "BOOTP"); break;
    case 16: cpAppend(value, cCpLineSize, tftp ? "DHCP/TFTP" : "DHCP"); break;
    case 32: cpText(25, value, language); break;
    case 64: cpAppend(value, cCpLineSize, "RARP"); break;
    case 128: cpAppend(value, cCpLineSize, "Auto IP"); break;
    case 32768: cpText(160, value, language); break;
    default: break;
    }
}

int pruiGetIoCardStatus(int state, int code, char *buffer, qvLanguage_t language)
{
    uint32_t id = 77;
    if (state == 2 || code > 239)
        id = 78;
    else if (code == 0)
        id = 76;
    else if (code == 136)
        id = 8279;
    return pruiNlsGetString(id, buffer, language);
}
