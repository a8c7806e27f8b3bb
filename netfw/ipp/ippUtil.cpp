// The IPP utilities without platform calls: text checks, strings, names, media dimensions, the
// PJL job wrapper and the readers of the printer's PJL replies.
#include "ippUtil.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "pjl.h"

const IppBitmap ZV_SUPPORT_PRNT_ATTRIB = {{0x0EFFED7Fu, 0x0FFFF18Fu, 0x0FFFFFDFu, 0x000FFFFFu}};
const IppBitmap ZV_SUPPORT_PRNT_ATTRIB_DEF = {{0x08FF6C3Fu, 0x00000009u, 0, 0}};
const IppBitmap ZV_SUPPORT_JOB_DEF_ATTRIB = {{0x003FFF78u, 0, 0, 0}};
const IppBitmap ZV_SUPPORT_JOB_SUPP_ATTRIB = {{0x0FFFFEF8u, 0x00000007u, 0, 0}};

namespace {

const uint64_t kDimLimit = 0xFFFFFFFFu;
// Names of media sizes come from clients; nothing longer is a size name.
const size_t kMediaNameMax = 255;

// Continuation bytes that a lead byte asks for; -1 for a byte that cannot lead.
int continuationBytes(unsigned char lead)
{
    if (lead < 0x80)
        return 0;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 3;
    if (lead >= 0xF8 && lead <= 0xFB)
        return 4;
    if (lead == 0xFC || lead == 0xFD)
        return 5;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at the start of [p, end), saturating at the limit; the digit count.
uint64_t decimal(const char *&p, const char *end, uint64_t limit, int *digits = nullptr)
{
    uint64_t value = 0;
    int n = 0;
    while (p < end && isDigit(*p)) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > limit)
            value = limit;
        p++;
        n++;
    }
    if (digits != nullptr)
        *digits = n;
    return value;
}

uint64_t mmToDim(const char *begin, const char *end)
{
    uint64_t mm = decimal(begin, end, kDimLimit + 1);
    uint64_t dim = mm * 100;
    return dim > kDimLimit ? kDimLimit + 1 : dim;
}

// Inches to hundredths of a millimetre; a result beyond 32 bits gives kDimLimit + 1.
uint64_t inToDim(const char *begin, const char *end)
{
    const char *p = begin;
    uint64_t whole = decimal(p, end, kDimLimit + 1);
    // At most 2^32 inches: no product below leaves 64 bits.
    uint64_t dim = whole * 2540;
    const char *point = pjlFindByte(begin, end, '.');
    if (point == nullptr)
        return dim;
    // Digits past the ninth move the result by less than a hundred-thousandth of a unit.
    const char *fraction = point + 1;
    const char *q = fraction;
    int digits = 0;
    uint64_t part = 0;
    while (q < end && isDigit(*q)) {
        if (digits < 9) {
            part = part * 10 + (uint64_t)(*q - '0');
            digits++;
        }
        q++;
    }
    double scale = 1;
    for (int k = 0; k < digits; k++)
        scale *= 10;
    dim += (uint64_t)((double)(part * 2540) / scale);
    return dim > kDimLimit ? kDimLimit + 1 : dim;
}

uint32_t saturate(uint64_t dim) { return dim > kDimLimit ? (uint32_t)kDimLimit : (uint32_t)dim; }

char *append(char *at, const char *text)
{
    size_t n = strlen(text);
    memcpy(at, text, n);
    return at + n;
}

char *appendQuoted(char *at, const char *prefix, const char *name)
{
    at = append(at, prefix);
    at = append(at, double_quote_string);
    at = append(at, name);
    at = append(at, double_quote_string);
    return append(at, crlf_string);
}

// The end of the reply that holds the position: its form feed, else the end of the text.
const char *replyLimit(const char *at, const char *end)
{
    const char *ff = pjlFindByte(at, end, '\f');
    return ff == nullptr ? end : ff;
}

