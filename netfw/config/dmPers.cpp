// The persistence image of the persistent objects, its file ("/sfs/dm", or "/nvs/dm" on boards
// with an EEPROM), the writer task "tDmFileOps" with its save credits, and the import and
// export of the image for backup and restore.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bgPollLib.h"
#include "dmInternal.h"
#include "iosLib.h"
#include "secUtilsData.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "lmLib.h"
#include "dmKeys33.h"
#include "vslBytes.h"

int doDmFileOps;
SEM_ID dmFileOpsWDSem;
WDOG_ID dmFileOpsWDId;
int dmFileOpsWDtoVal;
uint32_t lastBump;

namespace {
constexpr LmSource kLog = {LM_MODULE_DM, LM_MODULE_DM << 16, __FILE__, 0};
constexpr uint8_t kPlain = 16;
constexpr uint8_t kEncrypted = 17;
constexpr uint32_t kFlashImage = 47984;
constexpr int kCredits = 92;
constexpr int kWriterPriority = 100;
constexpr int kBumpedPriority = 61;
// A failed save is tried again after this many seconds (each try takes a credit).
constexpr int kRetrySeconds = 60;
constexpr int kIoctlErase = 240;

void fatal(int line, const char *text, uint32_t arg = 0) { lmcReport(&kLog, 16, line, text, arg); }

PersKeyInfoMap *table()
{
    Dm *dm = Dm::pToMe;
    return dm != nullptr ? dm->persKeyTable : nullptr;
}

bool flashStore(uint32_t imageSize) { return imageSize == kFlashImage; }

// Reads exactly length bytes (fewer only at the end of the file).
int readAll(int fd, void *to, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        int n = (int)read(fd, (uint8_t *)to + done, length - done);
        if (n <= 0)
            break;
        done += (uint32_t)n;
    }
    return (int)done;
}
} // namespace

// ---- persistent objects ----

PersKeyInfo::PersKeyInfo(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n, uint32_t max)
    : KeyInfoEntry(g, s, v, c, n, max), state(kNew), copies(nullptr), copyLengths(nullptr)
{
    if (n > 0) {
        copies = (uint8_t **)calloc(n, sizeof(uint8_t *));
        copyLengths = (uint16_t *)calloc(n, sizeof(uint16_t));
    }
}

PersKeyInfo::~PersKeyInfo()
{
    for (uint32_t i = 0; copies != nullptr && i < count; i++)
        free(copies[i]);
    free(copies);
    free(copyLengths);
}

bool PersKeyInfo::storeCopy(uint32_t index, const void *value, uint32_t length)
{
    if (copies == nullptr || copyLengths == nullptr || index >= count)
        return false;
    if (copies[index] != nullptr && length <= copyLengths[index]) {
        memmove(copies[index], value, length);
    } else {
        uint8_t *fresh = (uint8_t *)malloc(length == 0 ? 1 : length);
        if (fresh == nullptr)
            return false;
        memcpy(fresh, value, length);
        free(copies[index]);
        copies[index] = fresh;
    }
    copyLengths[index] = (uint16_t)length;
    return true;
}

const uint8_t *PersKeyInfo::copyOf(uint32_t index, uint32_t *length) const
{
    if (copies == nullptr || index >= count || copies[index] == nullptr)
        return nullptr;
    *length = copyLengths[index];
    return copies[index];
}

// Sets value index to its stored copy (the module's set callback gets it); a missing copy
// takes the default. A read-only object keeps its value.
static int setStored(PersKeyInfo *p, uint32_t key, uint32_t index, const void *def, uint32_t defLength)
{
    uint32_t length = 0;
    const uint8_t *stored = p->copyOf(index, &length);
    int r = stored != nullptr ? p->basicSet(key, stored, length, index, false)
                              : p->dmSet(key, def, defLength, index, false);
    if (r == kDmFailed) {
        if (errnoGet() != S_dm_READ_ONLY)
            return -1;
        errnoSet(0);
    }
    if (p->lengths != nullptr)
        p->lengths[index] = (uint16_t)(stored != nullptr ? length : defLength);
    return 0;
}

