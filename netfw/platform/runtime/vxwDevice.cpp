// The device and driver model: VxwDevice and its contexts, the device-class driver VxwDriver
// (driver number 1 of the descriptor layer), the classic driver table and the wrapper of
// classic devices, and the select registrations of contexts.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "iosLib.h"
#include "vslMap.h"
#include "vxwDevice.h"
#include "lmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

// Carries descriptor calls to device objects and lets classic drivers, which are plain sets of C
// routines, take part as such objects. The value the descriptor layer keeps is the address of the
// entry inside a context; VxwDriver casts it back, checks the context's signature and calls the
// device. A classic device is wrapped in a VxwIosDevice, which passes each call on with the
// classic driver's own value. vxwInit must install the driver before a device is constructed, and
// vxwDriverIfaceInit must create the table before classic drivers are installed.
const int kTableLength = 64;

// The semaphore guards the slots. A free slot is null, and a used one holds a routine record
// allocated by vxwIosDrvInstall; VxwIosDevice objects keep plain pointers to these records, so a
// record must outlive the devices that use it.
struct DeviceTable {
    SEM_ID sem;
    VxwIosRoutines *tables[kTableLength];
    int length;
};

// A routine stored under a device name that takes over from the usual VxwIosDevice wrapping in
// vxwIosDeviceAdd.
class VxwAllocationMapEntry : public MapEntry {
public:
    VxwAllocationMapEntry(VxwAllocationRoutine routine, void *argument) : routine(routine), argument(argument) {}
    VxwAllocationRoutine routine;
    void *argument;
};

// The routines behind the vxwDriver calls at the end. They are null until vxwDriverInstallRoutines
// runs, and those calls then return -1.
VxwIosRoutines driverFuncs;
// While this is 1, the next vxwIosDrvInstall fills driverFuncs and gets number 1 in place of a
// table slot. That install clears it, so later ones go to the table.
int vxwDriverIsIniting = 1;
int vxwDriverDrvNum = 1;
DeviceTable *pDeviceTable;
MapString *pAllocationMap;

// Reports of this layer: errors only. A bad context or a missing operation is the caller's
// failure (-1 with errno), never a stop of the calling task.
#define VXW_REPORT(location, cause, ...) lmcLog(8, location, nullptr, 0, LM_MODULE_DEVICES, 0, cause, __VA_ARGS__)

// The constructor sets the signature and the destructor clears it, so a failed test means that the
// entry does not lead to a live context.
bool contextValid(const VxwDeviceContext *context) { return context != nullptr && context->dcsig == kVxwDcSig; }

// The value given to the descriptor layer is the address of the embedded entry, not of the
// context. drvRead, drvClose and the others cast it back to tDevEntry and reach the context
// through entry.context.
int entryValue(VxwDeviceContext *context) { return (int)(intptr_t)&context->entry; }

// Match routine for iosDevFindMatch: finds the registered entry whose context belongs to the given
// device. The cast relies on the header lying at the start of tDevEntry.
int ownedBy(DEV_HDR *header, const void *device)
{
    VxwDeviceContext *context = header != nullptr ? ((tDevEntry *)header)->context : nullptr;
    return contextValid(context) && context->device == device;
}

// The routines of driver number 1, as the descriptor layer calls them.
int drvCreate(DEV_HDR *header, const char *name, int mode)
{
    return VxwDriver::create((tDevEntry *)header, name, mode);
}
int drvRemove(DEV_HDR *header, const char *name) { return VxwDriver::unlink((tDevEntry *)header, name); }
int drvOpen(DEV_HDR *header, const char *name, int flags, int mode)
{
    return VxwDriver::open((tDevEntry *)header, name, flags, mode);
}
int drvClose(int value) { return VxwDriver::close((tDevEntry *)(intptr_t)value); }
int drvRead(int value, char *buffer, int length)
{
    return VxwDriver::read((tDevEntry *)(intptr_t)value, (unsigned char *)buffer, (unsigned int)length);
}
int drvWrite(int value, const char *buffer, int length)
{
    return VxwDriver::write((tDevEntry *)(intptr_t)value, (const unsigned char *)buffer, (unsigned int)length);
}
int drvIoctl(int value, int code, int argument)
{
    return VxwDriver::ioctl((tDevEntry *)(intptr_t)value, code, argument);
}

