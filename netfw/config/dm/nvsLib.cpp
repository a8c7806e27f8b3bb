// "/nvs": one file, "dm", in the EEPROM behind a four-byte header (CRC over the length, then
// the length; -1 no file).
#include "nvsLib.h"

#include <stdlib.h>
#include <string.h>

#include "iosLib.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "vslBytes.h"

namespace {

enum { kCreate = 0x200, kTrunc = 0x400, kAppend = 8 };

// The device record (the descriptor value) stands apart from the device header.
struct NvsDevice {
    int inUse;
    int flags;
    int position;
    int truncatedLength;
    int storeSize;
};

NvsDevice g_dev;
DEV_HDR g_header;
int g_drvNum = -1;
bool g_installed;
bool g_cached;
int16_t g_length = -1;

int fail(int error)
{
    errnoSet(error);
    return -1;
}

int writeHeader(int16_t length)
{
    unsigned char raw[NVS_HEADER_SIZE];
    putLe16(raw + 2, (uint16_t)length);
    uint16_t crc = nvsCrc16(1, raw + 2, 2);
    putLe16(raw, crc);
    if (sysEEPROMWrite(NVS_HEADER_OFFSET, raw, sizeof raw) != 0)
        return -1;
    g_length = length;
    g_cached = true;
    return 0;
}

// The header from the cache, read once; a damaged one becomes the empty header.
int header(int16_t *length)
{
    if (!g_cached) {
        unsigned char raw[NVS_HEADER_SIZE];
        if (sysEEPROMRead(NVS_HEADER_OFFSET, raw, sizeof raw) != 0)
            return -1;
        uint16_t crc = getLe16(raw);
        if (crc != nvsCrc16(1, raw + 2, 2)) {
            if (writeHeader(-1) != 0)
                return -1;
        } else {
            g_length = (int16_t)getLe16(raw + 2);
            g_cached = true;
        }
    }
    *length = g_length;
    return 0;
}

bool nameIs(const char *path, const char *name)
{
    return path != nullptr && (path[0] == '/' || path[0] == '\\') && strcmp(path + 1, name) == 0;
}

int nvsOpen(DEV_HDR *, const char *path, int flags, int)
{
    NvsDevice *d = &g_dev;
    if (!nameIs(path, "dm"))
        return fail(2);
    if (d->inUse)
        return fail(16);
    d->inUse = 1;
    if ((flags & 0x403) == 0x400) {
        d->inUse = 0;
        return fail(13);
    }
    int length;
    if (eeNvsGetDataLength(&length) == 0) {
        if (flags & kTrunc) {
            if (eeNvsSetDataLength(0) != 0) {
                d->inUse = 0;
                return -1;
            }
            d->truncatedLength = 0;
        }
    } else {
        if (!(flags & kCreate)) {
            d->inUse = 0;
            return fail(2);
        }
        if (eeNvsSetDataLength(0) != 0) {
            d->inUse = 0;
            return -1;
        }
        d->truncatedLength = 0;
    }
    d->position = 0;
    d->flags = flags;
    return (int)(intptr_t)d;
}

int nvsCreate(DEV_HDR *device, const char *path, int flags)
{
    return nvsOpen(device, path, flags | kCreate | kTrunc, 0);
}

int nvsClose(int value)
{
    ((NvsDevice *)(intptr_t)value)->inUse = 0;
    return 0;
}

int nvsRemove(DEV_HDR *, const char *path)
{
    if (!nameIs(path, "dm") && !nameIs(path, "*"))
        return fail(2);
    if (g_dev.inUse)
        return fail(16);
    return eeNvsSetDataLength(-1);
}

int nvsRead(int value, char *buffer, int n)
{
    NvsDevice *d = (NvsDevice *)(intptr_t)value;
    if ((d->flags & 3) == 1)
        return fail(13);
    if (n < 0)
        return fail(22);
    int length;
    if (eeNvsGetDataLength(&length) != 0)
        return fail(5);
    int count = length - d->position;
    if (count > n)
        count = n;
    if (count <= 0)
        return 0;
    if (eeNvsRead(buffer, d->position, count) != 0)
        return fail(5);
    d->position += count;
    return count;
}

int nvsWrite(int value, const char *buffer, int n)
{
    NvsDevice *d = (NvsDevice *)(intptr_t)value;
    if ((d->flags & 3) == 0)
        return fail(13);
    if (d->flags & kAppend) {
        int length;
        if (eeNvsGetDataLength(&length) != 0)
            return fail(5);
        d->position = length;
    }
    if (n < 0 || d->position + n > d->storeSize)
        return fail(22);
    if (eeNvsWrite(buffer, d->position, n) != 0)
        return fail(5);
    d->position += n;
    int length;
    if (eeNvsGetDataLength(&length) == 0 && d->position > length && eeNvsSetDataLength(d->position) != 0)
        return fail(5);
    return n;
}

int nvsIoctl(int value, int code, int argument)
{
    NvsDevice *d = (NvsDevice *)(intptr_t)value;
    int length = -1;
    switch (code) {
    case 1:
        if (eeNvsGetDataLength(&length) != 0)
            return fail(5);
        *(int *)(intptr_t)argument = length - d->position;
        return 0;
    case 7:
        if (argument < 0 || argument >= d->storeSize)
            return fail(22);
        if (eeNvsGetDataLength(&length) == 0 && argument > length && eeNvsSetDataLength(argument) != 0)
            return -1;
        d->position = argument;
        return 0;
    case 8: *(int *)(intptr_t)argument = d->position; return 0;
    case 18: strcpy((char *)(intptr_t)argument, "dm"); return 0;
    case 30:
        if (eeNvsGetDataLength(&length) != 0)
            length = 0;
        *(int *)(intptr_t)argument = d->storeSize - length;
        return 0;
    case 32:
        if (d->inUse)
            return fail(13);
        if (argument == 0 || strcmp((const char *)(intptr_t)argument, "dm") != 0)
            return fail(2);
        return eeNvsSetDataLength(-1);
    case 38: {
        IosStat *st = (IosStat *)(intptr_t)argument;
        memset(st, 0, sizeof *st);
        st->st_dev = (uint32_t)(intptr_t)d;
        st->st_size = d->truncatedLength;
        int access = d->flags & 3;
        st->st_mode = access == 2 ? 0x8180 : access == 1 ? 0x8080 : 0x8100;
        st->st_attrib = (uint32_t)d->flags;
        return 0;
    }
    case 42:
        if (argument < 0 || argument >= d->storeSize)
            return fail(22);
        return eeNvsSetDataLength(argument);
    default: return fail(35);
    }
}

} // namespace