int PersKeyInfo::createAlteredSize(uint32_t key, const void *def, uint32_t defLength, uint32_t newCount)
{
    uint8_t **newCopies = (uint8_t **)calloc(newCount, sizeof(uint8_t *));
    if (newCopies == nullptr)
        fatal(__LINE__, "dmCreate malloc valArray failed key=%X\n", key);
    uint16_t *newLengths = (uint16_t *)calloc(newCount, sizeof(uint16_t));
    uint16_t *newCopyLengths = (uint16_t *)calloc(newCount, sizeof(uint16_t));
    if (newLengths == nullptr || newCopyLengths == nullptr)
        fatal(__LINE__, "dmCreate malloc LenArray failed key=%X\n", key);
    if (newCopies == nullptr || newLengths == nullptr || newCopyLengths == nullptr) {
        free(newCopies);
        free(newLengths);
        free(newCopyLengths);
        return -1;
    }
    uint32_t oldCount = count;
    for (uint32_t i = 0; i < oldCount; i++) {
        if (i < newCount) {
            newCopies[i] = copies[i];
            newCopyLengths[i] = copyLengths[i];
            newLengths[i] = lengths != nullptr ? lengths[i] : 0;
        } else {
            free(copies[i]);
        }
    }
    free(copies);
    free(copyLengths);
    free(lengths);
    copies = newCopies;
    copyLengths = newCopyLengths;
    lengths = newLengths;
    count = (uint8_t)newCount;
    for (uint32_t i = 0; i < newCount; i++)
        if (setStored(this, key, i, def, defLength) != 0)
            return -1;
    return 0;
}

int PersKeyInfo::dmCreate(uint32_t key, const void *def, uint32_t defLength, uint16_t startType, uint32_t n)
{
    if ((startType == DM_START_COLD_RESET && !isAlwaysPersistent(key)) || state != kRead)
        return KeyInfoEntry::dmCreate(key, def, defLength, startType, n);
    // Read from the image: the stored values take the place of the default.
    if (n != count) {
        if (createAlteredSize(key, def, defLength, n) != 0)
            return -1;
    } else {
        for (uint32_t i = 0; i < n; i++) {
            uint32_t length = 0;
            const uint8_t *stored = copyOf(i, &length);
            if (stored != nullptr && length > maxSize) {
                uint8_t *cut = (uint8_t *)malloc(maxSize == 0 ? 1 : maxSize);
                if (cut == nullptr) {
                    fatal(__LINE__, "PersKeyInfo malloc of buffer failed");
                    return -1;
                }
                memcpy(cut, stored, maxSize);
                free(copies[i]);
                copies[i] = cut;
                copyLengths[i] = (uint16_t)maxSize;
                lmcReport(&kLog, 8, __LINE__, "key=0x%x, buffer overflow truncating values from %d, to %d", key, length,
                          maxSize);
            }
            if (setStored(this, key, i, def, defLength) != 0)
                return -1;
        }
    }
    setCreated();
    uint32_t word = dmValueWord(key, def);
    for (uint32_t i = 0; i < n; i++)
        pNmThrow(key, i, word);
    return 0;
}

int PersKeyInfo::dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck)
{
    int r = KeyInfoEntry::dmSet(key, value, length, index, changeCheck);
    if (r == kDmChanged && set != nullptr) {
        if (copies == nullptr) {
            errnoSet(S_dm_BAD_PARAM);
            fatal(__LINE__, "dmSet NULL pValArray\n");
            return kDmFailed;
        }
        if (!storeCopy(index, value, length))
            fatal(__LINE__, "dmSet malloc failed\n");
    }
    return r;
}

int PersKeyInfo::dmIncrement(uint32_t key, int32_t amount, uint32_t index)
{
    int r = KeyInfoEntry::dmIncrement(key, amount, index);
    if (r == kDmChanged && !storeCopy(index, Dm::tempBuf, lengthOf(index)))
        fatal(__LINE__, "dmSet malloc failed\n");
    return r;
}

