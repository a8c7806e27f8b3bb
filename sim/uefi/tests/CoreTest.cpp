// The core's handle database, driver model, events and timers, memory and variables.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "UefiHii.h"
#include "UefiSim.h"

namespace {

// Exercises the simulated core through the tables a driver would use: handles and protocols,
// driver binding, events, pool memory, variables, time, reset, console and HII strings. The Core
// fixture starts a new core for each test, and DriverModel adds a controller plus a bus driver and
// a device driver whose callbacks count their calls in a shared struct. Time is virtual, in 100 ns
// ticks, and moves when a test advances it, stalls or waits, so long timers cost no real time.
// Many services take a size or a position that they also write back, which is why the tests set
// these again between calls.
EFI_GUID kA = {0xA0000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kB = {0xB0000002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kDp = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kBinding = EFI_DRIVER_BINDING_PROTOCOL_GUID;

class Core : public ::testing::Test {
protected:
    void SetUp() override
    {
        st = UefiSimStart();
        bs = st->BootServices;
        rt = st->RuntimeServices;
    }
    void TearDown() override { UefiSimStop(); }
    // Asks with no buffer, so the call fails but reports the bytes needed, and dividing by the
    // handle size gives the count. With no such handle the size says nothing, hence the separate
    // zero.
    UINTN count(EFI_GUID *g)
    {
        UINTN size = 0;
        EFI_STATUS s = bs->LocateHandle(ByProtocol, g, nullptr, &size, nullptr);
        return s == EFI_NOT_FOUND ? 0 : size / sizeof(EFI_HANDLE);
    }
    EFI_SYSTEM_TABLE *st;
    EFI_BOOT_SERVICES *bs;
    EFI_RUNTIME_SERVICES *rt;
};

TEST_F(Core, TablesAreSigned)
{
    EXPECT_EQ(EFI_SYSTEM_TABLE_SIGNATURE, st->Hdr.Signature);
    EXPECT_EQ(EFI_BOOT_SERVICES_SIGNATURE, bs->Hdr.Signature);
    EXPECT_EQ(EFI_RUNTIME_SERVICES_SIGNATURE, rt->Hdr.Signature);
    UINT32 crc = st->Hdr.CRC32, again = 0;
    // The checksum is computed with its own field at zero, so the test clears the field,
    // recomputes and puts the old value back.
    st->Hdr.CRC32 = 0;
    bs->CalculateCrc32(st, st->Hdr.HeaderSize, &again);
    st->Hdr.CRC32 = crc;
    EXPECT_EQ(crc, again);
    EXPECT_NE(nullptr, st->ConOut);
}

TEST_F(Core, ProtocolInterfaces)
{
    int a = 1, b = 2, c = 3;
    EFI_HANDLE h = nullptr;
    // A null handle asks for a new one. The later installs pass the same handle and add to it.
    ASSERT_EQ(EFI_SUCCESS, bs->InstallProtocolInterface(&h, &kA, EFI_NATIVE_INTERFACE, &a));
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->InstallProtocolInterface(&h, &kA, EFI_NATIVE_INTERFACE, &b)) << "twice";
    ASSERT_EQ(EFI_SUCCESS, bs->InstallProtocolInterface(&h, &kB, EFI_NATIVE_INTERFACE, &b));
    VOID *got = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(h, &kB, &got));
    EXPECT_EQ(&b, got);
    EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&kA, nullptr, &got));
    EXPECT_EQ(&a, got);
    // The interface pointer has to match as well as the GUID. The refused call leaves &a installed
    // for the next step.
    EXPECT_EQ(EFI_NOT_FOUND, bs->UninstallProtocolInterface(h, &kA, &c)) << "another interface";
    EXPECT_EQ(EFI_SUCCESS, bs->ReinstallProtocolInterface(h, &kA, &a, &c));
    bs->HandleProtocol(h, &kA, &got);
    EXPECT_EQ(&c, got);
    EFI_GUID **list = nullptr;
    UINTN n = 0;
    ASSERT_EQ(EFI_SUCCESS, bs->ProtocolsPerHandle(h, &list, &n));
    EXPECT_EQ(2u, n);
    bs->FreePool(list);
    // One byte cannot hold a handle, so the call writes the size it needs into size.
    UINTN size = 1;
    EFI_HANDLE buf[4];
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, bs->LocateHandle(ByProtocol, &kA, nullptr, &size, buf));
    EXPECT_EQ(sizeof(EFI_HANDLE), size);
    // After the reinstall the current interface is &c, and uninstalling must name that one.
    ASSERT_EQ(EFI_SUCCESS, bs->UninstallProtocolInterface(h, &kA, &c));
    ASSERT_EQ(EFI_SUCCESS, bs->UninstallProtocolInterface(h, &kB, &b));
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(h, &kB, &got)) << "the handle went with its last protocol";
    EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&kA, nullptr, &got));
}

