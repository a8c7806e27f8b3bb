// UsbDevicePort on the board's ASIC with the virtual host on its port: enumeration at both
// speeds, requests that stall, a long print, pauses, detach, flush, and Start and Stop.
#include <string.h>

#include <random>

#include "PbBoard.h"
#include "Protocol/UsbDeviceIoEx.h"
#include "UefiSimAsic.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;
const UINT64 kMs = 10000;

Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    std::mt19937 r(seed);
    for (size_t i = 0; i < n; i += 4) {
        UINT32 v = r();
        memcpy(b.data() + i, &v, n - i < 4 ? n - i : 4);
    }
    return b;
}

class UsbPort : public ::testing::Test {
protected:
    void TearDown() override
    {
        board.stop();
        UefiSimUsbUnplug();
        UefiSimAsicConfigure(UefiSimAsicOptions());
    }
    void boot(const UefiSimUsbHost *host, const UefiSimAsicOptions &o = UefiSimAsicOptions())
    {
        UefiSimAsicConfigure(o);
        if (host)
            UefiSimUsbPlug(*host);
        else
            UefiSimUsbUnplug();
        board.boot({ASICBUS_MODULE, USBDEVICEPORT_MODULE});
        connectAll();
        io = nullptr;
        EFI_GUID g = USB_DEVICE_IO_EX_PROTOCOL_GUID;
        gBS->LocateProtocol(&g, nullptr, (VOID **)&io);
    }
    // What the host prints, read in chunks until Total bytes came, a Receive fails or Tries
    // Receives in a row bring nothing.
    EFI_STATUS readAll(size_t Total, UINT32 Chunk, Bytes *Out, int Tries = 1)
    {
        Out->clear();
        Bytes buf(Chunk);
        for (int empty = 0; Out->size() < Total;) {
            UINT32 n = Chunk;
            EFI_STATUS s = io->Receive(io, 2000 * kMs, &n, buf.data());
            if (s != EFI_SUCCESS && s != EFI_TIMEOUT)
                return s;
            if (!n && ++empty >= Tries)
                return s;
            Out->insert(Out->end(), buf.begin(), buf.begin() + n);
        }
        return EFI_SUCCESS;
    }
    const UefiSimUsbAnswer *answer(const UefiSimUsbHostLog &log, const Bytes &setup)
    {
        for (const UefiSimUsbAnswer &a : log.Answers)
            if (a.Setup == setup)
                return &a;
        return nullptr;
    }
    BoardBoot board;
    USB_DEVICE_IO_EX_PROTOCOL *io = nullptr;
};

TEST_F(UsbPort, TheHostEnumeratesThePrinterAtBothSpeeds)
{
    struct Row {
        bool high;
        UINT16 mps, otherMps;
    } rows[] = {{true, 512, 64}, {false, 64, 512}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.high ? "high speed" : "full speed");
        UefiSimUsbHost host;
        host.HighSpeed = r.high;
        boot(&host);
        ASSERT_NE(nullptr, io);
        EXPECT_EQ(USB_DEVICE_IO_EX_REVISION, io->Revision);
        UefiSimAdvance(300 * kMs);
        UefiSimUsbHostLog log = UefiSimUsbLog();
        ASSERT_EQ(host.Requests.size(), log.Answers.size());
        for (const UefiSimUsbAnswer &a : log.Answers)
            EXPECT_TRUE(a.Answered && !a.Stalled) << "request " << (int)a.Setup[1];
        const UefiSimUsbAnswer *dev = answer(log, {0x80, 6, 0, 1, 0, 0, 64, 0});
        ASSERT_NE(nullptr, dev);
        ASSERT_EQ(18u, dev->Data.size());
        EXPECT_EQ(1, dev->Data[1]);
        EXPECT_EQ(0x17, dev->Data[10]);
        EXPECT_EQ(0x60, dev->Data[11]);
        EXPECT_EQ(64, dev->Data[7]);
        const UefiSimUsbAnswer *head = answer(log, {0x80, 6, 0, 2, 0, 0, 9, 0});
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(9u, head->Data.size()) << "cut to the request's length";
        const UefiSimUsbAnswer *cfg = answer(log, {0x80, 6, 0, 2, 0, 0, 0xFF, 0});
        ASSERT_NE(nullptr, cfg);
        ASSERT_EQ(25u, cfg->Data.size());
        EXPECT_EQ(2, cfg->Data[1]);
        EXPECT_EQ(7, cfg->Data[14]) << "printer class";
        EXPECT_EQ(0x01, cfg->Data[20]) << "bulk OUT 1";
        EXPECT_EQ(r.mps, cfg->Data[22] | cfg->Data[23] << 8);
        const UefiSimUsbAnswer *other = answer(log, {0x80, 6, 0, 7, 0, 0, 0xFF, 0});
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(25u, other->Data.size());
        EXPECT_EQ(7, other->Data[1]);
        EXPECT_EQ(r.otherMps, other->Data[22] | other->Data[23] << 8);
        const UefiSimUsbAnswer *maker = answer(log, {0x80, 6, 1, 3, 9, 4, 0xFF, 0});
        ASSERT_NE(nullptr, maker);
        EXPECT_EQ((Bytes{18, 3, 'V', 0, 'a', 0, 'r', 0, 'n', 0, 'o', 0, 't', 0, 'h', 0, 0, 0}), maker->Data);
        const UefiSimUsbAnswer *id = answer(log, {0xA1, 0, 0, 0, 0, 0, 0xFF, 0x03});
        ASSERT_NE(nullptr, id);
        ASSERT_GT(id->Data.size(), 2u);
        EXPECT_EQ(id->Data.size(), (size_t)(id->Data[0] << 8 | id->Data[1])) << "big-endian length of the block";
        EXPECT_EQ("MFG:Varnoth;", std::string(id->Data.begin() + 2, id->Data.begin() + 14));
        const UefiSimUsbAnswer *port = answer(log, {0xA1, 1, 0, 0, 0, 0, 1, 0});
        ASSERT_NE(nullptr, port);
        EXPECT_EQ(Bytes{0x08}, port->Data) << "no buffer posted yet";
        // configured: no data is a timeout, not a missing medium
        UINT8 b[16];
        UINT32 n = sizeof b;
        UINT64 t = UefiSimNow();
        EXPECT_EQ(EFI_TIMEOUT, io->Receive(io, 1, &n, b));
        EXPECT_EQ(0u, n);
        EXPECT_EQ(t, UefiSimNow()) << "Timeout 1 does not wait";
        board.stop();
    }
}