// ---- the table ----

PersKeyInfoMap::PersKeyInfoMap(const char *name, uint32_t size)
    : KeyInfoMap(name),
      nvramAccess(1),
      saveRequest(nullptr),
      imageSize(size),
      image(nullptr),
      appendAt(nullptr),
      buildLength(0),
      overflow(0),
      dirty(0),
      stop(0),
      readPosition(0),
      totalLength(0),
      importFlag(0),
      saveDone(nullptr),
      lastSaveResult(0),
      formatByte(0),
      writerTask(0),
      writerEnded(nullptr),
      releaseWake(nullptr),
      retryPending(0),
      writes(0),
      saveRequests(0)
{
    image = (uint8_t *)malloc(imageSize);
    appendAt = image;
    saveDone = semBCreate(0, 0);
    saveRequest = semBCreate(0, 0);
    writerEnded = semBCreate(0, 0);
    releaseWake = semBCreate(0, 0);
    doDmFileOps = 0;
    if (secUtilsCryptoInit() == -1) {
        printf("\n PersKeyInfoMap():: secUtilsCryptoInit FAILURE\n");
        lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap():: secUtilsCryptoInit failure");
    } else {
        printf("\n PersKeyInfoMap():: secUtilsCryptoInit SUCCESS\n");
    }
}

PersKeyInfoMap::~PersKeyInfoMap()
{
    shutdownDmFileOps();
    destroyAll();
    semDelete(saveRequest);
    semDelete(saveDone);
    semDelete(writerEnded);
    semDelete(releaseWake);
    free(image);
}

KeyInfoEntry *PersKeyInfoMap::allocEntry(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n, uint32_t max)
{
    PersKeyInfo *p = new PersKeyInfo(g, s, v, c, n, max);
    if (p == nullptr || (n > 0 && (p->copies == nullptr || p->copyLengths == nullptr))) {
        delete p;
        fatal(__LINE__, "Couldn't create a PersKeyInfo object");
        return nullptr;
    }
    return p;
}

void PersKeyInfoMap::initiateSave()
{
    if (importFlag != 0) {
        printf(
            "\n *****Persistance file can't be updated as we are in process of DM retore / need reboot after DM "
            "restore; importDmFlag =%d*********\n",
            importFlag);
        return;
    }
    saveRequests++;
    semGive(saveRequest);
}

int PersKeyInfoMap::appendFileBuf(const void *data, uint32_t length)
{
    if (overflow)
        return -1;
    if ((uint32_t)buildLength + length > imageSize) {
        overflow = 1;
        lmcReport(&kLog, 8, __LINE__, "overflowed persistence buffer, newPersFileSize=%d, len=%d", buildLength, length);
        return -1;
    }
    memcpy(appendAt, data, length);
    appendAt += length;
    buildLength = (uint16_t)(buildLength + length);
    return 0;
}

int PersKeyInfoMap::save()
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr || image == nullptr)
        return -1;
    dm->lock();
    if (importFlag != 0) {
        printf("\n\n*****In DM PersKeyInfoMap::save importDmFlag=0x%x ****\n\n\n", importFlag);
        dm->unlock();
        lastSaveResult = writeFile() < 0 ? -1 : 0;
        semGive(saveDone);
        return lastSaveResult;
    }
    memset(image, 0, imageSize);
    appendAt = image;
    overflow = 0;
    buildLength = 0;
    const uint8_t header[3] = {kPlain, 0, 0};
    appendFileBuf(header, 3);
    for (KeyInfoEntry *e = getFirst(); e != nullptr; e = getNext()) {
        PersKeyInfo *p = static_cast<PersKeyInfo *>(e);
        uint32_t key = (uint32_t)(uintptr_t)p->getMEKey();
        uint8_t head[5] = {(uint8_t)key, (uint8_t)(key >> 8), (uint8_t)(key >> 16), (uint8_t)(key >> 24), p->count};
        appendFileBuf(head, 5);
        for (uint32_t i = 0; i < p->count && !overflow; i++) {
            // A value without a copy (an object without a set callback keeps none) is
            // written empty: its length alone would make the rest of the image unreadable.
            uint32_t length = 0;
            const uint8_t *copy = p->copyOf(i, &length);
            if (copy == nullptr)
                length = 0;
            uint8_t l[2] = {(uint8_t)length, (uint8_t)(length >> 8)};
            appendFileBuf(l, 2);
            if (length > 0)
                appendFileBuf(copy, length);
        }
        if (overflow) {
            doneIterating();
            break;
        }
    }
    dirty = 0;
    if (overflow) {
        dm->unlock();
        return -1;
    }
    image[1] = (uint8_t)buildLength;
    image[2] = (uint8_t)(buildLength >> 8);
    dm->unlock();
    if (writeFile() < 0) {
        // The file keeps its last complete content; the save is made again.
        dirty = 1;
        return -1;
    }
    return 0;
}

