// The card's record in the print engine's NVRAM: the network identity mirrored there, the
// start-up decision to restore from it, the restore task "tZVKRestore" and the save task
// "tZVKSave" that follows every later change.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "dmLib.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nmLib.h"
#include "selectLib.h"
#include "sfsLib.h"
#include "vslMfgInfo.h"
#include "zvStartup.h"
#include "brLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "vslBytes.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_CONFIG, LM_LOCATION_CONFIG_TASK, __FILE__, 0};
constexpr int kHeaderSize = 8;
constexpr int kDataReadSize = 108;
constexpr uint32_t kDataOffset = 8;
constexpr uint32_t kOffsetLimit = 909;
constexpr uint16_t kVersion = 10;
constexpr uint32_t kDataLength = 116;
constexpr int kWindowSeconds = 900;

enum Kind { kNumber, kAddress, kSource, kBytes, kHostName };

struct Field {
    uint32_t mask;
    int position;
    int length;
    uint32_t key;
    Kind kind;
};

// In the order jsrWriteFormattedKeys writes them.
const Field kFields[10] = {
    {0x001, 0, 4, cKeyFpJpKey, kNumber},
    {0x002, 5, 6, cKeySuFactoryAddress, kBytes},
    {0x004, 12, 6, cKeyFpMacAddress, kBytes},
    {0x008, 19, 4, mirlKeyTcpConfigIP, kAddress},
    {0x010, 24, 4, mirlKeyTcpConfigSource, kSource},
    {0x020, 29, 4, mirlKeyTcpConfigSubnetMask, kAddress},
    {0x200, 39, 4, mirlKeyTcpConfigDefaultGw, kAddress},
    {0x040, 34, 4, mirlKeyTcpConfigDefaultIp, kNumber},
    {0x080, 44, 15, cKeySuClientId, kBytes},
    {0x100, 60, 33, mirlKeyTcpConfigSysName, kHostName},
};

const struct {
    uint32_t code;
    uint32_t bit;
} kSourceCodes[8] = {{3, 0x8000}, {4, 0x0008}, {5, 0x0010}, {6, 0x0001},
                     {7, 0x0020}, {8, 0x0040}, {9, 0x0004}, {10, 0x0080}};

// The record as read at start-up (header, then the data record).
uint8_t g_copy[ZVK_NVRAM_RECORD_SIZE];
// Fields of the copy known to hold what the NVRAM holds.
uint32_t g_known;
// The copy is read by the restore task and written by the save task.
std::mutex &copyLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}
bool g_certFixup;
bool g_writeAll;
std::atomic<bool> g_blocked;
std::atomic<uint32_t> g_writes;
std::atomic<uint32_t> g_blockedWrites;
std::atomic<bool> g_blockReported;
WDOG_ID g_window;

uint32_t dataOffset() { return getBe32(g_copy + 4); }

// Every write of either kind. After the window only the count moves: the write fails.
int nvWrite(uint32_t offset, const void *bytes, int length, bool immediate)
{
    g_writes++;
    if (g_blocked) {
        g_blockedWrites++;
        if (!g_blockReported.exchange(true))
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "engine NVRAM: write window closed, writes are skipped (first at offset %u)\n", offset);
        return -1;
    }
    int n = immediate ? ezvEngineNvramWriteImmediate((int)offset, bytes, length, 1)
                      : ezvEngineNvramWrite((int)offset, bytes, length, 0);
    return n == length ? 0 : -1;
}

int nvRead(uint32_t offset, void *bytes, int length)
{
    return ezvEngineNvramRead((int)offset, bytes, length) == length ? 0 : -1;
}

// A data offset inside the header would have the data record written over it.
bool headerValid(const uint8_t *h)
{
    return memcmp(h, "ZVK", 3) == 0 && h[3] != 0xFF && getBe32(h + 4) >= kHeaderSize && getBe32(h + 4) < kOffsetLimit;
}

bool dataValid(const uint8_t *d)
{
    return memcmp(d, "DTA", 3) == 0 && d[3] != 0xFF && getBe16(d + 4) > 9 && getBe32(d + 6) > 115;
}

uint32_t sourceToCode(uint32_t bit)
{
    for (const auto &s : kSourceCodes)
        if (s.bit == bit)
            return s.code;
    return 6;
}

uint32_t codeToSource(uint32_t code)
{
    for (const auto &s : kSourceCodes)
        if (s.code == code)
            return s.bit;
    return 0x0001;
}

