// The LPD server's parsers and the bytes it adds to a job, on plain buffers.
#include "lpdCtl.h"

#include <ctype.h>
#include <string.h>

namespace {

const char kReset[] =
    "\x1b"
    "E";
const char kUel[] = "\x1b%-12345X";
const char kLineTermination[] = "\x1b&k2G";

bool pclBackplane(int type) { return type == 2 || type == 6; }

// A field from the rest of a control-file line (with its line feed when it fits).
void storeField(char *field, int size, const char *value, int length)
{
    if (length > size - 1)
        length = size - 1;
    memcpy(field, value, (size_t)length);
    field[length] = '\0';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends text to out at *n, as much as fits before size - 1; false when cut.
bool put(char *out, int size, int *n, const char *text, int length)
{
    bool whole = true;
    if (*n + length > size - 1) {
        length = size - 1 - *n;
        whole = false;
    }
    if (length > 0) {
        memcpy(out + *n, text, (size_t)length);
        *n += length;
    }
    out[*n] = '\0';
    return whole;
}

bool put(char *out, int size, int *n, const char *text) { return put(out, size, n, text, (int)strlen(text)); }

} // namespace

extern "C" {

int lpdParseCount(const char *line, int length, int spaceOptional, uint32_t *count)
{
    uint64_t value = 0;
    int i = 1;
    for (; i < length && line[i] >= '0' && line[i] <= '9'; i++) {
        value = value * 10 + (uint64_t)(line[i] - '0');
        if (value > 0xFFFFFFFFull)
            return LPD_FAILED;
    }
    if (i >= length || line[i] != ' ') {
        if (!spaceOptional)
            return LPD_FAILED;
        value = 0;
    }
    *count = (uint32_t)value;
    return 0;
}

int lpdPortParseLines(lpdJobFields_t *f, const char *data, int length, int *consumed)
{
    *consumed = 0;
    if (data == nullptr || length <= 0)
        return LPD_FAILED;
    char copy[LPD_SUBCMD_MAX];
    int n = length > LPD_SUBCMD_MAX ? LPD_SUBCMD_MAX : length;
    memcpy(copy, data, (size_t)n);
    if (length > LPD_SUBCMD_MAX) {
        copy[LPD_SUBCMD_MAX - 2] = '\n';
        copy[LPD_SUBCMD_MAX - 1] = '\0';
    }
    int at = 0;
    while (at < n && copy[at] != '\0') {
        const char *lf = (const char *)memchr(copy + at, '\n', (size_t)(n - at));
        if (lf == nullptr)
            break; // the rest of the line comes later
        int whole = (int)(lf - (copy + at)) + 1;
        char line[LPD_CF_LINE_MAX + 1];
        int kept = whole > LPD_CF_LINE_MAX ? LPD_CF_LINE_MAX : whole;
        for (int i = 0; i < kept; i++)
            line[i] = copy[at + i] == '\t' ? ' ' : copy[at + i];
        line[kept] = '\0';
        at += whole;
        // A line cut at the end of the copy stands for bytes still in the data.
        *consumed = at > length ? length : at;
        const char *rest = line + 1;
        int restLength = kept - 1;
        switch (line[0]) {
        case 2:
        case 3:
            if (lpdParseCount(line, kept, 0, line[0] == 2 ? &f->ctlLength : &f->dataLength) != 0)
                return LPD_FAILED;
            storeField(line[0] == 2 ? f->lastCtlSub : f->lastDataSub, 32, line, kept);
            break;
        case 4:
            lpdParseCount(line, kept, 1, &f->ctlLength);
            storeField(f->lastCtlSub, 32, line, kept);
            f->variantSeen = 1;
            break;
        case 5:
            f->dataLength = 0;
            storeField(f->lastDataSub, 32, rest, restLength);
            break;
        case 'C': storeField(f->jobClass, sizeof f->jobClass, rest, restLength); break;
        case 'H': storeField(f->host, sizeof f->host, rest, restLength); break;
        case 'J': storeField(f->jobName, sizeof f->jobName, rest, restLength); break;
        case 'L': storeField(f->bannerUser, sizeof f->bannerUser, rest, restLength); break;
        case 'P':
            storeField(f->user, sizeof f->user, rest, restLength);
            if (f->variantSeen)
                storeField(f->bannerUser, sizeof f->bannerUser, rest, restLength);
            break;
        default: break;
        }
    }
    // The zero byte put at the end of a cut copy is no terminator of the data.
    bool cutEnd = length > LPD_SUBCMD_MAX && at == LPD_SUBCMD_MAX - 1;
    if (at < n && copy[at] == '\0' && !cutEnd) {
        f->replyDeferred = 0; // the file's terminator
        *consumed = at + 1;
    }
    return 0;
}

int lpdCmdQueueName(const char *line, int length, char *name, int size, int *rest)
{
    if (length > LPD_CMD_MAX)
        length = LPD_CMD_MAX;
    const char *lf = (const char *)memchr(line, '\n', (size_t)length);
    if (lf == nullptr || size <= 0)
        return -1;
    int end = (int)(lf - line);
    int i = 1;
    int n = 0;
    for (; i < end && line[i] != ' ' && line[i] != '\0'; i++)
        if (n < size - 1)
            name[n++] = (char)toupper((unsigned char)line[i]);
    name[n] = '\0';
    if (rest != nullptr)
        *rest = i;
    return n;
}

int lpdCmdNextOperand(const char *line, int length, int *at, char *word, int size)
{
    int i = *at;
    while (i < length && line[i] == ' ')
        i++;
    int n = 0;
    for (; i < length && line[i] != ' ' && line[i] != '\n'; i++)
        if (n < size - 1)
            word[n++] = line[i];
    word[n] = '\0';
    *at = i;
    return n;
}

void mirl_ConvertCharToQStr(const char *source, char *destination, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (destination == nullptr || size <= 0)
        return;
    int n = 0;
    for (; source != nullptr && *source != '\0'; source++) {
        unsigned char c = (unsigned char)*source;
        if (c >= 0x20 && c <= 0x7e) {
            if (n + 1 >= size)
                break;
            destination[n++] = (char)c;
        } else {
            if (n + 3 >= size)
                break;
            destination[n++] = '\\';
            destination[n++] = digits[c >> 4];
            destination[n++] = digits[c & 15];
        }
    }
    destination[n] = '\0';
}

int mirl_convertHex2C(const char *twoDigits)
{
    int high = hexValue(twoDigits[0]);
    int low = high < 0 ? -1 : hexValue(twoDigits[1]);
    return high < 0 || low < 0 ? 0 : high * 16 + low;
}

int mirl_ConvertQStrToChar(const char *source, char *destination, int size)
{
    if (destination == nullptr || size <= 0)
        return 0;
    int n = 0;
    for (const char *s = source; s != nullptr && *s != '\0' && n < size - 1;) {
        if (s[0] == '\\' && hexValue(s[1]) >= 0 && hexValue(s[2]) >= 0) {
            destination[n++] = (char)mirl_convertHex2C(s + 1);
            s += 3;
        } else {
            destination[n++] = *s++;
        }
    }
    destination[n] = '\0';
    return n;
}

void mirl_DisplayQStrToWebUI(const char *source, char *destination, int size)
{
    if (destination == nullptr || size <= 0)
        return;
    int n = 0;
    put(destination, size, &n, source == nullptr ? "" : source);
}

int validateLpdEntry(const char *name)
{
    for (const char *c = name; c != nullptr && *c != '\0'; c++)
        if (!isalnum((unsigned char)*c) && *c != ' ')
            return -1;
    return 0;
}

int lpdPortInitPrinterForText(int backplaneType, char *out, int size)
{
    int n = 0;
    put(out, size, &n, pclBackplane(backplaneType) ? kReset : kUel);
    put(out, size, &n, kLineTermination);
    return n;
}

int lpdBuildBanner(const lpdJobFields_t *f, int backplaneType, char *out, int size)
{
    int n = 0;
    bool fits = true;
    if (pclBackplane(backplaneType)) {
        fits = put(out, size, &n, kReset);
    } else {
        fits =
            put(out, size, &n, kUel) && put(out, size, &n, "@PJL ENTER LANGUAGE=PCL\r\n") && put(out, size, &n, "\r");
    }
    const struct {
        const char *title;
        const char *value;
    } lines[] = {{" User: ", f->bannerUser}, {" Host: ", f->host}, {" Class: ", f->jobClass}, {" Job: ", f->jobName}};
    for (const auto &l : lines)
        fits = fits && put(out, size, &n, l.title) && put(out, size, &n, l.value) &&
               put(out, size, &n, l.value[0] != '\0' ? "\r" : "\r\n");
    fits = fits && put(out, size, &n, "\f") && put(out, size, &n, pclBackplane(backplaneType) ? kReset : kUel);
    return fits ? n : -1;
}

int lpdQueueStateText(int jobCurrent, const char *const labels[8], int currentSlot, int type, char *out, int size)
{
    if (size > LPD_QSTATE_MAX + 1)
        size = LPD_QSTATE_MAX + 1;
    int n = 0;
    out[0] = '\0';
    bool listed = false;
    if (jobCurrent) {
        put(out, size, &n, "\r");
        for (int i = 0; i < 8; i++) {
            if (labels[i] == nullptr || labels[i][0] == '\0')
                continue;
            put(out, size, &n, i == currentSlot ? "Active connection from  " : "Waiting connection from  ");
            put(out, size, &n, labels[i], (int)strnlen(labels[i], LPD_LABEL_SIZE - 1));
            listed = true;
        }
    }
    if (!listed) {
        static const char *const kTypes[] = {" Raw\n", " Text\n", " Auto\n", " BINPS\n"};
        n = 0;
        put(out, size, &n, "Netvora lpd: no jobs queued on the port");
        put(out, size, &n, type >= 1 && type <= 3 ? kTypes[type] : kTypes[0]);
    }
    return n;
}

void lpdMakeLabel(const char *address, char label[LPD_LABEL_SIZE])
{
    static const char kSuffix[] = " lpd Service";
    int room = LPD_LABEL_SIZE - 1 - (int)(sizeof kSuffix - 1);
    int n = 0;
    put(label, LPD_LABEL_SIZE, &n, address == nullptr ? "" : address,
        (int)strnlen(address == nullptr ? "" : address, (size_t)room));
    put(label, LPD_LABEL_SIZE, &n, kSuffix);
}

} // extern "C"
