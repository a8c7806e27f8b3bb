/* AsicBus ("QV Quorl/Tamber Driver"): binds the formatter's ASIC, brings it up and offers its
   memory and I2C controller on the controller handle and one child per function block with
   ChipletIo. */
#include <string.h>

#include "AsicBusInternal.h"

#ifndef ASIC_VENDOR_ID
#error "ASIC_VENDOR_ID: the maker's PCI vendor id"
#endif

/* Steps back from the Memory member to the ASIC_BUS around it. This holds only for a protocol
   pointer that is embedded in such a structure. */
#define BUS_OF_MEMORY(p) ((ASIC_BUS *)((UINT8 *)(p)-offsetof(ASIC_BUS, Memory)))

static EFI_GUID g_pciGuid = EFI_PCI_IO_PROTOCOL_GUID;
static EFI_GUID g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_chipletGuid = CHIPLET_IO_PROTOCOL_GUID;
static EFI_GUID g_memoryGuid = ASIC_MEMORY_PROTOCOL_GUID;
static EFI_GUID g_i2cGuid = ASIC_I2C_PROTOCOL_GUID;
static EFI_GUID g_i2cBlockGuid = ASIC_I2C_BLOCK_PROTOCOL_GUID;

/* Each child keeps a pointer to its row, so the table must stay in static storage. The tag also
   goes into the child's device path and tells the siblings apart. */
static const ASIC_CHILD_ROW g_rows[3] = {
    {{'u', 's', 'b', 'd'}, 0, 0x100000, 0x10000},
    {{'u', 'm', 'a', 'c'}, 0, 0xB0000, 0x400},
    {{'t', 'l', 'v', 'i'}, 0, 0x171800, 0x400},
};

/* ---- ASIC_MEMORY_PROTOCOL ---- */

static EFI_STATUS EFIAPI memAllocate(ASIC_MEMORY_PROTOCOL *This, UINT32 Type, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Address)
{
    /* Address is both input and output: for ASIC_ALLOCATE_ADDRESS it names the wanted place, and
       on success it receives the start of the block. It is left unchanged on failure. */
    if (Type > ASIC_ALLOCATE_ADDRESS || !Address)
        return EFI_INVALID_PARAMETER;
    if (Type == ASIC_ALLOCATE_MAX_ADDRESS)
        return EFI_UNSUPPORTED;
    /* The pool counts in pages, so a fixed address inside a page could not be expressed; the
       division below would silently round it down. */
    if (Type == ASIC_ALLOCATE_ADDRESS && *Address % ASIC_PAGE)
        return EFI_INVALID_PARAMETER;
    ASIC_BLOCK *b = NULL;
    EFI_STATUS s =
        AsicPoolTake(&BUS_OF_MEMORY(This)->Pool, Pages, Type == ASIC_ALLOCATE_ADDRESS, *Address / ASIC_PAGE, &b);
    if (!EFI_ERROR(s))
        *Address = b->First * ASIC_PAGE;
    return s;
}

static EFI_STATUS EFIAPI memFree(ASIC_MEMORY_PROTOCOL *This, EFI_PHYSICAL_ADDRESS Address, UINTN Pages)
{
    ASIC_POOL *pool = &BUS_OF_MEMORY(This)->Pool;
    /* memAllocate hands out only multiples of ASIC_PAGE, so no block can start at such an address. */
    if (Address % ASIC_PAGE)
        return EFI_NOT_FOUND;
    ASIC_BLOCK *b = AsicPoolFindAllocated(pool, Address / ASIC_PAGE, Pages);
    return b ? AsicPoolGive(pool, b) : EFI_NOT_FOUND;
}

/* ---- Children ---- */