const Field *fieldOf(uint32_t key)
{
    for (const Field &f : kFields)
        if (f.key == key)
            return &f;
    return nullptr;
}

int fieldIndex(const Field *f) { return (int)(f - kFields); }

// Where a field's bytes lie in the NVRAM and in the copy.
uint32_t fieldOffset(const Field &f) { return dataOffset() + 12 + (uint32_t)f.position; }
uint8_t *fieldInCopy(const Field &f) { return g_copy + kHeaderSize + 12 + f.position; }

// The field's bytes as the key holds them now; -1 when the key cannot be read.
int currentBytes(const Field &f, uint8_t *out)
{
    memset(out, 0, 64);
    uint32_t v = 0;
    switch (f.kind) {
    case kNumber:
    case kSource:
        if (dmGetUint32(f.key, &v, 0) < 0)
            return -1;
        if (f.kind == kSource)
            v = sourceToCode(v);
        putBe32(out, v);
        return 0;
    case kAddress:
        if (dmGetIpAddr(f.key, &v, 0) < 0)
            return -1;
        putBe32(out, v);
        return 0;
    case kBytes: {
        uint8_t buffer[64] = {};
        int size = dmKeyMaxSize(f.key);
        if (size <= 0 || size > (int)sizeof buffer || dmGetStruct(f.key, buffer, (uint32_t)size, 0) < 0)
            return -1;
        memcpy(out, buffer, (size_t)f.length);
        return 0;
    }
    case kHostName: {
        char name[64] = {};
        if (dmGetString(f.key, name, 33, 0) < 0)
            return -1;
        name[32] = 0;
        memcpy(out, name, 33);
        return 0;
    }
    }
    return -1;
}

void writeField(const Field &f)
{
    uint8_t bytes[64];
    if (currentBytes(f, bytes) != 0)
        return;
    uint8_t *copy = fieldInCopy(f);
    int index = fieldIndex(&f);
    if ((g_known & (1u << index)) && memcmp(copy, bytes, (size_t)f.length) == 0)
        return;
    uint8_t check = jsrCheckByte(bytes, f.length);
    uint8_t erased = 0xFF;
    uint32_t at = fieldOffset(f);
    // A write the window skipped changed nothing; once one went through, the field's bytes
    // are what this write leaves.
    if (nvWrite(at + (uint32_t)f.length, &erased, 1, true) != 0) {
        if (!g_blocked)
            g_known &= ~(1u << index);
        return;
    }
    g_known &= ~(1u << index);
    if (nvWrite(at, bytes, f.length, false) != 0)
        return;
    if (nvWrite(at + (uint32_t)f.length, &check, 1, true) != 0)
        return;
    // The copy follows what the NVRAM now holds, so a change back is written too.
    memcpy(copy, bytes, (size_t)f.length);
    copy[f.length] = check;
    g_known |= 1u << index;
}

// Makes the header and the data record valid in the NVRAM (and in the copy).
int makeRecordValid()
{
    uint8_t ff = 0xFF, one = 1;
    if (!headerValid(g_copy)) {
        uint8_t offset[4];
        putBe32(offset, kDataOffset);
        if (nvWrite(3, &ff, 1, true) != 0 || nvWrite(4, offset, 4, false) != 0 || nvWrite(0, "ZVK", 3, false) != 0 ||
            nvWrite(3, &one, 1, true) != 0)
            return -1;
        memcpy(g_copy, "ZVK", 3);
        g_copy[3] = 1;
        memcpy(g_copy + 4, offset, 4);
        memset(g_copy + kHeaderSize, 0, sizeof g_copy - kHeaderSize);
        g_known = 0;
    }
    uint8_t *d = g_copy + kHeaderSize;
    if (!dataValid(d)) {
        uint32_t at = dataOffset();
        uint8_t numbers[6] = {(uint8_t)(kVersion >> 8), (uint8_t)kVersion};
        putBe32(numbers + 2, kDataLength);
        if (nvWrite(at + 3, &ff, 1, true) != 0 || nvWrite(at + 4, numbers, 6, false) != 0 ||
            nvWrite(at, "DTA", 3, false) != 0 || nvWrite(at + 3, &one, 1, true) != 0)
            return -1;
        memset(d, 0, sizeof g_copy - kHeaderSize);
        memcpy(d, "DTA", 3);
        d[3] = 1;
        memcpy(d + 4, numbers, 6);
        g_known = 0;
    }
    return 0;
}