TEST_F(Core, MultipleInterfacesAndDevicePaths)
{
    // One 20-byte node, its length in the third and fourth bytes, followed by the 4-byte end node.
    UINT8 path[] = {1, 4, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
    int a = 1;
    EFI_HANDLE h = nullptr, h2 = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&h, &kDp, path, &kA, &a, nullptr));
    EXPECT_EQ(EFI_ALREADY_STARTED, bs->InstallMultipleProtocolInterfaces(&h2, &kDp, path, nullptr))
        << "a device path belongs to one handle";
    // kB could be installed, but kA is already on the handle, so the whole call is undone. The
    // next check finds no kB there.
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->InstallMultipleProtocolInterfaces(&h, &kB, &a, &kA, &a, nullptr));
    VOID *got = nullptr;
    EXPECT_EQ(EFI_UNSUPPORTED, bs->HandleProtocol(h, &kB, &got)) << "a failed call installs nothing";
    // locate by device path: the longest match, the rest of the path given back
    UINT8 longer[] = {1,  4,  20, 0,  1, 2, 3, 4, 5,   6, 7, 8, 9,    10,   11, 12,
                      13, 14, 15, 16, 4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4,  0};
    EFI_DEVICE_PATH_PROTOCOL *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(longer);
    EFI_HANDLE found = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateDevicePath(&kA, &dp, &found));
    EXPECT_EQ(h, found);
    // dp is moved past the matched 20-byte node and now points at the 8-byte node that no handle
    // covers.
    EXPECT_EQ(longer + 20, reinterpret_cast<UINT8 *>(dp));
    // The earlier call moved dp, so it is set back to the start of the path.
    dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(longer);
    EXPECT_EQ(EFI_NOT_FOUND, bs->LocateDevicePath(&kB, &dp, &found));
    ASSERT_EQ(EFI_SUCCESS, bs->UninstallMultipleProtocolInterfaces(h, &kDp, path, &kA, &a, nullptr));
}

// A bus driver on protocol A makes one child with protocol B; a device driver binds B.
struct Drivers {
    // The two bindings come first, then what their callbacks record. The child's value is never
    // read; its address serves as the interface.
    EFI_DRIVER_BINDING_PROTOCOL bus, dev;
    int child = 7;
    EFI_HANDLE childHandle = nullptr;
    int busStops = 0, devStops = 0, devStarts = 0;
};
// The callbacks receive their binding and no context, so they reach the counters through this
// pointer. It points into the fixture and is valid as long as the test runs.
Drivers *g_d;

