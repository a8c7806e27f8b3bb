// The device port's endpoint-0 answers: descriptors at both speeds, strings, the device id with
// its big-endian length, the port status, configuration requests, and requests it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UsbRequests.h"

namespace {

typedef std::vector<UINT8> Bytes;

struct Answer {
    EFI_STATUS status;
    USB_REPLY reply;
    Bytes data() const { return Bytes(reply.Data, reply.Data + reply.Length); }
};

Answer ask(UINT8 type, UINT8 request, UINT16 value, UINT16 length, UINT32 speed = USB_SPEED_HIGH, bool posted = false)
{
    const UINT8 packet[8] = {type, request, (UINT8)value,  (UINT8)(value >> 8),
                             0,    0,       (UINT8)length, (UINT8)(length >> 8)};
    USB_SETUP s;
    UsbSetupParse(packet, &s);
    Answer a;
    a.status = UsbHandleRequest(&s, speed, posted, &a.reply);
    return a;
}

Bytes utf16(const std::string &t)
{
    Bytes b = {(UINT8)(2 * (t.size() + 1) + 2), 3};
    for (char c : t)
        b.insert(b.end(), {(UINT8)c, 0});
    b.insert(b.end(), {0, 0});
    return b;
}

TEST(UsbRequests, Descriptors)
{
    Bytes device = {18,   1,    0, 2, 0, 0, 0, 64, (UINT8)USB_VENDOR_ID, (UINT8)(USB_VENDOR_ID >> 8),
                    0x17, 0x60, 0, 1, 1, 2, 3, 1};
    Bytes full = {9, 2, 25, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 1, 7, 1, 1, 0, 7, 5, 1, 2, 64, 0, 3};
    Bytes high = full;
    high[22] = 0, high[23] = 2; // 512
    Bytes otherAtHigh = full, otherAtFull = high;
    otherAtHigh[1] = otherAtFull[1] = 7;
    struct Case {
        const char *what;
        UINT16 value;
        UINT32 speed;
        Bytes want;
    } cases[] = {
        {"device", 0x0100, USB_SPEED_HIGH, device},
        {"device at full speed", 0x0100, USB_SPEED_FULL, device},
        {"configuration at full speed", 0x0200, USB_SPEED_FULL, full},
        {"configuration at high speed", 0x0200, USB_SPEED_HIGH, high},
        {"other speed at high speed", 0x0700, USB_SPEED_HIGH, otherAtHigh},
        {"other speed at full speed", 0x0700, USB_SPEED_FULL, otherAtFull},
        {"qualifier", 0x0600, USB_SPEED_HIGH, {10, 6, 0, 2, 0, 0, 0, 64, 1, 0}},
        {"languages", 0x0300, USB_SPEED_HIGH, {4, 3, 0x09, 0x04}},
        {"maker", 0x0301, USB_SPEED_HIGH, utf16("Varnoth")},
        {"product", 0x0302, USB_SPEED_HIGH, utf16("QV USB Printer Upgrade")},
        {"serial", 0x0303, USB_SPEED_HIGH, utf16("000009281968")},
    };
    for (const Case &c : cases) {
        Answer a = ask(0x80, 6, c.value, 255, c.speed);
        ASSERT_EQ(EFI_SUCCESS, a.status) << c.what;
        EXPECT_TRUE(a.reply.Send) << c.what;
        EXPECT_EQ(c.want, a.data()) << c.what;
    }
    EXPECT_EQ(18, ask(0x80, 6, 0x0301, 255).reply.Data[0]) << "7 characters, the zero, the head";
    EXPECT_EQ(EFI_NOT_FOUND, ask(0x80, 6, 0x0304, 255).status);
    EXPECT_EQ(EFI_NOT_FOUND, ask(0x80, 6, 0x0400, 255).status);
    EXPECT_EQ(EFI_NOT_FOUND, ask(0x80, 6, 0x0000, 255).status);
    // the host's length cuts the answer
    Answer cut = ask(0x80, 6, 0x0100, 8);
    EXPECT_EQ(8u, cut.reply.Length);
    EXPECT_EQ(0u, ask(0x80, 6, 0x0100, 0).reply.Length);
}

TEST(UsbRequests, DeviceIdAndPortStatus)
{
    std::string text =
        "MFG:Varnoth;CMD:PJL,MLC,PCL,1284.4DL:4d,4e,1;MDL:QV Lumivar USB Upgrade;CLS:PRINTER;DES:Varnoth "
        "USB Upgrade";
    Bytes want = {(UINT8)((text.size() + 2) >> 8), (UINT8)(text.size() + 2)};
    want.insert(want.end(), text.begin(), text.end());
    for (int i = 0; i < 3; ++i) {
        Answer a = ask(0xA1, 0, 0, 1023, i == 2 ? USB_SPEED_FULL : USB_SPEED_HIGH);
        ASSERT_EQ(EFI_SUCCESS, a.status);
        EXPECT_EQ(want, a.data()) << "every request the same block";
    }
    Answer head = ask(0xA1, 0, 0, 2);
    EXPECT_EQ(Bytes(want.begin(), want.begin() + 2), head.data());
    EXPECT_EQ((Bytes{0x18}), ask(0xA1, 1, 0, 1, USB_SPEED_HIGH, true).data());
    EXPECT_EQ((Bytes{0x08}), ask(0xA1, 1, 0, 1, USB_SPEED_HIGH, false).data());
}

TEST(UsbRequests, ConfigurationAndRefusals)
{
    Answer set = ask(0x00, 9, 1, 0, USB_SPEED_HIGH);
    ASSERT_EQ(EFI_SUCCESS, set.status);
    EXPECT_FALSE(set.reply.Send);
    EXPECT_TRUE(set.reply.Configured);
    EXPECT_TRUE(set.reply.EnableBulk);
    EXPECT_EQ(512, set.reply.BulkMaxPacket);
    EXPECT_EQ(64, ask(0x00, 9, 0, 0, USB_SPEED_FULL).reply.BulkMaxPacket);
    Answer bad = ask(0x00, 9, 2, 0);
    EXPECT_EQ(EFI_UNSUPPORTED, bad.status);
    EXPECT_FALSE(bad.reply.Configured);
    EXPECT_TRUE(bad.reply.EnableBulk) << "the endpoint is enabled in every case";
    EXPECT_EQ(EFI_SUCCESS, ask(0x01, 11, 0, 0).status);
    struct Case {
        UINT8 type, request;
    } refused[] = {{0x80, 0},  {0x00, 1},  {0x00, 3}, {0x00, 5}, {0x80, 8}, {0x00, 7},
                   {0x80, 10}, {0x80, 12}, {0xA1, 2}, {0x21, 9}, {0xC0, 0}, {0x40, 6}};
    for (const Case &c : refused)
        EXPECT_EQ(EFI_UNSUPPORTED, ask(c.type, c.request, 0x0100, 64).status) << (int)c.type << " " << (int)c.request;
}

TEST(UsbRequests, ReplyLengthAndClosingPacket)
{
    struct Case {
        UINT32 answer, requested, length;
        bool zlp;
    } cases[] = {{25, 255, 25, false}, {64, 255, 64, true}, {128, 255, 128, true}, {64, 64, 64, false},
                 {100, 64, 64, false}, {0, 8, 0, true},     {18, 18, 18, false}};
    for (const Case &c : cases) {
        UINT32 n = 0;
        BOOLEAN z = FALSE;
        UsbReplyLength(c.answer, c.requested, &n, &z);
        EXPECT_EQ(c.length, n) << c.answer << " " << c.requested;
        EXPECT_EQ(c.zlp, z != FALSE) << c.answer << " " << c.requested;
    }
}

} // namespace
