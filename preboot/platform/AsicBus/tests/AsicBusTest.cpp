// AsicBus on the board's ASIC: the children's ChipletIo over their windows and bounce buffers,
// the memory protocol, Stop, and the bring-up of both variants against their golden write logs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "AsicRig.h"

namespace pbtest {

void AsicRig::boot(const UefiSimAsicOptions &options)
{
    UefiSimAsicConfigure(options);
    board.boot({ASICBUS_MODULE});
    findAsic();
    start = startDriver();
}

void AsicRig::findAsic()
{
    EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID;
    EFI_HANDLE hs[4];
    UINTN size = sizeof hs;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &pci, nullptr, &size, hs));
    asic_ = hs[0];
}

EFI_STATUS AsicRig::startDriver()
{
    EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID, nameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr;
    EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &bindingGuid, nullptr, &n, &hs)))
        return EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && !binding; ++i) {
        EFI_COMPONENT_NAME_PROTOCOL *name = nullptr;
        CHAR16 *text = nullptr;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &nameGuid, (VOID **)&name)) &&
            !EFI_ERROR(name->GetDriverName(name, (CHAR8 *)"eng", &text)) && u16("QV Quorl/Tamber Driver") == text)
            gBS->HandleProtocol(hs[i], &bindingGuid, (VOID **)&binding);
    }
    gBS->FreePool(hs);
    if (!binding)
        return EFI_NOT_FOUND;
    EFI_STATUS s = binding->Supported(binding, asic_, nullptr);
    return EFI_ERROR(s) ? s : binding->Start(binding, asic_, nullptr);
}

CHIPLET_IO_PROTOCOL *AsicRig::child(const char *tag)
{
    EFI_GUID chiplet = CHIPLET_IO_PROTOCOL_GUID, path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_HANDLE hs[8];
    UINTN size = sizeof hs;
    if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &chiplet, nullptr, &size, hs)))
        return nullptr;
    for (UINTN i = 0; i < size / sizeof(EFI_HANDLE); ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
        gBS->HandleProtocol(hs[i], &path, (VOID **)&p);
        auto *n = (CHIPLET_DEVICE_PATH_NODE *)PbDpLastNode(p);
        if (n && PbDpNodeLength(&n->Header) == 28 && PbGuidEq(&n->Guid, &chiplet) && memcmp(n->Tag, tag, 4) == 0 &&
            n->Zero == 0) {
            CHIPLET_IO_PROTOCOL *io = nullptr;
            gBS->HandleProtocol(hs[i], &chiplet, (VOID **)&io);
            return io;
        }
    }
    return nullptr;
}

} // namespace pbtest

using namespace pbtest;

namespace {

const UINT32 kUsbd = 0x100000;

std::string render(const std::vector<UefiSimAsicWrite> &w)
{
    std::ostringstream out;
    char line[32];
    for (const UefiSimAsicWrite &x : w) {
        snprintf(line, sizeof line, "%06X %08X\n", x.Offset, x.Value);
        out << line;
    }
    return out.str();
}

// The log against its golden file; PB_WRITE_GOLDEN=1 writes the file instead.
void expectGolden(const std::string &name, const std::string &log)
{
    std::string path = std::string(GOLDEN_DIR) + "/" + name;
    if (getenv("PB_WRITE_GOLDEN")) {
        std::ofstream(path) << log;
        return;
    }
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_TRUE(want.str() == log) << name << " differs from the write log";
}

class AsicBus : public ::testing::Test {
protected:
    AsicRig rig;
};

TEST_F(AsicBus, StartMakesThreeChildrenWithTheirVendorNodes)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.start);
    EXPECT_NE(nullptr, rig.child("usbd"));
    EXPECT_NE(nullptr, rig.child("umac"));
    EXPECT_NE(nullptr, rig.child("tlvi"));
    EXPECT_NE(nullptr, rig.memory());
    EXPECT_NE(nullptr, rig.i2c());
    ASSERT_NE(nullptr, rig.i2cBlock());
    EXPECT_EQ(0x20000u, rig.i2cBlock()->Revision);
    EXPECT_EQ(6u, rig.i2cBlock()->Capability->MaxWrite);
    EXPECT_EQ(6u, UefiSimAsicCommand()) << "memory decode and bus master";
    EXPECT_EQ(0xCFu, UefiSimAsicWrites().back().Value) << "the I2C clock setting comes last";
    EXPECT_EQ(0x171010u, UefiSimAsicWrites().back().Offset);
}