// Tests support by opening protocol A as a driver and closing it again, so nothing stays open.
// Once the bus driver has started, the open fails, which keeps a second connect from starting it
// twice.
EFI_STATUS EFIAPI busSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    VOID *i;
    EFI_STATUS s = UefiSimSystemTable()->BootServices->OpenProtocol(C, &kA, &i, This->DriverBindingHandle, C,
                                                                    EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    UefiSimSystemTable()->BootServices->CloseProtocol(C, &kA, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}
// Keeps A open as a driver, makes the child handle, then opens A again on the child's behalf. That
// last record ties the child to its parent, so that connect and disconnect can find it.
EFI_STATUS EFIAPI busStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    EFI_BOOT_SERVICES *b = UefiSimSystemTable()->BootServices;
    VOID *i;
    EFI_STATUS s = b->OpenProtocol(C, &kA, &i, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    // A null handle makes the install create a new child. A value left from an earlier start would
    // be taken as an existing handle.
    g_d->childHandle = nullptr;
    b->InstallProtocolInterface(&g_d->childHandle, &kB, EFI_NATIVE_INTERFACE, &g_d->child);
    return b->OpenProtocol(C, &kA, &i, This->DriverBindingHandle, g_d->childHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}
// Called first with the children and then with none. The first call gives back the child opens and
// removes protocol B; the second closes the driver's own open of A.
EFI_STATUS EFIAPI busStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN N, EFI_HANDLE *Kids)
{
    EFI_BOOT_SERVICES *b = UefiSimSystemTable()->BootServices;
    g_d->busStops++;
    for (UINTN k = 0; k < N; ++k) {
        b->CloseProtocol(C, &kA, This->DriverBindingHandle, Kids[k]);
        // Fails if a driver on the child will not let go of B, and the stop is then reported as
        // failed.
        EFI_STATUS s = b->UninstallProtocolInterface(Kids[k], &kB, &g_d->child);
        if (EFI_ERROR(s))
            return EFI_DEVICE_ERROR;
    }
    if (N == 0)
        b->CloseProtocol(C, &kA, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}
// The same open-and-close probe as the bus driver's, on protocol B, so it accepts the child and
// not the controller.
EFI_STATUS EFIAPI devSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    VOID *i;
    EFI_STATUS s = UefiSimSystemTable()->BootServices->OpenProtocol(C, &kB, &i, This->DriverBindingHandle, C,
                                                                    EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    UefiSimSystemTable()->BootServices->CloseProtocol(C, &kB, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI devStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    VOID *i;
    // Counted before the open, so failed starts would show up too.
    g_d->devStarts++;
    return UefiSimSystemTable()->BootServices->OpenProtocol(C, &kB, &i, This->DriverBindingHandle, C,
                                                            EFI_OPEN_PROTOCOL_BY_DRIVER);
}
EFI_STATUS EFIAPI devStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN, EFI_HANDLE *)
{
    g_d->devStops++;
    return UefiSimSystemTable()->BootServices->CloseProtocol(C, &kB, This->DriverBindingHandle, C);
}

class DriverModel : public Core {
protected:
    void SetUp() override
    {
        // The base has to run first, since bs is used below.
        Core::SetUp();
        g_d = &d;
        d.bus = {busSupported, busStart, busStop, 0x10, nullptr, nullptr};
        d.dev = {devSupported, devStart, devStop, 0x10, nullptr, nullptr};
        for (auto *b : {&d.bus, &d.dev}) {
            EFI_HANDLE h = nullptr;
            bs->InstallProtocolInterface(&h, &kBinding, EFI_NATIVE_INTERFACE, b);
            // The binding handle exists only after the install, so the fields are filled in here.
            // Separate handles make the two drivers distinct agents.
            b->ImageHandle = b->DriverBindingHandle = h;
        }
        // Installed after the drivers. Nothing binds to it until a test connects it.
        bs->InstallProtocolInterface(&controller, &kA, EFI_NATIVE_INTERFACE, &iface);
    }
    Drivers d;
    int iface = 1;
    EFI_HANDLE controller = nullptr;
};

TEST_F(DriverModel, ConnectAndDisconnect)
{
    ASSERT_EQ(EFI_SUCCESS, bs->ConnectController(controller, nullptr, nullptr, FALSE));
    EXPECT_EQ(1u, count(&kB));
    EXPECT_EQ(0, d.devStarts) << "not recursive: the child waits";
    ASSERT_EQ(EFI_SUCCESS, bs->ConnectController(controller, nullptr, nullptr, TRUE));
    EXPECT_EQ(1, d.devStarts) << "the bus driver is not started twice; the child is connected";
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = nullptr;
    UINTN n = 0;
    ASSERT_EQ(EFI_SUCCESS, bs->OpenProtocolInformation(controller, &kA, &info, &n));
    // One record is the driver's own open, the other the open for the child, in the order busStart
    // made them.
    ASSERT_EQ(2u, n);
    EXPECT_EQ(EFI_OPEN_PROTOCOL_BY_DRIVER, info[0].Attributes);
    EXPECT_EQ(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, info[1].Attributes);
    EXPECT_EQ(d.childHandle, info[1].ControllerHandle);
    bs->FreePool(info);
    ASSERT_EQ(EFI_SUCCESS, bs->DisconnectController(controller, nullptr, nullptr));
    EXPECT_EQ(1, d.devStops) << "the child's driver is stopped with the child";
    // The first stop is for the one child, the second, with no children, for the controller.
    EXPECT_EQ(2, d.busStops) << "children first, then the controller";
    EXPECT_EQ(0u, count(&kB));
}

TEST_F(DriverModel, OpenAttributes)
{
    EFI_HANDLE agent = d.dev.DriverBindingHandle, other = d.bus.DriverBindingHandle;
    VOID *i = nullptr;
    // The rows depend on their order: an open made by one row decides the answer to later ones.
    // Once agent holds the protocol as a driver, it is told so on a repeat and the other agent is
    // denied, while plain gets still pass.
    struct Step {
        EFI_HANDLE agent;
        UINT32 attributes;
        EFI_STATUS status;
    } steps[] = {
        {agent, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
        {agent, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
        {agent, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
        {other, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
        {other, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
        {other, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
        {other, 0x40, EFI_INVALID_PARAMETER},
    };
    for (const auto &s : steps)
        EXPECT_EQ(s.status, bs->OpenProtocol(controller, &kA, &i, s.agent, controller, s.attributes)) << s.attributes;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              bs->OpenProtocol(controller, &kA, &i, agent, controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))
        << "a handle is not its own child";
    EXPECT_EQ(EFI_UNSUPPORTED,
              bs->OpenProtocol(controller, &kB, &i, agent, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    EXPECT_EQ(EFI_SUCCESS, bs->CloseProtocol(controller, &kA, agent, controller));
    // One close dropped all that this agent had open here, although the table opened the protocol
    // twice for it.
    EXPECT_EQ(EFI_NOT_FOUND, bs->CloseProtocol(controller, &kA, agent, controller));
}

TEST_F(DriverModel, UninstallDisconnectsTheDriver)
{
    ASSERT_EQ(EFI_SUCCESS, bs->ConnectController(controller, nullptr, nullptr, TRUE));
    // The bus driver still has A open. The uninstall has to stop it, which also removes the child
    // and its B.
    ASSERT_EQ(EFI_SUCCESS, bs->UninstallProtocolInterface(controller, &kA, &iface));
    EXPECT_EQ(0u, count(&kB));
    EXPECT_EQ(0u, count(&kA));
}

TEST_F(DriverModel, DisconnectOneChild)
{
    ASSERT_EQ(EFI_SUCCESS, bs->ConnectController(controller, nullptr, nullptr, TRUE));
    ASSERT_EQ(EFI_SUCCESS, bs->DisconnectController(controller, nullptr, d.childHandle));
    EXPECT_EQ(0u, count(&kB));
    EXPECT_EQ(2, d.busStops) << "the last child gone, the driver lets go of the controller";
}

// ---- Events ----

struct Fired {
    int count = 0;
    EFI_TPL tpl = 0;
};
// Counts the call and finds the level it runs at. Raising to the highest level returns the
// previous one, which is then restored.
VOID EFIAPI onEvent(EFI_EVENT, VOID *ctx)
{
    auto *f = static_cast<Fired *>(ctx);
    f->count++;
    f->tpl = UefiSimSystemTable()->BootServices->RaiseTPL(TPL_HIGH_LEVEL);
    UefiSimSystemTable()->BootServices->RestoreTPL(f->tpl);
}

TEST_F(Core, TimersOnTheVirtualClock)
{
    Fired once, every;
    EFI_EVENT e1, e2;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onEvent, &once, &e1));
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, onEvent, &every, &e2));
    ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(e1, TimerRelative, 5000000)); // 0.5 s
    ASSERT_EQ(EFI_SUCCESS, bs->SetTimer(e2, TimerPeriodic, 1000000)); // 0.1 s
    // One tick short of half a second: the periodic timer has fired at 0.1, 0.2, 0.3 and 0.4 s,
    // the single one not yet.
    UefiSimAdvance(4999999);
    EXPECT_EQ(0, once.count);
    EXPECT_EQ(4, every.count);
    bs->Stall(1); // 10 ticks
    EXPECT_EQ(1, once.count);
    EXPECT_EQ(TPL_CALLBACK, once.tpl) << "the notification runs at its level";
    EXPECT_EQ(5, every.count);
    // From just past 0.5 s to just past 1.5 s there are ten more periods, so 5 becomes 15.
    UefiSimAdvance(10000000);
    EXPECT_EQ(1, once.count);
    EXPECT_EQ(15, every.count);
    bs->SetTimer(e2, TimerCancel, 0);
    UefiSimAdvance(10000000);
    EXPECT_EQ(15, every.count);
    bs->CloseEvent(e1);
    bs->CloseEvent(e2);
}

TEST_F(Core, NotificationsWaitForTheLevelToDrop)
{
    Fired f;
    EFI_EVENT e;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onEvent, &f, &e));
    // TPL_NOTIFY is above the event's TPL_CALLBACK, so the signal stays pending until RestoreTPL,
    // which runs the notification before it returns.
    EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
    bs->SignalEvent(e);
    EXPECT_EQ(0, f.count);
    bs->RestoreTPL(old);
    EXPECT_EQ(1, f.count);
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CheckEvent(e)) << "signal events are not checked";
    bs->CloseEvent(e);
    // A notification has to run above the application level and needs a function, hence this
    // refusal and the next.
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, onEvent, &f, &e));
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &f, &e));
}

