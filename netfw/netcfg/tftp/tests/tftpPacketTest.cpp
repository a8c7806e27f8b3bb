// The TFTP packets and netascii without the network: the conversions fed in random block
// splits, the packets the client builds byte for byte, the reader's bounds.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zvTftpLib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the packet builders, the packet reader and the netascii conversion in memory, with no
// socket and no clock. The decoding tests feed wire text in blocks through one NetasciiIn and then
// finish it, as a transfer does, so they show that the state between blocks carries a held CR. The
// packet tests compare exact bytes and lengths, and cover the cuts, the refusals and the fields
// left after a refusal. Each test builds its own input and shares nothing with the others.
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Decodes the wire text split into blocks at the given cut points.
std::string decodeSplit(const Bytes &wire, const std::vector<size_t> &cuts)
{
    // One state serves all blocks; a fresh one for each block would lose a CR that ends a block.
    NetasciiIn state = {0};
    std::string out;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The cuts must ascend and stay within the wire text. Cuts {1, 3} on six bytes give blocks of
    // 1, 2 and 3 bytes.
    ends.push_back(wire.size());
    for (size_t end : ends) {
        uint8_t buffer[2048];
        size_t n = netasciiDecode(&state, wire.data() + at, end - at, buffer);
        out.append((const char *)buffer, n);
        at = end;
    }
    // Room for the one CR that can still be held when the text ends.
    uint8_t tail[1];
    size_t n = netasciiFinish(&state, tail);
    out.append((const char *)tail, n);
    return out;
}

TEST(TftpNetascii, ReceivedTextInAnyBlockSplit)
{
    // Texts with a NUL inside are given with their length, since a string built from the bare
    // literal would stop at the NUL.
    struct Case {
        std::string wire, file;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {std::string("cr\r\0nul", 7), "cr\rnul"},   {"lone\rx", "lone\rx"},
        {"end\r", "end\r"},       {std::string("\r\n\r\n\r\0", 6), "\n\n\r"}, {"", ""},
    };
    std::mt19937 random(7);
    for (const Case &c : cases) {
        Bytes w = bytes(c.wire);
        EXPECT_EQ(decodeSplit(w, {}), c.file) << "whole: " << c.file;
        // Cuts at 0 and at the full size add an empty block, which must leave the held CR alone.
        for (size_t cut = 0; cut <= w.size(); cut++)
            EXPECT_EQ(decodeSplit(w, {cut}), c.file) << "cut at " << cut;
        for (int round = 0; round < 20 && w.size() > 1; round++) {
            std::vector<size_t> cuts;
            // The first cut is 0 and the steps are 1 to 3 bytes, so a pair is often split and some
            // blocks hold a single byte.
            for (size_t at = 0; at < w.size(); at += 1 + random() % 3)
                cuts.push_back(at);
            EXPECT_EQ(decodeSplit(w, cuts), c.file);
        }
    }
}

TEST(TftpNetascii, CrHeldAcrossABlockEnd)
{
    // A CR as the last byte of a full block waits for the next block's first byte.
    Bytes block1(512, 'x');
    block1[511] = '\r';
    NetasciiIn state = {0};
    uint8_t out[1100];
    // 512 bytes went in and 511 came out: the CR is neither written nor dropped yet.
    EXPECT_EQ(netasciiDecode(&state, block1.data(), block1.size(), out), 511u);
    EXPECT_EQ(state.heldCr, 1);
    const uint8_t block2[] = {'\n', 'y'};
    // The held CR and the LF become one byte and 'y' the second, so two bytes in give two out.
    ASSERT_EQ(netasciiDecode(&state, block2, 2, out), 2u);
    EXPECT_EQ(out[0], '\n');
    EXPECT_EQ(out[1], 'y');
}

TEST(TftpNetascii, SentText)
{
    struct Case {
        uint8_t in;
        Bytes wire;
    } cases[] = {{'\n', {'\r', '\n'}}, {'\r', {'\r', 0}}, {'a', {'a'}}, {0, {0}}};
    for (const Case &c : cases) {
        // Filled with a value no case expects, so a byte left unwritten would show up in the
        // comparison.
        uint8_t out[2] = {0xEE, 0xEE};
        size_t n = netasciiEncodeByte(c.in, out);
        EXPECT_EQ(Bytes(out, out + n), c.wire) << (int)c.in;
    }
}

