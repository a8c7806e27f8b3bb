// Test devices built on the firmware side, and the firmware's I/O calls as host code sees
// them (the build names them zvk_<name> inside firmware objects).
#ifndef FW_TEST_DEVICES_H
#define FW_TEST_DEVICES_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include "selectLib.h"
#include "cardCalls.h"

// What a recording device saw and how it answers.
struct TestDevState {
    char lastName[64]; // rest of the path given to the last open or create
    int lastFlags;
    int lastMode;
    int opens;
    int creates;
    int closes;
    int reads;
    int failOpen; // open returns no context
    // control codes 7 (set position), 8 (get position), 1 (unread bytes)
    int position;
    int unread;
    int failPosition;
    // write: the n-th call returns min(writeScript[n], length) while n < writeSteps, then length
    int writeScript[16];
    int writeSteps;
    int writeCalls;
    int written; // bytes accepted so far
    // select control per direction (0 read, 1 write): 0 register, 1 answer "ready now" (1),
    // 2 register and wake at once, -1 refuse with errno selectErrno
    int selectMode[2];
    int selectErrno;
    // called inside close, before the descriptor is free again
    void (*onClose)(void *argument);
    void *onCloseArgument;
    // called with the bytes each write takes
    void (*onWrite)(void *argument, const unsigned char *data, int length);
    void *onWriteArgument;
};

extern "C" {

// ---- the firmware's calls
int zvk_creat(const char *path, mode_t mode);
ssize_t zvk_writev(int fd, const struct iovec *vector, int count);
off_t zvk_lseek(int fd, off_t offset, int whence);
int zvk_unlink(const char *path);
void zvk_perror(const char *text);
char *zvk_getenv(const char *name);
int zvk_setvbuf(FILE *stream, char *buffer, int mode, size_t size);
int zvk_fputc(int c, FILE *stream);
unsigned int zvk_sleep(unsigned int seconds);
int zvk_timer_create(clockid_t clock, struct sigevent *event, timer_t *timer);
int zvk_timer_settime(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old);
int zvk_timer_delete(timer_t timer);

// ---- test devices (their names must outlive them)
// A device that records its calls into state and answers as state says.
void *fwRecordingDeviceCreate(const char *name, TestDevState *state);
// A device with nothing but open and close.
void *fwBareDeviceCreate(const char *name);
// A device whose descriptors read a shared message queue; fwQueueDeviceSend puts a message
// in and wakes a task selecting on it.
void *fwQueueDeviceCreate(const char *name, int maxMsgs, int maxLength);
int fwQueueDeviceSend(void *device, const char *buffer, int length);
// VxwDriver::remove of the device (which destroys it).
int fwDeviceRemove(void *device);
// Destroys a device that is in no table.
void fwDeviceDestroy(void *device);
// Whether the device is reachable through the device table.
int fwDeviceRegistered(void *device);

// ---- contexts behind descriptors
int fwContextRegistered(int fd, int type);
SEL_WAKEUP_NODE *fwContextNode(int fd, int type);
// Sets the context's signature; returns the old one (-1 when the descriptor has none).
int fwContextSetSignature(int fd, int signature);
int fwContextIsMapped(int fd);
// Wakes the descriptor's registration of that direction from the calling task.
void fwContextWake(int fd, int type);
// The classic value behind a descriptor (its context's devCtxGet).
int fwContextClassicValue(int fd);
}

#endif
