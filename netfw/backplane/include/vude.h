/*
 * The channel device "/dev/vude" as far as the IIO manager registers its channels with it
 * and hands finished Irps back. The device's descriptor side (open, read, write, select)
 * comes with the channel device itself; until then vudeStandIn.cpp keeps the registrations.
 */
#ifndef VUDE_H
#define VUDE_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "vslQueue.h"

// Irp kinds.
enum : uint32_t {
    cIrpActivate = 0,
    cIrpOpen = 1,
    cIrpEoj = 2,
    cIrpEojReset = 3,
    cIrpClose = 4,
    cIrpIoctl = 16,
    cIrpFlush = 17,
    cIrpReadZbuf = 32,
    cIrpWriteZbuf = 33,
    cIrpReadBuff = 48,
    cIrpWriteBuff = 49,
    cIrpReturnBuffer = 256,
};

class Vude;

// One channel operation handed to the backplane.
struct Irp : QueueEntry {
    uint32_t kind = 0;
    uint32_t handlerId = 0;
    uint32_t status = 0;
    uint32_t jobId = 0;
    void *buffer = nullptr;
    uint32_t length = 0;
    uint32_t code = 0;
    void *argument = nullptr;
    Vude *device = nullptr;
};

class Backplane {
public:
    virtual ~Backplane() {}
    virtual Irp *handleIrp(Irp *irp) = 0;
    virtual int modTest() { return 0; }
    virtual int dump() = 0;
    void handleResponse(Irp *irp);

protected:
    Vude *device = nullptr;
};

class Vude {
public:
    int registerHandler(const char *name, uint32_t handlerId, Backplane *backplane, uint32_t maxWrite,
                        bool activateNext);
    int unregisterHandler(const char *name, uint32_t handlerId);
    void handleResponse(Irp *irp);

    // What is registered (the stand-in's record).
    struct Registration {
        std::string name;
        uint32_t handlerId;
        Backplane *backplane;
        uint32_t maxWrite;
        bool activateNext;
    };
    std::vector<Registration> registrations();
    bool isRegistered(const char *name);
    uint32_t responses() const { return answered; }

private:
    std::mutex lock;
    std::vector<Registration> list;
    uint32_t answered = 0;
};

extern Vude *vude;

extern "C" int vudeInit(void);

#endif