TEST_F(Core, WaitForEventMovesTheClock)
{
    EFI_EVENT t;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &t));
    // Half an hour is 18,000,000,000 ticks, more than 32 bits hold, so the product is made in 64
    // bits.
    bs->SetTimer(t, TimerRelative, 30ull * 60 * 10000000); // half an hour
    UINT64 before = UefiSimNow();
    // Any value but 0 will do, so that the 0 below must have come from the call.
    UINTN index = 9;
    ASSERT_EQ(EFI_SUCCESS, bs->WaitForEvent(1, &t, &index));
    EXPECT_EQ(0u, index);
    EXPECT_GE(UefiSimNow() - before, 30ull * 60 * 10000000);
    EXPECT_EQ(EFI_NOT_READY, bs->CheckEvent(t)) << "the wait took the signal";
    // Waiting is allowed at the application level and refused above it.
    EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
    EXPECT_EQ(EFI_UNSUPPORTED, bs->WaitForEvent(1, &t, &index));
    bs->RestoreTPL(old);
    bs->CloseEvent(t);
}

TEST_F(Core, EventGroups)
{
    EFI_GUID group = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    Fired a, b;
    EFI_EVENT ea, eb;
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onEvent, &a, &group, &ea));
    ASSERT_EQ(EFI_SUCCESS, bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onEvent, &b, &group, &eb));
    // Signalling one member runs the notification of each event in the group, once.
    bs->SignalEvent(ea);
    EXPECT_EQ(1, a.count);
    EXPECT_EQ(1, b.count);
}