int PersKeyInfoMap::writeFile()
{
    bool flash = flashStore(imageSize);
    // The EEPROM store holds the encrypted used part only, so its file is cut to it.
    int fd = open(cDM_PERSISTENCE_FILE, flash ? 0x202 : 0x602, 0);
    if (fd < 0) {
        lmcReport(&kLog, 8, __LINE__, "writeFile error %X opening persistence file", (uint32_t)errnoGet());
        return -1;
    }
    uint32_t plainLength = flash ? imageSize - 1 : (buildLength > 3 ? buildLength : 3) - 1;
    uint32_t expected = (plainLength / 16 + 1) * 16;
    uint8_t *out = (uint8_t *)malloc(expected + 1 + 16);
    int written = -1;
    if (out == nullptr) {
        printf("\n\n Encrypt DM Storage()::malloc failed\n\n\n");
    } else {
        memset(out, 0, expected + 1);
        int n = 0;
        int r = secUtils_encryptData(image + 1, out + 1, (int)plainLength, &n);
        if (r != 0 || (uint32_t)n != expected) {
            // The keys may not have been ready at start (the store came up later).
            if (secUtilsCryptoInit() == 0)
                r = secUtils_encryptData(image + 1, out + 1, (int)plainLength, &n);
        }
        if (r == 0 && (uint32_t)n == expected) {
            formatByte = kEncrypted;
            out[0] = kEncrypted;
            // One write: the file system keeps either the whole new image or the old one.
            written = (int)write(fd, out, expected + 1);
            if (written != (int)(expected + 1))
                written = -1;
        } else {
            // Never the plain form: it would put every stored secret on the medium in clear.
            lmcReport(&kLog, 8, __LINE__, "writeFile: encryption failed, persistence file not written");
            free(out);
            close(fd);
            return -1;
        }
        free(out);
    }
    if (written < 0) {
        lmcReport(&kLog, 8, __LINE__, "writeFile error %X writing persistence file", (uint32_t)errnoGet());
        buildLength = 0;
        close(fd);
        return -1;
    }
    errnoSet(0);
    close(fd);
    writes++;
    return written;
}

int PersKeyInfoMap::readBytes(int fd, const uint8_t *buffer, uint32_t bufferLength, void *to, uint32_t length)
{
    if (buffer == nullptr)
        return readAll(fd, to, length) == (int)length ? 0 : -1;
    // In the buffer form readPosition counts from the file's start: byte 0 is the format byte,
    // the decrypted bytes begin at 1.
    uint32_t at = readPosition - 1;
    if (at > bufferLength || bufferLength - at < length)
        return -1;
    memcpy(to, buffer + at, length);
    return 0;
}