// Restores one key from the copy when its check byte matches.
void restoreKey(uint32_t key)
{
    std::lock_guard<std::mutex> hold(copyLock());
    const Field *f = fieldOf(key == mirlKeyTcpConfigMethod ? mirlKeyTcpConfigSource : key);
    if (f == nullptr)
        return;
    const uint8_t *bytes = fieldInCopy(*f);
    if (jsrCheckByte(bytes, f->length) != bytes[f->length])
        return;
    switch (f->kind) {
    case kNumber: dmSetUint32(key, getBe32(bytes), 0); break;
    case kSource: dmSetUint32(key, codeToSource(getBe32(bytes)), 0); break;
    case kAddress: dmSetIpAddr(key, getBe32(bytes), 0); break;
    case kBytes: {
        uint8_t buffer[16] = {};
        memcpy(buffer, bytes, (size_t)f->length);
        if (key == cKeySuClientId && dmGetStruct(key, buffer, sizeof buffer, 0) >= 0)
            memcpy(buffer, bytes, (size_t)f->length);
        dmSetStruct(key, buffer, key == cKeySuClientId ? 16 : (uint32_t)f->length, 0);
        break;
    }
    case kHostName: {
        char name[33];
        memcpy(name, bytes, 33);
        name[32] = 0;
        dmSetString(key, name, 0);
        break;
    }
    }
}

int openWatcher(const uint32_t *keys, int count)
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return -1;
    for (int i = 0; i < count; i++)
        nmAddFilter(fd, keys[i]);
    return fd;
}

// Waits for one change record; 1 with the record, 0 for nothing, -1 on a select error.
int nextRecord(int fd, NmRecord *record)
{
    SelFdSet set;
    memset(&set, 0, sizeof set);
    set.bits[fd / 32] |= 1u << (fd % 32);
    int rc = select((fd > 1 ? fd : 1) + 1, (fd_set *)&set, nullptr, nullptr, nullptr);
    if (rc < 0) {
        taskDelay(1);
        return -1;
    }
    return read(fd, (char *)record, sizeof *record) == (int)sizeof *record ? 1 : 0;
}

} // namespace