// ---- Memory ----

TEST_F(Core, PoolAndPages)
{
    // The core may hold blocks of its own, so the counts below are relative to this one.
    size_t base = UefiSimPoolBlocks();
    VOID *p = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 100, &p));
    // p still holds the first block. The failed call must leave it alone, because it is freed
    // further down.
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->AllocatePool(EfiMaxMemoryType, 100, &p));
    int local;
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePool(&local)) << "not pool memory";
    EFI_PHYSICAL_ADDRESS a = 0;
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &a));
    EXPECT_EQ(0u, a % 4096);
    memset((void *)(uintptr_t)a, 0xAB, 3 * 4096);
    // Pages go back with the count they were allocated with. The refused call leaves all three in
    // place.
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePages(a, 2)) << "not the count allocated";
    // One pool block and one run of pages: the three pages count as a single block.
    EXPECT_EQ(base + 2, UefiSimPoolBlocks());
    EXPECT_EQ(EFI_SUCCESS, bs->FreePages(a, 3));
    EXPECT_EQ(EFI_SUCCESS, bs->FreePool(p));
    EXPECT_EQ(base, UefiSimPoolBlocks());
    ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 10, &p)); // left for the end of the boot
}

TEST_F(Core, Crc32)
{
    UINT32 c = 0;
    ASSERT_EQ(EFI_SUCCESS, bs->CalculateCrc32((VOID *)"123456789", 9, &c));
    // The well-known check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(0xCBF43926u, c);
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CalculateCrc32((VOID *)"", 0, &c));
}