// The cast is not checked. It holds for contexts made by VxwIosDevice::newDeviceContext, but not
// for the plain context that VxwDriver::add registers for the device itself.
VxwIosDeviceContext *classicContext(VxwDeviceContext *context) { return static_cast<VxwIosDeviceContext *>(context); }

} // namespace

VxwDriver *vxwd;
// Zero until the VxwDriver constructor stores the installed number; add refuses devices while it
// is below 1.
int VxwDriver::drvNum;

// ---------------------------------------------------------------- contexts

VxwDeviceContext::VxwDeviceContext(VxwDevice *device)
    : readRegistered(0), writeRegistered(0), dcsig(kVxwDcSig), device(device), creator(taskIdSelf()), spare(0)
{
    memset(&readNode, 0, sizeof readNode);
    memset(&writeNode, 0, sizeof writeNode);
    memset(&entry, 0, sizeof entry);
    // The way back from the entry to its context, on which every descriptor call depends.
    entry.context = this;
    const char *owner = taskName(0);
    strncpy(creatorName, owner != nullptr ? owner : "", sizeof creatorName - 1);
    // strncpy writes no end mark when the name fills the space, so the last byte is set here.
    creatorName[sizeof creatorName - 1] = 0;
}

VxwDeviceContext::~VxwDeviceContext() { dcsig = 0; }

// A plain context stands for itself, whereas a classic one answers with the value its driver
// returned from open or create.
void *VxwDeviceContext::devCtxGet() { return this; }
void VxwDeviceContext::modTest(int) {}
void VxwDeviceContext::dump(int) {}

void *VxwIosDeviceContext::devCtxGet() { return (void *)(intptr_t)classicValue; }

// ---------------------------------------------------------------- devices

VxwDevice::VxwDevice(const char *name) : name(name) { VxwDriver::add(this); }

// Does not touch the device list. The entry that the constructor registered is a separate context,
// which vxwDriverDeleteDevice frees before the device.
VxwDevice::~VxwDevice() {}

// Takes the value to be a finished context already. VxwIosDevice differs: there the value is the
// classic driver's own and gets a new context around it.
VxwDeviceContext *VxwDevice::newDeviceContext(void *value) { return (VxwDeviceContext *)value; }

// Answer for a device class that offers no create: it logs the call and fails with IOS_EINVAL.
// VxwDriver::create turns the null into -1. The other operations below follow the same pattern.
VxwDeviceContext *VxwDevice::create(const char *name, int mode)
{
    VXW_REPORT(0x1a0100c6, 9, "VxwDevice::create(0x%08x, 0x%08x) is unexpected.\n", (unsigned)(uintptr_t)name,
               (unsigned)mode);
    errnoSet(IOS_EINVAL);
    return nullptr;
}

int VxwDevice::remove(const char *name)
{
    VXW_REPORT(0x1a0100d8, 9, "VxwDevice::remove(0x%08x) is unexpected.\n", (unsigned)(uintptr_t)name);
    errnoSet(IOS_EINVAL);
    return -1;
}

int VxwDevice::read(VxwDeviceContext *, unsigned char *buffer, unsigned int length)
{
    VXW_REPORT(0x1a0100ea, 9, "VxwDevice::read(0x%08x, 0x%08x) is unexpected.\n", (unsigned)(uintptr_t)buffer, length);
    errnoSet(IOS_EINVAL);
    return -1;
}

int VxwDevice::write(VxwDeviceContext *, const unsigned char *buffer, unsigned int length)
{
    VXW_REPORT(0x1a0100fc, 9, "VxwDevice::write(0x%08x, 0x%08x) is unexpected.\n", (unsigned)(uintptr_t)buffer, length);
    errnoSet(IOS_EINVAL);
    return -1;
}

int VxwDevice::ioctl(VxwDeviceContext *, int code, int argument)
{
    VXW_REPORT(0x1a01010d, 9, "VxwDevice::ioctl(0x%08x, 0x%08x) is unexpected.\n", (unsigned)code, (unsigned)argument);
    errnoSet(IOS_EINVAL);
    return -1;
}