// The number behind the next "=" in [at, limit); -1 when there is no "=".
int numberBehindEquals(const char *at, const char *limit)
{
    const char *equals = pjlFindByte(at, limit, '=');
    if (equals == nullptr)
        return -1;
    return (int)pjlStrToUl(equals + 1, limit, nullptr);
}

} // namespace

int ipp_Chk_Utf8_Value(const unsigned char *bytes, int length)
{
    if (length < 0 || (bytes == nullptr && length > 0))
        return 0;
    for (int k = 0; k < length;) {
        int more = continuationBytes(bytes[k]);
        if (more < 0 || more > length - k - 1)
            return 0;
        for (int c = 1; c <= more; c++)
            if ((bytes[k + c] & 0xC0) != 0x80)
                return 0;
        k += more + 1;
    }
    return 1;
}

char *ipp_Strncpy(char *destination, const char *source, int n)
{
    if (n > 0)
        memcpy(destination, source, (size_t)n);
    return destination;
}

int ipp_Strncmp(const char *a, int lengthA, const char *b, int lengthB)
{
    if (lengthA != lengthB)
        return 1;
    if (lengthA <= 0)
        return 0;
    return memcmp(a, b, (size_t)lengthA) == 0 ? 0 : 1;
}

int ipp_strcmp(const char *a, const char *b) { return strcmp(a, b) == 0 ? 0 : 1; }

const char *startOfIppUri(const char *text)
{
    if (text == nullptr || strnlen(text, 4) < 4)
        return nullptr;
    return strstr(text, "/ipp");
}

char *ippAppendStringToBuf(char *destination, const char *string)
{
    size_t n = strlen(string) % 65536;
    memcpy(destination, string, n);
    return destination + n;
}

const char *ipp_get_op_str(int operation)
{
    switch (operation) {
    case 2: return "PRINT_JOB_OP";
    case 3: return "PRINT_URI_OP";
    case 4: return "VALIDATE_JOB_OP";
    case 5: return "CREATE_JOB_OP";
    case 6: return "SEND_DOC_OP";
    case 7: return "SEND_URI_OP";
    case 8: return "CANCEL_JOB_OP";
    case 9: return "GET_JOB_ATTRIB_OP";
    case 10: return "GET_JOBS_OP";
    case 11: return "GET_PRNT_ATTRIB_OP";
    case 0x3C: return "IDENTIFY_PRINTER_OP";
    case 0x4029: return "QV_PRIORITY_PRINT_ENTER_OP";
    case 0x402A: return "QV_PRIORITY_PRINT_EXIT_OP";
    default: return "UNKNOWN_IPP";
    }
}

const char *ipp_get_job_state_str(int state)
{
    switch (state) {
    case 3: return "cJobPending";
    case 4: return "cJobPendingHeld";
    case 5: return "cJobProcessing";
    case 6: return "cJobProcessingStopped";
    case 7: return "cJobCanceled";
    case 8: return "cJobAborted";
    case 9: return "cJobComplete";
    default: return "cJobStateUndefined";
    }
}

const char *ipp_get_charset_str(int code)
{
    switch (code) {
    case 1: return "utf-8";
    case 2: return "us-ascii";
    default: return "unknown-charset";
    }
}

const char *const *getPrinterKind(void)
{
    static const char *const kinds[cPrinterKindCount] = {"document", "envelope", "photo"};
    return kinds;
}

void ipp_debug_print_oid(const uint32_t *, int) {}

uint32_t convertMmToDim(const char *text) { return saturate(mmToDim(text, text + strlen(text))); }

uint32_t convertInToDim(const char *text) { return saturate(inToDim(text, text + strlen(text))); }