int PersKeyInfoMap::readObject(uint32_t key, uint32_t n, int fd, const uint8_t *buffer, uint32_t bufferLength)
{
    PersKeyInfo *p = static_cast<PersKeyInfo *>(allocEntry(nullptr, nullptr, nullptr, nullptr, n, 0));
    if (p == nullptr) {
        lmcReport(&kLog, 8, __LINE__, "readPersistenceFile couldn't allocate entry");
        return -1;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t l[2];
        if (readBytes(fd, buffer, bufferLength, l, 2) != 0)
            goto fail;
        readPosition += 2;
        uint32_t length = getLe16(l);
        if (length > DM_MAX_PERS_LEN)
            goto fail;
        if (readBytes(fd, buffer, bufferLength, Dm::tempBuf, length) != 0)
            goto fail;
        readPosition += length;
        if (p->lengths != nullptr)
            p->lengths[i] = (uint16_t)length;
        if (totalLength < readPosition)
            goto fail;
        if (length > 0 && !p->storeCopy(i, Dm::tempBuf, length))
            goto fail;
    }
    p->setPersistenceRead();
    if (add(key, p) != 0)
        goto fail;
    return 0;
fail:
    delete p;
    lmcReport(&kLog, 8, __LINE__, "error reading persistence file");
    return -1;
}

int PersKeyInfoMap::readPersistenceFile()
{
    readPosition = 0;
    int fd = open(cDM_PERSISTENCE_FILE, 2, 0);
    if (fd < 0)
        return 0;
    uint8_t format = 0;
    uint8_t *body = nullptr, *plain = nullptr;
    uint32_t plainLength = 0;
    if (readAll(fd, &format, 1) != 1 || (format != kPlain && format != kEncrypted)) {
        close(fd);
        return 0;
    }
    readPosition = 1;
    formatByte = format;
    if (format == kEncrypted) {
        bool flash = flashStore(imageSize);
        // The flash store's body is always the image less its format byte, padded; the EEPROM
        // store's is the padded used part, at most that.
        uint32_t bodyMax = (imageSize - 1) / 16 * 16 + 16;
        body = (uint8_t *)malloc(bodyMax + 1);
        if (body == nullptr) {
            lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), malloc failure");
            close(fd);
            return -1;
        }
        plain = (uint8_t *)malloc(bodyMax + 16);
        if (plain == nullptr) {
            lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), malloc failed");
            free(body);
            close(fd);
            return -1;
        }
        int got = readAll(fd, body, bodyMax + 1);
        int n = 0;
        bool sized = flash ? got == (int)bodyMax : got > 0 && got <= (int)bodyMax && got % 16 == 0;
        if (!sized || secUtils_decryptData(body, plain, got, &n) != 0 || n < 2 ||
            (flash && n != (int)(imageSize - 1)) || n > (int)(imageSize - 1)) {
            if (sized)
                lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), Decryption failure");
            free(body);
            free(plain);
            close(fd);
            return -1;
        }
        plainLength = (uint32_t)n;
        totalLength = getLe16(plain);
        readPosition += 2;
    } else {
        uint8_t l[2];
        if (readAll(fd, l, 2) != 2) {
            close(fd);
            return 0;
        }
        totalLength = getLe16(l);
        readPosition += 2;
    }
    for (;;) {
        uint8_t head[5];
        if (readBytes(fd, plain, plainLength, head, 5) != 0)
            break;
        readPosition += 5;
        if (totalLength < readPosition)
            break;
        uint32_t key = getLe32(head);
        if (readObject(key, head[4], fd, plain, plainLength) != 0)
            break;
    }
    free(body);
    free(plain);
    close(fd);
    return 0;
}

void PersKeyInfoMap::informSFStoEraseSector()
{
    int fd = open(cDM_PERSISTENCE_FILE, 0x202, 0);
    if (fd < 0) {
        dmSetUint32(cKeyDmNvramAccessCtrl, 4, 0);
        return;
    }
    int r = ioctl(fd, kIoctlErase, 0);
    close(fd);
    dmSetUint32(cKeyDmNvramAccessCtrl, r != 0 ? 2 : 4, 0);
}

