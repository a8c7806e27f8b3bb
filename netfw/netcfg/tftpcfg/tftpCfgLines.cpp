// The TFTP configuration file's lines and outcomes, without the platform (fuzzed).
#include "tftpCfgLines.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kErrorBase = 0x4B0000; // the TFTP client's errno module

void emit(TftpCfgLineReader *r, TftpCfgLineFunc each, void *context)
{
    r->lines++;
    r->line.number = r->lines;
    r->line.text[r->line.length] = '\0';
    r->line.tooLong = r->seen > TFTP_CFG_LINE_KEEP;
    if (each != nullptr)
        each(context, &r->line);
    r->line.length = 0;
    r->seen = 0;
}

} // namespace

extern "C" {

void tftpCfgLineReaderInit(TftpCfgLineReader *reader) { memset(reader, 0, sizeof *reader); }

void tftpCfgLineFeed(TftpCfgLineReader *r, const uint8_t *data, size_t n, TftpCfgLineFunc each, void *context)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t c = data[i];
        if (c == '\n' && r->afterCr) {
            r->afterCr = 0; // the LF of a CR LF pair: the line has ended
            continue;
        }
        r->afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            emit(r, each, context);
            continue;
        }
        if (r->line.length < TFTP_CFG_LINE_KEEP)
            r->line.text[r->line.length++] = (char)c;
        if (r->seen <= TFTP_CFG_LINE_KEEP)
            r->seen++;
    }
}

void tftpCfgLineFinish(TftpCfgLineReader *r, TftpCfgLineFunc each, void *context)
{
    if (r->seen > 0)
        emit(r, each, context);
    r->afterCr = 0;
}

void tftpCfgLabel(const TftpCfgLine *line, int secret, char *out)
{
    int n = snprintf(out, TFTP_CFG_LABEL_MAX + 1, "%d: ", line->number);
    if (n < 0 || n >= TFTP_CFG_LABEL_MAX)
        return;
    size_t take = TFTP_CFG_LABEL_MAX - (size_t)n;
    if (take > line->length)
        take = line->length;
    if (secret) {
        // The leading blanks and the first word only.
        size_t i = 0;
        while (i < take && (line->text[i] == ' ' || line->text[i] == '\t'))
            i++;
        while (i < take && line->text[i] != ' ' && line->text[i] != '\t')
            i++;
        take = i;
    }
    memcpy(out + n, line->text, take);
    out[(size_t)n + take] = '\0';
}

int tftpCfgErrorCode(const char *text)
{
    if (text == nullptr)
        return -1;
    const char *at = nullptr;
    for (const char *p = strstr(text, "0x"); p != nullptr; p = strstr(p + 1, "0x"))
        at = p;
    if (at == nullptr)
        return -1;
    long long value = 0;
    int digits = 0;
    for (const char *p = at + 2; digits < 8; p++, digits++) {
        char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    if (digits == 0)
        return -1;
    if ((value >> 16) == (kErrorBase >> 16))
        value -= kErrorBase;
    return (int)(value & 0x7FFFFFFF);
}

TftpCfgTransferError tftpCfgTransferError(int code)
{
    static const TftpCfgTransferError kTable[] = {
        {"Invalid Argument", 80, -16},
        {"Invalid Descriptor", 80, -17},
        {"Invalid Command", 80, -18},
        {"Invalid Mode", 80, -19},
        {"Unknown Host", 80, -20},
        {"Not connected", 80, -21},
        {"Timed out", 80, -22},
        {"Undefined error code", 79, -8},
        {"1: File not found", 79, -1},
        {"2: Access violation", 79, -2},
        {"3: Disk full or allocation exceeded", 79, -3},
        {"4: Illegal TFTP operation", 79, -4},
        {"5: Unknown transfer ID", 79, -5},
        {"6: File already exists", 79, -6},
        {"7: No such user", 79, -7},
    };
    if (code <= 0)
        return {"TFTP Error", 80, -8};
    if (code <= (int)(sizeof kTable / sizeof kTable[0]))
        return kTable[code - 1];
    return {"TFTP Error", 79, 8 - code};
}

} // extern "C"