int getDimFromMediaSizeName(const char *name, uint32_t *x, uint32_t *y)
{
    if (name == nullptr)
        return -1;
    size_t length = strnlen(name, kMediaNameMax + 1);
    if (length > kMediaNameMax)
        return -1;
    const char *end = name + length;
    const char *first = pjlFindByte(name, end, '_');
    const char *second = first == nullptr ? nullptr : pjlFindByte(first + 1, end, '_');
    if (second == nullptr)
        return -1;
    const char *width = second + 1;
    const char *cross = pjlFindByte(width, end, 'x');
    if (cross == nullptr)
        return -1;
    const char *height = cross + 1;
    const char *unit = height;
    while (unit < end && *unit != 'm' && *unit != 'i')
        unit++;
    size_t unitLength = (size_t)(end - unit);
    uint64_t w, h;
    if (unitLength == 2 && memcmp(unit, "in", 2) == 0) {
        w = inToDim(width, cross);
        h = inToDim(height, unit);
    } else if (unitLength == 2 && memcmp(unit, "mm", 2) == 0) {
        w = mmToDim(width, cross);
        h = mmToDim(height, unit);
    } else {
        return -1;
    }
    if (w > kDimLimit || h > kDimLimit)
        return -1;
    *x = (uint32_t)w;
    *y = (uint32_t)h;
    return 0;
}

char *ippAppendPjlJobToBuf(char *destination, const char *prefix, const char *name, const char *name2, int mode)
{
    if (destination == nullptr)
        return destination;
    char *at = append(destination, uel_string);
    if (mode == 1) {
        at = append(at, ustatus_job_on_string);
        at = append(at, crlf_string);
        at = append(at, "@PJL SET JOBID=ON");
        at = append(at, crlf_string);
    }
    if (prefix != nullptr && name != nullptr)
        at = appendQuoted(at, prefix, name);
    if (prefix != nullptr && name2 != nullptr)
        at = appendQuoted(at, prefix, name2);
    if (mode == 2)
        at = append(at, uel_string);
    return at;
}

int ipp_check_printer_job_name(const char *pjl, int length, const char *jobName)
{
    size_t n = jobName == nullptr ? 0 : strlen(jobName);
    if (n != 12 && n != 15)
        return -1;
    const char *at = nullptr;
    pjlParseForString(pjl, name_quote_string, length, &at);
    if (at == nullptr)
        return -1;
    // The name begins behind the opening quote, two bytes behind the "=".
    size_t offset = (size_t)(at - pjl) + strlen(name_quote_string) + 1;
    if (offset + n > (size_t)length)
        return -1;
    return memcmp(pjl + offset, jobName, n) == 0 ? 0 : -1;
}

int ipp_get_pjl_numeric_value(const char *pjl, int length, const char *keyword)
{
    const char *at = nullptr;
    pjlParseForString(pjl, keyword, length, &at);
    if (at == nullptr)
        return -1;
    const char *end = pjl + length;
    return numberBehindEquals(at + strlen(keyword), replyLimit(at, end));
}

int ipp_get_job_id_from_pjl(const char *pjl, int length)
{
    const char *at = nullptr;
    if (pjlParseForKeyword(pjl, ustatus_job_string, length, &at) != 0 || at == nullptr)
        return -1;
    const char *end = pjl + length;
    const char *limit = replyLimit(at, end);
    // The reply up to and including its form feed.
    const char *replyEnd = limit < end ? limit + 1 : end;
    const char *id = nullptr;
    pjlParseForString(at, "ID", (int)(replyEnd - at), &id);
    if (id == nullptr)
        return -1;
    return numberBehindEquals(id + 2, limit);
}

/* ---- document URIs */

void extractHostFromURI(const char *uri, char host[1024])
{
    host[0] = 0;
    const char *p = uri != nullptr ? strstr(uri, "://") : nullptr;
    if (p == nullptr)
        return;
    p += 3;
    const char *end;
    if (*p == '[') {
        p++;
        end = strchr(p, ']');
        if (end == nullptr)
            return;
    } else {
        size_t n = strcspn(p, ":/]");
        if (p[n] == ']')
            return;
        end = p + n;
    }
    size_t n = (size_t)(end - p);
    if (n > 1023)
        n = 1023;
    memcpy(host, p, n);
    host[n] = 0;
}

bool ippHttpSchemeOk(const char *uri)
{
    return uri != nullptr && (strncasecmp(uri, "http:", 5) == 0 || strncasecmp(uri, "https:", 6) == 0);
}