static EFI_DEVICE_PATH_PROTOCOL *childPath(EFI_DEVICE_PATH_PROTOCOL *Parent, const ASIC_CHILD_ROW *Row)
{
    /* The new node is copied in at this offset, so head has to be the length without the parent's
       end node. The 4 extra bytes in the allocation hold the new end node. */
    UINTN head = PbDpSize(Parent);
    UINT8 *p = PbAllocZero(head + sizeof(CHIPLET_DEVICE_PATH_NODE) + 4);
    if (!p)
        return NULL;
    memcpy(p, Parent, head);
    /* The length of 28 is stored low byte first and must equal the size of the node: the header
       takes 4 bytes, the GUID 16, and the tag and the last field 8. */
    CHIPLET_DEVICE_PATH_NODE node = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {28, 0}}, CHIPLET_IO_PROTOCOL_GUID, {0}, 0};
    memcpy(node.Tag, Row->Tag, 4);
    memcpy(p + head, &node, sizeof node);
    EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    memcpy(p + head + sizeof node, &end, 4);
    return (EFI_DEVICE_PATH_PROTOCOL *)p;
}

/* Gives up the child's hold on the parent's PCI I/O, takes its protocols away and only then frees
   it. The handle database points at Path and Io until the uninstall has succeeded. */