// ---- Variables and time ----

TEST_F(Core, Variables)
{
    EFI_GUID v1 = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, v2 = {2, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    CHAR16 name[] = u"Answer";
    UINT32 x = 42, got = 0, attrs = 0;
    // Too small on purpose for a 4-byte value. The failing read raises it to 4, and the next read
    // uses that.
    UINTN size = 2;
    EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable(name, &v1, nullptr, &size, &got));
    // Attributes 7 are non-volatile, boot service and runtime access together. Of the values
    // below, 3 lacks runtime, 5 lacks boot service and 6 lacks non-volatile.
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(name, &v1, 7, 4, &x));
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, rt->GetVariable(name, &v1, nullptr, &size, &got));
    EXPECT_EQ(4u, size);
    ASSERT_EQ(EFI_SUCCESS, rt->GetVariable(name, &v1, &attrs, &size, &got));
    EXPECT_EQ(42u, got);
    EXPECT_EQ(7u, attrs);
    EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable(name, &v1, 3, 4, &x)) << "other attributes";
    EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetVariable(name, &v2, 5, 4, &x)) << "runtime without boot services";
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(name, &v2, 6, 4, &x)) << "same name, other vendor";
    // the names in order
    CHAR16 walk[32] = {0};
    EFI_GUID vendor;
    std::vector<UINT32> vendors;
    for (;;) {
        // The call writes the name's size back, so the full buffer size is given again on each
        // pass.
        UINTN n = sizeof walk;
        EFI_STATUS s = rt->GetNextVariableName(&n, walk, &vendor);
        if (s == EFI_NOT_FOUND)
            break;
        ASSERT_EQ(EFI_SUCCESS, s);
        vendors.push_back(vendor.Data1);
    }
    // The exact list also shows that a new core starts without variables of its own.
    EXPECT_EQ((std::vector<UINT32>{1, 2}), vendors);
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(name, &v1, 7, 0, nullptr)) << "deleted by size 0";
    size = 4;
    EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable(name, &v1, nullptr, &size, &got));
    EXPECT_EQ(EFI_NOT_FOUND, rt->SetVariable(name, &v1, 0, 0, nullptr));
}