TEST_F(AsicBus, WindowAccessIsMadeOfDwords)
{
    rig.boot();
    CHIPLET_IO_PROTOCOL *io = rig.child("usbd");
    ASSERT_NE(nullptr, io);
    const UINT64 at = 0x800; // plain registers of the USB controller's window
    UINT32 v = 0x44332211;
    ASSERT_EQ(EFI_SUCCESS, io->MemWrite(io, CHIPLET_WIDTH_32, at, 1, &v));
    EXPECT_EQ(0x44332211u, UefiSimAsicRegister(kUsbd + at));
    UINT8 three[3] = {0, 0, 0};
    ASSERT_EQ(EFI_SUCCESS, io->MemRead(io, CHIPLET_WIDTH_8, at + 1, 3, three));
    EXPECT_EQ(0x22, three[0]);
    EXPECT_EQ(0x33, three[1]);
    EXPECT_EQ(0x44, three[2]);
    UefiSimAsicClearWrites();
    UINT8 one = 0xAA;
    ASSERT_EQ(EFI_SUCCESS, io->MemWrite(io, CHIPLET_WIDTH_8, at + 2, 1, &one));
    std::vector<UefiSimAsicWrite> w = UefiSimAsicWrites();
    ASSERT_EQ(1u, w.size()) << "one dword written back";
    EXPECT_EQ(kUsbd + at, w[0].Offset);
    EXPECT_EQ(0x44AA2211u, w[0].Value);
    // head, middle and tail: 9 bytes from offset 3 touch dwords 0, 1, 2 and 3 once each
    UINT8 nine[9];
    for (int i = 0; i < 9; ++i)
        nine[i] = (UINT8)(0xB0 + i);
    UefiSimAsicClearWrites();
    ASSERT_EQ(EFI_SUCCESS, io->MemWrite(io, CHIPLET_WIDTH_8, at + 3, 9, nine));
    w = UefiSimAsicWrites();
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(0xB0AA2211u, w[0].Value);
    EXPECT_EQ(0xB4B3B2B1u, w[1].Value);
    EXPECT_EQ(0xB8B7B6B5u, w[2].Value);
    UINT8 back[9];
    ASSERT_EQ(EFI_SUCCESS, io->MemRead(io, CHIPLET_WIDTH_8, at + 3, 9, back));
    EXPECT_EQ(0, memcmp(nine, back, 9));
}