static EFI_STATUS removeChild(EFI_DRIVER_BINDING_PROTOCOL *This, ASIC_BUS *Bus, ASIC_CHILD *Child)
{
    gBS->CloseProtocol(Bus->Controller, &g_pciGuid, This->DriverBindingHandle, Child->Handle);
    EFI_STATUS s = gBS->UninstallMultipleProtocolInterfaces(Child->Handle, &g_pathGuid, Child->Path, &g_chipletGuid,
                                                            &Child->Io, NULL);
    if (EFI_ERROR(s)) {
        /* The uninstall fails while a driver will not let go of the child. Opening PCI I/O again
           restores the link between parent and child, and the child stays in the list as before. */
        EFI_PCI_IO_PROTOCOL *io = NULL;
        gBS->OpenProtocol(Bus->Controller, &g_pciGuid, (VOID **)&io, This->DriverBindingHandle, Child->Handle,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        return s;
    }
    /* Walking the links instead of the nodes lets the first child be removed in the same way as a
       later one. */
    ASIC_CHILD **link = &Bus->Children;
    while (*link && *link != Child)
        link = &(*link)->Next;
    if (*link)
        *link = Child->Next;
    PbFree(Child->Path);
    PbFree(Child);
    return EFI_SUCCESS;
}

/* The child enters the bus list only after every step has succeeded, so the list holds complete
   children. On an error the function undoes its own work, and the caller has only the earlier
   children to remove. */
static EFI_STATUS addChild(EFI_DRIVER_BINDING_PROTOCOL *This, ASIC_BUS *Bus, EFI_DEVICE_PATH_PROTOCOL *Parent,
                           const ASIC_CHILD_ROW *Row)
{
    ASIC_CHILD *c = PbAllocZero(sizeof *c);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    c->Signature = SIGNATURE_CHILD;
    c->Row = Row;
    c->Bus = Bus;
    c->PciIo = Bus->PciIo;
    AsicChipletInit(c);
    c->Path = childPath(Parent, Row);
    if (!c->Path) {
        PbFree(c);
        return EFI_OUT_OF_RESOURCES;
    }
    /* Handle is still null from PbAllocZero, which makes the firmware create a new handle. */
    EFI_STATUS s =
        gBS->InstallMultipleProtocolInterfaces(&c->Handle, &g_pathGuid, c->Path, &g_chipletGuid, &c->Io, NULL);
    if (!EFI_ERROR(s)) {
        EFI_PCI_IO_PROTOCOL *io = NULL;
        /* Records the new handle as a child of the controller. With this entry the firmware can
           find the child when the controller is disconnected and pass it to bindingStop. */
        s = gBS->OpenProtocol(Bus->Controller, &g_pciGuid, (VOID **)&io, This->DriverBindingHandle, c->Handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        /* Has to come before the memory is freed below, or the handle would go on pointing at it. */
        if (EFI_ERROR(s))
            gBS->UninstallMultipleProtocolInterfaces(c->Handle, &g_pathGuid, c->Path, &g_chipletGuid, &c->Io, NULL);
    }
    if (EFI_ERROR(s)) {
        PbFree(c->Path);
        PbFree(c);
        return s;
    }
    /* New children go to the front, so the list runs in the reverse order of g_rows. */
    c->Next = Bus->Children;
    Bus->Children = c;
    return EFI_SUCCESS;
}

/* ---- Driver binding ---- */

static EFI_STATUS readIds(EFI_PCI_IO_PROTOCOL *Io, UINT16 *Vendor, UINT16 *Device)
{
    /* Reads the first 64 bytes of configuration space, of which only dword 0 is used. 0x56781234
       would give vendor 0x1234 and device 0x5678. */
    UINT32 config[16];
    EFI_STATUS s = Io->Pci.Read(Io, EfiPciIoWidthUint32, 0, 16, config);
    if (!EFI_ERROR(s)) {
        *Vendor = (UINT16)config[0];
        *Device = (UINT16)(config[0] >> 16);
    }
    return s;
}

/* PCI I/O opened by driver and the ids read; *Io stays null when the open failed. */
static EFI_STATUS openPci(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL **Io,
                          UINT16 *Vendor, UINT16 *Device)
{
    *Io = NULL;
    EFI_PCI_IO_PROTOCOL *io = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_pciGuid, (VOID **)&io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    *Io = io;
    /* If reading the ids fails, *Io is already set. The caller must therefore go by *Io, not by
       the status, to know whether there is something to close. */
    return readIds(io, Vendor, Device);
}

static BOOLEAN isAsic(UINT16 Vendor, UINT16 Device)
{
    return Vendor == ASIC_VENDOR_ID && (Device == ASIC_DEVICE_FIRST || Device == ASIC_DEVICE_SECOND);
}

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    EFI_PCI_IO_PROTOCOL *io = NULL;
    UINT16 vendor = 0, device = 0;
    EFI_STATUS s = openPci(This, Controller, &io, &vendor, &device);
    /* The open status is passed on, so the firmware learns when this or another driver already
       holds the controller. */
    if (!io)
        return s;
    /* Supported has to leave the controller as it was; bindingStart opens PCI I/O again for
       itself. */
    gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, Controller);
    return !EFI_ERROR(s) && isAsic(vendor, device) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

/* Takes down what bindingStart built, in reverse order. Installed tells whether the three
   protocols are on the controller handle, as a start may fail before that step. */
static VOID teardown(EFI_DRIVER_BINDING_PROTOCOL *This, ASIC_BUS *Bus, BOOLEAN Installed)
{
    while (Bus->Children)
        if (EFI_ERROR(removeChild(This, Bus, Bus->Children)))
            break;
    if (Installed)
        gBS->UninstallMultipleProtocolInterfaces(Bus->Controller, &g_memoryGuid, &Bus->Memory, &g_i2cGuid, &Bus->I2c,
                                                 &g_i2cBlockGuid, &Bus->I2cBlock, NULL);
    AsicPoolRelease(&Bus->Pool);
    gBS->CloseProtocol(Bus->Controller, &g_pathGuid, This->DriverBindingHandle, Bus->Controller);
    gBS->CloseProtocol(Bus->Controller, &g_pciGuid, This->DriverBindingHandle, Bus->Controller);
    Bus->Signature = 0;
    PbFree(Bus);
}

/* Until the bus structure exists, each failure closes by hand what is open. From then on a single
   status runs through the steps, each one is skipped after an error, and teardown() cleans up at
   the end. */
static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    EFI_PCI_IO_PROTOCOL *io = NULL;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    UINT16 vendor = 0, device = 0;
    EFI_STATUS s = openPci(This, Controller, &io, &vendor, &device);
    if (!io)
        return s;
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&path, This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
    /* Reached when the ids could not be read or the device path could not be opened. In both cases
       only PCI I/O is open. */
    if (EFI_ERROR(s)) {
        gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, Controller);
        return s;
    }
    ASIC_BUS *bus = PbAllocZero(sizeof *bus);
    if (!bus) {
        gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
        gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, Controller);
        return EFI_OUT_OF_RESOURCES;
    }
    bus->Signature = SIGNATURE_BUS;
    bus->Controller = Controller;
    bus->PciIo = io;
    bus->Memory.Allocate = memAllocate;
    bus->Memory.Free = memFree;
    /* Must come before AsicBringUp, which may read the SPD through bus->I2c. */
    AsicI2cInit(bus);
    BOOLEAN children = FALSE, installed = FALSE;
    /* The registers behind the BARs answer only once memory decoding is enabled, so this precedes
       the bring-up. */
    s = io->Attributes(io, EfiPciIoAttributeOperationEnable,
                       EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, NULL);
    if (!EFI_ERROR(s))
        s = AsicPoolInit(&bus->Pool, ASIC_POOL_FIRST, ASIC_POOL_PAGES);
    if (!EFI_ERROR(s))
        s = AsicBringUp(io, device, &bus->I2c, &children);
    if (!EFI_ERROR(s)) {
        UINT32 clock = 0xCF;
        s = io->Mem.Write(io, EfiPciIoWidthUint32, 0, ASIC_I2C_BASE + 0x10, 1, &clock);
    }
    if (!EFI_ERROR(s)) {
        s = gBS->InstallMultipleProtocolInterfaces(&bus->Controller, &g_memoryGuid, &bus->Memory, &g_i2cGuid, &bus->I2c,
                                                   &g_i2cBlockGuid, &bus->I2cBlock, NULL);
        /* Kept apart from s, because a child that fails later turns s into an error while the
           protocols are still installed. */
        installed = !EFI_ERROR(s);
    }
    /* Stops at the first child that fails; teardown() then removes those added before it. */
    for (UINTN i = 0; children && !EFI_ERROR(s) && i < sizeof g_rows / sizeof g_rows[0]; ++i)
        s = addChild(This, bus, path, &g_rows[i]);
    if (EFI_ERROR(s))
        teardown(This, bus, installed);
    return s;
}

