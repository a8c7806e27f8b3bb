// The capture ring: stop and overwrite modes on a small ring, records split at its end, frames
// that never fit, time stamps of fast counters, and the capture file as capinfos and tshark read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureRing.h"
#include "PbTestEnv.h"

using namespace pbtest;

namespace {

typedef std::vector<UINT8> Bytes;

Bytes frame(UINT32 n, UINT8 fill)
{
    Bytes f(n, fill);
    for (UINT32 i = 0; i < 6 && i < n; ++i)
        f[i] = 0xFF; // broadcast
    return f;
}

Bytes dump(const CAPTURE_RING &r, UINT32 link = 1)
{
    UINTN n = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, CaptureDump(&r, link, &n, nullptr));
    Bytes out(n);
    EXPECT_EQ(EFI_SUCCESS, CaptureDump(&r, link, &n, out.data()));
    return out;
}

UINT32 le32(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (UINT32)b[at + 3] << 24; }

// The frame lengths of a capture file's records, walking it as a reader would.
std::vector<UINT32> lengths(const Bytes &file)
{
    std::vector<UINT32> out;
    for (size_t at = 24; at + 16 <= file.size(); at += 16 + le32(file, at + 8))
        out.push_back(le32(file, at + 8));
    return out;
}

TEST(CaptureRing, EmptyDumpIsTheHeader)
{
    Bytes mem(4096);
    CAPTURE_RING r;
    CaptureInit(&r, mem.data(), (UINT32)mem.size());
    UINTN n = 24;
    Bytes out(24);
    ASSERT_EQ(EFI_SUCCESS, CaptureDump(&r, 1, &n, out.data()));
    EXPECT_EQ((Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0}), out);
    CaptureStart(&r, 1000000);
    EXPECT_EQ(EFI_ABORTED, CaptureDump(&r, 1, &n, out.data())) << "while capturing";
}

TEST(CaptureRing, StopModeEndsTheCaptureWhenFull)
{
    Bytes mem(256);
    CAPTURE_RING r;
    CaptureInit(&r, mem.data(), (UINT32)mem.size());
    CaptureStart(&r, 1000000);
    Bytes f = frame(60, 0x11); // 76 bytes a record: three fit in 255
    for (int i = 0; i < 4; ++i)
        CaptureAdd(&r, 0, f.data(), (UINT32)f.size(), nullptr);
    EXPECT_FALSE(r.Capturing);
    EXPECT_EQ(3u, r.Records);
    EXPECT_EQ(3u * 76, r.Bytes);
    EXPECT_EQ((std::vector<UINT32>{60, 60, 60}), lengths(dump(r)));
}

TEST(CaptureRing, OverwriteKeepsTheNewestAcrossTheEnd)
{
    Bytes mem(300);
    CAPTURE_RING r;
    CaptureInit(&r, mem.data(), (UINT32)mem.size());
    r.FullMode = CAPTURE_MODE_OVERWRITE;
    CaptureStart(&r, 1000000);
    for (UINT32 i = 0; i < 10; ++i) {
        Bytes f = frame(40 + i, (UINT8)i);
        CaptureAdd(&r, 0, f.data(), (UINT32)f.size(), nullptr);
    }
    EXPECT_TRUE(r.Capturing);
    EXPECT_EQ(10u, r.Captured);
    CaptureStop(&r);
    Bytes file = dump(r);
    std::vector<UINT32> got = lengths(file);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(49u, got.back()) << "the newest frame is there";
    EXPECT_EQ(r.Records, got.size());
    // the newest record's bytes came through the split at the ring's end intact
    EXPECT_EQ(Bytes(49 - 6, 9), Bytes(file.end() - (49 - 6), file.end()));
}

