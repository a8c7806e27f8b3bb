// The language partition (host image 2): header and checksum, file table, pack download,
// the buffer pool and the eviction of the least recently used pack.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "ezvHost.h"
#include "mirlCrc.h"
#include "nlsInternal.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"

namespace nls {

namespace {

const int kImage = 2;
const int kHeaderRead = 1024;
const uint32_t kMagic1 = 19088743u; // 0x01234567
const uint32_t kMagic2 = 2309737967u; // 0x89ABCDEF
// The checked area cannot be larger than the partition; a header that says so is refused.
const uint32_t kMaxCheckedArea = 4u * 1024u * 1024u;

// A hexadecimal field "0x..." of a header, exactly (1 to 8 digits).
bool hexField(const char *text, size_t length, uint32_t *value)
{
    if (length < 3 || length > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    uint32_t v = 0;
    for (size_t k = 2; k < length; k++) {
        int d = nlsConvertHexToNibble(text[k]);
        if (d == 0 && text[k] != '0')
            return false;
        v = (v << 4) | (uint32_t)d;
    }
    *value = v;
    return true;
}

bool decimalField(const char *text, size_t length, uint32_t *value)
{
    if (length < 1 || length > 9)
        return false;
    uint32_t v = 0;
    for (size_t k = 0; k < length; k++) {
        if (text[k] < '0' || text[k] > '9')
            return false;
        v = v * 10 + (uint32_t)(text[k] - '0');
    }
    *value = v;
    return true;
}

// Splits a line at commas into at most max fields; returns the number of fields.
int split(const char *line, size_t length, const char **field, size_t *fieldLength, int max)
{
    int n = 0;
    size_t begin = 0;
    for (size_t k = 0; k <= length; k++) {
        if (k == length || line[k] == ',') {
            if (n == max)
                return max + 1;
            field[n] = line + begin;
            fieldLength[n] = k - begin;
            n++;
            begin = k + 1;
        }
    }
    return n;
}

// The length of the line at text (without its end) and where the next one starts; false
// when the line does not end within the buffer.
bool line(const char *text, size_t room, size_t *length, size_t *next)
{
    for (size_t k = 0; k < room; k++) {
        if (text[k] == '\n') {
            *length = k > 0 && text[k - 1] == '\r' ? k - 1 : k;
            *next = k + 1;
            return true;
        }
    }
    return false;
}

struct Header {
    uint32_t areaStart, areaLength, checksum;
};

enum HeaderResult { kHeaderOk, kHeaderBad, kReadFailed };

HeaderResult readHeader(char *buffer, Header *h)
{
    int n = ezvImageRead(kImage, 0, buffer, kHeaderRead);
    if (n != kHeaderRead) {
        printf("\n%s::%s:Ln:%d ezvImageRead returned ERROR\n", "nlsPack", "nlsInitCalculateandVerifyNLSChecksum",
               __LINE__);
        return kReadFailed;
    }
    size_t length, next;
    // The header line ends with CR LF.
    if (!line(buffer, kHeaderRead, &length, &next) || next < 2 || buffer[next - 2] != '\r')
        return kHeaderBad;
    const char *f[5];
    size_t fl[5];
    uint32_t a, b;
    if (split(buffer, length, f, fl, 5) != 5 || !hexField(f[0], fl[0], &a) || !hexField(f[1], fl[1], &b) ||
        a != kMagic1 || b != kMagic2 || fl[2] < 7 || memcmp(f[2], "NLS 1.0", 7) != 0 ||
        !hexField(f[3], fl[3], &h->areaLength) || !hexField(f[4], fl[4], &h->checksum) ||
        h->areaLength > kMaxCheckedArea)
        return kHeaderBad;
    h->areaStart = (uint32_t)next;
    return kHeaderOk;
}

} // namespace

bool checkPartition()
{
    char buffer[kHeaderRead];
    Header h;
    HeaderResult r = readHeader(buffer, &h);
    if (r == kReadFailed)
        return false;
    if (r == kHeaderBad) {
        printf("\nPart Header Format Error\n");
        return false;
    }
    uint32_t value = 0, count = 0;
    for (uint32_t at = 0; at < h.areaLength;) {
        int chunk = h.areaLength - at < (uint32_t)kHeaderRead ? (int)(h.areaLength - at) : kHeaderRead;
        if (ezvImageRead(kImage, (int)(h.areaStart + at), buffer, chunk) != chunk) {
            printf("\nCRC Mismatch, CRC Check Failed\n");
            return false;
        }
        crcbuf(buffer, (uint32_t)chunk, &value, &count);
        at += (uint32_t)chunk;
    }
    if (value != h.checksum) {
        printf("\nCRC Mismatch, CRC Check Failed\n");
        return false;
    }
    printf("\nNLS CRC Check is Successful\n");
    return true;
}

bool parseFileTable()
{
    for (FileEntry &e : g.files)
        e = {kNoLanguage, 0, 0, 0};
    char buffer[kHeaderRead + 1];
    if (ezvImageRead(kImage, 0, buffer, kHeaderRead) != kHeaderRead) {
        printf("BUFFER EMPTY or TABLE not INITIALISED \n");
        return false;
    }
    buffer[kHeaderRead] = '\0';
    size_t length, at;
    if (!line(buffer, kHeaderRead, &length, &at)) {
        printf("BUFFER EMPTY or TABLE not INITIALISED \n");
        return false;
    }
    int entries = 0;
    bool ended = false;
    // At most 19 language lines and the end line.
    for (int n = 0; n < kFileTable + 1 && !ended; n++) {
        size_t next;
        if (!line(buffer + at, kHeaderRead - at, &length, &next))
            break;
        const char *f[4];
        size_t fl[4];
        uint32_t number, start, end;
        if (split(buffer + at, length, f, fl, 4) != 4 || !decimalField(f[1], fl[1], &number) ||
            !decimalField(f[2], fl[2], &start) || !decimalField(f[3], fl[3], &end))
            return false;
        if (fl[0] == 1 && f[0][0] == '0' && number == 0 && start == 0 && end == 0) {
            ended = true;
            break;
        }
        char code[5] = {0};
        memcpy(code, f[0], fl[0] < 4 ? fl[0] : 4);
        int id;
        if (fl[0] != 4 || nlsConvertString2Id(code, &id) != 0) {
            printf("\n%s::%s:Ln:%d nlsConvertString2Id returned ERROR for Language[%s]\n", "nlsPack",
                   "nlsParseNLSLangsBufferHeader", __LINE__, code);
            return false;
        }
        // A pack that cannot be loaded would stop the task that asks for it: refuse it here.
        if (entries == kFileTable || start < 1 || end <= start || end - start > NLS_MAX_PACK_SIZE)
            return false;
        g.files[entries++] = {(int16_t)id, (int16_t)number, start, end};
        at += next;
    }
    if (entries == 0) {
        printf("BUFFER EMPTY or TABLE not INITIALISED \n");
        return false;
    }
    return true;
}

namespace {

char *getBuffer()
{
    semTake(g.poolLock, -1);
    char *b = nullptr;
    for (int k = 0; k < kPoolBuffers && b == nullptr; k++) {
        if (g.poolInUse[k])
            continue;
        if (g.poolBuffer[k] == nullptr) {
            // One byte more than a pack can fill: every text in it ends.
            g.poolBuffer[k] = (char *)VANTOR_malloc(NLS_MAX_PACK_SIZE + 1);
            if (g.poolBuffer[k] == nullptr)
                break;
            g.poolBuffer[k][NLS_MAX_PACK_SIZE] = '\0';
        }
        g.poolInUse[k] = 1;
        b = g.poolBuffer[k];
    }
    semGive(g.poolLock);
    return b;
}

void giveBuffer(char *b)
{
    semTake(g.poolLock, -1);
    for (int k = 0; k < kPoolBuffers; k++)
        if (g.poolBuffer[k] == b)
            g.poolInUse[k] = 0;
    semGive(g.poolLock);
}

void freePack(Pack *p)
{
    if (p == nullptr)
        return;
    for (PackGroup &gr : p->group)
        VANTOR_free((void *)gr.strings);
    VANTOR_free(p);
}

// Evicts the least recently used pack when five non-English packs are held.
void evictLeastUsed()
{
    int loaded = 0, oldest = -1;
    for (int k = 0; k < kSlots; k++) {
        Slot &s = g.slots[k];
        if (s.pack == nullptr || s.language == 0)
            continue;
        loaded++;
        if (oldest < 0 || s.lastUse < g.slots[oldest].lastUse)
            oldest = k;
    }
    if (loaded < kMaxLoaded)
        return;
    Slot &s = g.slots[oldest];
    semTake(g.nonblockingLock, -1);
    Pack *p = s.pack;
    char *b = s.buffer;
    s.pack = nullptr;
    s.buffer = nullptr;
    semGive(g.nonblockingLock);
    freePack(p);
    giveBuffer(b);
}

const FileEntry *fileOf(int language)
{
    for (const FileEntry &e : g.files) {
        if (e.language == kNoLanguage)
            break;
        if (e.language == language)
            return &e;
    }
    return nullptr;
}

// Reads a pack's bytes (offsets start - 1 to end - 1) into the compressed-pack buffer.
bool loadFile(const FileEntry &e)
{
    if (g.compressed == nullptr) {
        uint32_t largest = 0;
        for (const FileEntry &f : g.files)
            if (f.language != kNoLanguage && f.end - f.start + 1 > largest)
                largest = f.end - f.start + 1;
        g.compressed = (uint8_t *)VANTOR_malloc(largest);
        if (g.compressed == nullptr) {
            printf("%s::%s:Ln %d malloc failed, errno:%x", "nlsPack", "nlsLoadFileInRAM", __LINE__, 0);
            return false;
        }
        g.compressedSize = largest;
    }
    uint32_t total = e.end - e.start + 1;
    if (total > g.compressedSize) {
        printf("%s::%s:Ln %d INVALID PARAMS", "nlsPack", "nlsLoadFileInRAM", __LINE__);
        return false;
    }
    for (uint32_t at = 0; at < total;) {
        int chunk = total - at < 1024u ? (int)(total - at) : 1024;
        if (ezvImageRead(kImage, (int)(e.start - 1 + at), g.compressed + at, chunk) != chunk) {
            printf("%s::%s:Ln %d ezvImageRead Error, errno:%x", "nlsPack", "nlsLoadFileInRAM", __LINE__, 0);
            return false;
        }
        at += (uint32_t)chunk;
    }
    return true;
}

// Splits an inflated pack into its groups; null when it does not follow the pack format.
Pack *parsePack(const char *text, uint32_t length)
{
    Pack *p = (Pack *)VANTOR_malloc(sizeof(Pack));
    if (p == nullptr)
        return nullptr;
    memset(p, 0, sizeof *p);
    uint32_t at = 0;
    auto next = [&](const char **s) {
        if (at >= length)
            return false;
        const void *z = memchr(text + at, '\0', length - at);
        if (z == nullptr)
            return false;
        *s = text + at;
        at = (uint32_t)((const char *)z - text) + 1;
        return true;
    };
    const char *s;
    bool ok = next(&s); // the first text is skipped
    for (int k = 0; k < kGroups && ok; k++) {
        const Group &gr = kGroupTable[k];
        p->group[k].first = (int16_t)gr.first;
        p->group[k].end = (int16_t)gr.end;
        // A group is present when its start tag comes next; a pack may leave groups out.
        size_t tagLength = strlen(gr.startTag) + 1;
        if (length - at < tagLength || memcmp(text + at, gr.startTag, tagLength) != 0)
            continue;
        next(&s);
        const char **strings = (const char **)VANTOR_malloc(sizeof(char *) * (uint32_t)gr.count);
        if (strings == nullptr) {
            ok = false;
            break;
        }
        p->group[k].strings = strings;
        p->group[k].count = (uint32_t)gr.count;
        for (int n = 0; n < gr.count && ok; n++)
            ok = next(&strings[n]);
        ok = ok && next(&s) && strcmp(s, gr.endTag) == 0;
    }
    if (!ok) {
        freePack(p);
        return nullptr;
    }
    return p;
}

} // namespace

bool download(Slot &slot)
{
    evictLeastUsed();
    char *buffer = getBuffer();
    if (buffer == nullptr)
        return false;
    const FileEntry *e = fileOf(slot.language);
    bool ok = e != nullptr && loadFile(*e);
    if (e != nullptr && !ok)
        printf("\n%s::%s:%d nlsLoadFileInRAM Error \n", "nlsPack", "nlsCheckandDownloadLangPack", __LINE__);
    uLongf inflated = NLS_MAX_PACK_SIZE;
    if (ok) {
        uint32_t packLength = e->end - e->start;
        if (packLength > NLS_MAX_PACK_SIZE) {
            lmcLog(16, 0, nullptr, __LINE__, 0, 0, 0, "iLangPackLen is larger than MAX_RAM_SPACE_DOWNLOAD in nlsTypes");
            ok = false;
        } else {
            ok = uncompress((Bytef *)buffer, &inflated, g.compressed + 1, packLength) == Z_OK;
        }
    }
    Pack *p = ok ? parsePack(buffer, (uint32_t)inflated) : nullptr;
    if (p == nullptr) {
        giveBuffer(buffer);
        return false;
    }
    semTake(g.nonblockingLock, -1);
    slot.pack = p;
    slot.buffer = buffer;
    semGive(g.nonblockingLock);
    return true;
}

void reset()
{
    for (Slot &s : g.slots) {
        if (s.language > 0)
            freePack(s.pack);
        if (s.language != 0)
            s.pack = nullptr;
        s.lastUse = 0;
        s.buffer = nullptr;
    }
    for (int k = 0; k < kPoolBuffers; k++) {
        VANTOR_free(g.poolBuffer[k]);
        g.poolBuffer[k] = nullptr;
        g.poolInUse[k] = 0;
    }
    VANTOR_free(g.compressed);
    g.compressed = nullptr;
    g.compressedSize = 0;
    for (FileEntry &e : g.files)
        e = {kNoLanguage, 0, 0, 0};
}

} // namespace nls