TEST_F(UsbPort, RequestsTheDeviceDoesNotServeStallEndpointZero)
{
    struct Row {
        Bytes setup;
        bool stalls;
        size_t length;
    } rows[] = {
        {{0x80, 0, 0, 0, 0, 0, 2, 0}, true, 0}, // GET_STATUS
        {{0x00, 5, 7, 0, 0, 0, 0, 0}, true, 0}, // SET_ADDRESS, taken by the core on real hosts
        {{0xC0, 1, 0, 0, 0, 0, 64, 0}, true, 0}, // vendor
        {{0xA1, 7, 0, 0, 0, 0, 64, 0}, true, 0}, // class, unknown
        {{0x80, 6, 0, 0x22, 0, 0, 64, 0}, true, 0}, // no such descriptor type
        {{0x80, 6, 9, 3, 9, 4, 64, 0}, true, 0}, // no such string
        {{0x80, 6, 0, 1, 0, 0, 0xFF, 0xFF}, false, 18}, // wLength far above the answer
        {{0xA1, 0, 0, 0, 0, 0, 0xFF, 0xFF}, false, 0}, // the device id, whole
        {{0x80, 6, 0, 1, 0, 0, 8, 0}, false, 8},
    };
    UefiSimUsbHost host;
    host.Requests.clear();
    for (const Row &r : rows)
        host.Requests.push_back(r.setup);
    boot(&host);
    ASSERT_NE(nullptr, io);
    UefiSimAdvance(300 * kMs);
    UefiSimUsbHostLog log = UefiSimUsbLog();
    ASSERT_EQ(host.Requests.size(), log.Answers.size());
    for (size_t i = 0; i < log.Answers.size(); ++i) {
        SCOPED_TRACE(i);
        const UefiSimUsbAnswer &a = log.Answers[i];
        EXPECT_TRUE(a.Answered);
        EXPECT_EQ(rows[i].stalls, a.Stalled);
        if (rows[i].length) {
            EXPECT_EQ(rows[i].length, a.Data.size());
        }
        EXPECT_LE(a.Data.size(), 256u);
    }
    EXPECT_GT(log.Answers[7].Data.size(), 2u);
}

TEST_F(UsbPort, FiftyMegabytesArriveByteIdentical)
{
    UefiSimUsbHost host;
    host.Data = pattern(50u << 20, 7);
    boot(&host);
    ASSERT_NE(nullptr, io);
    Bytes got;
    ASSERT_EQ(EFI_SUCCESS, readAll(host.Data.size(), 4u << 20, &got));
    ASSERT_EQ(host.Data.size(), got.size());
    EXPECT_TRUE(host.Data == got);
    EXPECT_EQ(host.Data.size(), UefiSimUsbLog().Sent);
}