TEST_F(AsicBus, WindowChecks)
{
    rig.boot();
    CHIPLET_IO_PROTOCOL *io = rig.child("usbd");
    ASSERT_NE(nullptr, io);
    UINT32 buf[4] = {0, 0, 0, 0};
    struct Case {
        UINT32 width;
        UINT64 offset;
        UINTN count;
        bool null;
        EFI_STATUS want;
    } cases[] = {
        {4, 0, 1, false, EFI_INVALID_PARAMETER}, // no such width
        {CHIPLET_WIDTH_32, 0, 1, true, EFI_INVALID_PARAMETER}, // no buffer
        {CHIPLET_WIDTH_16, 1, 1, false, EFI_INVALID_PARAMETER}, // misaligned
        {CHIPLET_WIDTH_32, 0xFFFC, 1, false, EFI_SUCCESS}, // the last dword of the window
        {CHIPLET_WIDTH_32, 0xFFFC, 2, false, EFI_INVALID_PARAMETER}, // one beyond
        {CHIPLET_WIDTH_8, 0x10000, 1, false, EFI_INVALID_PARAMETER},
        {CHIPLET_WIDTH_8, ~0ull - 1, 4, false, EFI_INVALID_PARAMETER}, // wraps in 64 bits
        {CHIPLET_WIDTH_64, 8, 2, false, EFI_SUCCESS},
    };
    for (const Case &c : cases) {
        VOID *b = c.null ? nullptr : buf;
        EXPECT_EQ(c.want, io->MemRead(io, c.width, c.offset, c.count, b)) << c.width << " " << c.offset;
        EXPECT_EQ(c.want, io->MemWrite(io, c.width, c.offset, c.count, b)) << c.width << " " << c.offset;
    }
    UINT64 result = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->PollMem(io, CHIPLET_WIDTH_16, 0, 1, 1, 10, &result));
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->PollMem(io, CHIPLET_WIDTH_32, 0x10000, 1, 1, 10, &result))
        << "past the window";
    UINT32 one = 1;
    io->MemWrite(io, CHIPLET_WIDTH_32, 8, 1, &one);
    EXPECT_EQ(EFI_SUCCESS, io->PollMem(io, CHIPLET_WIDTH_32, 8, 1, 1, 100, &result));
    EXPECT_EQ(EFI_TIMEOUT, io->PollMem(io, CHIPLET_WIDTH_32, 8, 2, 2, 1000, &result));
    EXPECT_EQ(EFI_UNSUPPORTED, io->Reserved(io));
}

TEST_F(AsicBus, MapBouncesThroughAsicMemory)
{
    rig.boot();
    CHIPLET_IO_PROTOCOL *io = rig.child("usbd");
    ASSERT_NE(nullptr, io);
    std::vector<UINT8> host(5001, 0x11);
    UINTN bytes = 5000;
    EFI_PHYSICAL_ADDRESS dev = 0;
    VOID *m = nullptr;
    ASSERT_EQ(EFI_SUCCESS, io->Map(io, 1, host.data(), &bytes, &dev, &m));
    EXPECT_EQ(8192u, bytes);
    EXPECT_EQ(0x1000u, dev) << "page 0 is never handed out";
    std::vector<UINT8> asic(8192, 0x5A);
    ASSERT_TRUE(UefiSimAsicMemoryWrite((UINT32)dev, asic.data(), 8192));
    ASSERT_EQ(EFI_SUCCESS, io->Unmap(io, m));
    EXPECT_EQ(std::vector<UINT8>(5000, 0x5A), std::vector<UINT8>(host.begin(), host.begin() + 5000));
    EXPECT_EQ(0x11, host[5000]) << "only the mapped bytes come back";
    // the two pages went back: the next map gets them again; a bus-master read copies at once
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = (UINT8)i;
    bytes = 4096;
    ASSERT_EQ(EFI_SUCCESS, io->Map(io, 0, host.data(), &bytes, &dev, &m));
    EXPECT_EQ(0x1000u, dev);
    ASSERT_TRUE(UefiSimAsicMemoryRead((UINT32)dev, asic.data(), 4096));
    EXPECT_EQ(0, memcmp(asic.data(), host.data(), 4096));
    ASSERT_EQ(EFI_SUCCESS, io->Unmap(io, m));
    // a common buffer is a block of AllocateBuffer
    VOID *block = nullptr;
    ASSERT_EQ(EFI_SUCCESS, io->AllocateBuffer(io, 2, &block));
    bytes = 8192;
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Map(io, 2, host.data(), &bytes, &dev, &m));
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Map(io, 3, host.data(), &bytes, &dev, &m));
    UINTN none = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Map(io, 1, host.data(), &none, &dev, &m)) << "no pages for no bytes";
    ASSERT_EQ(EFI_SUCCESS, io->Map(io, 2, block, &bytes, &dev, &m));
    EXPECT_EQ(0x1000u, dev);
    UINT32 word = 0xCAFEF00D;
    ASSERT_EQ(EFI_SUCCESS, io->BlockWrite(io, block, CHIPLET_WIDTH_32, 8188, 1, &word));
    UINT32 landed = 0;
    ASSERT_TRUE(UefiSimAsicMemoryRead((UINT32)dev + 8188, &landed, 4));
    EXPECT_EQ(word, landed);
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->BlockWrite(io, block, CHIPLET_WIDTH_32, 8192, 1, &word));
    UINT64 result = 0;
    EXPECT_EQ(EFI_SUCCESS, io->BlockPoll(io, block, CHIPLET_WIDTH_32, 8188, ~0ull, 0xCAFEF00D, 10, &result));
    ASSERT_EQ(EFI_SUCCESS, io->Unmap(io, m));
    ASSERT_EQ(EFI_SUCCESS, io->FreeBuffer(io, block));
}