/* The firmware calls this first with the child handles and then with a count of zero for the
   controller itself. The bus is found through the memory protocol that bindingStart installed, and
   GET_PROTOCOL needs no matching close. */
static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    ASIC_MEMORY_PROTOCOL *memory = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_memoryGuid, (VOID **)&memory, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return EFI_DEVICE_ERROR;
    ASIC_BUS *bus = BUS_OF_MEMORY(memory);
    /* Checks that the protocol on this handle really sits inside a bus structure of this driver
       before anything else in it is used. */
    if (bus->Signature != SIGNATURE_BUS)
        return EFI_DEVICE_ERROR;
    if (Children) {
        EFI_STATUS result = EFI_SUCCESS;
        /* A handle that is not in the list is passed over. One child that cannot be removed does
           not stop the others, but the call then reports an error. */
        for (UINTN i = 0; i < Children; ++i)
            for (ASIC_CHILD *c = bus->Children; c; c = c->Next)
                if (c->Handle == ChildHandles[i]) {
                    if (EFI_ERROR(removeChild(This, bus, c)))
                        result = EFI_DEVICE_ERROR;
                    /* removeChild has freed c on success, so the loop must not go on to c->Next. */
                    break;
                }
        return result;
    }
    /* Children point back to the bus and use its PCI I/O, so the bus must outlive them. */
    if (bus->Children)
        return EFI_DEVICE_ERROR;
    teardown(This, bus, TRUE);
    return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    /* Static, so that the string is still there after the function has returned. */
    static CHAR16 name[] = u"QV Quorl/Tamber Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS AsicBusEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}
