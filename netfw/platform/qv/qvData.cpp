// Portability API: data access, event channels over "/dev/nm", timer pipes, select, ioctl.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "qvApi.h"
#include "qvInternal.h"
#include "selectLib.h"
#include "tmAlarmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

const int kDataTypes = 4; // 0 to 3

int dmGet(uint32_t key, int type, void *buffer, int length, int instance)
{
    switch (type) {
    case QV_DATA_UINT32: return dmGetUint32(key, (uint32_t *)buffer, instance) < 0 ? -1 : 4;
    case QV_DATA_STRING: return dmGetString(key, (char *)buffer, (uint32_t)length, instance);
    case QV_DATA_STRUCT:
        if (dmKeyType(key) == DM_TYPE_IPADDR)
            return dmGetIpAddr(key, (uint32_t *)buffer, instance) < 0 ? -1 : 4;
        return dmGetStruct(key, buffer, (uint32_t)length, instance);
    default: return dmGetUniCode(key, (unsigned char *)buffer, (uint32_t)length, instance);
    }
}

int dmSet(uint32_t key, int type, const void *value, int length, int instance)
{
    switch (type) {
    case QV_DATA_UINT32: {
        uint32_t v;
        memcpy(&v, value, 4);
        return dmSetUint32(key, v, instance);
    }
    case QV_DATA_STRING: return dmSetString(key, (const char *)value, instance);
    case QV_DATA_STRUCT:
        if (key & 0x20000000u) {
            uint32_t v;
            memcpy(&v, value, 4);
            return dmSetIpAddr(key, v, instance);
        }
        return dmSetStruct(key, value, (uint32_t)length, instance);
    default: return dmSetUniCode(key, (const unsigned char *)value, (uint32_t)length, instance);
    }
}

uint32_t getStatus()
{
    switch ((uint32_t)errnoGet()) {
    case S_dm_BAD_LEN: return QV_ERR_BAD_LENGTH;
    case S_dm_NO_KEY: return QV_ERR_NOT_FOUND;
    case S_dm_BAD_VALUE: return QV_ERR_BAD_VALUE;
    default: return QV_ERR_FAILURE;
    }
}

uint32_t setStatus()
{
    uint32_t e = (uint32_t)errnoGet();
    if (e == S_dm_VALIDATE_ERROR || e == S_dm_NO_VALIDATE)
        return QV_ERR_INVALID_OBJECT;
    return getStatus();
}

int ngFail(int e)
{
    errnoSet(e);
    return -1;
}

int ngDataErrno(bool set)
{
    uint32_t e = (uint32_t)errnoGet();
    bool invalid = e == S_dm_BAD_LEN || e == S_dm_NO_KEY || e == S_dm_BAD_VALUE ||
                   (set && (e == S_dm_VALIDATE_ERROR || e == S_dm_NO_VALIDATE));
    return ngFail(invalid ? 22 : 101);
}

// Timer-pipe counters, one per family, raised for every attempt.
unsigned g_timerCounter;
unsigned g_ngTimerCounter;

// Creates a pipe under the family's next free name; the descriptor open for reading and
// writing, or -1.
int timerPipe(const char *format, unsigned *counter, char name[30])
{
    for (int attempt = 0; attempt < 3; attempt++) {
        unsigned n = __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED);
        snprintf(name, 30, format, n % 100000u);
        if (pipeDevCreate(name, 10, 100) != 0)
            continue;
        int fd = open(name, PIPE_O_RDWR, 0);
        if (fd < 0) {
            pipeDevDelete(name, 1);
            return -1;
        }
        return fd;
    }
    return -1;
}

uint32_t timerTicks(uint32_t seconds, uint32_t microseconds)
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    return (uint32_t)(((uint64_t)microseconds * rate) / 1000000u) + seconds * rate;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- data access