TEST_F(AsicBus, FreeTakesOnlyAllocatedBlocks)
{
    rig.boot();
    CHIPLET_IO_PROTOCOL *io = rig.child("usbd");
    ASSERT_NE(nullptr, io);
    VOID *a = nullptr;
    ASSERT_EQ(EFI_SUCCESS, io->AllocateBuffer(io, 1, &a));
    ASSERT_EQ(EFI_SUCCESS, io->FreeBuffer(io, a));
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->FreeBuffer(io, a)) << "a second free";
    UINT8 stray[64] = {0};
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->FreeBuffer(io, stray));
    UINT32 w = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->BlockRead(io, stray, CHIPLET_WIDTH_32, 0, 1, &w));
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Unmap(io, stray));
}

TEST_F(AsicBus, MemoryProtocolAllocatesAndFrees)
{
    rig.boot();
    ASIC_MEMORY_PROTOCOL *mem = rig.memory();
    ASSERT_NE(nullptr, mem);
    EFI_PHYSICAL_ADDRESS at = 0x5000;
    ASSERT_EQ(EFI_SUCCESS, mem->Allocate(mem, ASIC_ALLOCATE_ADDRESS, 3, &at));
    EXPECT_EQ(0x5000u, at);
    EFI_PHYSICAL_ADDRESS any = 0;
    ASSERT_EQ(EFI_SUCCESS, mem->Allocate(mem, ASIC_ALLOCATE_ANY_PAGES, 4, &any));
    EXPECT_EQ(0x1000u, any) << "the front piece split off before 0x5000";
    ASSERT_EQ(EFI_SUCCESS, mem->Allocate(mem, ASIC_ALLOCATE_ANY_PAGES, 1, &any));
    EXPECT_EQ(0x8000u, any) << "the tail piece after the three pages";
    at = 0x5800;
    EXPECT_EQ(EFI_INVALID_PARAMETER, mem->Allocate(mem, ASIC_ALLOCATE_ADDRESS, 1, &at));
    EXPECT_EQ(EFI_UNSUPPORTED, mem->Allocate(mem, ASIC_ALLOCATE_MAX_ADDRESS, 1, &at));
    EXPECT_EQ(EFI_INVALID_PARAMETER, mem->Allocate(mem, 3, 1, &at));
    at = 0x5000;
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, mem->Allocate(mem, ASIC_ALLOCATE_ADDRESS, 1, &at)) << "taken";
    at = 0x3FFFull * 4096;
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, mem->Allocate(mem, ASIC_ALLOCATE_ADDRESS, 2, &at)) << "beyond the pool";
    EXPECT_EQ(EFI_NOT_FOUND, mem->Free(mem, 0x5000, 2)) << "not the block's count";
    EXPECT_EQ(EFI_NOT_FOUND, mem->Free(mem, 0x5001, 3));
    EXPECT_EQ(EFI_SUCCESS, mem->Free(mem, 0x5000, 3));
    EXPECT_EQ(EFI_NOT_FOUND, mem->Free(mem, 0x5000, 3));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, mem->Allocate(mem, ASIC_ALLOCATE_ANY_PAGES, 0x4000, &any));
}