TEST_F(Core, TimeFollowsTheVirtualClock)
{
    EFI_TIME t = {};
    t.Year = 2025;
    t.Month = 12;
    t.Day = 31;
    t.Hour = 23;
    t.Minute = 59;
    t.Second = 58;
    UefiSimSetTime(t);
    UefiSimAdvance(30000000); // 3 s
    EFI_TIME now;
    // 23:59:58 plus three seconds is 00:00:01 on the next day, so the carry runs through day,
    // month and year.
    ASSERT_EQ(EFI_SUCCESS, rt->GetTime(&now, nullptr));
    EXPECT_EQ(2026, now.Year);
    EXPECT_EQ(1, now.Month);
    EXPECT_EQ(1, now.Day);
    EXPECT_EQ(1, now.Second);
    // The other fields are still valid, so the month alone causes the refusal.
    t.Month = 13;
    EXPECT_EQ(EFI_INVALID_PARAMETER, rt->SetTime(&t));
}

// -1 is no reset type, so it shows whether the callback has run.
int g_resetType = -1;
void onReset(EFI_RESET_TYPE type, EFI_STATUS) { g_resetType = (int)type; }

TEST_F(Core, Reset)
{
    UefiSimOnReset(onReset);
    rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    EXPECT_EQ((int)EfiResetWarm, g_resetType);
    EXPECT_EQ((int)EfiResetWarm, UefiSimLastReset());
}

TEST_F(Core, Console)
{
    // Drops whatever the start has printed, so that the next take holds this test's text alone.
    UefiSimTakeConsole();
    CHAR16 text[] = u"Hello\r\n";
    st->ConOut->OutputString(st->ConOut, text);
    EXPECT_EQ("Hello\n", UefiSimTakeConsole());
    EFI_INPUT_KEY key;
    EXPECT_EQ(EFI_NOT_READY, st->ConIn->ReadKeyStroke(st->ConIn, &key));
}

} // namespace

