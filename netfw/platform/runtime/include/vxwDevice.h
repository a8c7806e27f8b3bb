/*
 * Devices and the device-class driver. Every device is a VxwDevice registered under a path
 * name; every descriptor opened on it is a VxwDeviceContext made by the device's open. The
 * one VxwDriver is driver number 1 of the descriptor layer and turns its calls into virtual
 * calls on the device. Classic drivers (routine tables, DEV_HDR devices) are wrapped in
 * VxwIosDevice. Contexts carry the select registrations of their descriptor.
 */
#ifndef VXW_DEVICE_H
#define VXW_DEVICE_H

#include <stdint.h>

#include "iosLib.h"
#include "selectLib.h"

#ifdef __cplusplus

class VxwDevice;
class VxwDeviceContext;

enum : int32_t { kVxwDcSig = 777 };

// How the descriptor layer knows a context: a DEV_HDR-shaped header and the context.
struct tDevEntry {
    DEV_HDR header;
    VxwDeviceContext *context;
};

class VxwDeviceContext {
public:
    explicit VxwDeviceContext(VxwDevice *device);
    virtual ~VxwDeviceContext();
    virtual void *devCtxGet();
    virtual void modTest(int level);
    virtual void dump(int level);

    SEL_WAKEUP_NODE readNode;
    SEL_WAKEUP_NODE writeNode;
    uint32_t readRegistered;
    uint32_t writeRegistered;
    int32_t dcsig;
    VxwDevice *device;
    tDevEntry entry;
    int creator;
    char creatorName[25];
    uint32_t spare;

    VxwDeviceContext(const VxwDeviceContext &) = delete;
    VxwDeviceContext &operator=(const VxwDeviceContext &) = delete;
};

class VxwIosDeviceContext : public VxwDeviceContext {
public:
    VxwIosDeviceContext(VxwDevice *device, int value) : VxwDeviceContext(device), classicValue(value) {}
    void *devCtxGet() override;
    int classicValue;
};

class VxwDevice {
public:
    // The name is kept, not copied: it must outlive the device. The device is listed at once.
    explicit VxwDevice(const char *name);
    virtual ~VxwDevice();
    virtual VxwDeviceContext *newDeviceContext(void *value);
    virtual VxwDeviceContext *create(const char *name, int mode);
    virtual int remove(const char *name);
    virtual VxwDeviceContext *open(const char *name, int flags, int mode) = 0;
    virtual int close(VxwDeviceContext *context) = 0;
    virtual int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length);
    virtual int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length);
    virtual int ioctl(VxwDeviceContext *context, int code, int argument);

    // Select support: keep the node of a registration, drop it, wake it.
    int handleSelect(VxwDeviceContext *context, SEL_WAKEUP_NODE *node);
    int handleUnselect(VxwDeviceContext *context, SEL_WAKEUP_NODE *node);
    void wakeupReader(VxwDeviceContext *context);
    void wakeupWriter(VxwDeviceContext *context);

    const char *name;

    VxwDevice(const VxwDevice &) = delete;
    VxwDevice &operator=(const VxwDevice &) = delete;

protected:
    // A device made while other tasks may open its name: not listed until its maker lists it
    // whole (VxwDriver::add), so that no open meets it half made.
    struct Unlisted {};
    VxwDevice(const char *name, Unlisted) : name(name) {}
};

// The seven routines of a classic driver, in table order.
struct VxwIosRoutines {
    IosCreateRoutine create;
    IosOpenRoutine open;
    IosCloseRoutine close;
    IosReadRoutine read;
    IosWriteRoutine write;
    IosIoctlRoutine ioctl;
    IosRemoveRoutine remove;
};

class VxwIosDevice : public VxwDevice {
public:
    VxwIosDevice(DEV_HDR *header, const char *name, int drvNum);
    VxwDeviceContext *newDeviceContext(void *value) override;
    VxwDeviceContext *create(const char *name, int mode) override;
    int remove(const char *name) override;
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;

    DEV_HDR *classicHeader;
    VxwIosRoutines *routines;
};

class VxwDriver {
public:
    VxwDriver();
    ~VxwDriver();

    static int drvNum;

    static int add(VxwDevice *device);
    static int create(tDevEntry *entry, const char *name, int mode);
    static int open(tDevEntry *entry, const char *name, int flags, int mode);
    static int unlink(tDevEntry *entry, const char *name);
    static int close(tDevEntry *entry);
    static int read(tDevEntry *entry, unsigned char *buffer, unsigned int length);
    static int write(tDevEntry *entry, const unsigned char *buffer, unsigned int length);
    static int ioctl(tDevEntry *entry, int code, int argument);
    static VxwDevice *fhDevGet(tDevEntry *entry, const char *operationName);
    static VxwDeviceContext *mapFd(int fd);
    static int remove(const VxwDevice *device);
};

// A routine that builds the device of a classic device name itself.
typedef int (*VxwAllocationRoutine)(DEV_HDR *header, const char *name, int drvNum, void *argument);

extern VxwDriver *vxwd;

extern "C" {
#endif

int vxwInit(void);
int vxwShutdown(void);
int vxwDriverIfaceInit(void);
int vxwIosDrvInstall(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open, IosCloseRoutine close,
                     IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl);
int vxwIosDeviceAdd(DEV_HDR *header, const char *name, int drvNum);
int RegisterVxwIosAllocationFunc(const char *name,
                                 int (*routine)(DEV_HDR *header, const char *name, int drvNum, void *argument),
                                 void *argument);
int vxwDriverInstallRoutines(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open,
                             IosCloseRoutine close, IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl);
int vxwDriverCreate(const char *name, int mode, DEV_HDR *header);
int vxwDriverOpen(const char *name, int flags, int mode, DEV_HDR *header);
int vxwDriverRemove(const char *name, DEV_HDR *header);
int vxwDriverClose(int value);
int vxwDriverRead(int value, char *buffer, int length);
int vxwDriverWrite(int value, const char *buffer, int length);
int vxwDriverIoctl(int value, int code, int argument);
int vxwDriverSelect(int value, SEL_WAKEUP_NODE *node);
int vxwDriverUnSelect(int value, SEL_WAKEUP_NODE *node);
int vxwDriverNewDeviceContext(DEV_HDR *entry, void *value);
void *vxwDriverDeviceContextGet(int value);
void vxwDriverDeleteDevice(DEV_HDR *entry);
void SetVxwDriverIsIniting(void);
void ClearVxwDriverIsIniting(void);

#ifdef __cplusplus
}
#endif
#endif
