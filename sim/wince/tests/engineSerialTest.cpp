// The engine serial driver: frame coding against the line's vectors and damaged frames, the
// device manager's activation and names, and the driver's exact buffer checks.
#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include "../ceEngineLine.h"
#include "ceEngineFrames.h"
#include "msgqueue.h"
#include "pm.h"
#include "ceSim.h"
#include "ceTestKit.h"
#include "devload.h"
#include "storemgr.h"

using namespace ceengine;
using namespace cetest;

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameCase {
    uint8_t flag;
    Bytes data;
    // When empty, VectorsBothWays skips the byte comparison and checks only that the coded frame
    // decodes back to the flag and data.
    Bytes frame;
};

// A frame is 0x89, the flag, the data, a CRC of two bytes with the high byte first, then 0x8a. The
// CRC covers flag and data before escaping. A 0x88 inside the frame is sent as 0x88 followed by
// the byte with bit 0x20 flipped: the fourth vector's CRC is 0x4e88, so its low byte travels as
// 0x88 0xa8.
const FrameCase kVectors[] = {
    {0x00, {0x00, 0xa1}, {0x89, 0x00, 0x00, 0xa1, 0xa5, 0xcb, 0x8a}},
    {0x02, {0x01, 0xc0}, {0x89, 0x02, 0x01, 0xc0, 0x84, 0x1d, 0x8a}},
    {0x01, {0x00, 0xc8, 0x00, 0x02}, {0x89, 0x01, 0x00, 0xc8, 0x00, 0x02, 0x05, 0x45, 0x8a}},
    {0x80,
     {0x00, 0x02, 0x00, 0x07, 0x00, 0x20},
     {0x89, 0x80, 0x00, 0x02, 0x00, 0x07, 0x00, 0x20, 0x4e, 0x88, 0xa8, 0x8a}},
    // An escape in the data and a flag of 0x88.
    {0x88, {0x88}, {}},
};

TEST(EngineFrames, VectorsBothWays)
{
    for (const FrameCase &c : kVectors) {
        uint8_t frame[kMaxFrame];
        size_t n = 0;
        ASSERT_TRUE(encodeFrame(c.flag, c.data.data(), c.data.size(), frame, &n));
        if (!c.frame.empty()) {
            EXPECT_EQ(Bytes(frame, frame + n), c.frame);
        }
        uint8_t flag = 0, data[kMaxPacketData];
        size_t len = 0;
        ASSERT_EQ(decodeFrame(frame, n, &flag, data, &len), FrameResult::Ok);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(Bytes(data, data + len), c.data);
    }
    // This pins the CRC itself, apart from the framing: 0x31C3 is the usual check value of the
    // CRC-16 with polynomial 0x1021, start value 0 and no bit reflection. Another variant would
    // give another number.
    EXPECT_EQ(frameCrc(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x31C3);
}

TEST(EngineFrames, DamagedFrames)
{
    // The damaged frames derive from the vector with an escaped CRC byte, so the undamaged parts
    // still take the decoder through its escape path.
    const Bytes good = kVectors[3].frame;
    struct Bad {
        const char *what;
        Bytes frame;
        FrameResult result;
    };
    Bytes flipped = good;
    // Index 3 is the data byte 0x02, which becomes 0x03. Neither is a marker or an escape, so the
    // framing stays whole and the CRC alone has to catch the change.
    flipped[3] ^= 0x01;
    Bytes noStart(good.begin() + 1, good.end());
    Bytes noEnd(good.begin(), good.end() - 1);
    // The escape takes the 0x8a after it as its second byte, so no end byte is left and the result
    // is MissingFooter, not BadCrc.
    Bytes danglingEscape = {0x89, 0x00, 0x88, 0x8a};
    // The order of the decoder's checks shows here. The empty frame may pass a null pointer, so
    // the size has to be looked at before the first byte, and the overlong one starts with a
    // proper 0x89 but lacks an end byte, so the length has to be judged before the footer.
    const Bad cases[] = {
        {"empty", {}, FrameResult::MissingHeader},
        {"no start", noStart, FrameResult::MissingHeader},
        {"no end", noEnd, FrameResult::MissingFooter},
        {"bit flipped", flipped, FrameResult::BadCrc},
        {"too short", {0x89, 0x00, 0x8a}, FrameResult::BadCrc},
        {"only markers", {0x89, 0x8a}, FrameResult::BadCrc},
        {"escape at the end", danglingEscape, FrameResult::MissingFooter},
        {"longer than a frame", Bytes(kMaxFrame + 1, 0x89), FrameResult::TooLong},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t flag = 0, data[kMaxPacketData];
        size_t len = 0;
        EXPECT_EQ(decodeFrame(c.frame.data(), c.frame.size(), &flag, data, &len), c.result);
    }
    // Any single flipped bit of a coded packet is caught.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // The length runs from 0 to kMaxPacketData inclusive, so empty and full packets can both
        // come up.
        Bytes data(rng() % (kMaxPacketData + 1));
        for (auto &b : data)
            b = uint8_t(rng());
        uint8_t frame[kMaxFrame];
        size_t n = 0;
        if (!encodeFrame(uint8_t(rng()), data.data(), data.size(), frame, &n))
            continue;
        // The index runs from 1 to n - 2, which leaves the start and end bytes alone. An empty
        // packet without escapes has n = 5, so the flipped byte is one of 1 to 3.
        frame[1 + rng() % (n - 2)] ^= uint8_t(1u << (rng() % 8));
        uint8_t flag, out[kMaxPacketData];
        size_t len;
        // The exact error is left open, as a flip can also make a marker or an escape: 0x8b with
        // its lowest bit flipped is 0x8a.
        EXPECT_NE(decodeFrame(frame, n, &flag, out, &len), FrameResult::Ok);
    }
}