extern "C" {

uint16_t nvsCrc16(uint16_t crc, const void *data, int length) { return sfsCrc16(crc, data, length); }

int eeNvsInit(void)
{
    g_cached = false;
    return sysEEPROMInit();
}

int eeNvsGetSize(void)
{
    int size = sysEEPROMSize();
    return size - NVS_HEADER_OFFSET - NVS_HEADER_SIZE;
}

int eeNvsGetDataLength(int *length)
{
    int16_t value;
    if (header(&value) != 0 || value < 0)
        return -1;
    *length = value;
    return 0;
}

int eeNvsSetDataLength(int length)
{
    int16_t value;
    if (header(&value) != 0 || length < -1 || length > eeNvsGetSize())
        return -1;
    return writeHeader((int16_t)length);
}

int eeNvsWrite(const void *buffer, int position, int n)
{
    int16_t value;
    if (header(&value) != 0 || position < 0 || n < 0 || position > eeNvsGetSize() - n)
        return -1;
    return sysEEPROMWrite(NVS_HEADER_OFFSET + NVS_HEADER_SIZE + position, buffer, n);
}

int eeNvsRead(void *buffer, int position, int n)
{
    int16_t value;
    if (header(&value) != 0 || position < 0 || n < 0 || position > eeNvsGetSize() - n)
        return -1;
    return sysEEPROMRead(NVS_HEADER_OFFSET + NVS_HEADER_SIZE + position, buffer, n);
}

int nvsInit(void)
{
    // Brought up again: the device of this driver is already there and keeps serving; the
    // store is read afresh. A device of that name owned by another driver is refused.
    const char *rest = nullptr;
    DEV_HDR *other = g_installed ? nullptr : iosDevFind("/nvs", &rest);
    if (other != nullptr && rest != nullptr && *rest == 0)
        return fail(0xC0003);
    g_dev.inUse = 0;
    if (eeNvsInit() != 0 || eeNvsGetSize() <= 0)
        return -1;
    int16_t value;
    if (header(&value) != 0)
        return -1;
    g_dev.storeSize = eeNvsGetSize();
    if (g_installed)
        return 0;
    g_drvNum = iosDrvInstall(nvsCreate, nvsRemove, nvsOpen, nvsClose, nvsRead, nvsWrite, nvsIoctl);
    if (g_drvNum < 0)
        return -1;
    if (iosDevAdd(&g_header, "/nvs", g_drvNum) != 0) {
        iosDrvRemove(g_drvNum, 1);
        return -1;
    }
    g_installed = true;
    return 0;
}

} // extern "C"
