// "/sfs": every change appends a complete new version of a file (header, data, CRC) to the
// file's logical sector; the newest good version wins; a full logical sector is compacted into
// the erased scratch sector, and the old copy is erased only once the new one is complete.
#include "sfsLib.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iosLib.h"
#include "sysFlash.h"
#include "dmLib.h"
#include "lmLib.h"
#include "vslSemLib.h"
#include "dmKeys0E.h"
#include "vslBytes.h"

extern "C" int zvkDowngradeUpgradeCheck(void);
extern "C" int zvkSyncDates(void);

namespace {

enum {
    // Slot 0 is the root directory and 1, 2 and 25 are the fixed images, so files and directories
    // share the 22 numbers 3 to 24.
    kInodes = 26,
    kNameMax = 60,
    kSectorHeader = 12,
    kFixedHeader = 20, // header without the name
    kTypeDir = 0x4000,
    // kCreate and kTrunc act only while opening. They are masked out of the stored open mode,
    // which keeps the access bits: 0 read, 1 write, 2 both.
    kCreate = 0x200,
    kTrunc = 0x400,
    kLocation = 0x21330000,
    kReadRetries = 3,
};

const char kSectorMagic[6] = {'S', 'F', 'S', '1', '.', '0'};
const char kFileMagic[8] = {'S', 'F', 'F', 'S', 'F', 'I', 'L', 'E'};

// In-memory view of the newest record of one file. Address, size, name and attributes must match
// what is on the medium, since data is found from them; the mount rebuilds them from flash. Open
// mode and position also sit here, so two descriptors of one file share both.
struct Inode {
    int32_t address; // record address, -1 none
    // Tested with & 3 for the access kind. While it is not -1, removal of the file is refused and
    // a fixed image cannot be opened again.
    int16_t openMode; // -1 not open
    int32_t position; // -1 not open
    int16_t sector; // logical sector, -1 none
    uint16_t number;
    char *name;
    // Counts the header from byte 10 on: ten bytes of number, size, type and attributes, then the
    // name and its zero. The whole header is therefore 10 + L bytes: for a file named "log", L is
    // 14 and the data starts at byte 24.
    uint16_t headerLength; // L
    int32_t size;
    uint16_t attributes;
    uint16_t type;
};

struct SfsDevice {
    DEV_HDR header;
};

// The address of this block, as an int, is the descriptor value that open returns and the other
// driver entries get back. sfsClose frees it.
struct SfsFd {
    SfsDevice *device;
    int inode;
};

// Images that have an inode but no record in the store and no entry in a directory. They are found
// by comparing the whole path, so they stay reachable whatever the directory tree holds.
struct Fixed {
    int inode;
    const char *name;
    const char *path;
    int imageType;
};
const Fixed kFixed[3] = {{1, "codeimage", "/download/codeimage", 1},
                         {2, "shortstack", "/download/shortstack", 2},
                         {25, "secstorage", "/security/storage", 3}};

struct State {
    bool installed;
    int drvNum;
    SfsDevice device;
    Inode inodes[kInodes];
    // 1 means the number is free. takeInode and releaseInode change it under availableLock.
    unsigned char available[kInodes];
    SEM_ID availableLock;
    SEM_ID lock;
    int physical; // N
    // One physical sector is kept back as the scratch, so with 4 physical sectors the logical
    // numbers run from 0 to 2.
    int logical; // N - 1
    int sectorSize;
    int pageSize;
    uint32_t base;
    int kind;
    // One sector long and shared by all record writes. A compaction rebuilds old records in it, so
    // its content does not survive copySectorToScratch.
    unsigned char *writeBuffer;
    // For each logical sector, the address where the next record goes. It lies inside the physical
    // copy in use, so it also tells which physical sector that is.
    uint32_t *nextAddress;
    int eraseCount;
    int unformatted;
};
State g;

constexpr LmSource kLog = {LM_MODULE_SFS, LM_MODULE_SFS << 16, __FILE__, 0};

// Failures of writes, erases and space are errors, not fatal reports: a fatal report stops the
// task that makes it for good, and the writers of the store try again.

// The file-system lock is taken again by operations that call other operations.
pthread_t g_owner;
int g_depth;

// Scoped lock that the owning task may nest. Only the outermost Guard takes and gives the
// semaphore; inner ones just count. FIOMKDIR, for instance, calls sfsClose while holding the lock:
// depth goes 1, 2, then back to 1, and the semaphore is given when the ioctl returns.
struct Guard {
    Guard()
    {
        if (g_depth > 0 && pthread_equal(g_owner, pthread_self())) {
            g_depth++;
            return;
        }
        semTake(g.lock, -1);
        g_owner = pthread_self();
        g_depth = 1;
    }
    ~Guard()
    {
        if (--g_depth == 0)
            semGive(g.lock);
    }
};

// Sets errno and yields -1, so callers can write "return fail(n)". Later calls may overwrite
// errno, which matters where cleanup follows a failure.
int fail(int error)
{
    errnoSet(error);
    return -1;
}

// Rounds up to whole flash pages and then to an even number, so that each record starts on a page.
// With 256-byte pages 12 becomes 256 and 300 becomes 512; with a page size of 1, 13 becomes 14.
int blockOf(int n)
{
    int b = (n + g.pageSize - 1) / g.pageSize * g.pageSize;
    return (b + 1) & ~1;
}

uint32_t sectorStart(int physical) { return g.base + (uint32_t)physical * (uint32_t)g.sectorSize; }

// An empty file has no data and no CRC. With L = 14, size 5 takes 10 + 14 + 5 + 2 = 31 bytes,
// while size 0 or -1 takes 24.
int recordLength(const Inode &e) { return 10 + e.headerLength + (e.size > 0 ? e.size + 2 : 0); }

// Reads of a damaged or unreadable medium are retried a bounded number of times.
int flashRead(uint32_t address, void *buffer, int length)
{
    for (int k = 0; k < kReadRetries; k++) {
        if (sysFLASHRead(address, buffer, length) == 0)
            return 0;
        lmcReport(&kLog, 8, __LINE__, "flashRead: sysFLASHRead failed at address: %X.", (unsigned)address);
    }
    return -1;
}

int flashWrite(uint32_t address, const void *buffer, int length)
{
    if (sysFLASHWrite(address, buffer, length) != 0) {
        lmcReport(&kLog, 8, __LINE__, "flashWrite: sysFLASHWrite failed at address: %X.", (unsigned)address);
        return -1;
    }
    return 0;
}

// Returns nothing: a failed erase is reported and the caller goes on. The counter goes up before
// the attempt, so failed erases count too.
void flashErase(int physical)
{
    g.eraseCount++;
    if (sysFLASHSectorErase(sectorStart(physical)) != 0)
        lmcReport(&kLog, 8, __LINE__, "flashErase: sysFLASHSectorErase failed at address %X.",
                  (unsigned)sectorStart(physical));
}

struct SectorHeader {
    bool valid;
    int logical;
    int16_t sequence;
    int count;
};

// An unreadable sector, or one without the magic, comes back as not valid with logical -1. This is
// how an erased scratch sector looks to the callers.
SectorHeader readSectorHeader(int physical)
{
    SectorHeader h = {false, -1, 0, 0};
    unsigned char raw[kSectorHeader];
    if (flashRead(sectorStart(physical), raw, sizeof raw) != 0 || memcmp(raw, kSectorMagic, 6) != 0)
        return h;
    h.logical = getLe16(raw + 6);
    h.sequence = (int16_t)getLe16(raw + 8);
    h.count = getLe16(raw + 10);
    // A logical number beyond the current layout would index past nextAddress, so such a header is
    // treated as none.
    h.valid = h.logical < g.logical;
    return h;
}

// Starts a new physical copy of a logical sector. On success nextAddress moves into this copy at
// once, so later appends go there; on failure it still points into the old one.
int writeSectorHeader(int physical, int logical, int sequence, int count)
{
    unsigned char raw[kSectorHeader];
    memcpy(raw, kSectorMagic, 6);
    putLe16(raw + 6, logical);
    putLe16(raw + 8, (uint16_t)sequence);
    putLe16(raw + 10, count);
    if (flashWrite(sectorStart(physical), raw, sizeof raw) != 0)
        return -1;
    g.nextAddress[logical] = sectorStart(physical) + blockOf(kSectorHeader);
    return 0;
}

// Two copies of one logical sector can exist if a compaction was interrupted; the higher sequence
// wins. Returns -1 when no sector carries the number.
int findCurrent(int logical)
{
    int best = -1;
    int16_t sequence = 0;
    for (int p = 0; p < g.physical; p++) {
        SectorHeader h = readSectorHeader(p);
        if (h.valid && h.logical == logical && (best < 0 || h.sequence > sequence)) {
            best = p;
            sequence = h.sequence;
        }
    }
    return best;
}

// The scratch is not recorded anywhere; it is the first sector whose magic is missing or cannot be
// read.
int findScratch()
{
    unsigned char raw[6];
    for (int p = 0; p < g.physical; p++)
        if (flashRead(sectorStart(p), raw, sizeof raw) != 0 || memcmp(raw, kSectorMagic, 6) != 0)
            return p;
    return -1;
}

int freeSpace(int logical)
{
    if (logical < 0 || logical >= g.logical)
        return 0;
    // The start of the physical sector is derived from the next address. The -1 matters when the
    // sector is exactly full: with base 0, size 0x10000 and next 0x10000, 0xFFFF / 0x10000 gives
    // start 0 and 0 bytes free. Without it the result would be a whole free sector, and the write
    // would run into the neighbour.
    uint32_t next = g.nextAddress[logical];
    // The next address lies behind the sector header, at most at the sector's end.
    uint32_t start = (next - 1 - g.base) / (uint32_t)g.sectorSize * (uint32_t)g.sectorSize + g.base;
    return (int)(start + (uint32_t)g.sectorSize - next);
}

bool isFixed(int inode) { return inode == 1 || inode == 2 || inode == 25; }

// Resets a slot to "no file". It frees the name, so the name must be null or heap memory owned by
// the entry; the zeroed static state makes the first call work. The free list is left to the
// caller.
void clearEntry(Inode &e, int number)
{
    free(e.name);
    memset(&e, 0, sizeof e);
    e.address = -1;
    e.openMode = -1;
    e.position = -1;
    e.sector = -1;
    e.number = (uint16_t)number;
    e.size = -1;
}

// Must follow a reset of all slots, which marks these numbers as free. Their sector stays -1, so
// compaction and emptySector pass them by.
void setFixedEntries()
{
    for (const Fixed &f : kFixed) {
        Inode &e = g.inodes[f.inode];
        clearEntry(e, f.inode);
        e.name = strdup(f.name);
        e.type = (uint16_t)f.imageType;
        g.available[f.inode] = 0;
    }
}

// Builds a record for the entry (header from the entry, the given data and its CRC) in the
// write buffer; returns its length.
int buildRecord(const Inode &e, const unsigned char *data, int size)
{
    // The layout is magic at 0, L at 8, number at 10, size at 12, type at 16, attributes at 18,
    // name at 20 and data at 10 + L. The size comes from the parameter, not from the entry, so a
    // caller can build a version the entry does not describe yet.
    unsigned char *r = g.writeBuffer;
    memcpy(r, kFileMagic, 8);
    putLe16(r + 8, e.headerLength);
    putLe16(r + 10, e.number);
    putLe32(r + 12, (uint32_t)size);
    putLe16(r + 16, e.type);
    putLe16(r + 18, e.attributes);
    // The name field is L - 10 bytes and at most L - 11 are copied, so its last byte stays zero.
    // The mount rejects a record whose name lacks that zero.
    memset(r + 20, 0, e.headerLength - 10);
    strncpy((char *)r + 20, e.name, e.headerLength - 11);
    int at = 10 + e.headerLength;
    if (size > 0) {
        if (data != r + at)
            memmove(r + at, data, size);
        // The CRC covers the data alone, starting from 0. Header damage is caught at mount by the
        // magic and range checks instead.
        putLe16(r + at + size, sfsCrc16(0, r + at, size));
        at += size + 2;
    }
    return at;
}

int copySectorToScratch(int logical, int newInode, int newLength);

// Appends the record in the write buffer as the newest version of inode in its sector.
int writeBytes(int inode, int length)
{
    Inode &e = g.inodes[inode];
    int s = e.sector;
    // The rounded length is compared because nextAddress moves on by whole blocks.
    if (freeSpace(s) >= blockOf(length)) {
        uint32_t at = g.nextAddress[s];
        if (flashWrite(at, g.writeBuffer, length) != 0)
            return -1;
        // The next address and the entry change only after the write succeeded. Until then the
        // entry points at the previous version, which remains readable.
        g.nextAddress[s] += blockOf(length);
        e.address = (int32_t)at;
        return 0;
    }
    return copySectorToScratch(s, inode, length);
}

// Reads size bytes of the entry's current data from the medium.
int readData(const Inode &e, int offset, void *buffer, int length)
{
    if (length <= 0)
        return 0;
    return flashRead((uint32_t)e.address + 10 + e.headerLength + offset, buffer, length);
}

// Writes a new version of inode with the given data (which must not lie in the write buffer).
int writeVersion(int inode, const unsigned char *data, int size)
{
    Inode &e = g.inodes[inode];
    // The write buffer is exactly one sector long, so this check must come before buildRecord. The
    // 2 is the CRC, counted even for an empty file.
    if (10 + e.headerLength + size + 2 > g.sectorSize)
        return fail(28);
    int length = buildRecord(e, data, size);
    int32_t oldSize = e.size;
    // The old size is put back if the write fails, because the entry then still points at the old
    // record and reads are bounded by this size.
    e.size = size;
    if (writeBytes(inode, length) != 0) {
        e.size = oldSize;
        return -1;
    }
    return 0;
}

// The entry's data read into a fresh buffer (size + 1 bytes); null on failure.
unsigned char *loadData(const Inode &e, int size)
{
    // The extra byte keeps the request above zero, so an empty file yields a real pointer and null
    // can mean failure alone.
    unsigned char *data = (unsigned char *)malloc(size + 1);
    if (data == nullptr)
        return nullptr;
    if (readData(e, 0, data, size) != 0) {
        free(data);
        return nullptr;
    }
    return data;
}

// Compacts a logical sector by copying its live records to the scratch. With newInode >= 0, the
// record of newLength bytes in the write buffer goes along as that file's new version; with -1 it
// is a plain compaction. Afterwards the former sector is the scratch. Each successful run erases
// two sectors.
int copySectorToScratch(int logical, int newInode, int newLength)
{
    int files = 0;
    if (newInode >= 0) {
        // Space is checked before anything is erased, so a file that does not fit leaves the store
        // as it was. With 256-byte pages, a new record of 300 bytes and one other of 100 need 256
        // + 512 + 256 = 1024 bytes.
        int total = blockOf(kSectorHeader) + blockOf(newLength);
        for (int k = 0; k < kInodes; k++) {
            const Inode &e = g.inodes[k];
            if (k != newInode && e.sector == logical && e.address != -1)
                total += blockOf(recordLength(e));
        }
        if (total > g.sectorSize) {
            lmcReport(&kLog, 8, __LINE__, "copySectorToFlash: No space in flash to write %d bytes for file %s",
                      newLength, g.inodes[newInode].name);
            return fail(28);
        }
    }
    int current = findCurrent(logical);
    if (current < 0) {
        lmcReport(&kLog, 8, __LINE__, "copySectorToScratch: can't find sector %d", logical);
        return -1;
    }
    int scratch = findScratch();
    if (scratch < 0) {
        lmcReport(&kLog, 8, __LINE__, "copySectorToScratch: can't find scratch sector");
        return -1;
    }
    SectorHeader old = readSectorHeader(current);
    // The new version is kept aside while the old records pass through the write buffer.
    unsigned char *fresh = nullptr;
    if (newInode >= 0) {
        fresh = (unsigned char *)malloc(newLength);
        if (fresh == nullptr)
            return fail(12);
        memcpy(fresh, g.writeBuffer, newLength);
    }
    for (int k = 0; k < kInodes; k++)
        if (g.inodes[k].sector == logical && g.inodes[k].address != -1)
            files++;
    // A file already in the sector was counted by the loop above; a brand-new one has address -1
    // and was not. Three stored files plus a new one make 4, while a new version of one of the
    // three leaves 3.
    if (newInode >= 0 && g.inodes[newInode].address == -1)
        files++;
    // From here the order carries the recovery: header with the next sequence and the final count,
    // then the records, then the erase of the old copy. If this stops halfway, the new copy holds
    // fewer records than its header promises and the next mount falls back to the old one.
    flashErase(scratch);
    // The count is that of the records this copy receives: a count above it (files removed
    // since the last copy) would make the next mount reject a complete copy.
    if (writeSectorHeader(scratch, logical, old.sequence + 1, files) != 0) {
        free(fresh);
        return -1;
    }
    if (newInode >= 0) {
        uint32_t at = g.nextAddress[logical];
        if (flashWrite(at, fresh, newLength) != 0) {
            free(fresh);
            return -1;
        }
        g.nextAddress[logical] += blockOf(newLength);
        g.inodes[newInode].address = (int32_t)at;
        free(fresh);
    }
    for (int k = 0; k < kInodes; k++) {
        Inode &e = g.inodes[k];
        // The new version was already written above, so its old record is skipped. Entries without
        // a record have nothing to copy, which is also how a deleted file drops out.
        if (k == newInode || e.sector != logical || e.address == -1)
            continue;
        int size = e.size > 0 ? e.size : 0;
        // Read through the entry's old address, so this must come before the address is moved to
        // the new copy below.
        unsigned char *data = loadData(e, size);
        if (data == nullptr)
            return -1;
        int length = buildRecord(e, data, size);
        free(data);
        uint32_t at = g.nextAddress[logical];
        if (flashWrite(at, g.writeBuffer, length) != 0)
            return -1;
        g.nextAddress[logical] += blockOf(length);
        e.address = (int32_t)at;
    }
    // Only now is each live record in the new copy. Erasing earlier would destroy the sole
    // complete version.
    flashErase(current);
    return 0;
}

// Picks the logical sector for a new file, first fit. The length passed in is that of the whole
// empty record. More than that must be free, not just as much.
int getSector(int headerLength)
{
    for (int s = 0; s < g.logical; s++) {
        if (freeSpace(s) > blockOf(headerLength))
            return s;
        // Compaction discards superseded versions and deletion records, so a sector that looked
        // full may have room afterwards. When space is short this can compact one sector after
        // another.
        if (copySectorToScratch(s, -1, 0) == 0 && freeSpace(s) > headerLength)
            return s;
    }
    // An error, not a fatal report: that would stop the writing task for good (the data
    // manager's writer tries again once space is free).
    lmcReport(&kLog, 8, __LINE__, "getSector: no space left in flash.");
    return fail(28);
}

// Takes the lowest free number and marks it used under the lock. A caller that fails later must
// give it back with releaseInode. Returns -1 when all are taken.
int takeInode()
{
    semTake(g.availableLock, -1);
    int found = -1;
    for (int k = 3; k < kInodes; k++)
        if (!isFixed(k) && g.available[k]) {
            g.available[k] = 0;
            found = k;
            break;
        }
    semGive(g.availableLock);
    return found;
}

// Frees the name as well, so it must come after the last use of the entry's name, such as building
// its deletion record.
void releaseInode(int inode)
{
    semTake(g.availableLock, -1);
    clearEntry(g.inodes[inode], inode);
    g.available[inode] = 1;
    semGive(g.availableLock);
}

// ---- paths

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Children of a directory inode; returns the count (or -1) and the numbers in out.
int children(int directory, uint16_t *out, int max)
{
    const Inode &d = g.inodes[directory];
    if (d.address == -1 || d.size <= 0)
        return 0;
    // A directory's data is a plain list of 2-byte little-endian inode numbers, so a size of 6
    // means three children.
    int n = d.size / 2;
    if (n > max)
        n = max;
    // Sized for kInodes numbers; max must not be larger than that.
    unsigned char raw[2 * kInodes];
    if (readData(d, 0, raw, 2 * n) != 0)
        return -1;
    for (int k = 0; k < n; k++)
        out[k] = getLe16(raw + 2 * k);
    return n;
}

// The name is a piece of a path and not zero-terminated, hence the length. Comparing lengths first
// keeps "ab" from matching "abc". A read failure gives -1 children and therefore looks like "not
// found".
int childNamed(int directory, const char *name, int nameLength)
{
    uint16_t list[kInodes];
    int n = children(directory, list, kInodes);
    for (int k = 0; k < n; k++) {
        if (list[k] >= kInodes)
            continue;
        const Inode &c = g.inodes[list[k]];
        if (c.name != nullptr && (int)strlen(c.name) == nameLength && strncmp(c.name, name, nameLength) == 0)
            return list[k];
    }
    return -1;
}

bool isRoot(const char *path) { return path[0] == 0 || ((path[0] == '/' || path[0] == '\\') && path[1] == 0); }

// Inode of a path relative to the device, or -1 with errno.
int lookup(const char *path)
{
    if (isRoot(path))
        return 0;
    int at = 0;
    // The first character is skipped without being looked at; it is expected to be the separator
    // after the device name.
    const char *p = path + 1;
    while (true) {
        if (g.inodes[at].type != kTypeDir)
            return fail(20);
        const char *end = p;
        while (*end && !isSeparator(*end))
            end++;
        int next = childNamed(at, p, (int)(end - p));
        if (next < 0)
            return fail(2);
        at = next;
        if (*end == 0)
            return at;
        p = end + 1;
        // A single trailing separator is accepted: "/a/" finds the same inode as "/a".
        if (*p == 0)
            return at;
    }
}

// Parent directory of a path and its target name; -1 when it has no parent.
int parentOf(const char *path, const char **target)
{
    const char *last = nullptr;
    // Finds the last separator of either kind. "/a/b" gives the parent "/a" and the target "b";
    // "/a" gives the root, inode 0. The target points into the caller's path and must not outlive
    // it.
    for (const char *p = path; *p; p++)
        if (isSeparator(*p))
            last = p;
    if (last == nullptr)
        return fail(22);
    *target = last + 1;
    if (last == path)
        return 0;
    char *prefix = strndup(path, last - path);
    if (prefix == nullptr)
        return fail(12);
    int parent = lookup(prefix);
    free(prefix);
    if (parent >= 0 && g.inodes[parent].type != kTypeDir)
        return fail(20);
    return parent;
}

int fixedOf(const char *path)
{
    for (const Fixed &f : kFixed)
        if (strcmp(path, f.path) == 0)
            return f.inode;
    return -1;
}

// ---- directory changes

int addChild(int parent, int child)
{
    Inode &d = g.inodes[parent];
    // The list is read, extended by one number and written as a new version of the directory. The
    // child is not checked for being listed already.
    int size = d.size > 0 ? d.size : 0;
    unsigned char *data = (unsigned char *)malloc(size + 2);
    if (data == nullptr)
        return fail(12);
    if (readData(d, 0, data, size) != 0) {
        free(data);
        return -1;
    }
    putLe16(data + size, child);
    int rc = writeVersion(parent, data, size + 2);
    free(data);
    return rc;
}

// Removes the first match and slides the rest down: 3, 5, 7 without 5 becomes 3, 7, and the size
// falls from 6 to 4. A missing child gives errno 2 and writes nothing. Removing the last child
// leaves an empty directory.
int dropChild(int parent, int child)
{
    Inode &d = g.inodes[parent];
    if (d.attributes & 1)
        return fail(13);
    int size = d.size > 0 ? d.size : 0;
    unsigned char *data = loadData(d, size);
    if (data == nullptr)
        return -1;
    int out = 0;
    bool found = false;
    for (int at = 0; at + 1 < size; at += 2) {
        if (!found && getLe16(data + at) == child) {
            found = true;
            continue;
        }
        memmove(data + out, data + at, 2);
        out += 2;
    }
    int rc = found ? writeVersion(parent, data, out) : fail(2);
    free(data);
    return rc;
}

// Appends a record of header only, marked by a size of -1, which makes the next mount forget
// earlier versions in this sector. The caller still has to release the inode.
int writeDeletion(int inode)
{
    Inode &e = g.inodes[inode];
    int length = buildRecord(e, nullptr, 0);
    // Patched after buildRecord, since a size of -1 belongs only in the header. No CRC depends on
    // it.
    putLe32(g.writeBuffer + 12, 0xFFFFFFFFu);
    int s = e.sector;
    if (freeSpace(s) < blockOf(length)) {
        // A compaction drops the file by itself once its entry is gone.
        e.address = -1;
        return copySectorToScratch(s, -1, 0);
    }
    uint32_t at = g.nextAddress[s];
    if (flashWrite(at, g.writeBuffer, length) != 0)
        return -1;
    g.nextAddress[s] += blockOf(length);
    return 0;
}

int doFormat();

int removePath(const char *path)
{
    if (isRoot(path) && path[0] != 0)
        return fail(SFS_E_ROOT);
    if (isSeparator(path[0]) && strcmp(path + 1, "*") == 0)
        return doFormat();
    int inode = lookup(path);
    if (inode < 0)
        return fail(2);
    if (inode == 0)
        return fail(SFS_E_ROOT);
    Inode &e = g.inodes[inode];
    // An open file may not go, as its descriptor refers to the inode number, which could then be
    // given to another file.
    if (e.openMode != -1)
        return fail(16);
    const char *target;
    int parent = parentOf(path, &target);
    if (parent < 0)
        return -1;
    if (g.inodes[parent].attributes & 1)
        return fail(1);
    if (e.type == kTypeDir && e.size > 0)
        return fail(15);
    // The directory lets go of the child before the deletion is written, so an interruption
    // between the two leaves no directory entry pointing at a deleted inode.
    if (dropChild(parent, inode) != 0)
        return -1;
    if (writeDeletion(inode) != 0)
        return -1;
    releaseInode(inode);
    return 0;
}

int forgetImage(int inode)
{
    if (!isFixed(inode))
        return fail(SFS_E_NOT_IMAGE);
    Inode &e = g.inodes[inode];
    if (inode == 25) {
        e.address = 0x20000;
        e.size = 0x10000;
    } else {
        uint32_t address, size;
        // The keys of the second image lie 2 above those of the first: inode 1 adds 0 and inode 2
        // adds 2. For these two the flash is not touched; only the entry forgets address and size.
        if (dmGetUint32(cKeySfsImageAddress + 2 * (inode - 1), &address, 0) != 0 ||
            dmGetUint32(cKeySfsImageSize + 2 * (inode - 1), &size, 0) != 0) {
            lmcReport(&kLog, 8, __LINE__, "deleteImage: failed to set address and size of image");
            return fail(SFS_E_IMAGE_ADDRESS);
        }
    }
    if (inode == 25)
        flashErase(2);
    e.address = -1;
    e.size = -1;
    return 0;
}

// ---- format and mount

int doFormat()
{
    for (int p = 0; p < g.physical; p++)
        flashErase(p);
    // The last physical sector gets no header and so becomes the scratch. Logical and physical
    // numbers start out equal. Only sector 0 announces a record, the root directory written at the
    // end.
    for (int p = 0; p < g.physical - 1; p++)
        if (writeSectorHeader(p, p, 0, p == 0 ? 1 : 0) != 0)
            return -1;
    // All files are dropped from memory too, including open ones. Descriptors still held then find
    // open mode and position at -1.
    for (int k = 0; k < kInodes; k++) {
        clearEntry(g.inodes[k], k);
        g.available[k] = 1;
    }
    setFixedEntries();
    Inode &root = g.inodes[0];
    root.name = strdup("/");
    if (root.name == nullptr)
        return fail(12);
    // 10 fixed bytes, one for "/" and one for its zero.
    root.headerLength = 10 + 1 + 1;
    root.type = kTypeDir;
    root.sector = 0;
    root.size = 0;
    g.available[0] = 0;
    // Has to come last: it appends through nextAddress, which the sector headers set, and it takes
    // name, length and sector from the entry.
    return writeVersion(0, nullptr, 0);
}

// Forgets what a rejected copy put into the table, so that reading the older copy starts without
// leftovers.
void emptySector(int logical)
{
    for (int k = 0; k < kInodes; k++)
        if (g.inodes[k].sector == logical && !isFixed(k)) {
            clearEntry(g.inodes[k], k);
            g.available[k] = 1;
        }
}

// Mounts logical sector s from physical copy p: the count of good records, or -1.
int readEntriesFromFlash(int logical, int physical)
{
    // Records are read in the order they were written, so a later good one replaces an earlier one
    // of the same inode. The loop ends at the first place that does not look like a record,
    // normally the erased space.
    uint32_t at = sectorStart(physical) + blockOf(kSectorHeader);
    uint32_t end = sectorStart(physical) + (uint32_t)g.sectorSize;
    int count = 0;
    bool othersTaken = false;
    unsigned char *data = (unsigned char *)malloc(g.sectorSize);
    if (data == nullptr)
        return fail(12);
    int result = 0;
    while (at + kFixedHeader < end) {
        unsigned char h[kFixedHeader + kNameMax + 2];
        if (flashRead(at, h, kFixedHeader) != 0 || memcmp(h, kFileMagic, 8) != 0)
            break;
        int L = getLe16(h + 8);
        int inode = getLe16(h + 10);
        int32_t size = (int32_t)getLe32(h + 12);
        // A header that cannot be one ends the records: nothing beyond it is trusted.
        if (L < 12 || L > 10 + kNameMax + 1 || inode >= kInodes || isFixed(inode) || at + 10 + L > end ||
            (size != -1 && (size < 0 || size > (int32_t)(end - at) - 12 - L)))
            break;
        // The name's last byte is at 10 + L - 1 and must be zero, or strdup below could run past
        // the buffer. The earlier limit on L keeps the read within h: at most 20 + 61 = 81 of its
        // 82 bytes.
        if (flashRead(at + kFixedHeader, h + kFixedHeader, L - 10) != 0 || h[10 + L - 1] != 0)
            break;
        const char *name = (const char *)h + kFixedHeader;
        Inode &e = g.inodes[inode];
        if (size == -1) {
            // A deletion counts only for an entry that belongs to this sector or to none, so an
            // old one does not remove a file that now lives in another sector.
            if (e.sector == logical || e.sector == -1) {
                clearEntry(e, inode);
                g.available[inode] = 1;
            }
            at += blockOf(10 + L);
            continue;
        }
        int length = 10 + L + (size > 0 ? size + 2 : 0);
        // Stays set for the rest of the sector once an inode turns up that another sector has
        // claimed. Data records after that are still checked and counted but change no entry.
        if (e.sector != -1 && e.sector != logical)
            othersTaken = true;
        bool good = true;
        if (size > 0) {
            if (flashRead(at + 10 + L, data, size + 2) != 0)
                break;
            uint16_t want = sfsCrc16(0, data, size);
            uint16_t have = getLe16(data + size);
            if (want != have) {
                good = false;
                lmcReport(&kLog, 8, __LINE__,
                          "verifyCRC: data corrupt for inode: %d filename: %s validation_crc: %X in_crc: %X", inode,
                          name, want, have);
            }
        }
        if (good) {
            // Counts good records, superseded versions included, so it may exceed the number of
            // files. The caller compares it with the header's count, which is that at the time of
            // the copy.
            count++;
            if (!othersTaken) {
                free(e.name);
                e.name = strdup(name);
                e.address = (int32_t)at;
                e.sector = (int16_t)logical;
                e.number = (uint16_t)inode;
                e.headerLength = (uint16_t)L;
                e.size = size;
                e.type = getLe16(h + 16);
                e.attributes = getLe16(h + 18);
                e.openMode = -1;
                e.position = -1;
                g.available[inode] = 0;
            }
        } else if (!othersTaken) {
            // A damaged new version is passed over when an earlier good one was read from this
            // sector, and the entry keeps that one. Without one the sector copy is rejected and
            // the caller tries the other copy.
            if (e.sector == logical && e.address != -1) {
                lmcReport(&kLog, 8, __LINE__,
                          "readEntriesFromFlash: bad inode %d at addr %X size: %X with prev vers at addr %X size: %X",
                          inode, (unsigned)at, (unsigned)size, (unsigned)e.address, (unsigned)e.size);
            } else {
                clearEntry(e, inode);
                g.available[inode] = 1;
                lmcReport(&kLog, 8, __LINE__, "readEntriesFromFlash: bad file without previous version");
                result = -1;
                break;
            }
        }
        at += blockOf(length);
    }
    free(data);
    // Bytes of a cut write where the next record would go: nothing may be written over them,
    // so the sector counts as full and the next change compacts it.
    unsigned char first = 0xFF;
    if (at < end && flashRead(at, &first, 1) == 0 && first != 0xFF)
        at = end;
    // Rounding to whole blocks can carry the address past the sector end. freeSpace relies on it
    // being at most the end.
    g.nextAddress[logical] = at > end ? end : at;
    return result < 0 ? -1 : count;
}

int initInodeList()
{
    int dates = zvkDowngradeUpgradeCheck();
    // Result 1 formats the store and reads nothing from it; 2 only synchronises the dates and
    // mounts as usual.
    if (dates == 1) {
        printf("ZVK: Info: downgrading the firmware...\n");
        zvkSyncDates();
        return doFormat();
    }
    if (dates == 2)
        zvkSyncDates();
    for (int s = 0; s < g.logical; s++) {
        // Normally newest and oldest are the same sector. They differ after a compaction that
        // stopped before erasing the old copy.
        int newest = -1, oldest = -1;
        SectorHeader hn = {}, ho = {};
        for (int p = 0; p < g.physical; p++) {
            SectorHeader h = readSectorHeader(p);
            if (!h.valid || h.logical != s)
                continue;
            if (newest < 0 || h.sequence > hn.sequence) {
                newest = p;
                hn = h;
            }
            if (oldest < 0 || h.sequence < ho.sequence) {
                oldest = p;
                ho = h;
            }
        }
        if (newest < 0 || oldest < 0)
            return doFormat();
        int count = readEntriesFromFlash(s, newest);
        // Example: the newest copy has sequence 7 and promises 4 records, but 2 are found. Its
        // entries are dropped, the copy with sequence 6 is read, and sector 7 is erased to become
        // the scratch again. If no older copy exists or it falls short too, the whole store is
        // formatted.
        if (count < 0 || count < hn.count) {
            emptySector(s);
            if (oldest == newest)
                return doFormat();
            count = readEntriesFromFlash(s, oldest);
            if (count < 0 || count < ho.count)
                return doFormat();
            flashErase(newest);
        } else if (newest != oldest) {
            // The newer copy is complete, so the older one is erased. This restores the single
            // scratch sector that compaction needs.
            flashErase(oldest);
        }
    }
    if (g.inodes[0].address == -1 || g.inodes[0].type != kTypeDir) {
        lmcReport(&kLog, 16, __LINE__, "initInodeList: no root directory.");
        return -1;
    }
    return 0;
}

// ---- driver entries

int sfsOpenLocked(const char *path, int flags, int mode);

SfsFd *newFd(int inode)
{
    SfsFd *fd = (SfsFd *)malloc(sizeof(SfsFd));
    if (fd == nullptr) {
        errnoSet(12);
        return nullptr;
    }
    fd->device = &g.device;
    fd->inode = inode;
    return fd;
}

int openImage(int inode, int flags)
{
    Inode &e = g.inodes[inode];
    // Unlike files, a fixed image has one user at a time.
    if (e.openMode != -1)
        return fail(SFS_E_IMAGE_OPEN);
    if (inode == 25) {
        e.address = 0x20000;
        e.size = 0x10000;
        e.openMode = (int16_t)(flags & ~(kCreate | kTrunc));
    } else {
        uint32_t address, size;
        if (dmGetUint32(cKeySfsImageAddress + 2 * (inode - 1), &address, 0) != 0 ||
            dmGetUint32(cKeySfsImageSize + 2 * (inode - 1), &size, 0) != 0)
            return fail(SFS_E_IMAGE_ADDRESS);
        e.address = (int32_t)address;
        e.size = (int32_t)size;
        // Images 1 and 2 are opened for writing only, whatever the flags say, so sfsRead refuses
        // them. Inode 25 keeps the access the caller asked for.
        e.openMode = 1;
    }
    e.position = 0;
    SfsFd *fd = newFd(inode);
    if (fd == nullptr) {
        // Taken back, as otherwise the image would count as open with no descriptor to close it.
        e.openMode = -1;
        e.position = -1;
        return -1;
    }
    return (int)(intptr_t)fd;
}

int sfsOpenLocked(const char *path, int flags, int mode)
{
    if (path == nullptr)
        return fail(2);
    int image = fixedOf(path);
    if (image >= 0)
        return openImage(image, flags);
    bool writing = (flags & 3) == 1 || (flags & 3) == 2;
    int inode = lookup(path);
    if (inode < 0) {
        // Errno 2 covers a missing target as well as a missing directory on the way. parentOf
        // tells them apart: only the former goes on to creation, the latter ends with 22.
        if (errnoGet() != 2)
            return -1;
        const char *target;
        int parent = parentOf(path, &target);
        if (parent < 0)
            return fail(22);
        if (!(flags & kCreate))
            return fail(2);
        // A directory can only be created with read access; its content changes through addChild
        // and dropChild, not through sfsWrite.
        if (mode == kTypeDir && writing)
            return fail(SFS_E_READ_ONLY);
        if (g.inodes[parent].attributes & 1)
            return fail(13);
        inode = takeInode();
        if (inode < 0) {
            lmcReport(&kLog, 8, __LINE__, "getFirstAvailableInode: too many open files.");
            return fail(24);
        }
        int nameLength = (int)strlen(target);
        if (nameLength > kNameMax || nameLength == 0) {
            releaseInode(inode);
            return fail(nameLength == 0 ? 22 : 26);
        }
        Inode &e = g.inodes[inode];
        e.name = strdup(target);
        e.headerLength = (uint16_t)(10 + nameLength + 1);
        int sector = e.name != nullptr ? getSector(10 + e.headerLength) : fail(12);
        if (sector < 0) {
            releaseInode(inode);
            return -1;
        }
        e.sector = (int16_t)sector;
        e.size = 0;
        e.type = mode == kTypeDir ? kTypeDir : 0;
        e.attributes = 0;
        // addChild must succeed before the file's own record is written. The sector was chosen
        // earlier because writeVersion needs it to append.
        if (addChild(parent, inode) != 0 || writeVersion(inode, nullptr, 0) != 0) {
            // The cleanup calls set errno themselves, for example 2 when the child was never
            // added, so the first cause is saved.
            int saved = errnoGet();
            if (g.inodes[parent].address != -1)
                dropChild(parent, inode);
            releaseInode(inode);
            return fail(saved);
        }
    } else {
        Inode &e = g.inodes[inode];
        if (isFixed(inode))
            return openImage(inode, flags);
        if (((e.attributes & 1) || e.type == kTypeDir) && writing)
            return fail(SFS_E_READ_ONLY);
        // Changes only the entry. The old record stays the newest on the medium until something
        // writes a new version.
        if (mode == 0 && (flags & kTrunc))
            e.size = 0;
    }
    SfsFd *fd = newFd(inode);
    if (fd == nullptr)
        return -1;
    Inode &e = g.inodes[inode];
    e.openMode = (int16_t)(flags & ~(kCreate | kTrunc));
    e.position = 0;
    return (int)(intptr_t)fd;
}

int sfsOpen(DEV_HDR *, const char *path, int flags, int mode)
{
    Guard hold;
    return sfsOpenLocked(path, flags, mode);
}

int sfsCreate(DEV_HDR *device, const char *path, int flags)
{
    return sfsOpen(device, path, flags | kCreate | kTrunc, 0);
}

int sfsClose(int value)
{
    Guard hold;
    SfsFd *fd = (SfsFd *)(intptr_t)value;
    if (fd == nullptr)
        return fail(9);
    Inode &e = g.inodes[fd->inode];
    // Nothing is flushed, since sfsWrite puts its data on the medium before it returns. Mode and
    // position belong to the inode, so closing one descriptor ends them for another on the same
    // file.
    e.position = -1;
    e.openMode = -1;
    free(fd);
    return 0;
}

int sfsRead(int value, char *buffer, int n)
{
    Guard hold;
    SfsFd *fd = (SfsFd *)(intptr_t)value;
    Inode &e = g.inodes[fd->inode];
    if ((e.openMode & 3) == 1)
        return fail(13);
    // A position of -1 means the file is no longer open, and the read then gives 0 bytes.
    if (n < 1 || e.position < 0)
        return 0;
    int left = e.size - e.position;
    // Reads stop at the end of the file: with size 10, position 8 and n = 5, 2 bytes are returned,
    // and the next call returns 0.
    int count = n < left ? n : left;
    if (count <= 0)
        return 0;
    // Fixed images are raw flash without a record header, so the position is added straight to the
    // address.
    int rc = isFixed(fd->inode) ? flashRead((uint32_t)e.address + e.position, buffer, count)
                                : readData(e, e.position, buffer, count);
    if (rc != 0)
        return -1;
    e.position += count;
    return count;
}

int sfsWrite(int value, const char *buffer, int n)
{
    Guard hold;
    SfsFd *fd = (SfsFd *)(intptr_t)value;
    int inode = fd->inode;
    Inode &e = g.inodes[inode];
    if (n < 1)
        return 0;
    // A descriptor whose file went meanwhile (a format, a rescan) has no place to write at.
    if (e.openMode == -1 || e.position < 0)
        return fail(9);
    if (isFixed(inode)) {
        // Images are written in place, not as records, so position and length must be whole pages.
        // With 256-byte pages, 256 bytes at 512 pass and 100 bytes are refused.
        if (e.position % g.pageSize != 0 || n % g.pageSize != 0)
            return fail(SFS_E_IMAGE_ALIGN);
        int rc;
        if (inode == 1)
            rc = sysFLASHCIWrite(e.position, buffer, n) == n ? 0 : -1;
        else if (inode == 2)
            rc = sysFLASHSSWrite(e.position, buffer, n) == n ? 0 : -1;
        else
            rc = e.position + n <= e.size ? sysFLASHWrite((uint32_t)e.address + e.position, buffer, n) : fail(28);
        if (rc != 0)
            return -1;
        e.position += n;
        return n;
    }
    int oldSize = e.size > 0 ? e.size : 0;
    int end = e.position + n;
    // Each write stores the whole file again. With an old size of 100, 20 bytes at 90 give a size
    // of 110, while 20 bytes at 10 leave it at 100.
    int size = end > oldSize ? end : oldSize;
    if (10 + e.headerLength + size + 2 > g.sectorSize) {
        lmcReport(&kLog, 8, __LINE__, "sfsWrite: number of bytes to write is greater than sector size -- write failed");
        return -1;
    }
    if ((e.openMode & 3) == 0)
        return fail(13);
    unsigned char *data = (unsigned char *)malloc(size + 1);
    if (data == nullptr)
        return fail(12);
    memset(data, 0, size);
    if (readData(e, 0, data, oldSize) != 0) {
        free(data);
        return -1;
    }
    // Laid over the old content, so bytes before and after the written range survive.
    memcpy(data + e.position, buffer, n);
    int rc = writeVersion(inode, data, size);
    free(data);
    if (rc != 0)
        return -1;
    // Moves only once the new version is stored, so the caller can repeat a failed write at the
    // same place.
    e.position = end;
    return n;
}

int sfsRemove(DEV_HDR *, const char *path)
{
    Guard hold;
    int image = fixedOf(path);
    if (image >= 0)
        return forgetImage(image);
    return removePath(path);
}

// The new path must carry the device name. The number stays the same, and since directories list
// numbers and not names, a new name within a directory needs just a new version of the file's own
// record.
int renameTo(int inode, const char *newPath)
{
    Inode &e = g.inodes[inode];
    if (newPath == nullptr || strncmp(newPath, "/sfs", 4) != 0)
        return fail(22);
    const char *path = newPath + 4;
    const char *target;
    int parent = parentOf(path, &target);
    if (parent < 0)
        return fail(22);
    if (strcmp(target, e.name) == 0 || target[0] == 0)
        return fail(22);
    if (strlen(target) > kNameMax)
        return fail(26);
    int other = childNamed(parent, target, (int)strlen(target));
    // A different file that already has the new name is removed first, under the usual rules: if
    // it is open or a filled directory, the rename fails.
    if (other >= 0 && other != inode && removePath(path) != 0)
        return -1;
    int size = e.size > 0 ? e.size : 0;
    unsigned char *data = loadData(e, size);
    if (data == nullptr)
        return -1;
    char *name = strdup(target);
    if (name == nullptr) {
        free(data);
        return fail(12);
    }
    char *oldName = e.name;
    uint16_t oldL = e.headerLength;
    // buildRecord takes name and L from the entry, so both change before the write. The old name
    // is freed only after success, so it can be put back.
    e.name = name;
    e.headerLength = (uint16_t)(10 + strlen(target) + 1);
    int rc = writeVersion(inode, data, size);
    free(data);
    if (rc != 0) {
        free(name);
        e.name = oldName;
        e.headerLength = oldL;
        return -1;
    }
    free(oldName);
    return 0;
}

// The position serves as the cursor. With two children the calls give the first name, the second
// name, then -1, and after that the listing starts over.
int readDir(Inode &e, SfsDirent *entry)
{
    if (e.type != kTypeDir) {
        lmcReport(&kLog, 8, __LINE__, "fioreaddir: not a directory entry.");
        return fail(20);
    }
    if (e.position == -1 || e.size <= 0 || e.position >= e.size) {
        e.position = 0;
        return -1;
    }
    unsigned char raw[2];
    if (readData(e, e.position, raw, 2) != 0)
        return -1;
    int child = getLe16(raw);
    e.position += 2;
    if (e.position >= e.size)
        e.position = -1;
    if (child >= kInodes || g.inodes[child].name == nullptr)
        return fail(2);
    if (strlen(g.inodes[child].name) > 98) {
        lmcReport(&kLog, 8, __LINE__, "fioreaddir: length of filename is longer than expected");
        return -1;
    }
    strcpy(entry->d_name, g.inodes[child].name);
    return 0;
}

// The argument is either a number or an address, depending on the code; addresses are used as
// given.
int sfsIoctl(int value, int code, int argument)
{
    Guard hold;
    SfsFd *fd = (SfsFd *)(intptr_t)value;
    int inode = fd->inode;
    Inode &e = g.inodes[inode];
    switch (code) {
    case SFS_FIONREAD: *(int *)(intptr_t)argument = e.size - e.position; return 0;
    case SFS_FIOSEEK:
        // The end of the file is a valid position; beyond it is not, so seeking cannot open a gap.
        if (argument < 0 || argument > e.size)
            return fail(22);
        e.position = argument;
        return argument;
    case SFS_FIOWHERE: return e.position;
    case SFS_FIORENAME: return renameTo(inode, (const char *)(intptr_t)argument);
    case SFS_FIOGETNAME: strcpy((char *)(intptr_t)argument, e.name != nullptr ? e.name : ""); return 0;
    case SFS_FIONFREE: *(int *)(intptr_t)argument = freeSpace(e.sector); return 0;
    case SFS_FIOMKDIR: {
        const char *path = (const char *)(intptr_t)argument;
        if (path == nullptr)
            return fail(2);
        // Path lookups work relative to the device, so the device name is cut off here. Open and
        // remove do not cut it themselves.
        if (strncmp(path, "/sfs", 4) == 0 && isSeparator(path[4]))
            path += 4;
        // Opening with kCreate and the directory type makes the directory. The descriptor is not
        // needed and is closed at once.
        int made = sfsOpenLocked(path, kCreate, kTypeDir);
        if (made == -1)
            return -1;
        return sfsClose(made);
    }
    case SFS_FIORMDIR: {
        // The argument is a whole path: the device name goes.
        const char *path = (const char *)(intptr_t)argument;
        if (path == nullptr)
            return fail(2);
        if (strncmp(path, "/sfs", 4) == 0 && (path[4] == 0 || isSeparator(path[4])))
            path += 4;
        return removePath(path);
    }
    case SFS_FIOATTRIBSET: {
        if (argument != 0 && argument != 1)
            return fail(22);
        int size = e.size > 0 ? e.size : 0;
        unsigned char *data = loadData(e, size);
        if (data == nullptr)
            return -1;
        uint16_t old = e.attributes;
        // The attribute lives in the record header, so the whole file is written again to change
        // it. Value 1 refuses opening for writing, and on a directory it also refuses adding and
        // removing children.
        e.attributes = (uint16_t)argument;
        int rc = writeVersion(inode, data, size);
        free(data);
        if (rc != 0)
            e.attributes = old;
        return rc;
    }
    case SFS_FIOREADDIR: return readDir(e, (SfsDirent *)(intptr_t)argument);
    case SFS_FIOFSTATGET: {
        IosStat *st = (IosStat *)(intptr_t)argument;
        memset(st, 0, sizeof *st);
        st->st_dev = (uint32_t)(intptr_t)&g.device;
        st->st_ino = (uint32_t)inode;
        st->st_size = e.size;
        st->st_mode = e.type == kTypeDir ? 0x4000 : 0x8000;
        return 0;
    }
    case SFS_FIOTRUNC: {
        if (e.type != 0 || isFixed(inode))
            return fail(21);
        if (argument < 0 || argument > e.size)
            return fail(22);
        // Reads just the part that stays, so a file can be shortened here but not extended. The
        // position returns to 0.
        unsigned char *data = loadData(e, argument);
        if (data == nullptr)
            return -1;
        int rc = writeVersion(inode, data, argument);
        free(data);
        if (rc != 0)
            return -1;
        e.position = 0;
        return argument;
    }
    case 240: return 0;
    default: return fail(35);
    }
}

} // namespace