extern "C" {

uint8_t jsrCheckByte(const uint8_t *bytes, int length)
{
    uint32_t s = 0;
    for (int i = 0; i < length; i++)
        s += bytes[i];
    return (uint8_t)((s + s / 255) % 256);
}

void jsrWriteWindowExpired(int) { g_blocked = true; }

void jsrWriteCounts(uint32_t *all, uint32_t *blocked)
{
    if (all != nullptr)
        *all = g_writes;
    if (blocked != nullptr)
        *blocked = g_blockedWrites;
}

int jsrNvramFormatIsValid(void)
{
    std::lock_guard<std::mutex> hold(copyLock());
    memset(g_copy, 0xFF, sizeof g_copy);
    g_known = 0;
    if (nvRead(0, g_copy, kHeaderSize) != 0) {
        memset(g_copy, 0xFF, sizeof g_copy);
        return 0;
    }
    if (!headerValid(g_copy))
        return 0;
    if (nvRead(dataOffset(), g_copy + kHeaderSize, kDataReadSize) != 0) {
        memset(g_copy + kHeaderSize, 0xFF, kDataReadSize);
        return 0;
    }
    if (!dataValid(g_copy + kHeaderSize))
        return 0;
    g_known = 0x3FF;
    return 1;
}

int jsrWriteFormattedKeys(uint32_t mask)
{
    std::lock_guard<std::mutex> hold(copyLock());
    if (makeRecordValid() != 0)
        return -1;
    for (const Field &f : kFields)
        if (mask & f.mask)
            writeField(f);
    return 0;
}

int jsrCheckCertFixup(void)
{
    int flag = g_certFixup ? 1 : 0;
    g_certFixup = false;
    return flag;
}

int jsrStartupDecision(const uint8_t *mac)
{
    uint8_t factory[6];
    if (dmGetStruct(cKeySuFactoryAddress, factory, sizeof factory, 0) >= 0 && memcmp(factory, mac, 6) != 0)
        g_certFixup = true;

    bool restore = false;
    uint32_t startType = 0;
    dmGetUint32(cKeySuStartType, &startType, 0);
    if (startType == DM_START_COLD_RESET) {
        g_writeAll = true;
    } else if (check_restore_mode() == 1) {
        g_writeAll = true;
    } else if (!g_certFixup) {
        if (jsrNvramFormatIsValid()) {
            const uint8_t *stored = fieldInCopy(kFields[1]);
            restore = memcmp(stored, mac, 6) != 0 || sfsSectorIsUnformatted() != 0;
        }
    }
    // Saves compare with the record as it stands, also when it is not restored from.
    if (!restore && g_known == 0)
        jsrNvramFormatIsValid();
    return restore ? 1 : 0;
}

int doZVKSaveRestore(void)
{
    if (g_window == nullptr)
        g_window = wdCreate();
    if (g_window != nullptr)
        wdStart(g_window, kWindowSeconds * sysClkRateGet(), jsrWriteWindowExpired, 0);

    uint8_t mac[6];
    if (sysGetMacAddr(mac) != 0)
        memset(mac, 0xFF, sizeof mac);
    bool restore = jsrStartupDecision(mac) == 1;

    if (restore)
        zvSpawn("tZVKRestore", 20, 8192, ZVKRestore);
    zvSpawn("tZVKSave", 70, 8192, ZVKSaveUpdate);
    return dmSetStruct(cKeySuFactoryAddress, mac, 6, 0);
}

int jsrWriteAllPending(void) { return g_writeAll ? 1 : 0; }

int doZVKSaveRestoreDeferred(void)
{
    if (!g_writeAll)
        return 0;
    g_writeAll = false;
    return jsrWriteFormattedKeys(0x3FF);
}

int ZVKRestore(void)
{
    static const uint32_t watched[8] = {cKeyFpJpKey,
                                        cKeyFpMacAddress,
                                        mirlKeyTcpConfigIP,
                                        mirlKeyTcpConfigMethod,
                                        mirlKeyTcpConfigSubnetMask,
                                        mirlKeyTcpConfigDefaultGw,
                                        mirlKeyTcpConfigDefaultIp,
                                        mirlKeyTcpConfigSysName};
    static const uint32_t order[9] = {cKeyFpJpKey,
                                      cKeyFpMacAddress,
                                      mirlKeyTcpConfigIP,
                                      mirlKeyTcpConfigSource,
                                      mirlKeyTcpConfigSubnetMask,
                                      mirlKeyTcpConfigDefaultGw,
                                      mirlKeyTcpConfigDefaultIp,
                                      mirlKeyTcpConfigSysName,
                                      cKeySuClientId};
    int fd = openWatcher(watched, 8);
    if (fd < 0)
        return -1;
    bool pending[8];
    int count = 8;
    for (bool &p : pending)
        p = true;
    for (uint32_t key : order)
        restoreKey(key);
    while (count > 0) {
        NmRecord r;
        if (nextRecord(fd, &r) != 1)
            continue;
        for (int i = 0; i < 8; i++) {
            if (!pending[i] || watched[i] != r.key)
                continue;
            if (r.key == mirlKeyTcpConfigMethod)
                restoreKey(mirlKeyTcpConfigSource);
            restoreKey(r.key);
            nmDelFilter(fd, r.key);
            pending[i] = false;
            count--;
        }
    }
    return close(fd);
}

int ZVKSaveUpdate(void)
{
    static const uint32_t watched[10] = {mirlKeyTcpConfigTCPIPState,
                                         cKeyFpJpKey,
                                         cKeyFpMacAddress,
                                         mirlKeyTcpConfigIP,
                                         mirlKeyTcpConfigSource,
                                         mirlKeyTcpConfigSubnetMask,
                                         mirlKeyTcpConfigDefaultGw,
                                         mirlKeyTcpConfigDefaultIp,
                                         cKeySuClientId,
                                         mirlKeyTcpConfigSysName};
    int fd = openWatcher(watched, 10);
    if (fd < 0)
        return -1;
    bool stackUp = false;
    for (;;) {
        NmRecord r;
        if (nextRecord(fd, &r) != 1)
            continue;
        if (!stackUp) {
            uint32_t state = 0;
            if (r.key == mirlKeyTcpConfigTCPIPState && dmGetUint32(r.key, &state, 0) >= 0 && state != 0) {
                jsrWriteFormattedKeys(0x3FF);
                stackUp = true;
            }
            continue;
        }
        const Field *f = fieldOf(r.key);
        if (f != nullptr)
            jsrWriteFormattedKeys(f->mask);
    }
}

} // extern "C"