TEST_F(AsicBus, StopLeavesHandlesAndPoolAsBefore)
{
    UefiSimAsicConfigure(UefiSimAsicOptions());
    rig.board.boot({ASICBUS_MODULE});
    UINTN handles = 0;
    EFI_HANDLE *hs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &handles, &hs));
    gBS->FreePool(hs);
    size_t pool = UefiSimPoolBlocks();
    EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID;
    EFI_HANDLE asic[2];
    UINTN size = sizeof asic;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &pci, nullptr, &size, asic));
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(asic[0], nullptr, nullptr, FALSE));
    EFI_GUID chiplet = CHIPLET_IO_PROTOCOL_GUID;
    ASSERT_EQ(3u, handlesWith(chiplet));
    CHIPLET_IO_PROTOCOL *io = rig.child("umac");
    VOID *block = nullptr;
    ASSERT_EQ(EFI_SUCCESS, io->AllocateBuffer(io, 7, &block)) << "a block still out at Stop";
    ASSERT_EQ(EFI_SUCCESS, gBS->DisconnectController(asic[0], nullptr, nullptr));
    EXPECT_EQ(0u, handlesWith(chiplet));
    EFI_GUID memory = ASIC_MEMORY_PROTOCOL_GUID;
    EXPECT_EQ(0u, handlesWith(memory));
    UINTN after = 0;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &after, &hs));
    gBS->FreePool(hs);
    EXPECT_EQ(handles, after);
    EXPECT_EQ(pool, UefiSimPoolBlocks());
    // and it binds again
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(asic[0], nullptr, nullptr, FALSE));
    EXPECT_EQ(3u, handlesWith(chiplet));
}

TEST_F(AsicBus, SupportedTakesOnlyTheMakersAsic)
{
    UefiSimAsicOptions o;
    o.DeviceId = 0x1129;
    rig.boot(o);
    EXPECT_EQ(EFI_UNSUPPORTED, rig.start) << "not the maker's ASIC";
    EXPECT_EQ(nullptr, rig.memory());
}

// ---- Bring-up ----

TEST_F(AsicBus, FirstVariantWritesItsGoldenLog)
{
    rig.boot();
    ASSERT_EQ(EFI_SUCCESS, rig.start);
    expectGolden("first-variant.log", render(UefiSimAsicWrites()));
}

TEST_F(AsicBus, SecondVariantWithBoardFieldFiveUsesColumnOne)
{
    UefiSimAsicOptions o;
    o.DeviceId = 0x1128;
    o.BoardField = 5;
    rig.boot(o);
    ASSERT_EQ(EFI_SUCCESS, rig.start);
    EXPECT_NE(nullptr, rig.child("tlvi"));
    expectGolden("second-variant-board5.log", render(UefiSimAsicWrites()));
}

TEST_F(AsicBus, SecondVariantWithBoardFieldTwoMakesNoChildren)
{
    UefiSimAsicOptions o;
    o.DeviceId = 0x1128;
    o.BoardField = 2;
    rig.boot(o);
    ASSERT_EQ(EFI_SUCCESS, rig.start);
    EXPECT_NE(nullptr, rig.memory());
    EXPECT_NE(nullptr, rig.i2c());
    EFI_GUID chiplet = CHIPLET_IO_PROTOCOL_GUID;
    EXPECT_EQ(0u, handlesWith(chiplet));
}