int qvDataMGet(uint32_t key, int type, void *buffer, int length, int instance)
{
    if (type < 0 || type >= kDataTypes)
        return (int)QV_ERR_FAILURE;
    if (buffer == nullptr)
        return (int)QV_ERR_FAILURE;
    int n = dmGet(key, type, buffer, length, (uint32_t)instance);
    return n < 0 ? (int)getStatus() : n;
}
int qvDataGet(uint32_t key, int type, void *buffer, int length) { return qvDataMGet(key, type, buffer, length, 0); }

int qvDataMSet(uint32_t key, int type, const void *value, int length, int instance)
{
    if (type < 0 || type >= kDataTypes)
        return (int)QV_ERR_LOWER;
    if (value == nullptr)
        return (int)QV_ERR_FAILURE;
    return dmSet(key, type, value, length, instance) < 0 ? (int)setStatus() : 0;
}
int qvDataSet(uint32_t key, int type, const void *value, int length) { return qvDataMSet(key, type, value, length, 0); }

int qvDataMIncrement(uint32_t key, int32_t amount, int instance)
{
    return dmIncrement(key, amount, instance) < 0 ? (int)QV_ERR_FAILURE : 0;
}
int qvDataIncrement(uint32_t key, int32_t amount) { return qvDataMIncrement(key, amount, 0); }

int qvNgDataMGet(uint32_t key, int type, void *buffer, int length, int instance)
{
    if (buffer == nullptr || type < 0 || type >= kDataTypes)
        return ngFail(22);
    int n = dmGet(key, type, buffer, length, instance);
    return n < 0 ? ngDataErrno(false) : n;
}
int qvNgDataGet(uint32_t key, int type, void *buffer, int length) { return qvNgDataMGet(key, type, buffer, length, 0); }

int qvNgDataMSet(uint32_t key, int type, const void *value, int length, int instance)
{
    if (value == nullptr || type < 0 || type >= kDataTypes)
        return ngFail(22);
    return dmSet(key, type, value, length, instance) < 0 ? ngDataErrno(true) : 0;
}
int qvNgDataSet(uint32_t key, int type, const void *value, int length)
{
    return qvNgDataMSet(key, type, value, length, 0);
}

int qvNgDataMIncrement(uint32_t key, int32_t amount, int instance)
{
    int rc = dmIncrement(key, amount, instance);
    return rc < 0 ? ngFail(22) : rc;
}
int qvNgDataIncrement(uint32_t key, int32_t amount) { return qvNgDataMIncrement(key, amount, 0); }

// ---------------------------------------------------------------- event channels

uint32_t qvEventOpen(vantor_resource_t **out)
{
    if (out == nullptr)
        return QV_ERR_LOWER;
    *out = nullptr;
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return QV_ERR_LOWER;
    vantor_resource_t *r;
    if (fd > VANTOR_RESOURCE_MAX_FD || vantorResourceMalloc(&r) != 0) {
        close(fd);
        return QV_ERR_LOWER;
    }
    r->kind = VANTOR_RESOURCE_EVENT;
    r->descriptor = fd;
    *out = r;
    return 0;
}

uint32_t qvEventRegister(vantor_resource_t *r, uint32_t key)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_EVENT) != 0)
        return QV_ERR_INVALID_RESOURCE;
    return ioctl(r->descriptor, FIONMADDFILTER, (int)key) == 0 ? 0 : QV_ERR_LOWER;
}

uint32_t qvEventUnregister(vantor_resource_t *r, uint32_t key)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_EVENT) != 0)
        return QV_ERR_INVALID_RESOURCE;
    return ioctl(r->descriptor, FIONMDELFILTER, (int)key) == 0 ? 0 : QV_ERR_LOWER;
}

// A change record into the report: key, value, index.
static int readEvent(int fd, qvEvent_t *event)
{
    memset(event, 0, sizeof *event);
    uint32_t record[4];
    int n = read(fd, record, sizeof record);
    if (n != (int)sizeof record)
        return n < 0 ? -1 : (n == 0 ? 0 : -1);
    event->key = record[0];
    event->value = record[3];
    event->index = record[1];
    return n;
}