TEST_F(UsbPort, APauseOfTheHostEndsReceiveWithTheBytesSoFar)
{
    struct Row {
        const char *name;
        size_t total;
        std::vector<UefiSimUsbPause> pauses;
        std::vector<UINT32> lengths; // of each Receive of 8192, all EFI_TIMEOUT
    } rows[] = {
        {"a short packet ends the buffer", 2345, {}, {2345}},
        {"a pause on a packet boundary", 5120, {{4096, 60}}, {4096, 1024}},
        {"a pause after a short packet", 3000, {{2345, 60}}, {2345, 655}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        UefiSimUsbHost host;
        host.Data = pattern(r.total, 3);
        host.Pauses = r.pauses;
        boot(&host);
        ASSERT_NE(nullptr, io);
        Bytes got;
        for (UINT32 want : r.lengths) {
            Bytes buf(8192);
            UINT32 n = (UINT32)buf.size();
            ASSERT_EQ(EFI_TIMEOUT, io->Receive(io, 0, &n, buf.data()));
            EXPECT_EQ(want, n);
            UINT64 late = UefiSimNow() - UefiSimUsbLog().LastDataAt;
            EXPECT_LE(late, 21 * kMs) << "the pause is seen within 20 ms of the port's poll";
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_TRUE(host.Data == got);
        board.stop();
    }
}

TEST_F(UsbPort, WithoutAHostOrAfterADetachReceiveFindsNoMedium)
{
    boot(nullptr);
    ASSERT_NE(nullptr, io);
    UINT8 b[64];
    UINT32 n = sizeof b;
    UINT64 t = UefiSimNow();
    EXPECT_EQ(EFI_NO_MEDIA, io->Receive(io, 0, &n, b));
    EXPECT_LT(UefiSimNow() - t, 10 * kMs) << "no wait without a host";
    board.stop();

    UefiSimUsbHost host;
    host.Data = pattern(300000, 5);
    host.DetachAfter = 200000;
    boot(&host);
    ASSERT_NE(nullptr, io);
    Bytes got;
    EXPECT_EQ(EFI_NO_MEDIA, readAll(host.Data.size(), 1u << 20, &got));
    EXPECT_LE(got.size(), 200000u) << "never reported as filled";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), host.Data.begin()));
    EXPECT_FALSE(UefiSimUsbLog().Attached);
    n = sizeof b;
    EXPECT_EQ(EFI_NO_MEDIA, io->Receive(io, 0, &n, b));
    EXPECT_EQ(0u, n) << "nothing delivered";
}

TEST_F(UsbPort, FlushDropsWhatNoReceiveTook)
{
    UefiSimUsbHost host;
    host.Data = pattern(4000, 9);
    host.Pauses = {{3000, 40}};
    boot(&host);
    ASSERT_NE(nullptr, io);
    UINT8 b[8];
    UINT32 n = 0;
    EXPECT_EQ(EFI_SUCCESS, io->Receive(io, 1, &n, b)) << "nothing asked for; posts the buffers";
    UefiSimAdvance(10 * kMs);
    ASSERT_EQ(3000u, UefiSimUsbLog().Sent);
    EXPECT_EQ(EFI_SUCCESS, io->Flush(io));
    Bytes got;
    EXPECT_EQ(EFI_TIMEOUT, readAll(2000, 8192, &got, 2)) << "the host's pause before the flush may end the first";
    EXPECT_TRUE(Bytes(host.Data.begin() + 3000, host.Data.end()) == got);
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Flush(nullptr));
}

EFI_STATUS EFIAPI countAndStop(UINT32 Bytes, VOID *Context)
{
    *(UINT64 *)Context += Bytes;
    return EFI_ABORTED;
}

TEST_F(UsbPort, AnAbortFromTheProgressFunctionEndsReceive)
{
    UefiSimUsbHost host;
    host.Data = pattern(1000, 1);
    boot(&host);
    ASSERT_NE(nullptr, io);
    UINT64 seen = 0;
    ASSERT_EQ(EFI_SUCCESS, io->SetProgressCallback(io, countAndStop, &seen));
    UINT8 b[1000];
    UINT32 n = sizeof b;
    EXPECT_EQ(EFI_ABORTED, io->Receive(io, 0, &n, b));
    EXPECT_EQ(1000u, n);
    EXPECT_EQ(1000u, seen);
    EXPECT_EQ(0, memcmp(b, host.Data.data(), 1000)) << "the data stays delivered";
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->Receive(io, 0, nullptr, b));
    EXPECT_EQ(EFI_INVALID_PARAMETER, io->SetProgressCallback(nullptr, nullptr, nullptr));
}

TEST_F(UsbPort, APhyThatNeverGetsReadyEndsStartInBoundedTime)
{
    UefiSimAsicOptions o;
    o.UsbPhyReady = false;
    UefiSimUsbHost host;
    boot(&host, o);
    EXPECT_EQ(nullptr, io);
    EXPECT_LT(UefiSimNow(), 1000 * kMs);
}

TEST_F(UsbPort, StopAndStartAgainLeaveNothingBehind)
{
    UefiSimUsbHost host;
    boot(&host);
    ASSERT_NE(nullptr, io);
    EFI_GUID g = USB_DEVICE_IO_EX_PROTOCOL_GUID;
    EFI_HANDLE h[2];
    UINTN size = sizeof h;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &g, nullptr, &size, h));
    size_t pool = UefiSimPoolBlocks();
    // each start takes 1600 of the ASIC's 16383 pages: a leak runs out within the loop
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(EFI_SUCCESS, gBS->DisconnectController(h[0], nullptr, nullptr));
        EXPECT_EQ(0u, handlesWith(g));
        ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(h[0], nullptr, nullptr, FALSE));
        ASSERT_EQ(1u, handlesWith(g));
        EXPECT_EQ(pool, UefiSimPoolBlocks());
    }
}

} // namespace
