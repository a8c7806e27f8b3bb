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
#include "dmImage.h"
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

// The task whose get callback reads a masked object's stored form (under the lock), or 0.
int g_storedFormReader = 0;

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

// Whether a decrypted image (without its format byte) is one: its records walk exactly to its
// used length, zeros behind. A wrong key passes the padding check about once in 256.
int imageWalks(const unsigned char *plain, int n, void *)
{
    if (n < 2)
        return 0;
    uint32_t total = getLe16(plain);
    if (total < 3 || total - 1 > (uint32_t)n)
        return 0;
    uint32_t at = 2, end = total - 1;
    while (at + 5 <= end) {
        uint32_t count = plain[at + 4];
        at += 5;
        for (uint32_t k = 0; k < count; k++) {
            if (at + 2 > end)
                return 0;
            at += 2 + (uint32_t)getLe16(plain + at);
            if (at > end)
                return 0;
        }
    }
    if (at != end)
        return 0;
    for (int i = (int)end; i < n; i++)
        if (plain[i] != 0)
            return 0;
    return 1;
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
    if (secret) {
        if (copies[index] != nullptr)
            explicit_bzero(copies[index], copyLengths[index]);
        free(copies[index]);
        copies[index] = nullptr;
        copyLengths[index] = 0;
        return true;
    }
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

bool PersKeyInfo::storeSet(uint32_t key, uint32_t index, const void *value, uint32_t length)
{
    if (!masked || get == nullptr)
        return storeCopy(index, value, length);
    uint8_t *stored = (uint8_t *)malloc(length == 0 ? 1 : length);
    if (stored == nullptr)
        return false;
    g_storedFormReader = taskIdSelf();
    int got = get(context, stored, key, length, index);
    g_storedFormReader = 0;
    bool ok = got == 0 && storeCopy(index, stored, length);
    explicit_bzero(stored, length);
    free(stored);
    return ok;
}

int dmReadingStoredForm(void) { return g_storedFormReader != 0 && g_storedFormReader == taskIdSelf() ? 1 : 0; }

const uint8_t *PersKeyInfo::copyOf(uint32_t index, uint32_t *length) const
{
    if (copies == nullptr || index >= count || copies[index] == nullptr)
        return nullptr;
    *length = copyLengths[index];
    return copies[index];
}

// The stored copy of value index as the created object takes it: longer than the object's
// maximum size it is cut to it (a text keeps its end); one that still does not fit the key's
// type (the image comes from outside) is dropped, and the value takes its default.
bool PersKeyInfo::fitStored(uint32_t key, uint32_t index)
{
    uint32_t length = 0;
    const uint8_t *stored = copyOf(index, &length);
    if (stored == nullptr)
        return true;
    if (length > maxSize) {
        uint8_t *cut = (uint8_t *)malloc(maxSize == 0 ? 1 : maxSize);
        if (cut == nullptr) {
            fatal(__LINE__, "PersKeyInfo malloc of buffer failed");
            return false;
        }
        memcpy(cut, stored, maxSize);
        if (isType(key, DM_TYPE_STRING) && maxSize > 0)
            cut[maxSize - 1] = 0;
        free(copies[index]);
        copies[index] = cut;
        copyLengths[index] = (uint16_t)maxSize;
        lmcReport(&kLog, 8, __LINE__, "key=0x%x, buffer overflow truncating values from %d, to %d", key, length,
                  maxSize);
        stored = cut;
        length = maxSize;
    }
    if (!dmValueFits(key, stored, length, maxSize)) {
        lmcReport(&kLog, 8, __LINE__, "key=0x%x: stored value %d of %d bytes does not fit the key's type, default kept",
                  key, index, length);
        free(copies[index]);
        copies[index] = nullptr;
        copyLengths[index] = 0;
    }
    return true;
}

// Sets value index to its stored copy (the module's set callback gets it); a missing copy
// takes the default, and so does a stored value the object refuses (its validator or set
// callback: a stored image must not keep a module from making its object). A read-only object
// keeps its value.
static int setStored(PersKeyInfo *p, uint32_t key, uint32_t index, const void *def, uint32_t defLength)
{
    if (!p->fitStored(key, index))
        return -1;
    uint32_t length = 0;
    const uint8_t *stored = p->copyOf(index, &length);
    int r = stored != nullptr ? p->basicSet(key, stored, length, index, false) : kDmFailed;
    if (stored != nullptr && r == kDmFailed && errnoGet() != S_dm_READ_ONLY) {
        lmcReport(&kLog, 8, __LINE__, "key=0x%x: stored value %d refused (0x%x), default kept", key, index,
                  (uint32_t)errnoGet());
        free(p->copies[index]);
        p->copies[index] = nullptr;
        p->copyLengths[index] = 0;
        stored = nullptr;
    }
    if (stored == nullptr)
        r = p->dmSet(key, def, defLength, index, false);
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
        for (uint32_t i = 0; i < n; i++)
            if (setStored(this, key, i, def, defLength) != 0)
                return -1;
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
        if (!storeSet(key, index, value, length))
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
      writerStopped(0),
      writerEnded(nullptr),
      saveLock(nullptr),
      stopLock(nullptr),
      releaseWake(nullptr),
      retryPending(0),
      waitingForCredit(0),
      deferred(0),
      writes(0),
      saveRequests(0)
{
    image = (uint8_t *)malloc(imageSize);
    appendAt = image;
    saveDone = semBCreate(0, 0);
    saveRequest = semBCreate(0, 0);
    writerEnded = semBCreate(0, 0);
    saveLock = semMCreate(9);
    stopLock = semMCreate(9);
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
    semDelete(stopLock);
    semDelete(saveLock);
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

int PersKeyInfoMap::saveIfNeeded()
{
    semTake(saveLock, -1);
    int r = saveIsNeeded() ? save() : 1;
    semGive(saveLock);
    return r;
}

int PersKeyInfoMap::save()
{
    semTake(saveLock, -1);
    int r = buildAndWrite();
    semGive(saveLock);
    return r;
}

int PersKeyInfoMap::buildAndWrite()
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
        uint8_t head[5];
        putLe32(head, key);
        head[4] = p->count;
        appendFileBuf(head, 5);
        for (uint32_t i = 0; i < p->count && !overflow; i++) {
            // A value without a copy (an object without a set callback keeps none) is
            // written empty: its length alone would make the rest of the image unreadable.
            uint32_t length = 0;
            const uint8_t *copy = p->copyOf(i, &length);
            if (copy == nullptr)
                length = 0;
            uint8_t l[2];
            putLe16(l, length);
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
    putLe16(image + 1, buildLength);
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

// One object of the image: kept in the table as read, for its module's create.
int PersKeyInfoMap::readObject(const uint8_t *image, const DmImageObject &o)
{
    PersKeyInfo *p = static_cast<PersKeyInfo *>(allocEntry(nullptr, nullptr, nullptr, nullptr, o.count, 0));
    if (p == nullptr) {
        lmcReport(&kLog, 8, __LINE__, "readPersistenceFile couldn't allocate entry");
        return -1;
    }
    for (uint32_t i = 0; i < o.count; i++) {
        uint32_t length = o.valueLength[i];
        if (p->lengths != nullptr)
            p->lengths[i] = (uint16_t)length;
        if (length > 0 && !p->storeCopy(i, image + o.value[i], length))
            goto fail;
    }
    p->setPersistenceRead();
    if (add(o.key, p) != 0)
        goto fail;
    return 0;
fail:
    delete p;
    lmcReport(&kLog, 8, __LINE__, "error reading persistence file");
    return -1;
}

// The file is read whole (it is never larger than the image and its encrypted form), then its
// records are taken with bounded reads: the first damaged record ends the reading, and the
// objects before it stay.
int PersKeyInfoMap::readPersistenceFile()
{
    readPosition = 0;
    int fd = open(cDM_PERSISTENCE_FILE, 2, 0);
    if (fd < 0)
        return 0;
    // The flash store's body is always the image less its format byte, padded; the EEPROM
    // store's is the padded used part, at most that.
    uint32_t bodyMax = (imageSize - 1) / 16 * 16 + 16;
    uint8_t *file = (uint8_t *)malloc(bodyMax + 2);
    if (file == nullptr) {
        lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), malloc failure");
        close(fd);
        return -1;
    }
    int got = readAll(fd, file, bodyMax + 2);
    close(fd);
    if (got < 1 || (file[0] != kPlain && file[0] != kEncrypted)) {
        free(file);
        return 0;
    }
    formatByte = file[0];
    uint8_t *image = file;
    uint32_t size = (uint32_t)got;
    uint8_t *plain = nullptr;
    if (formatByte == kEncrypted) {
        bool flash = flashStore(imageSize);
        uint32_t body = (uint32_t)got - 1;
        bool sized = flash ? body == bodyMax : body > 0 && body <= bodyMax && body % 16 == 0;
        // The decrypted bytes follow a format byte of their own, so that offsets count as in
        // the plain form.
        plain = sized ? (uint8_t *)malloc(bodyMax + 17) : nullptr;
        if (sized && plain == nullptr)
            lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), malloc failed");
        int n = 0;
        if (plain == nullptr ||
            secUtils_decryptDataChecked(file + 1, plain + 1, (int)body, &n, imageWalks, nullptr) != 0 || n < 2 ||
            (flash && n != (int)(imageSize - 1)) || n > (int)(imageSize - 1)) {
            if (plain != nullptr)
                lmcReport(&kLog, 8, __LINE__, "PersKeyInfoMap::readPersistenceFile(), Decryption failure");
            free(plain);
            free(file);
            return -1;
        }
        plain[0] = kEncrypted;
        image = plain;
        size = (uint32_t)n + 1;
    } else if (size > imageSize) {
        size = imageSize;
    }
    DmImageWalk walk;
    dmImageWalkStart(&walk, image, size);
    totalLength = walk.total;
    DmImageObject *o = (DmImageObject *)malloc(sizeof(DmImageObject));
    bool read = true;
    while (o != nullptr && (read = dmImageWalkNext(&walk, o) != 0) && readObject(image, *o) == 0) {}
    // A record whose head is there but whose values are not (or are too long) is damage; the
    // total length ending inside a head is the end.
    if (!read && walk.at <= walk.total && walk.total - walk.at >= 5)
        lmcReport(&kLog, 8, __LINE__, "error reading persistence file");
    readPosition = walk.at;
    free(o);
    free(plain);
    free(file);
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

void PersKeyInfoMap::shutdownDmFileOps(bool lateSave)
{
    // The configuration task (at the shutdown notice), the card's stop and the backplane's
    // shutdown all stop the writer: whichever comes second returns only once the writer has
    // written what was pending and ended.
    semTake(stopLock, -1);
    stopWriter();
    // A change made after the first stop (a handed-over session the system manager saves while
    // the card goes down) has no writer left: the later stop writes it.
    if (lateSave && writerStopped && saveIsNeeded() && nvramAccess == 1 && importFlag == 0)
        save();
    semGive(stopLock);
}

void PersKeyInfoMap::stopWriter()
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
    writerStopped = doDmFileOps != 0;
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

int dmValidateNvramAccessCtrlKey(uint32_t, const void *value, uint32_t)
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
        if (semTake(dmFileOpsWDSem, 0) != 0) {
            // Every credit is spent: the change waits for the watchdog's next one or the stop.
            t->waitingForCredit = 1;
            if (!t->deferred && t->saveIsNeeded()) {
                t->deferred = 1;
                printf(
                    "tDmFileOps: no save credit left: the settings are written when the next credit comes "
                    "(one every 4 hours) or at the orderly stop\n");
            }
            semTake(dmFileOpsWDSem, -1);
            t->waitingForCredit = 0;
        }
        if (t->stop)
            break;
        int saved = t->nvramAccess == 1 ? t->saveIfNeeded() : 1;
        if (saved != 1) {
            t->retryPending = saved != 0 && t->saveIsNeeded();
            if (t->deferred && !t->retryPending) {
                t->deferred = 0;
                printf("tDmFileOps: the waiting settings are written\n");
            }
        }
        if (t->nvramAccess == 0)
            t->informSFStoEraseSector();
        lastBump = tickGet();
        taskPrioritySet(0, kWriterPriority);
        if (t->stop)
            break;
    }
    // What changed since the last round is written before the writer goes.
    if (t->nvramAccess == 1 && t->importFlag == 0 && t->saveIfNeeded() == 0 && t->deferred)
        printf("tDmFileOps: the waiting settings are written\n");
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

int dmFileOpsSaveDeferred(void)
{
    PersKeyInfoMap *t = table();
    if (t == nullptr || t->writerTask == 0)
        return 0;
    // The writer has the change in hand (or is yet to run): the wait ends when it either has
    // written it or waits for a credit.
    for (int k = 0; k < 20 && t->saveIsNeeded() && !t->waitingForCredit; k++)
        taskDelay(sysClkRateGet() / 20 > 0 ? sysClkRateGet() / 20 : 1);
    return t->saveIsNeeded() && t->waitingForCredit ? 1 : 0;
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