uint32_t qvEventRead(vantor_resource_t *r, qvEvent_t *event)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_EVENT) != 0)
        return QV_ERR_INVALID_RESOURCE;
    if (event == nullptr)
        return QV_ERR_LOWER;
    // Nothing waiting is a failed read too: the caller reads after select said readable.
    return readEvent(r->descriptor, event) == 16 ? 0 : QV_ERR_LOWER;
}

uint32_t qvEventClose(vantor_resource_t **r)
{
    if (r == nullptr || vantorResourceValidate(*r, VANTOR_RESOURCE_EVENT) != 0)
        return QV_ERR_INVALID_RESOURCE;
    close((*r)->descriptor);
    vantorResourceFree(*r);
    *r = nullptr;
    return 0;
}

int qvNgEventOpen(void)
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return ngFail(12);
    if (qvNgResourceOpened(fd, VANTOR_RESOURCE_EVENT) != 0) {
        close(fd);
        return ngFail(12);
    }
    return fd;
}

int qvNgEventRegister(int fd, uint32_t key)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_EVENT) != 0)
        return ngFail(9);
    return ioctl(fd, FIONMADDFILTER, (int)key) == 0 ? 0 : ngFail(12);
}

int qvNgEventUnregister(int fd, uint32_t key)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_EVENT) != 0)
        return ngFail(9);
    return ioctl(fd, FIONMDELFILTER, (int)key) == 0 ? 0 : ngFail(2);
}

int qvNgEventRead(int fd, qvEvent_t *event)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_EVENT) != 0)
        return ngFail(9);
    if (event == nullptr)
        return ngFail(22);
    int n = readEvent(fd, event);
    return n < 0 ? ngFail(11) : n;
}

int qvNgEventClose(int fd)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_EVENT) != 0)
        return ngFail(9);
    if (qvNgResourceClose(fd) != 0)
        return ngFail(1);
    return 0;
}

// ---------------------------------------------------------------- timers

uint32_t qvTimerOpen(vantor_resource_t **out)
{
    if (out == nullptr)
        return QV_ERR_LOWER;
    *out = nullptr;
    vantor_resource_t *r;
    if (vantorResourceMalloc(&r) != 0)
        return QV_ERR_LOWER;
    int fd = timerPipe("/pipe/timer%05d", &g_timerCounter, r->pipeName);
    if (fd < 0 || fd > VANTOR_RESOURCE_MAX_FD) {
        if (fd >= 0) {
            close(fd);
            pipeDevDelete(r->pipeName, 1);
        }
        qvResourceDiscard(r);
        return QV_ERR_LOWER;
    }
    TmAlarm *alarm = tmAlarmCreate();
    if (alarm == nullptr) {
        close(fd);
        pipeDevDelete(r->pipeName, 1);
        qvResourceDiscard(r);
        return QV_ERR_LOWER;
    }
    r->kind = VANTOR_RESOURCE_TIMER;
    r->descriptor = fd;
    r->alarm = alarm;
    r->messageWord = QV_TIMER_MESSAGE_WORD;
    r->armedTicks = 0;
    *out = r;
    return 0;
}

static int arm(vantor_resource_t *r, uint32_t seconds, uint32_t microseconds)
{
    uint32_t ticks = timerTicks(seconds, microseconds);
    r->armedTicks = ticks;
    return tmAlarmSetTicks((TmAlarm *)r->alarm, (int)ticks, r->descriptor, r->messageWord, 0);
}

uint32_t qvTimerSet(vantor_resource_t *r, const qvTimeout_t *timeout)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_TIMER) != 0)
        return QV_ERR_INVALID_RESOURCE;
    if (timeout == nullptr)
        return QV_ERR_LOWER;
    return arm(r, timeout->seconds, timeout->microseconds) == 0 ? 0 : QV_ERR_LOWER;
}

uint32_t qvTimerCancel(vantor_resource_t *r)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_TIMER) != 0)
        return QV_ERR_INVALID_RESOURCE;
    tmAlarmCancel((TmAlarm *)r->alarm);
    r->armedTicks = 0;
    return 0;
}