void PersKeyInfoMap::coldReset(bool wipe)
{
    Dm *dm = Dm::pToMe;
    if (dm != nullptr)
        dm->lock();
    for (KeyInfoEntry *e = getFirst(); e != nullptr; e = getNext()) {
        uint32_t key = (uint32_t)(uintptr_t)e->getMEKey();
        if (wipe || !isAlwaysPersistent(key)) {
            removeKey(key);
            delete e;
        }
    }
    // A wipe removed the secure storage: the keys are made anew.
    if (wipe)
        secUtilsCryptoInit();
    setMapDirty();
    // The reset state is written at once: the file was removed with the store's other files,
    // and the always-persistent objects that stay must not wait for the next change.
    initiateSave();
    tDmFileOps_release();
    if (dm != nullptr)
        dm->unlock();
}

int PersKeyInfoMap::importDm(const void *from, uint32_t length)
{
    Dm *dm = Dm::pToMe;
    dm->lock();
    importFlag = 1;
    memcpy(image, from, length < imageSize ? length : imageSize);
    uint32_t used = getLe16(image + 1);
    buildLength = (uint16_t)(used >= 3 && used <= imageSize ? used : imageSize);
    dm->unlock();
    setMapDirty();
    if (dmFileOpsWDSem != nullptr)
        semGive(dmFileOpsWDSem);
    printf("[%s:%d] before\n", "importDm", 719);
    semGive(saveRequest);
    semTake(saveDone, -1);
    printf("[%s:%d] after\n", "importDm", 722);
    if (lastSaveResult == -1) {
        importFlag = 0;
        return -1;
    }
    return 0;
}

int PersKeyInfoMap::exportDm(void *destination)
{
    Dm *dm = Dm::pToMe;
    dm->lock();
    memcpy(destination, image, imageSize);
    dm->unlock();
    return (int)imageSize;
}

int PersKeyInfoMap::getDmBufPtr(uint8_t **out)
{
    Dm *dm = Dm::pToMe;
    dm->lock();
    *out = image;
    importFlag = 2;
    dm->unlock();
    return (int)imageSize;
}

void PersKeyInfoMap::shutdownDmFileOps()
{
    if (writerTask == 0)
        return;
    stop = 1;
    semGive(saveRequest);
    semGive(releaseWake);
    if (dmFileOpsWDSem != nullptr)
        semGive(dmFileOpsWDSem);
    // The writer finishes the round it is in (and the last save) and ends by itself; only a
    // writer that does not come out is deleted.
    int task = writerTask;
    writerTask = 0;
    if (semTake(writerEnded, 60 * sysClkRateGet()) != 0) {
        taskDelete(task);
        return;
    }
    for (int i = 0; i < 500 && taskIdVerify(task) == 0; i++)
        taskDelay(1);
}

// ---- the writer task ----