// Records the node in the context, which has one place for reading and one for writing. The
// returned node type tells the caller which of the two copies applies.
int VxwDevice::handleSelect(VxwDeviceContext *context, SEL_WAKEUP_NODE *node)
{
    if (context == nullptr || node == nullptr || (node->type != SELREAD && node->type != SELWRITE)) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    bool reading = node->type == SELREAD;
    uint32_t &flag = reading ? context->readRegistered : context->writeRegistered;
    // A direction that is already registered keeps its first node, and the call still succeeds.
    // The node is copied before the flag becomes 1, the value that wakeupReader and wakeupWriter
    // test.
    if (flag != 1) {
        (reading ? context->readNode : context->writeNode) = *node;
        flag = 1;
    }
    return node->type;
}

// Clears only the flag and leaves the stored node as it was, because VxwIosDevice::ioctl still
// passes that copy to the classic driver afterwards.
int VxwDevice::handleUnselect(VxwDeviceContext *context, SEL_WAKEUP_NODE *node)
{
    if (context == nullptr || node == nullptr || (node->type != SELREAD && node->type != SELWRITE)) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    (node->type == SELREAD ? context->readRegistered : context->writeRegistered) = 0;
    return node->type;
}

// Waking does not end the registration: the flag stays 1 until handleUnselect, so a further call
// wakes the same node again.
void VxwDevice::wakeupReader(VxwDeviceContext *context)
{
    if (context != nullptr && context->readRegistered == 1)
        selWakeup(&context->readNode);
}

void VxwDevice::wakeupWriter(VxwDeviceContext *context)
{
    if (context != nullptr && context->writeRegistered == 1)
        selWakeup(&context->writeNode);
}

// ---------------------------------------------------------------- classic devices

VxwIosDevice::VxwIosDevice(DEV_HDR *header, const char *name, int drvNum)
    : VxwDevice(name), classicHeader(header), routines(nullptr)
{
    // Numbers outside 1 to 63, or a missing table, leave routines null. The device then exists,
    // but its operations fail with IOS_EINVAL, apart from close, which still frees the context.
    if (pDeviceTable != nullptr && drvNum > 0 && drvNum < kTableLength) {
        // vxwIosDrvInstall fills slots under the same semaphore. Only the pointer is copied; the
        // record stays with the table.
        semTake(pDeviceTable->sem, -1);
        routines = pDeviceTable->tables[drvNum];
        semGive(pDeviceTable->sem);
    }
}

VxwDeviceContext *VxwIosDevice::newDeviceContext(void *value)
{
    // A classic driver reports failure as -1. No context is built for it, and the null goes back
    // up as -1. Any other value, 0 included, is kept: a driver that returns 5 gets a context with
    // classicValue 5.
    if ((int)(intptr_t)value == -1)
        return nullptr;
    return new VxwIosDeviceContext(this, (int)(intptr_t)value);
}

VxwDeviceContext *VxwIosDevice::create(const char *name, int mode)
{
    if (routines == nullptr || routines->create == nullptr) {
        errnoSet(IOS_EINVAL);
        return nullptr;
    }
    // The classic driver gets its own header, not the entry under which the wrapper is registered.
    return newDeviceContext((void *)(intptr_t)routines->create(classicHeader, name, mode));
}

VxwDeviceContext *VxwIosDevice::open(const char *name, int flags, int mode)
{
    if (routines == nullptr || routines->open == nullptr) {
        errnoSet(IOS_EINVAL);
        return nullptr;
    }
    return newDeviceContext((void *)(intptr_t)routines->open(classicHeader, name, flags, mode));
}