extern "C" {

// Bitwise CRC-16 with the reflected polynomial 0xA001, lowest bit first. Passing an earlier result
// as crc continues over further data, and length 0 returns it unchanged. Starting from 0, the
// single byte 0x01 gives 0xC0C1. Changing this would make each stored file with data fail its
// check.
uint16_t sfsCrc16(uint16_t crc, const void *data, int length)
{
    const unsigned char *p = (const unsigned char *)data;
    for (int k = 0; k < length; k++) {
        crc ^= p[k];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

int sfsInit(void)
{
    g.eraseCount = 0;
    g.physical = sysNOVRAMNumSectors();
    // At least two sectors are needed, one for data and one as the scratch.
    if (g.physical == 1)
        g.physical = 2;
    if (g.physical <= 0)
        return -1;
    g.logical = g.physical - 1;
    // Driver, buffers and semaphores are set up once. A later call skips this block and only
    // rebuilds the inode table from flash.
    if (!g.installed) {
        g.drvNum = iosDrvInstall(sfsCreate, sfsRemove, sfsOpen, sfsClose, sfsRead, sfsWrite, sfsIoctl);
        if (g.drvNum < 0)
            return fail(SFS_E_DRIVER);
        if (iosDevAdd(&g.device.header, "/sfs", g.drvNum) != 0) {
            iosDrvRemove(g.drvNum, 1);
            return fail(SFS_E_DEVICE);
        }
        g.kind = sysNOVRAMType();
        g.pageSize = sysFLASHPageSize();
        g.sectorSize = sysNOVRAMSectorSize();
        g.base = sysNOVRAMSectorBase();
        if (g.sectorSize == 0 || g.pageSize <= 0)
            return -1;
        g.writeBuffer = (unsigned char *)malloc(g.sectorSize);
        if (g.writeBuffer == nullptr) {
            lmcReport(&kLog, 8, __LINE__, "SFS failed to allocate write buffer");
            return fail(12);
        }
        g.nextAddress = (uint32_t *)calloc(g.logical, sizeof(uint32_t));
        if (g.nextAddress == nullptr) {
            lmcReport(&kLog, 8, __LINE__, "SFS failed to allocate next address array");
            return fail(12);
        }
        g.lock = semMCreate(5);
        g.availableLock = semMCreate(5);
        if (g.lock == nullptr || g.availableLock == nullptr) {
            lmcReport(&kLog, 8, __LINE__, "SFS failed to create SFS semaphore");
            return -1;
        }
        g.installed = true;
    }
    // Possible only from here on, since the semaphore is created in the block above.
    Guard hold;
    for (int k = 0; k < kInodes; k++) {
        clearEntry(g.inodes[k], k);
        g.available[k] = 1;
    }
    setFixedEntries();
    if (g.kind == 0)
        return 0;
    bool formatted = true;
    // Each logical sector must have at least one copy with a valid header; a single missing one
    // leads to a format of the whole store.
    for (int s = 0; s < g.logical; s++) {
        bool found = false;
        for (int p = 0; p < g.physical && !found; p++) {
            SectorHeader h = readSectorHeader(p);
            found = h.valid && h.logical == s;
        }
        formatted = formatted && found;
    }
    if (!formatted) {
        g.unformatted = 1;
        // Failures of these two calls are reported but do not keep the store from being formatted.
        if (zvkDowngradeUpgradeCheck() < 0)
            lmcReport(&kLog, 8, __LINE__, "flashInit: zvkDowngradeUpgradeCheck() failed when sfs is unformatted");
        if (zvkSyncDates() < 0)
            lmcReport(&kLog, 8, __LINE__, "flashInit: zvkSyncDates() failed when sfs is unformatted");
        return doFormat();
    }
    if (initInodeList() != 0) {
        lmcReport(&kLog, 8, __LINE__, "flashInit: failed to read in file information");
        return -1;
    }
    return 0;
}

// Tells what sfsInit found. It stays 1 after the format, since nothing sets it back.
int sfsSectorIsUnformatted(void) { return g.unformatted; }

int formatFlash(void)
{
    Guard hold;
    return doFormat();
}

int fiofsforcehigh(void)
{
    Guard hold;
    // Looks at physical sector 0. If it holds a logical sector, compacting that moves it to the
    // scratch and leaves sector 0 erased. If it has no valid header, there is nothing to move and
    // the call succeeds.
    SectorHeader h = readSectorHeader(0);
    if (!h.valid)
        return 0;
    if (copySectorToScratch(h.logical, -1, 0) != 0) {
        printf("sfs_freefirstsector: copySectorToScratch failed.\n");
        return -1;
    }
    return 0;
}

void sfsModTest(void) {}

// Erase attempts since the last sfsInit, which sets the counter to 0.
int sfsEraseCount(void) { return g.eraseCount; }

} // extern "C"