// The HII service's string packages: a string by token and language, the size asked for, a
// language the package lacks, unknown tokens, and packages whose offsets leave their pack.
namespace {

// Builds one pack: header, a table of 4-byte offsets, then the strings with their terminators.
// Offsets count from the start of the pack.
std::vector<UINT8> stringPack(const std::u16string &lang, const std::vector<std::u16string> &texts)
{
    std::vector<UINT8> p(sizeof(EFI_HII_STRING_PACK) + 4 * texts.size());
    // Returns an offset and not a pointer, because the vector may move when it grows.
    auto put = [&](const std::u16string &s) {
        UINT32 at = (UINT32)p.size();
        const UINT8 *b = reinterpret_cast<const UINT8 *>(s.c_str());
        p.insert(p.end(), b, b + (s.size() + 1) * 2);
        return at;
    };
    EFI_HII_STRING_PACK h = {};
    h.Header.Type = EFI_HII_STRING;
    h.NumStringPointers = (UINT32)texts.size();
    h.LanguageNameString = put(lang);
    h.PrintableLanguageName = put(lang);
    for (size_t i = 0; i < texts.size(); ++i) {
        // Offset 0 marks a token without a string, and an empty text stands for that here.
        UINT32 at = texts[i].empty() ? 0 : put(texts[i]);
        memcpy(p.data() + sizeof h + 4 * i, &at, 4);
    }
    // The length is known once the last string is in, so the header is copied to the front at the
    // end.
    h.Header.Length = (UINT32)p.size();
    memcpy(p.data(), &h, sizeof h);
    return p;
}

TEST_F(Core, HiiStringPackages)
{
    EFI_GUID hiiGuid = EFI_HII_PROTOCOL_GUID, id = kA;
    EFI_HII_PROTOCOL *hii = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&hiiGuid, nullptr, (VOID **)&hii));
    std::vector<UINT8> pkg = stringPack(u"eng", {u"", u"one", u"two"}), fra = stringPack(u"fra", {u"", u"un", u"deux"});
    pkg.insert(pkg.end(), fra.begin(), fra.end());
    // A zeroed pack header ends the list of packs.
    pkg.resize(pkg.size() + sizeof(EFI_HII_PACK_HEADER), 0);
    // The package pointer has to follow the list header directly in memory, where the service
    // looks for it.
    struct {
        EFI_HII_PACKAGES list;
        VOID *package;
    } l = {{1, &id}, pkg.data()};
    EFI_HII_HANDLE h = 0;
    ASSERT_EQ(EFI_SUCCESS, hii->NewPack(hii, &l.list, &h));
    pkg.assign(pkg.size(), 0xEE); // the service keeps its own copy
    CHAR16 buf[16];
    UINTN size = 4;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, hii->GetString(hii, h, 2, FALSE, nullptr, &size, buf));
    // "two" and its terminator are four characters of two bytes, so 8 bytes are needed.
    EXPECT_EQ(8u, size);
    ASSERT_EQ(EFI_SUCCESS, hii->GetString(hii, h, 2, FALSE, nullptr, &size, buf));
    EXPECT_EQ(std::u16string(u"two"), std::u16string((const char16_t *)buf));
    // The last call wrote the size back, so the whole buffer is offered again.
    size = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, hii->GetString(hii, h, 1, FALSE, (CHAR16 *)u"fra", &size, buf));
    EXPECT_EQ(std::u16string(u"un"), std::u16string((const char16_t *)buf));
    size = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, hii->GetString(hii, h, 1, FALSE, (CHAR16 *)u"deu", &size, buf)) << "the first pack";
    EXPECT_EQ(std::u16string(u"one"), std::u16string((const char16_t *)buf));
    EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
    // Three characters without a terminator. A null language now selects the French pack, where
    // before, with no such variable set, it selected the first one.
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable((CHAR16 *)u"Lang", &global, 6, 3, (VOID *)"fra"));
    size = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, hii->GetString(hii, h, 2, FALSE, nullptr, &size, buf));
    EXPECT_EQ(std::u16string(u"deux"), std::u16string((const char16_t *)buf)) << "the platform's language";
    size = sizeof buf;
    // Token 0 has offset 0 in both packs, and tokens end at 2, so 0 and 3 both fail. The last
    // check uses a handle that was not given out.
    EXPECT_EQ(EFI_NOT_FOUND, hii->GetString(hii, h, 0, FALSE, nullptr, &size, buf)) << "no string";
    EXPECT_EQ(EFI_NOT_FOUND, hii->GetString(hii, h, 3, FALSE, nullptr, &size, buf));
    EXPECT_EQ(EFI_NOT_FOUND, hii->GetString(hii, (EFI_HII_HANDLE)(h + 1), 1, FALSE, nullptr, &size, buf));

    // a string offset past its pack, then a count of offsets larger than the pack
    for (int fault = 0; fault < 2; ++fault) {
        std::vector<UINT8> bad = stringPack(u"eng", {u"x"});
        // Taken before the end marker is added, so the offset lies two bytes past the pack. In the
        // second round a count of 1000 would need a 4000-byte table.
        UINT32 v = fault == 0 ? (UINT32)bad.size() + 2 : 1000;
        memcpy(
            bad.data() + (fault == 0 ? sizeof(EFI_HII_STRING_PACK) : offsetof(EFI_HII_STRING_PACK, NumStringPointers)),
            &v, 4);
        bad.resize(bad.size() + sizeof(EFI_HII_PACK_HEADER), 0);
        l.package = bad.data();
        EXPECT_EQ(EFI_INVALID_PARAMETER, hii->NewPack(hii, &l.list, &h)) << fault;
    }
    // The first list registered has handle 1. It is still there after the refused ones and can be
    // removed once.
    EXPECT_EQ(EFI_SUCCESS, hii->RemovePack(hii, 1));
    EXPECT_EQ(EFI_NOT_FOUND, hii->RemovePack(hii, 1));
}

} // namespace