TEST(TftpPackets, BuiltByteForByte)
{
    uint8_t out[TFTP_REQUEST_MAX];
    size_t n = tftpRequestBuild(out, sizeof out, TFTP_RRQ, "cfg.txt", "netascii");
    Bytes want = {0, 1};
    for (char c : std::string("cfg.txt"))
        want.push_back((uint8_t)c);
    want.push_back(0);
    for (char c : std::string("netascii"))
        want.push_back((uint8_t)c);
    want.push_back(0);
    EXPECT_EQ(Bytes(out, out + n), want);

    std::string longName(600, 'f');
    n = tftpRequestBuild(out, sizeof out, TFTP_WRQ, longName.c_str(), "octet");
    // Opcode 2, name 513, NUL 1, "octet" 5, NUL 1: 522 bytes.
    EXPECT_EQ(n, 2u + 513 + 1 + 5 + 1) << "the name is cut to 513 characters";

    n = tftpErrorBuild(out, sizeof out, 2, "Access violation");
    // 16 characters of text, plus two bytes each for opcode and code and one for the NUL.
    EXPECT_EQ(n, 16u + 5);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 5, 0, 2}));
    EXPECT_EQ(out[n - 1], 0);
    std::string longText(700, 'e');
    EXPECT_EQ(tftpErrorBuild(out, sizeof out, 0, longText.c_str()), 511u + 5);
    // The 16 characters need 21 bytes; a buffer of 10 gets no shortened packet but a length of 0.
    EXPECT_EQ(tftpErrorBuild(out, 10, 0, "too long for ten"), 0u);

    // Two different bytes, so that a swapped byte order would be seen.
    EXPECT_EQ(tftpAckBuild(out, 0x1234), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 4, 0x12, 0x34}));
}

TEST(TftpPackets, ReaderBounds)
{
    TftpPacket p;
    // The refused rows expect zero in every field, also where the opcode could be read, because
    // one TftpPacket is reused for all rows and must not keep values of the row before.
    struct Case {
        Bytes datagram;
        int result, opcode;
        uint16_t block;
        size_t length;
    } cases[] = {
        {{0, 3, 0, 1}, 0, TFTP_DATA, 1, 0},
        {{0, 3, 0, 2, 'a', 'b'}, 0, TFTP_DATA, 2, 2},
        {{0, 4, 0xFF, 0xFF}, 0, TFTP_ACK, 0xFFFF, 0},
        {{0, 3, 0}, -1, 0, 0, 0},
        {{0, 9, 0, 1}, -1, 0, 0, 0},
        {{}, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tftpPacketRead(c.datagram.data(), c.datagram.size(), &p), c.result);
        EXPECT_EQ(p.opcode, c.opcode);
        EXPECT_EQ(p.block, c.block);
        EXPECT_EQ(p.length, c.length);
    }
    // 517 bytes in all, one more than a header with a full block.
    Bytes oversize(4 + 513, 'd');
    oversize[1] = 3;
    EXPECT_EQ(tftpPacketRead(oversize.data(), oversize.size(), &p), -1) << "DATA over 512 bytes";
    // An ERROR text without its terminator, longer than the buffer: cut and terminated.
    Bytes error = {0, 5, 0, 7};
    error.insert(error.end(), 900, 'm');
    ASSERT_EQ(tftpPacketRead(error.data(), error.size(), &p), 0);
    // For an ERROR packet the block field carries the error code.
    EXPECT_EQ(p.block, 7);
    EXPECT_EQ(strlen(p.message), sizeof p.message - 1);
}

TEST(TftpPackets, ModesAndCodes)
{
    // A null wire name marks a mode that must be refused.
    struct {
        const char *mode, *wire;
    } modes[] = {{"ascii", "netascii"}, {"netascii", "netascii"}, {"binary", "octet"}, {"image", "octet"},
                 {"octet", "octet"},    {"mail", nullptr},        {"", nullptr}};
    for (const auto &m : modes) {
        const char *w = tftpModeWire(m.mode);
        if (m.wire == nullptr)
            EXPECT_EQ(w, nullptr) << m.mode;
        else
            EXPECT_STREQ(w, m.wire) << m.mode;
    }
    EXPECT_STREQ(tftpErrorText(0), "Undefined error code");
    EXPECT_STREQ(tftpErrorText(7), "No such user");
    // The table has codes 0 to 7, so 8 is the first one without a text.
    EXPECT_EQ(tftpErrorText(8), nullptr);
    // Values 0 to 7 pass through, the three listed system errors become 1, and all else falls to
    // 0.
    struct {
        int error, code;
    } codes[] = {{0x300002, 1}, {0x380003, 1}, {0x29000D, 1}, {3, 3}, {7, 7}, {8, 0}, {0x4B0007, 0}};
    for (const auto &c : codes)
        EXPECT_EQ(tftpErrorCode(c.error), c.code) << std::hex << c.error;
}

} // namespace