TEST(CaptureRing, FramesThatNeverFitAreLeftOut)
{
    Bytes mem(128);
    CAPTURE_RING r;
    CaptureInit(&r, mem.data(), (UINT32)mem.size());
    r.FullMode = CAPTURE_MODE_OVERWRITE;
    CaptureStart(&r, 1000000);
    Bytes big = frame(112, 1); // 128 with its header: the ring keeps one byte free
    CaptureAdd(&r, 0, big.data(), (UINT32)big.size(), nullptr);
    EXPECT_EQ(0u, r.Records);
    EXPECT_TRUE(r.Capturing);
    Bytes fits = frame(111, 2);
    CaptureAdd(&r, 0, fits.data(), (UINT32)fits.size(), nullptr);
    EXPECT_EQ(1u, r.Records);
    CaptureAdd(&r, 0, fits.data(), (UINT32)fits.size(), nullptr);
    EXPECT_EQ(1u, r.Records) << "the older one made room";
    EXPECT_EQ(2u, r.Captured);
}

TEST(CaptureRing, TimeStampsAndTheHeaderAsSent)
{
    struct Case {
        UINT32 delta; // counts in 1000 us
        UINT64 counter;
        UINT32 sec, usec;
    } cases[] = {{3000000, 3000000ull * 1000 * 2 + 3000 * 7, 2, 7},
                 {5000000, 12500000000ull, 2, 500000}, // 5 GHz: beyond 32 bits a second
                 {999, 123456, 0, 0}}; // no ticks per microsecond: 0.0
    for (const Case &c : cases) {
        Bytes mem(256);
        CAPTURE_RING r;
        CaptureInit(&r, mem.data(), (UINT32)mem.size());
        CaptureStart(&r, c.delta);
        Bytes f = frame(42, 0x22);
        Bytes head = {1, 2, 3, 4, 5, 6, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x08, 0x06};
        CaptureAdd(&r, c.counter, f.data(), (UINT32)f.size(), head.data());
        CaptureStop(&r);
        Bytes file = dump(r);
        EXPECT_EQ(c.sec, le32(file, 24)) << c.delta;
        EXPECT_EQ(c.usec, le32(file, 28)) << c.delta;
        EXPECT_EQ(head, Bytes(file.begin() + 40, file.begin() + 54));
        EXPECT_EQ(0x22, file[54]);
    }
}

TEST(CaptureRing, LinkTypes)
{
    const UINT32 table[][2] = {{1, 1},    {6, 6},    {7, 7},  {11, 114}, {12, 114}, {15, 107}, {16, 100},
                               {17, 104}, {19, 100}, {20, 8}, {21, 100}, {0, 0},    {2, 0},    {255, 0}};
    for (auto &t : table)
        EXPECT_EQ(t[1], CaptureLinkType(t[0])) << t[0];
}

TEST(CaptureRing, TheFileReadsInTheToolsOfTheTrade)
{
    std::vector<UINT8> mem(CAPTURE_RING_SIZE);
    CAPTURE_RING r;
    CaptureInit(&r, mem.data(), (UINT32)mem.size());
    CaptureStart(&r, 2400000);
    UINT32 sizes[] = {42, 60, 1514};
    for (UINT32 n : sizes) {
        Bytes f = frame(n, 0);
        f[12] = 0x08, f[13] = 0x06; // ARP
        CaptureAdd(&r, 2400000ull * 1000 * 5, f.data(), n, nullptr);
    }
    CaptureStop(&r);
    TempDir tmp;
    std::string path = makeImage(tmp, "capture.pcap", 0);
    writeFile(path, 0, dump(r, CaptureLinkType(1)));
    int st = 0;
    std::string info = run("capinfos -c -E -l " + quote(path), &st);
    ASSERT_EQ(0, st) << info;
    EXPECT_NE(std::string::npos, info.find("Number of packets:   3")) << info;
    EXPECT_NE(std::string::npos, info.find("Ethernet")) << info;
    std::string lens = run("tshark -r " + quote(path) + " -T fields -e frame.len -e frame.time_epoch", &st);
    ASSERT_EQ(0, st) << lens;
    EXPECT_NE(std::string::npos, lens.find("42\t5.000000000\n60\t5.000000000\n1514\t5.000000000\n")) << lens;
}

} // namespace