uint32_t le32(const uint8_t *p)
{
    // Copied instead of cast, since a byte buffer need not be aligned for a uint32_t. The value
    // takes the host's byte order, so the result is little endian on a little-endian host.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

class EngineSerial : public Fixture {};

// This test has to run before anything else in the process loads the driver, because its first
// checks expect ENG1: to be absent. It also leaves the driver loaded, which the power test at the
// end depends on.
TEST_F(EngineSerial, ActivationNamesAndBufferChecks)
{
    // Not loaded: the name is known but absent.
    EXPECT_EQ(CreateFileW(u"ENG1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    // The registry key does not exist yet, so activation fails on the missing key and not on the
    // driver.
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\QV\\Print\\EngSerial", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    HKEY key;
    DWORD disp, board = 542;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngSerial", 0, nullptr, 0, 0, nullptr, &key, &disp),
        ERROR_SUCCESS);
    RegSetValueExW(key, u"BoardId", 0, REG_DWORD, reinterpret_cast<BYTE *>(&board), sizeof board);
    RegCloseKey(key);
    // The key is spelled in lower case here and in mixed case in the next activation. That second
    // call has to be recognised as the same key and refused as in use.
    HANDLE active = ActivateDeviceEx(u"drivers\\qv\\print\\engserial", nullptr, 0, nullptr);
    EXPECT_NE(active, nullptr);
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\QV\\Print\\EngSerial", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_IN_USE));

    for (const char16_t *name : {u"ENG1:", u"eng1:", u"Eng1:"}) {
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The buffer is larger than the 4 bytes asked for, so the call below that claims 5 still
        // describes real memory.
        uint8_t out[8] = {};
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(h, 0x1B31D0, nullptr, 0, out, 4, &got, nullptr));
        EXPECT_EQ(le32(out), 542u);
        EXPECT_EQ(got, 4u);
        // Sizes are exact: one byte more, a missing buffer, an input where none belongs.
        EXPECT_FALSE(DeviceIoControl(h, 0x1B31D0, nullptr, 0, out, 5, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040115u);
        EXPECT_FALSE(DeviceIoControl(h, 0x1B31D0, nullptr, 0, nullptr, 4, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040115u);
        EXPECT_FALSE(DeviceIoControl(h, 0x1B31D0, out, 4, out, 4, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040115u);
        // This code has to give its own error, 0x02040101, so that a caller can tell it from the
        // size error 0x02040115 even though no buffer is passed.
        EXPECT_FALSE(DeviceIoControl(h, 0x1B2FFF, nullptr, 0, nullptr, 0, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040101u);
        // Rates: a known one is set, an unknown one refused.
        uint8_t in[4];
        uint32_t rate = 250000;
        memcpy(in, &rate, 4);
        // The reply is two 32-bit values, and after a successful change both hold the new rate.
        ASSERT_TRUE(DeviceIoControl(h, 0x1B2004, in, 4, out, 8, &got, nullptr));
        EXPECT_EQ(le32(out), 250000u);
        EXPECT_EQ(le32(out + 4), 250000u);
        rate = 12345;
        memcpy(in, &rate, 4);
        EXPECT_FALSE(DeviceIoControl(h, 0x1B2004, in, 4, out, 8, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040102u);
        // A frame record that claims more than it holds is refused.
        uint8_t frameIn[144] = {}, packetOut[72];
        // The 144-byte record starts with a 4-byte count, which leaves room for 140 bytes of
        // frame. 141 is the smallest count that does not fit.
        uint32_t tooMany = 141;
        memcpy(frameIn, &tooMany, 4);
        EXPECT_FALSE(DeviceIoControl(h, 0x1B21A4, frameIn, 144, packetOut, 72, &got, nullptr));
        EXPECT_EQ(GetLastError(), 0x02040103u);
        EXPECT_TRUE(CloseHandle(h));
    }
}

// The key's AllowDoubleClose: counted down by the opens, the open that finds 0 gets the handle
// whose first close leaves it open; then the value is gone and closes end their handles again.
TEST_F(EngineSerial, AllowDoubleCloseCountsTheOpens)
{
    ASSERT_TRUE(setMachineDword(u"Drivers\\QV\\Print\\EngSerial", u"AllowDoubleClose", 1));
    ActivateDeviceEx(u"Drivers\\QV\\Print\\EngSerial", nullptr, 0, nullptr); // loaded before, or now
    auto open = [] {
        return CreateFileW(u"ENG1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    // Counted after the activation, so that a handle the driver may keep for itself is not taken
    // for a leak at the end.
    size_t before = CeSimHandleCount();
    // The initialisers run from left to right, and the order decides the result. The first open
    // finds 1 and leaves 0, the second finds 0, gets the special handle and removes the value, and
    // the third finds no value and gets an ordinary handle.
    HANDLE first = open(), second = open(), third = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_NE(third, INVALID_HANDLE_VALUE);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngSerial", 0, 0, &key), ERROR_SUCCESS);
    DWORD left = 0, size = sizeof left;
    EXPECT_EQ(RegQueryValueExW(key, u"AllowDoubleClose", nullptr, nullptr, reinterpret_cast<BYTE *>(&left), &size),
              LONG(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
    struct Close {
        HANDLE h;
        bool ok;
    };
    // The first and third handles end at their first close. The second takes two successful
    // closes, and its third close fails like any other on a dead handle.
    const Close closes[] = {{first, true},   {first, false}, {second, true}, {second, true},
                            {second, false}, {third, true},  {third, false}};
    for (const Close &c : closes) {
        // Clears the error left by the previous failed close, which would otherwise satisfy the
        // check below.
        SetLastError(0);
        EXPECT_EQ(CloseHandle(c.h) != FALSE, c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        }
    }
    EXPECT_EQ(CeSimHandleCount(), before);
}

// The line's frame finder fed in random chunks: frames among noise, a frame whose CRC holds 0x8A
// (it ends at its last 0x8A), and a run of garbage longer than a frame all come out right.
TEST(EngineLine, FramesFoundInAByteStream)
{
    std::vector<std::pair<uint8_t, Bytes>> sent;
    // The 0x8a here is an end byte without a start, which must not yield a frame.
    Bytes line = {0x00, 0x8a, 0x17}; // noise before the first start byte
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        Bytes data(rng() % (kMaxPacketData + 1));
        for (auto &b : data)
            b = uint8_t(rng());
        // One packet made of marker values only, so the finder meets start and end values that
        // belong to the data.
        if (i == 5)
            data = {0x8a, 0x89, 0x8a};
        uint8_t frame[kMaxFrame];
        size_t n = 0;
        if (!encodeFrame(uint8_t(rng() & 0x83), data.data(), data.size(), frame, &n))
            continue;
        // The random flag was not kept, so it is read back from the frame. An escaped flag fills
        // two bytes: 0x88 0xa8 gives 0xa8 ^ 0x20 = 0x88.
        sent.push_back({frame[1] == 0x88 ? uint8_t(frame[2] ^ 0x20) : frame[1], data});
        line.insert(line.end(), frame, frame + n);
        if (i == 100) // a start byte and garbage that never makes a frame
            line.insert(line.end(), kMaxFrame + 20, 0x55), line.insert(line.begin() + long(line.size() - 160), 0x89);
    }
    cesim::FrameFinder finder;
    std::vector<std::pair<uint8_t, Bytes>> got;
    for (size_t at = 0; at < line.size();) {
        size_t chunk = 1 + rng() % 37;
        for (size_t i = at; i < at + chunk && i < line.size(); ++i) {
            uint8_t flag = 0;
            Bytes data;
            // The finder takes one byte per call and keeps its state in between. It returns true
            // on the byte that completes a frame, and flag and data are valid then.
            if (finder.feed(line[i], &flag, &data))
                got.push_back({flag, data});
        }
        at += chunk;
    }
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(got[i], sent[i]) << i;
    EXPECT_GT(finder.dropped(), 0u);
}

TEST(MsgQueues, ReadWriteTimeOutsAndWaits)
{
    // Room for two messages of up to 16 bytes. The handle is opened with read access, and the test
    // both reads and writes through it.
    MSGQUEUEOPTIONS o = {sizeof o, MSGQUEUE_ALLOW_BROKEN, 2, 16, TRUE};
    HANDLE q = CreateMsgQueue(nullptr, &o);
    ASSERT_NE(q, nullptr);
    uint8_t buf[32] = {};
    DWORD read = 0, flags = 0;
    EXPECT_FALSE(ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    // The queue handle works as a wait object: unsignalled while the queue is empty, signalled
    // once a message is in it.
    EXPECT_EQ(WaitForSingleObject(q, 0), DWORD(WAIT_TIMEOUT));
    uint8_t big[17] = {};
    EXPECT_FALSE(WriteMsgQueue(q, big, sizeof big, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    uint8_t one[3] = {1, 2, 3}, two[16] = {9};
    ASSERT_TRUE(WriteMsgQueue(q, one, 3, 0, 0));
    ASSERT_TRUE(WriteMsgQueue(q, two, 16, 0, 0));
    EXPECT_FALSE(WriteMsgQueue(q, one, 3, 0, 0)); // full at two messages
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(q, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_FALSE(ReadMsgQueue(q, buf, 2, &read, 0, &flags)); // too small: the message stays
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Messages come out in the order written, so the 3-byte one is first. The failed read before
    // this one must not have used it up.
    ASSERT_TRUE(ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    ASSERT_TRUE(ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags));
    EXPECT_EQ(read, 16u);
    // A wait on the queue ends when another thread writes.
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The pause gives the main thread time to start waiting. If the write comes first the wait
    // still ends, as the queue is then already signalled. The lambda refers to locals, so the
    // thread is joined before they go.
    std::thread writer([&] {
        Sleep(20);
        WriteMsgQueue(q, one, 3, INFINITE, 0);
    });
    HANDLE both[2] = {stop, q};
    // Nothing sets the stop event, so the index 1 shows that the queue ended the wait. The
    // ten-second limit keeps a broken queue from hanging the run.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), DWORD(WAIT_OBJECT_0 + 1));
    writer.join();
    EXPECT_TRUE(ReadMsgQueue(q, buf, sizeof buf, &read, 1000, &flags));
    EXPECT_TRUE(CloseMsgQueue(q));
    EXPECT_FALSE(ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(stop);
    // The size field is smaller than the structure, and creation has to refuse it.
    MSGQUEUEOPTIONS bad = {12, 0, 0, 16, TRUE};
    EXPECT_EQ(CreateMsgQueue(nullptr, &bad), nullptr);
}

TEST(EngineSerialPower, ByNameAndTheSystemTexts)
{
    // The driver was loaded by the activation test above (one process, one driver).
    EXPECT_EQ(SetDevicePower(const_cast<char16_t *>(u"eng1:"), POWER_NAME, D4), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(SetDevicePower(const_cast<char16_t *>(u"ENG2:"), POWER_NAME, D0), DWORD(ERROR_FILE_NOT_FOUND));
    // The device power states run from D0 = 0 to D4 = 4, so 5 is the first value out of range.
    EXPECT_EQ(SetDevicePower(const_cast<char16_t *>(u"ENG1:"), POWER_NAME, CEDEVICE_POWER_STATE(5)),
              DWORD(ERROR_INVALID_PARAMETER));
    WCHAR text[64];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The count leaves out the terminator: 22 characters of text plus the carriage return and line
    // feed make 24.
    EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_INVALID_HANDLE, 0, text, 64, nullptr), 24u);
    EXPECT_EQ(std::u16string(text), u"The handle is invalid.\r\n");
    EXPECT_GT(FormatMessageW(flags, nullptr, 4242, 0, text, 64, nullptr), 0u);
    EXPECT_EQ(std::u16string(text), u"Error 4242.\r\n");
    // Ten characters cannot hold the 24 and their terminator, so the call returns 0 and not a
    // shortened text.
    EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_INVALID_HANDLE, 0, text, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace
