// The descriptor layer: the device table (found by name prefix, newest first), the
// descriptor table and the I/O calls on path names and descriptors. The work behind every
// descriptor is done by the device-class driver (vxwDevice.cpp).
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "iosLib.h"
#include "vxwDevice.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

struct DevRecord {
    int index;
    int drvNum;
    DEV_HDR *header;
    DevRecord *next;
    char name[IOS_NAME_MAX + 1];
};

struct DeviceMgr {
    DevRecord records[IOS_MAX_DEVICES];
    DevRecord *freeList;
    DevRecord *devices; // newest first
    int inUse;
    SEM_ID freeSem;
    SEM_ID listSem;
};

struct FdRecord {
    DevRecord *device; // set when bound; kept after close
    int fd;
    int value; // the context's entry; 0 while free
    FdRecord *nextFree;
    int isFree;
    uint32_t generation; // counts the closes of this number
    char path[IOS_NAME_MAX + 1];
};

struct CtxMgr {
    FdRecord records[IOS_MAX_FDS];
    FdRecord *freeList;
    int inUse;
    SEM_ID sem;
};

DeviceMgr *pDeviceMgr;
CtxMgr *pCtxMgr;

void copyName(char *to, const char *from)
{
    strncpy(to, from, IOS_NAME_MAX);
    to[IOS_NAME_MAX] = 0;
}

// The newest device whose name is a prefix of the path, and the rest of the path.
DevRecord *findDevice(const char *path, const char **rest)
{
    if (pDeviceMgr == nullptr || path == nullptr)
        return nullptr;
    semTake(pDeviceMgr->listSem, -1);
    DevRecord *found = nullptr;
    for (DevRecord *d = pDeviceMgr->devices; d != nullptr; d = d->next) {
        size_t n = strlen(d->name);
        if (strncmp(path, d->name, n) == 0) {
            found = d;
            if (rest != nullptr)
                *rest = path + n;
            break;
        }
    }
    semGive(pDeviceMgr->listSem);
    return found;
}

FdRecord *takeFd(const char *path)
{
    semTake(pCtxMgr->sem, -1);
    FdRecord *r = pCtxMgr->freeList;
    if (r != nullptr) {
        pCtxMgr->freeList = r->nextFree;
        r->nextFree = nullptr;
        r->isFree = 0;
        pCtxMgr->inUse++;
        copyName(r->path, path != nullptr ? path : "");
    }
    semGive(pCtxMgr->sem);
    return r;
}

// Back to the front of the free list, unless it is free already.
void releaseFd(FdRecord *r)
{
    semTake(pCtxMgr->sem, -1);
    r->value = 0;
    __atomic_add_fetch(&r->generation, 1, __ATOMIC_RELEASE);
    if (!r->isFree) {
        r->isFree = 1;
        r->nextFree = pCtxMgr->freeList;
        pCtxMgr->freeList = r;
        pCtxMgr->inUse--;
    }
    semGive(pCtxMgr->sem);
}

// A descriptor number outside the table: reported, -1 with errno 9 (outside input must
// never stop the calling task).
bool badFd(int fd, uint32_t location, int cause)
{
    if (pCtxMgr != nullptr && fd >= 0 && fd < IOS_MAX_FDS)
        return false;
    lmcLog(8, location, nullptr, 0, LM_MODULE_DEVICES, 0, cause, "Bad fd %d\n", fd);
    lmcLog(8, 0x1a2000dc, nullptr, 0, LM_MODULE_DEVICES, 0, 220, "Bad fd %d\n", fd);
    errnoSet(IOS_EBADF);
    return true;
}

int openOrCreate(const char *path, int flags, int mode, bool create)
{
    const char *rest = "";
    DevRecord *d = findDevice(path, &rest);
    if (d == nullptr)
        return -1;
    FdRecord *r = takeFd(path);
    if (r == nullptr) {
        printf("vxwIfaceOpen: out of free Contexts!\n");
        return -1;
    }
    int value = create ? vxwDriverCreate(rest, mode, d->header) : vxwDriverOpen(rest, flags, mode, d->header);
    if (value == -1 || value == 0) {
        releaseFd(r);
        return -1;
    }
    r->device = d;
    r->value = value;
    return r->fd;
}

} // namespace

extern "C" {

int vxwIfaceInit(void)
{
    vxwRtosKernelInstall();
    if (pDeviceMgr != nullptr)
        return 0;
    DeviceMgr *dm = (DeviceMgr *)VANTOR_malloc(sizeof(DeviceMgr));
    CtxMgr *cm = (CtxMgr *)VANTOR_malloc(sizeof(CtxMgr));
    if (dm == nullptr || cm == nullptr) {
        VANTOR_free(dm);
        VANTOR_free(cm);
        return -1;
    }
    memset(dm, 0, sizeof *dm);
    memset(cm, 0, sizeof *cm);
    for (int k = IOS_MAX_DEVICES - 1; k >= 0; k--) {
        dm->records[k].index = k;
        dm->records[k].next = dm->freeList;
        dm->freeList = &dm->records[k];
    }
    for (int k = IOS_MAX_FDS - 1; k >= 0; k--) {
        cm->records[k].fd = k;
        cm->records[k].isFree = 1;
        cm->records[k].nextFree = cm->freeList;
        cm->freeList = &cm->records[k];
    }
    dm->freeSem = semBCreate(0, 1);
    dm->listSem = semBCreate(0, 1);
    cm->sem = semBCreate(0, 1);
    pCtxMgr = cm;
    pDeviceMgr = dm;
    return 0;
}

// ---------------------------------------------------------------- driver side

int iosDrvInstall(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open, IosCloseRoutine close,
                  IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl)
{
    return vxwIosDrvInstall(create, remove, open, close, read, write, ioctl);
}

int iosDrvRemove(int, int)
{
    printf("iosDrvRemove not supported yet!\n");
    return 0;
}

int iosDevAdd(DEV_HDR *device, const char *name, int drvNum)
{
    int wrapped = vxwIosDeviceAdd(device, name, drvNum);
    if (wrapped == 0)
        return 0;
    if (wrapped == -2)
        return -1; // a classic device whose wrapper could not be registered
    if (pDeviceMgr == nullptr || name == nullptr)
        return -1;
    semTake(pDeviceMgr->freeSem, -1);
    DevRecord *d = pDeviceMgr->freeList;
    if (d != nullptr) {
        pDeviceMgr->freeList = d->next;
        pDeviceMgr->inUse++;
    }
    semGive(pDeviceMgr->freeSem);
    if (d == nullptr) {
        printf("vxwIfaceAddDevice: deviceName(%s), out of free Contexts!\n", name);
        return -1;
    }
    d->drvNum = drvNum;
    d->header = device;
    copyName(d->name, name);
    semTake(pDeviceMgr->listSem, -1);
    d->next = pDeviceMgr->devices;
    pDeviceMgr->devices = d;
    semGive(pDeviceMgr->listSem);
    return 0;
}

DEV_HDR *iosDevFind(const char *path, const char **rest)
{
    const char *tail = nullptr;
    DevRecord *d = findDevice(path, &tail);
    if (d == nullptr)
        return nullptr;
    if (rest != nullptr)
        *rest = tail;
    return d->header;
}

DEV_HDR *iosDevFindMatch(const void *key, int (*matches)(DEV_HDR *header, const void *key))
{
    if (pDeviceMgr == nullptr || matches == nullptr)
        return nullptr;
    semTake(pDeviceMgr->listSem, -1);
    DEV_HDR *found = nullptr;
    for (DevRecord *d = pDeviceMgr->devices; d != nullptr && found == nullptr; d = d->next)
        if (matches(d->header, key))
            found = d->header;
    semGive(pDeviceMgr->listSem);
    return found;
}

void iosDevDelete(DEV_HDR *device)
{
    if (pDeviceMgr == nullptr || device == nullptr)
        return;
    semTake(pDeviceMgr->listSem, -1);
    DevRecord *found = nullptr;
    for (DevRecord **p = &pDeviceMgr->devices; *p != nullptr; p = &(*p)->next)
        if ((*p)->header == device) {
            found = *p;
            *p = found->next;
            break;
        }
    semGive(pDeviceMgr->listSem);
    if (found == nullptr)
        return;
    vxwDriverDeleteDevice(device);
    semTake(pDeviceMgr->freeSem, -1);
    found->header = nullptr;
    found->name[0] = 0;
    found->next = pDeviceMgr->freeList;
    pDeviceMgr->freeList = found;
    pDeviceMgr->inUse--;
    semGive(pDeviceMgr->freeSem);
}

int iosFdNew(DEV_HDR *device, const char *name, int value)
{
    DevRecord *d = findDevice(name, nullptr);
    if (d == nullptr && device != nullptr) {
        iosDevAdd(device, name, device->drvNum);
        d = findDevice(name, nullptr);
    }
    if (d == nullptr || pCtxMgr == nullptr) {
        errnoSet(IOS_EBADF);
        return -1;
    }
    FdRecord *r = takeFd(name);
    if (r == nullptr) {
        errnoSet(IOS_EBADF);
        return -1;
    }
    int entry = vxwDriverNewDeviceContext(d->header, (void *)(intptr_t)value);
    if (entry == -1 || entry == 0) {
        releaseFd(r);
        errnoSet(IOS_EBADF);
        return -1;
    }
    r->device = d;
    r->value = entry;
    return r->fd;
}

int iosFdDriverValue(int fd)
{
    if (pCtxMgr == nullptr || fd < 0 || fd >= IOS_MAX_FDS)
        return 0;
    return pCtxMgr->records[fd].value;
}

uint32_t iosFdGeneration(int fd)
{
    if (pCtxMgr == nullptr || fd < 0 || fd >= IOS_MAX_FDS)
        return 0;
    return __atomic_load_n(&pCtxMgr->records[fd].generation, __ATOMIC_ACQUIRE);
}

int iosFdValue(int fd)
{
    if (badFd(fd, 0x1a20013e, 318))
        return -1;
    int value = pCtxMgr->records[fd].value;
    if (value == 0) {
        errnoSet(IOS_EBADF);
        return -1;
    }
    return (int)(intptr_t)vxwDriverDeviceContextGet(value);
}

void iosFdShow(void)
{
    if (pCtxMgr == nullptr)
        return;
    semTake(pCtxMgr->sem, -1);
    for (int k = 0; k < IOS_MAX_FDS; k++) {
        FdRecord *r = &pCtxMgr->records[k];
        if (r->device == nullptr)
            continue;
        printf("%3d %-30s %3d %s %s %s \n", k, r->path, r->device->drvNum, k == ioGlobalStdGet(0) ? "stin" : "\b",
               k == ioGlobalStdGet(1) ? "stout" : "\b", k == ioGlobalStdGet(2) ? "sterr" : "");
    }
    semGive(pCtxMgr->sem);
}

void iosFdFree(int) { printf("iosFdFree not supported\n"); }

int iosFdSet(int, DEV_HDR *, const char *, int)
{
    printf("iosFdSet not supported\n");
    return -1;
}

// ---------------------------------------------------------------- path and descriptor calls

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int mode = va_arg(args, int);
    va_end(args);
    return openOrCreate(path, flags, mode, false);
}

int creat(const char *path, mode_t mode) { return openOrCreate(path, 0, (int)mode, true); }

ssize_t read(int fd, void *buffer, size_t length)
{
    if (badFd(fd, 0x1a2000c6, 198))
        return -1;
    return vxwDriverRead(pCtxMgr->records[fd].value, (char *)buffer, (int)length);
}

ssize_t write(int fd, const void *buffer, size_t length)
{
    if (badFd(fd, 0x1a2000cd, 205))
        return -1;
    return vxwDriverWrite(pCtxMgr->records[fd].value, (const char *)buffer, (int)length);
}

int ioctl(int fd, unsigned long code, ...) noexcept
{
    va_list args;
    va_start(args, code);
    int argument = va_arg(args, int);
    va_end(args);
    if (badFd(fd, 0x1a200137, 311))
        return -1;
    return vxwDriverIoctl(pCtxMgr->records[fd].value, (int)code, argument);
}

// Each buffer is written in full with as many writes as it takes. A failing write ends the
// call with what was written so far; so does a write that makes no progress.
ssize_t writev(int fd, const struct iovec *vector, int count)
{
    if (count < 1)
        return 0;
    if (vector == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    ssize_t total = 0;
    for (int k = 0; k < count; k++) {
        const char *at = (const char *)vector[k].iov_base;
        ssize_t left = (ssize_t)vector[k].iov_len;
        while (left > 0) {
            ssize_t n = write(fd, at, (size_t)left);
            if (n < 0)
                return total > 0 ? total : -1;
            if (n == 0)
                return total;
            if (n > left)
                n = left;
            total += n;
            at += n;
            left -= n;
        }
    }
    return total;
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    int position;
    switch (whence) {
    case 0: return ioctl(fd, 7, (int)offset) == 0 ? offset : -1;
    case 1:
        if ((position = ioctl(fd, 8, 0)) == -1)
            return -1;
        position += (int)offset;
        return ioctl(fd, 7, position) == 0 ? position : -1;
    case 2: {
        if ((position = ioctl(fd, 8, 0)) == -1)
            return -1;
        int unread = 0;
        if (ioctl(fd, 1, (int)(intptr_t)&unread) == -1)
            return -1;
        position += (int)offset + unread;
        return ioctl(fd, 7, position) == 0 ? position : -1;
    }
    default: return -1;
    }
}

int close(int fd)
{
    if (fd < 0)
        return -1;
    if (fd <= 2) {
        lmcLog(8, 0x1a20012f, nullptr, 0, LM_MODULE_DEVICES, 0, 10,
               "vxwIfaceClose: !!! ERROR !!! Bad fd %d getting closed\n", fd);
        return -1;
    }
    if (badFd(fd, 0x1a200117, 279))
        return -1;
    FdRecord *r = &pCtxMgr->records[fd];
    int rc = vxwDriverClose(r->value);
    releaseFd(r);
    return rc;
}

int remove(const char *path) noexcept
{
    const char *rest = "";
    DevRecord *d = findDevice(path, &rest);
    if (d == nullptr) {
        errnoSet(IOS_ENODEV);
        return -1;
    }
    return vxwDriverRemove(rest, d->header);
}

int unlink(const char *path) noexcept { return remove(path); }

} // extern "C"
