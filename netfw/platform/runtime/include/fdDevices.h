/*
 * Devices for select loops: "/dev/fdsignal" becomes readable when another task signals it (a
 * write, or sendFdSignal); signals sent while nobody selects are counted and each ends one
 * later select at once. "/dev/fdtimer" becomes readable when the timer armed with control code
 * 200 (ticks) expires; 201 stops it. "/dev/fdnslookup" runs the lookup of the host name written
 * to it in a task of its own; a 4-byte read gives the IPv4 address, or 0xffffffff when the
 * lookup failed. None of them has data to read otherwise.
 */
#ifndef FD_DEVICES_H
#define FD_DEVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FDTIMER_ARM = 200, FDTIMER_STOP = 201 };

int utilInit(void);
int sendFdSignal(int fd);
/* The network stack's host lookup: the IPv4 address as a word, or -1. */
int hostGetByName(char *name);

#ifdef __cplusplus
}

#include "vxwDevice.h"
#include "vslWdLib.h"

class FdSignalHandleInfo : public VxwDeviceContext {
public:
    explicit FdSignalHandleInfo(VxwDevice *device) : VxwDeviceContext(device) {}
    int32_t pending = 0;
};

class FdTimerHandleInfo : public FdSignalHandleInfo {
public:
    explicit FdTimerHandleInfo(VxwDevice *device) : FdSignalHandleInfo(device) {}
    ~FdTimerHandleInfo() override;
    WDOG_ID watchdog = nullptr;
    volatile uint32_t expired = 0;
};

class FdNsLookupHandleInfo : public VxwDeviceContext {
public:
    explicit FdNsLookupHandleInfo(VxwDevice *device) : VxwDeviceContext(device) {}
    volatile uint32_t result = 0;
    volatile uint8_t busy = 0;
    volatile uint8_t hasResult = 0;
    volatile uint8_t closed = 0;
    const char *name = nullptr;
};

class FdSignal : public VxwDevice {
public:
    explicit FdSignal(const char *name) : VxwDevice(name) {}
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;
    void send(FdSignalHandleInfo *context);

protected:
    int selectRead(FdSignalHandleInfo *context, SEL_WAKEUP_NODE *node);
};

class FdTimer : public FdSignal {
public:
    explicit FdTimer(const char *name) : FdSignal(name) {}
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;
};

class FdNsLookup : public VxwDevice {
public:
    explicit FdNsLookup(const char *name) : VxwDevice(name) {}
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;
};

extern FdSignal *gFdSignal;
extern FdTimer *gFdTimer;
extern FdNsLookup *gFdNsLookup;

#endif
#endif
