/* The trap manager "/dev/trapman": applications of the card ask for the printer's PML traps of
 * objects of up to eight components. An application opens the device, registers object ids
 * of a printer port (ioctl FIO_TRAP_ADD with a tRegPml), waits in select until a trap is
 * queued, reads it as one 1072-byte TrapRecord and, when it asked for that, acknowledges it
 * (FIO_TRAP_ACK). The printer gets its trap reply (0x87 and the largest outcome given) once
 * every acknowledging application of every entry the trap touched has acknowledged it, or
 * 0x87 0x87 when the last of them closes without acknowledging.
 *
 * Per port: three registration entries of three applications each. Each application's queue
 * holds at most TRAPMAN_QUEUE_MAX records (the oldest is dropped and counted); spare records
 * are kept up to TRAPMAN_SPARE_MAX. The registration table, counts and queues change under
 * the task lock; the trap daemon throws, the applications call from their own tasks. */
#ifndef SNMP_TRAP_MAN_H
#define SNMP_TRAP_MAN_H

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#endif

#include "vslQueue.h"
#include "vxwDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define cTrapManagerFdName "/dev/trapman"
#define FIO_TRAP_ADD 110
#define FIO_TRAP_DEL 111
#define FIO_TRAP_ACK 112
#define FIO_TRAP_CHECK 113
#define TRAPMAN_PORTS 4
#define TRAPMAN_ENTRIES 3
#define TRAPMAN_APPS 3
#define TRAPMAN_MAX_ARCS 8
#define TRAPMAN_VALUE 1024
#define TRAPMAN_QUEUE_MAX 32
#define TRAPMAN_SPARE_MAX 16

/* The argument of FIO_TRAP_ADD, _DEL and _ACK. */
typedef struct tRegPml {
    uint32_t count; /* 1 to 8 */
    uint32_t oid[TRAPMAN_MAX_ARCS];
    uint8_t port; /* 0 to 3 */
    uint8_t flag; /* add: non-zero asks to acknowledge; ack: the outcome for the printer */
    uint8_t zero[2];
    int32_t result; /* written by the device */
} tRegPml;

/* What read hands back. */
typedef struct TrapRecord {
    uint32_t count;
    uint32_t oid[TRAPMAN_MAX_ARCS];
    uint8_t port;
    uint8_t type; /* PML value type */
    uint8_t zero[2];
    uint32_t trapId;
    uint32_t length; /* object id: components; 0x04, 0x08: the value itself; else bytes */
    uint8_t value[TRAPMAN_VALUE];
} TrapRecord;

/* An application's call on its descriptor. */
int ioctlTrap(int fd, int request, tRegPml *arg);
/* 0 when one of the port's registrations holds exactly the object id, else -1. */
int iTrapOidInUsed(const uint32_t *oid, int count, int port);
/* The object id of registration `entry` (0 to 2) of the port: its count, 0 for a free one. */
int trapManEntry(int port, int entry, uint32_t *oid);

#ifdef __cplusplus
}

static_assert(sizeof(tRegPml) == 44, "tRegPml");
static_assert(sizeof(TrapRecord) == 1072, "trap record");

struct SnmpVb;

class TrapInfo : public QueueEntry {
public:
    uint32_t count = 0;
    uint32_t oid[TRAPMAN_MAX_ARCS] = {};
    uint8_t port = 0;
    uint8_t type = 0;
    uint32_t trapId = 0;
    uint32_t length = 0;
    uint8_t value[TRAPMAN_VALUE] = {};
};

class QueueTrapInfo : public QueueTemplate<TrapInfo> {
public:
    explicit QueueTrapInfo(const char *name) : QueueTemplate<TrapInfo>(name) {}
};

class TrapHandleInfo : public VxwDeviceContext {
public:
    explicit TrapHandleInfo(VxwDevice *device);
    ~TrapHandleInfo() override;
    void *devCtxGet() override { return this; }
    void modTest(int) override {}
    void dump(int level) override;

    int taskId;
    char taskName[25];
    QueueTrapInfo queue;
    uint32_t dropped = 0; // records dropped from a full queue
};

class TrapManager : public VxwDevice {
public:
    TrapManager();
    ~TrapManager() override;
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;
    void modTest(int) {}

    // One trap object for the applications that registered it: 1 when it waits for an
    // acknowledgement (the printer's reply is then the trap manager's), else 0.
    int TrapThrow(SnmpVb *vb, int port, int type, uint32_t trapId);
    void Throw(SnmpVb *vb, int port, TrapHandleInfo *context, uint32_t trapId);
    // The printer's trap channel the replies go on (-1: none).
    void setTrapChannel(int fd) { trapFd_ = fd; }

    // The spare records.
    static QueueTrapInfo &freeQ();
    static TrapInfo *newInfo();
    static void deleteInfo(TrapInfo *info);
    static uint32_t spareCount();

private:
    int add(TrapHandleInfo *context, tRegPml *reg);
    int del(TrapHandleInfo *context, tRegPml *reg);
    int ack(TrapHandleInfo *context, tRegPml *reg);
    bool reply(uint8_t outcome);
    std::atomic<int> trapFd_{-1};
};

/* The trap daemon's device while its task runs, else null. */
extern TrapManager *pStaticTrapMan;
/* Empties the registration table (tests). */
void trapManReset();
#endif
#endif