uint32_t qvTimerClear(vantor_resource_t *r)
{
    if (vantorResourceValidate(r, VANTOR_RESOURCE_TIMER) != 0)
        return QV_ERR_INVALID_RESOURCE;
    char scratch[30];
    read(r->descriptor, scratch, sizeof scratch);
    return 0;
}

uint32_t qvTimerClose(vantor_resource_t **r)
{
    if (r == nullptr || vantorResourceValidate(*r, VANTOR_RESOURCE_TIMER) != 0)
        return QV_ERR_INVALID_RESOURCE;
    vantor_resource_t *t = *r;
    // Stop the alarm before its descriptor goes: a late expiry would write into whatever
    // takes the descriptor number next.
    tmAlarmCancel((TmAlarm *)t->alarm);
    close(t->descriptor);
    pipeDevDelete(t->pipeName, 1);
    tmAlarmDelete((TmAlarm *)t->alarm);
    vantorResourceFree(t);
    *r = nullptr;
    return 0;
}

int qvNgTimerOpen(void)
{
    char name[30];
    int fd = timerPipe("/pipe/ngTimer%05d", &g_ngTimerCounter, name);
    if (fd < 0)
        return ngFail(12);
    TmAlarm *alarm = tmAlarmCreate();
    if (alarm == nullptr || qvNgResourceOpened(fd, VANTOR_RESOURCE_TIMER) != 0) {
        if (alarm != nullptr)
            tmAlarmDelete(alarm);
        close(fd);
        pipeDevDelete(name, 1);
        return ngFail(12);
    }
    vantor_resource_t *r = vantorNgResourcePtr(fd);
    r->alarm = alarm;
    r->messageWord = QV_TIMER_MESSAGE_WORD;
    r->armedTicks = 0;
    memcpy(r->pipeName, name, sizeof r->pipeName);
    return fd;
}

int qvNgTimerSet(int fd, const struct timeval *timeout)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_TIMER) != 0)
        return ngFail(9);
    if (timeout == nullptr || timeout->tv_sec < 0 || timeout->tv_usec < 0)
        return ngFail(22);
    return arm(vantorNgResourcePtr(fd), (uint32_t)timeout->tv_sec, (uint32_t)timeout->tv_usec) == 0 ? 0 : ngFail(22);
}

int qvNgTimerCancel(int fd)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_TIMER) != 0)
        return ngFail(9);
    vantor_resource_t *r = vantorNgResourcePtr(fd);
    tmAlarmCancel((TmAlarm *)r->alarm);
    r->armedTicks = 0;
    return 0;
}

int qvNgTimerClear(int fd)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_TIMER) != 0)
        return ngFail(9);
    char scratch[30];
    read(fd, scratch, sizeof scratch);
    return 0;
}

int qvNgTimerClose(int fd)
{
    if (vantorNgResourceValidate(fd, VANTOR_RESOURCE_TIMER) != 0)
        return ngFail(9);
    vantor_resource_t *r = vantorNgResourcePtr(fd);
    TmAlarm *alarm = (TmAlarm *)r->alarm;
    char name[30];
    memcpy(name, r->pipeName, sizeof name);
    tmAlarmCancel(alarm);
    qvNgResourceClose(fd);
    pipeDevDelete(name, 1);
    tmAlarmDelete(alarm);
    return 0;
}

// ---------------------------------------------------------------- descriptor utilities

int qvSelect(int count, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout)
{
    if (count > SEL_MAX_WIDTH)
        return ngFail(22);
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return ngFail(22);
    int n = select(count, readSet, writeSet, exceptSet, timeout);
    if (n >= 0)
        return n;
    int e = errnoGet();
    if (e != 9 && e != 22)
        errnoSet(4);
    return -1;
}

int qvIoctl(int fd, int code, int argument)
{
    if (fd < 0)
        return ngFail(9);
    return ioctl(fd, code, argument);
}

int qvFcntl(int, int, int) { return ngFail(22); }

} // extern "C"