extern "C" {

int dmGetNvramAccessCtrlKey(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    PersKeyInfoMap *t = table();
    if (t == nullptr) {
        errnoSet(S_dm_NOT_INITIALIZED);
        return -1;
    }
    memcpy(buffer, &t->nvramAccess, 4);
    return 0;
}

int dmSetNvramAccessCtrlKey(void *, const void *value, uint32_t, uint32_t, uint32_t)
{
    PersKeyInfoMap *t = table();
    if (t == nullptr) {
        errnoSet(S_dm_NOT_INITIALIZED);
        return -1;
    }
    memcpy(&t->nvramAccess, value, 4);
    if (t->nvramAccess == 0) {
        t->initiateSave();
        if (dmFileOpsWDSem != nullptr)
            semGive(dmFileOpsWDSem);
    }
    return 0;
}

int dmValidateNvramAccessCtrlKey(uint32_t, const void *value)
{
    if (table() == nullptr) {
        errnoSet(S_dm_NOT_INITIALIZED);
        return -1;
    }
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 0 || v == 1 || v == 2 || v == 4 || v == 8)
        return 0;
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

void tDmFileOps_release(void)
{
    doDmFileOps = 1;
    PersKeyInfoMap *t = table();
    if (t != nullptr)
        semGive(t->releaseWake);
}

void tDmFileOps_poller(int tid, int, int, int)
{
    uint32_t now = tickGet();
    if (now < lastBump || now - lastBump > (uint32_t)sysClkRateGet()) {
        lastBump = now;
        taskPrioritySet(tid, kBumpedPriority);
    }
}

void dmFileOpsWDCallback(int)
{
    semGive(dmFileOpsWDSem);
    wdStart(dmFileOpsWDId, dmFileOpsWDtoVal, dmFileOpsWDCallback, 0);
}

// The writer's end: deletable again, it tells the stopping task and returns.
static int writerEnd(PersKeyInfoMap *t, int status)
{
    taskUnsafe();
    semGive(t->writerEnded);
    return status;
}

int tDmFileOps(int a1, int, int, int, int, int, int, int, int, int)
{
    PersKeyInfoMap *t = (PersKeyInfoMap *)(intptr_t)a1;
    taskSafe();
    // Until the start sequence releases it; the release and a stop wake it at once, in place
    // of a look every 5 seconds.
    while (!doDmFileOps && !t->stop)
        semTake(t->releaseWake, -1);
    if (t->stop)
        return writerEnd(t, 0);
    dmFileOpsWDSem = semCCreate(0, kCredits);
    dmFileOpsWDtoVal = 14400 * sysClkRateGet();
    dmFileOpsWDId = wdCreate();
    wdStart(dmFileOpsWDId, dmFileOpsWDtoVal, dmFileOpsWDCallback, 0);
    taskPrioritySet(0, kWriterPriority);
    if (Dm::pToMe == nullptr)
        return writerEnd(t, -1);
    dmCreateUint32(cKeyDmNvramAccessCtrl, dmGetNvramAccessCtrlKey, dmSetNvramAccessCtrlKey,
                   dmValidateNvramAccessCtrlKey, 1, nullptr, 1);
    int self = taskIdSelf();
    bgPollCreatePoll(tDmFileOps_poller, self, 0, 0, 0);
    for (;;) {
        // A failed save is tried again by itself after a while, even without a new change.
        int requested = semTake(t->saveRequest, t->retryPending ? kRetrySeconds * sysClkRateGet() : -1);
        if (t->stop)
            break;
        if (requested != 0 && !t->saveIsNeeded()) {
            t->retryPending = 0;
            continue;
        }
        semTake(dmFileOpsWDSem, -1);
        if (t->stop)
            break;
        if (t->saveIsNeeded() && t->nvramAccess == 1)
            t->retryPending = t->save() != 0 && t->saveIsNeeded();
        if (t->nvramAccess == 0)
            t->informSFStoEraseSector();
        lastBump = tickGet();
        taskPrioritySet(0, kWriterPriority);
        if (t->stop)
            break;
    }
    // What changed since the last round is written before the writer goes.
    if (t->saveIsNeeded() && t->nvramAccess == 1 && t->importFlag == 0)
        t->save();
    bgPollDeletePoll(tDmFileOps_poller, self, 0, 0, 0);
    wdCancel(dmFileOpsWDId);
    wdDelete(dmFileOpsWDId);
    dmFileOpsWDId = nullptr;
    SEM_ID credits = dmFileOpsWDSem;
    dmFileOpsWDSem = nullptr;
    semDelete(credits);
    return writerEnd(t, 0);
}

int dmFileOpsSpawn(void)
{
    PersKeyInfoMap *t = table();
    if (t == nullptr)
        return -1;
    t->writerTask = taskSpawn("tDmFileOps", 70, 0, 8192, tDmFileOps, (int)(intptr_t)t, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (t->writerTask == -1) {
        t->writerTask = 0;
        return -1;
    }
    return 0;
}

int importDm(const void *image, int length)
{
    PersKeyInfoMap *t = table();
    return t == nullptr || length < 0 ? -1 : t->importDm(image, (uint32_t)length);
}

int exportDm(void *destination)
{
    PersKeyInfoMap *t = table();
    return t == nullptr ? 0 : t->exportDm(destination);
}

int getDmBufPtr(uint8_t **out)
{
    PersKeyInfoMap *t = table();
    return t == nullptr ? 0 : t->getDmBufPtr(out);
}

} // extern "C"