int VxwIosDevice::remove(const char *name)
{
    if (routines == nullptr || routines->remove == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    return routines->remove(classicHeader, name);
}

// Ends the life of the context. A driver without a close routine counts as a success.
int VxwIosDevice::close(VxwDeviceContext *context)
{
    int rc = 0;
    if (routines != nullptr && routines->close != nullptr)
        rc = routines->close(classicContext(context)->classicValue);
    // The context goes away even when the driver's close fails; the failure code is still
    // returned, but the descriptor value is dead from here on.
    delete context;
    return rc;
}

int VxwIosDevice::read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length)
{
    if (routines == nullptr || routines->read == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    // The driver sees the value it returned itself, never the entry address held by the descriptor
    // layer.
    return routines->read(classicContext(context)->classicValue, (char *)buffer, (int)length);
}

int VxwIosDevice::write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length)
{
    if (routines == nullptr || routines->write == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    return routines->write(classicContext(context)->classicValue, (const char *)buffer, (int)length);
}

int VxwIosDevice::ioctl(VxwDeviceContext *context, int code, int argument)
{
    // Select requests are recorded in the context first, so that the node handed to the driver is
    // one that lives as long as the context, not the caller's.
    if (code == SEL_FIOSELECT || code == SEL_FIOUNSELECT) {
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
        int type = code == SEL_FIOSELECT ? handleSelect(context, node) : handleUnselect(context, node);
        // The handler has already set errno for a null or mistyped node.
        if (type < 0)
            return -1;
        // The classic driver works on the context's own copy of the node.
        argument = (int)(intptr_t)(type == SELREAD ? &context->readNode : &context->writeNode);
    }
    if (routines == nullptr || routines->ioctl == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    // For codes other than the two select ones the argument arrives here unchanged.
    return routines->ioctl(classicContext(context)->classicValue, code, argument);
}

// ---------------------------------------------------------------- the device-class driver

VxwDriver::VxwDriver() { drvNum = iosDrvInstall(drvCreate, drvRemove, drvOpen, drvClose, drvRead, drvWrite, drvIoctl); }

VxwDriver::~VxwDriver() { iosDrvRemove(drvNum, 0); }

// Registers a device under its name. The list entry is itself a VxwDeviceContext, made only to
// lead create, open and unlink to the device; contexts of opened descriptors are separate objects.
int VxwDriver::add(VxwDevice *device)
{
    if (drvNum < 1) {
        errnoSet(0x031a0001);
        VXW_REPORT(0x1a03006c, 9, "driver is not installed");
        return -1;
    }
    VxwDeviceContext *entry = new VxwDeviceContext(device);
    if (entry == nullptr)
        return -1;
    // The header is part of the new context, so after a success the context must stay allocated
    // for as long as the device is listed. It is freed here only on failure.
    if (iosDevAdd(&entry->entry.header, device->name, drvNum) == -1) {
        VXW_REPORT(0x1a030078, 10, "unable to add device.  drvNum=%u, path='%s'", (unsigned)drvNum, device->name);
        delete entry;
        return -1;
    }
    return 0;
}

// Works on the entry of the device itself and returns the entry value of a new context, or -1.
int VxwDriver::create(tDevEntry *entry, const char *name, int mode)
{
    if (entry == nullptr) {
        VXW_REPORT(0x1a0300ca, 9, "devInfo is NULL in create(%s, 0x%08x)", name ? name : "", (unsigned)mode);
        errnoSet(IOS_EBADF);
        return -1;
    }
    // A null context also fails this test, which is why the report reads the signature only when
    // there is a context.
    if (!contextValid(entry->context)) {
        VXW_REPORT(0x1a0300d1, 9, "Internal error in VxwDriver::create(); dcsig = %d, should be %d",
                   entry->context ? entry->context->dcsig : 0, kVxwDcSig);
        errnoSet(IOS_EBADF);
        return -1;
    }
    VxwDeviceContext *context = entry->context->device->create(name, mode);
    return context == nullptr ? -1 : entryValue(context);
}

// Here the entry is the registered one of the device; the value returned belongs to the new
// context, and read, write, ioctl and close later receive that one.
int VxwDriver::open(tDevEntry *entry, const char *name, int flags, int mode)
{
    if (entry == nullptr) {
        VXW_REPORT(0x1a030126, 9, "devInfo is NULL in open(%s, 0x%08x, 0x%08x)", name ? name : "", (unsigned)flags,
                   (unsigned)mode);
        errnoSet(IOS_EBADF);
        return -1;
    }
    if (!contextValid(entry->context)) {
        VXW_REPORT(0x1a03012d, 9, "Internal error in VxwDriver::open(); dcsig = %d, should be %d",
                   entry->context ? entry->context->dcsig : 0, kVxwDcSig);
        errnoSet(IOS_EBADF);
        return -1;
    }
    VxwDeviceContext *context = entry->context->device->open(name, flags, mode);
    return context == nullptr ? -1 : entryValue(context);
}

int VxwDriver::unlink(tDevEntry *entry, const char *name)
{
    if (entry == nullptr) {
        VXW_REPORT(0x1a0300fb, 9, "devInfo is NULL in unlink(%s, 0x%08x)", name ? name : "", 0u);
        errnoSet(IOS_EBADF);
        return -1;
    }
    if (!contextValid(entry->context)) {
        VXW_REPORT(0x1a030102, 9, "Internal error in VxwDriver::unlink(); dcsig = %d, should be %d",
                   entry->context ? entry->context->dcsig : 0, kVxwDcSig);
        errnoSet(IOS_EBADF);
        return -1;
    }
    // The device gets the name alone, as no descriptor or opened context takes part in a removal.
    return entry->context->device->remove(name);
}

// Common check for the calls on an open descriptor. It returns the device only if entry, signature
// and device pointer all hold; otherwise it logs, sets IOS_EBADF and returns null, which the
// callers turn into -1.
VxwDevice *VxwDriver::fhDevGet(tDevEntry *entry, const char *operationName)
{
    if (entry == nullptr) {
        VXW_REPORT(0x1a030172, 9, "pFhInfo is NULL in %s", operationName);
        errnoSet(IOS_EBADF);
        return nullptr;
    }
    if (!contextValid(entry->context)) {
        VXW_REPORT(0x1a030177, 9, "Internal error in VxwDriver::%s(); dcsig = %d, should be %d", operationName,
                   entry->context ? entry->context->dcsig : 0, kVxwDcSig);
        errnoSet(IOS_EBADF);
        return nullptr;
    }
    // A context can outlive its device. close handles that case before it comes here, so this
    // report is for read, write and ioctl.
    if (entry->context->device == nullptr) {
        VXW_REPORT(0x1a030172, 9, "the device of the descriptor is gone in %s", operationName);
        errnoSet(IOS_EBADF);
        return nullptr;
    }
    return entry->context->device;
}

int VxwDriver::close(tDevEntry *entry)
{
    // A context whose device was destroyed under it (a deleted pipe) only goes away.
    if (entry != nullptr && contextValid(entry->context) && entry->context->device == nullptr) {
        // This must precede fhDevGet, which would treat the missing device as an error and leave
        // the context allocated.
        delete entry->context;
        return 0;
    }
    VxwDevice *device = fhDevGet(entry, "close");
    // The device's own close is responsible for deleting the context, as VxwIosDevice::close does,
    // so the entry is not touched afterwards.
    return device == nullptr ? -1 : device->close(entry->context);
}

int VxwDriver::read(tDevEntry *entry, unsigned char *buffer, unsigned int length)
{
    VxwDevice *device = fhDevGet(entry, "read");
    // The context goes along with the call because one device may serve several open descriptors,
    // each with its own state.
    return device == nullptr ? -1 : device->read(entry->context, buffer, length);
}

int VxwDriver::write(tDevEntry *entry, const unsigned char *buffer, unsigned int length)
{
    VxwDevice *device = fhDevGet(entry, "write");
    return device == nullptr ? -1 : device->write(entry->context, buffer, length);
}

int VxwDriver::ioctl(tDevEntry *entry, int code, int argument)
{
    VxwDevice *device = fhDevGet(entry, "ioctl");
    return device == nullptr ? -1 : device->ioctl(entry->context, code, argument);
}

// Turns a descriptor number into its context. Valid numbers run from 0 to IOS_MAX_FDS - 1.
VxwDeviceContext *VxwDriver::mapFd(int fd)
{
    if (fd < 0 || fd >= IOS_MAX_FDS) {
        errnoSet(IOS_EBADF);
        return nullptr;
    }
    // The stored driver value is the one made by entryValue, so the cast gives back the entry. A
    // value of 0 returns null without a report.
    tDevEntry *entry = (tDevEntry *)(intptr_t)iosFdDriverValue(fd);
    if (entry == nullptr)
        return nullptr;
    if (!contextValid(entry->context)) {
        VXW_REPORT(0x1a03018f, 9, "Internal error in VxwDriver::mapFd(%d); dcsig = %d, should be %d", fd,
                   entry->context ? entry->context->dcsig : 0, kVxwDcSig);
        errnoSet(IOS_EBADF);
        return nullptr;
    }
    return entry->context;
}

int VxwDriver::remove(const VxwDevice *device)
{
    // The caller has the device but not its list header, so the list is searched with ownedBy. A
    // null device takes the same failure path as an unregistered one.
    DEV_HDR *header = device != nullptr ? iosDevFindMatch(device, ownedBy) : nullptr;
    if (header == nullptr) {
        VXW_REPORT(0x1a03009c, 9, "Attempted to remove non-registered driver name '%s'",
                   device != nullptr && device->name != nullptr ? device->name : "");
        return -1;
    }
    iosDevDelete(header);
    return 0;
}

// ---------------------------------------------------------------- C entry points

extern "C" {

// The constructor does the installing, so a repeated call changes nothing and keeps the driver
// number.
int vxwInit(void)
{
    if (vxwd == nullptr)
        vxwd = new VxwDriver();
    return 0;
}

int vxwShutdown(void)
{
    if (vxwd != nullptr) {
        delete vxwd;
        // Cleared so that a later vxwInit installs the driver anew.
        vxwd = nullptr;
    }
    return 0;
}

// Creates the driver table and the allocation map, each only if it does not exist yet, so the call
// may be repeated.
int vxwDriverIfaceInit(void)
{
    if (pDeviceTable == nullptr) {
        DeviceTable *table = new DeviceTable;
        if (table == nullptr)
            return -1;
        // Null marks a free slot, so the table must start as zeros.
        memset(table, 0, sizeof *table);
        table->sem = semBCreate(0, 1);
        table->length = kTableLength;
        // Stored last, once the semaphore and length are set, because other functions take a
        // non-null pointer as a table ready for use.
        pDeviceTable = table;
    }
    if (pAllocationMap == nullptr)
        pAllocationMap = new MapString("Driver Allocation Map", 29, 60);
    return 0;
}

// Returns the driver number, or -1 if there is no table or no free slot.
int vxwIosDrvInstall(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open, IosCloseRoutine close,
                     IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl)
{
    if (vxwDriverIsIniting) {
        vxwDriverInstallRoutines(create, remove, open, close, read, write, ioctl);
        vxwDriverIsIniting = 0;
        vxwDriverDrvNum = 1;
        return 1;
    }
    if (pDeviceTable == nullptr)
        return -1;
    // The record's order differs from the parameter order: remove comes second in the call but
    // last in the record.
    VxwIosRoutines *routines = new VxwIosRoutines{create, open, close, read, write, ioctl, remove};
    if (routines == nullptr)
        return -1;
    int number = -1;
    semTake(pDeviceTable->sem, -1);
    // Slot 1 is skipped because number 1 belongs to the device-class driver, and 0 is no usable
    // number. The search takes the lowest free slot: the first classic driver gets 2, the next 3,
    // up to 63.
    for (int k = 2; k < pDeviceTable->length && number < 0; k++)
        if (pDeviceTable->tables[k] == nullptr) {
            pDeviceTable->tables[k] = routines;
            number = k;
        }
    semGive(pDeviceTable->sem);
    // With slots 2 to 63 all taken, nothing refers to the new record, so it is freed.
    if (number < 0)
        delete routines;
    return number;
}

// 0: a classic device, now wrapped and registered; -1: a device of the device-class driver,
// for the descriptor layer to record; -2: a classic device that could not be registered.
int vxwIosDeviceAdd(DEV_HDR *header, const char *name, int drvNum)
{
    // Devices of the device-class driver are objects already and need no wrapper.
    if (drvNum == 1)
        return -1;
    VxwAllocationMapEntry *allocation = pAllocationMap != nullptr && name != nullptr
                                            ? static_cast<VxwAllocationMapEntry *>(pAllocationMap->base_lookup(name))
                                            : nullptr;
    if (allocation != nullptr) {
        // The registered routine takes over the whole job. Its outcome is not examined, and the
        // device counts as handled.
        allocation->routine(header, name, drvNum, allocation->argument);
        return 0;
    }
    VxwIosDevice *device = new VxwIosDevice(header, name, drvNum);
    if (device == nullptr)
        return -2;
    // A constructor cannot return an error, so success is judged by whether VxwDriver::add, called
    // from the base constructor, left an entry for this device in the list.
    if (iosDevFindMatch(device, ownedBy) == nullptr) {
        delete device;
        return -2;
    }
    return 0;
}

// Applies to devices added after this call, since the map is consulted only in vxwIosDeviceAdd.
// vxwDriverIfaceInit must have run first, or the result is -1.
int RegisterVxwIosAllocationFunc(const char *name, VxwAllocationRoutine routine, void *argument)
{
    if (pAllocationMap == nullptr || name == nullptr || routine == nullptr)
        return -1;
    VxwAllocationMapEntry *entry = new VxwAllocationMapEntry(routine, argument);
    if (entry == nullptr)
        return -1;
    // The map holds the pointer from here on, so the entry is not freed in this function.
    pAllocationMap->base_add(name, entry);
    return 0;
}

int vxwDriverInstallRoutines(IosCreateRoutine create, IosRemoveRoutine remove, IosOpenRoutine open,
                             IosCloseRoutine close, IosReadRoutine read, IosWriteRoutine write, IosIoctlRoutine ioctl)
{
    // Replaces the whole set at once; a routine passed as null makes its call return -1.
    driverFuncs = VxwIosRoutines{create, open, close, read, write, ioctl, remove};
    return 0;
}

// The header comes last here but first in the driver routine; open and remove reorder their
// arguments in the same way.
int vxwDriverCreate(const char *name, int mode, DEV_HDR *header)
{
    return driverFuncs.create != nullptr ? driverFuncs.create(header, name, mode) : -1;
}

int vxwDriverOpen(const char *name, int flags, int mode, DEV_HDR *header)
{
    return driverFuncs.open != nullptr ? driverFuncs.open(header, name, flags, mode) : -1;
}

int vxwDriverRemove(const char *name, DEV_HDR *header)
{
    return driverFuncs.remove != nullptr ? driverFuncs.remove(header, name) : -1;
}

// The value is one returned by vxwDriverCreate, vxwDriverOpen or vxwDriverNewDeviceContext.
int vxwDriverClose(int value) { return driverFuncs.close != nullptr ? driverFuncs.close(value) : -1; }

int vxwDriverRead(int value, char *buffer, int length)
{
    return driverFuncs.read != nullptr ? driverFuncs.read(value, buffer, length) : -1;
}

int vxwDriverWrite(int value, const char *buffer, int length)
{
    return driverFuncs.write != nullptr ? driverFuncs.write(value, buffer, length) : -1;
}

int vxwDriverIoctl(int value, int code, int argument)
{
    return driverFuncs.ioctl != nullptr ? driverFuncs.ioctl(value, code, argument) : -1;
}

// Select has no routine of its own: it travels as an ioctl whose integer argument is the address
// of the node.
int vxwDriverSelect(int value, SEL_WAKEUP_NODE *node)
{
    return vxwDriverIoctl(value, SEL_FIOSELECT, (int)(intptr_t)node);
}

int vxwDriverUnSelect(int value, SEL_WAKEUP_NODE *node)
{
    return vxwDriverIoctl(value, SEL_FIOUNSELECT, (int)(intptr_t)node);
}

// Builds a context for a listed device without going through open. For a wrapped classic device
// the value is the driver's own, and -1 yields -1 here too.
int vxwDriverNewDeviceContext(DEV_HDR *header, void *value)
{
    tDevEntry *entry = (tDevEntry *)header;
    if (entry == nullptr || !contextValid(entry->context) || entry->context->device == nullptr)
        return -1;
    VxwDeviceContext *context = entry->context->device->newDeviceContext(value);
    return context == nullptr ? -1 : entryValue(context);
}

// Gives what the device class regards as its context: the object itself, or for a classic device
// the driver's value cast to a pointer.
void *vxwDriverDeviceContextGet(int value)
{
    tDevEntry *entry = (tDevEntry *)(intptr_t)value;
    if (entry == nullptr || !contextValid(entry->context))
        return nullptr;
    return entry->context->devCtxGet();
}

// Frees a registered device and its list entry. The header lies inside the deleted context, so the
// caller must not use it afterwards.
void vxwDriverDeleteDevice(DEV_HDR *header)
{
    tDevEntry *entry = (tDevEntry *)header;
    if (entry == nullptr || !contextValid(entry->context))
        return;
    VxwDeviceContext *context = entry->context;
    // Read before the context is deleted, as the pointer is lost with it. Deleting a null device
    // does nothing.
    VxwDevice *device = context->device;
    delete context;
    delete device;
}

// Makes the next vxwIosDrvInstall replace driverFuncs and return 1 again.
void SetVxwDriverIsIniting(void) { vxwDriverIsIniting = 1; }
// Sends the next vxwIosDrvInstall to the table even if nothing has been installed as number 1.
void ClearVxwDriverIsIniting(void) { vxwDriverIsIniting = 0; }

} // extern "C"