TEST_F(AsicBus, FailedBringUpsLeaveNothingInstalled)
{
    struct Case {
        const char *what;
        UefiSimAsicOptions o;
        UINT64 minimumUs; // virtual time the bring-up waited at least
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, void (*set)(UefiSimAsicOptions &), UINT64 us) {
        Case c{what, UefiSimAsicOptions(), us};
        set(c.o);
        cases.push_back(c);
    };
    add(
        "memory field 9", [](UefiSimAsicOptions &o) { o.MemoryField = 9; }, 0);
    add(
        "board field 3", [](UefiSimAsicOptions &o) { o.DeviceId = 0x1128, o.BoardField = 3; }, 0);
    add(
        "a stuck bit in BAR 1", [](UefiSimAsicOptions &o) { o.StuckDword = 100, o.StuckBits = 1; }, 0);
    add(
        "a stuck bit in the last dword tested",
        [](UefiSimAsicOptions &o) { o.StuckDword = 4095, o.StuckBits = 0x80000000u; }, 0);
    add(
        "no lane lock", [](UefiSimAsicOptions &o) { o.LockAfter = 0; }, 0);
    add(
        "never ready", [](UefiSimAsicOptions &o) { o.ReadyAfterUs = 0; }, 9999ull * 500);
    add(
        "no delay passes", [](UefiSimAsicOptions &o) { o.SweepLow = 1000, o.SweepHigh = 2000; }, 0);
    for (const Case &c : cases) {
        UefiSimAsicConfigure(c.o);
        rig.board.boot({ASICBUS_MODULE});
        rig.findAsic();
        size_t pool = UefiSimPoolBlocks();
        UINTN handles = 0;
        EFI_HANDLE *hs = nullptr;
        gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &handles, &hs);
        gBS->FreePool(hs);
        EXPECT_EQ(EFI_DEVICE_ERROR, rig.startDriver()) << c.what;
        EXPECT_GE(UefiSimNow(), c.minimumUs * 10) << c.what;
        EXPECT_EQ(pool, UefiSimPoolBlocks()) << c.what;
        UINTN after = 0;
        gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &after, &hs);
        gBS->FreePool(hs);
        EXPECT_EQ(handles, after) << c.what;
    }
}

TEST_F(AsicBus, MemoryFieldNineStopsAfterTheSettingWrite)
{
    UefiSimAsicOptions o;
    o.MemoryField = 9;
    rig.boot(o);
    EXPECT_EQ(EFI_DEVICE_ERROR, rig.start);
    std::vector<UefiSimAsicWrite> w = UefiSimAsicWrites();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(0x2400u, w.back().Offset);
    EXPECT_EQ(0u, w.back().Value);
}

TEST_F(AsicBus, MemorySettingsOfTheFirstVariant)
{
    struct Case {
        UINT32 field;
        bool option;
        UINT32 setting; // value written to 0x2400
    } cases[] = {{0, true, 0x10000000}, {0, false, 0x20000000}, {7, true, 0x20000000}, {15, true, 0}};
    for (const Case &c : cases) {
        UefiSimAsicOptions o;
        o.MemoryField = c.field;
        o.MemoryOption = c.option;
        rig.boot(o);
        EXPECT_EQ(EFI_SUCCESS, rig.start) << c.field;
        EXPECT_EQ(c.setting, UefiSimAsicRegister(0x2400)) << c.field;
    }
}

TEST_F(AsicBus, SocketedMemoryReadsItsSpdBehindTheMux)
{
    UefiSimAsicOptions o;
    o.MemoryField = 15;
    rig.boot(o);
    ASSERT_EQ(EFI_SUCCESS, rig.start);
    std::vector<UefiSimI2cTransfer> t = UefiSimI2cTransfers();
    ASSERT_EQ(256u, t.size()) << "the mux, then bytes 0 to 254";
    EXPECT_EQ(0x77, t[0].Device);
    EXPECT_EQ((std::vector<UINT8>{0, 0, 6}), t[0].Written);
    EXPECT_EQ(0x50, t[255].Device);
    EXPECT_EQ((std::vector<UINT8>{254}), t[255].Written);
    EXPECT_EQ(1u, t[255].ReadCount);
}

} // namespace
