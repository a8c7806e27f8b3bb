// The crypto block behind "/tmp/zvk_Vesk": known answers through the ring, the inbound checks.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "zvkhostVesk.h"

namespace {

// Two digits make one byte, and an odd last digit is dropped. Empty text gives an empty vector,
// which post() takes as no key or IV.
std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Bits of an entry's control word. The cipher number sits from bit 1 and the hash number from bit
// 6, between these flags: cipherBits(2) is 0x4 and hashBits(2) is 0x80.
const uint32_t kEncrypt = 1u << 4, kCrypt = 1u << 5, kHash = 1u << 9, kCbc = 1u << 11, kHmac = 1u << 12;
const uint32_t kAppendIcv = 1u << 16, kReturnHash = 1u << 17, kIvInPacket = 1u << 18;
const uint32_t kCheckIcv = 1u << 24, kCheckPad = 1u << 25;
uint32_t cipherBits(int c) { return (uint32_t)c << 1; }
uint32_t hashBits(int h) { return (uint32_t)h << 6; }

// Gives each test an open block and a ring of 256 entries, 32 words (128 bytes) each. post() fills
// the entry at slot and hands it over, awaitDone() waits until the block gives it back, and only
// then may a test read the status or the data.
struct Block : ::testing::Test {
    int fd = -1;
    std::vector<uint32_t> ring = std::vector<uint32_t>(256 * 32);
    uint32_t slot = 0;

    void SetUp() override
    {
        // Registration comes before the open, which needs the block to be there behind its path.
        ASSERT_EQ(zvkhostVeskRegister(), 0);
        fd = ezvOpenExternal(ZVK_VESK_PATH, 0x1002, 0);
        ASSERT_GE(fd, 0);
        // The word starts at -1 so that the check below can tell that call 6669 filled it in.
        uint32_t w[2] = {(uint32_t)-1, 0};
        ASSERT_EQ(call(6669, w), 0);
        ASSERT_NE(w[0], (uint32_t)-1);
        w[0] = 1;
        ASSERT_EQ(call(6675, w), 0);
        // The ring's address is handed over as 32 bits, and the block keeps using it; the vector
        // must therefore not be resized while a test runs.
        reg(4, (uint32_t)(uintptr_t)ring.data());
    }
    void TearDown() override
    {
        uint32_t w[1] = {(uint32_t)-1};
        call(6670, w);
        ezvCloseExternal(fd);
    }
    int call(int code, uint32_t *words) { return ezvIoctlExternal(fd, code, (int)(intptr_t)words); }
    void reg(uint32_t offset, uint32_t value)
    {
        uint32_t w[2] = {offset, value};
        // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
        // with the failure recorded.
        ASSERT_EQ(call(6667, w), 0);
    }
    // Fills the next entry and rings; the entry (status words after the block is done).
    uint32_t *post(uint32_t control, uint8_t *data, uint32_t length, const std::vector<uint8_t> &key,
                   const std::vector<uint8_t> &hashKey, const std::vector<uint8_t> &iv, uint32_t offsets = 0)
    {
        // The returned pointer leads into the ring, so an entry's results last until 256 later
        // posts come round to the same slot.
        uint32_t *e = &ring[slot * 32];
        slot = (slot + 1) % 256;
        memset(e, 0, 128);
        e[1] = control;
        // Both address words name the same buffer: the result replaces the input, so a test that
        // needs the original must keep a copy.
        e[2] = e[3] = (uint32_t)(uintptr_t)data;
        // Parts left out stay zero from the memset. The IV has words 4 to 7, the key 8 to 15 and
        // the hash key 16 to 21; a longer vector would run into the next field.
        if (!iv.empty())
            memcpy(&e[4], iv.data(), iv.size());
        if (!key.empty())
            memcpy(&e[8], key.data(), key.size());
        if (!hashKey.empty())
            memcpy(&e[16], hashKey.data(), hashKey.size());
        e[22] = offsets;
        // Word 0 is written last because its bit 0 hands the entry to the block, so the other
        // words must already be in place. The length goes in the upper half: 16 bytes give
        // 0x00100001.
        e[0] = length << 16 | 1;
        reg(16, 1);
        return e;
    }
    void awaitDone(const uint32_t *e)
    {
        // The block clears bit 0 when it is done. The acquire load makes sure that status and data
        // written before that are visible once the bit reads 0.
        while (__atomic_load_n(&e[0], __ATOMIC_ACQUIRE) & 1) {
            uint32_t w[1] = {0};
            ASSERT_EQ(call(6676, w), 0);
        }
    }
};

// One known answer, with all bytes as hex text and empty text for parts not used. HMAC fills short
// keys with zeros, so the key 4a656665 padded to the full 16 or 20 bytes still gives the published
// result.
struct Known {
    const char *name;
    uint32_t control;
    const char *key, *hashKey, *iv, *input, *output; // output: the data, or the hash result
    bool hashOut;
};

// RFC 3602 (AES-CBC), RFC 2202 (HMAC-MD5, HMAC-SHA1), RFC 3566 (AES-XCBC-MAC).
const Known kKnown[] = {
    {"aes128 one block", kCrypt | kEncrypt | kCbc | cipherBits(2), "06a9214036b8a15b512e03d534120006", "",
     "3dafba429d9eb430b422da802c9fac41", "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a", false},
    {"aes128 two blocks", kCrypt | kEncrypt | kCbc | cipherBits(2), "c286696d887c9aa0611bbb3e2025a45a", "",
     "562e17996d093d28ddb3ba695a2e6f58", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1", false},
    {"aes128 decrypt", kCrypt | kCbc | cipherBits(2), "06a9214036b8a15b512e03d534120006", "",
     "3dafba429d9eb430b422da802c9fac41", "e353779c1079aeb82708942dbe77181a", "53696e676c6520626c6f636b206d7367", false},
    {"hmac-md5 1", kHash | kHmac | kReturnHash | hashBits(0), "", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
     "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d", true},
    {"hmac-md5 2", kHash | kHmac | kReturnHash | hashBits(0), "", "4a656665000000000000000000000000", "",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "750c783e6ab0b503eaa86e310a5db738", true},
    {"hmac-sha1 1", kHash | kHmac | kReturnHash | hashBits(1), "", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "",
     "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00", true},
    {"hmac-sha1 2", kHash | kHmac | kReturnHash | hashBits(1), "", "4a65666500000000000000000000000000000000", "",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", true},
    {"xcbc 3 bytes", kHash | kReturnHash | hashBits(2), "", "000102030405060708090a0b0c0d0e0f", "", "000102",
     "5b376580ae2f19afe7219ceef172756f", true},
    {"xcbc 16 bytes", kHash | kReturnHash | hashBits(2), "", "000102030405060708090a0b0c0d0e0f", "",
     "000102030405060708090a0b0c0d0e0f", "d2a246fa349b68a79998a4394ff7a263", true},
    {"xcbc 20 bytes", kHash | kReturnHash | hashBits(2), "", "000102030405060708090a0b0c0d0e0f", "",
     "000102030405060708090a0b0c0d0e0f10111213", "47f51b4564966215b8985c63055ed308", true},
};

TEST_F(Block, KnownAnswersThroughTheRing)
{
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> data = hex(k.input);
        // The buffer gets 16 spare bytes behind the input, while the length posted remains that of
        // the input.
        data.resize(data.size() + 16);
        uint32_t *e =
            post(k.control, data.data(), (uint32_t)hex(k.input).size(), hex(k.key), hex(k.hashKey), hex(k.iv));
        awaitDone(e);
        // Bits 1 and 2 of word 0 are the error bits; both must be clear.
        EXPECT_EQ(e[0] & 6, 0u);
        std::vector<uint8_t> want = hex(k.output);
        // A hash result is read from the entry, from word 24 on; a cipher result is read from the
        // data buffer itself.
        const uint8_t *got = k.hashOut ? (const uint8_t *)&e[24] : data.data();
        EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want);
    }
}

// An ESP packet as the offload hands it: SPI, sequence, IV, payload with its trailer; outbound
// appends the ICV, inbound checks ICV and padding.
TEST_F(Block, EspOutboundThenInboundChecks)
{
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"), mac(20, 0x5a);
    const uint32_t offsets = 0x200 | 6; // IV at word 2, data from word 6
    // 8 bytes of SPI and sequence, 16 of IV, 32 of payload and 12 for the ICV make 68. The
    // encrypted part is bytes 24 to 55 and the ICV is bytes 56 to 67.
    std::vector<uint8_t> plain(8 + 16 + 32 + 12);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 7);
    // the trailer: pad 1..6, pad length 6, next header 4
    for (int i = 0; i < 6; i++)
        plain[24 + 24 + i] = (uint8_t)(i + 1);
    // The trailer closes the payload: padding in bytes 48 to 53, its length in 54 and the next
    // header in 55.
    plain[24 + 32 - 2] = 6;
    plain[24 + 32 - 1] = 4;
    std::vector<uint8_t> packet = plain;
    uint32_t out =
        kCrypt | kEncrypt | kCbc | cipherBits(2) | kHash | kHmac | hashBits(1) | kAppendIcv | kReturnHash | kIvInPacket;
    // Outbound, the posted length of 68 includes the room for the ICV.
    uint32_t *e = post(out, packet.data(), (uint32_t)packet.size(), key, mac, {}, offsets);
    awaitDone(e);
    ASSERT_EQ(e[0] & 6, 0u);
    EXPECT_NE(memcmp(packet.data() + 24, plain.data() + 24, 32), 0);
    // With kReturnHash the hash also lands in the entry, so its first 12 bytes must equal the ICV
    // appended to the packet.
    EXPECT_EQ(memcmp(packet.data() + 56, &e[24], 12), 0);

    uint32_t in =
        kCrypt | kCbc | cipherBits(2) | kHash | kHmac | hashBits(1) | kReturnHash | kIvInPacket | kCheckIcv | kCheckPad;
    struct Case {
        const char *name;
        int flip; // byte to change, -1 none
        // Byte 60 lies in the ICV and byte 30 in the encrypted payload; either change must give 4,
        // the ICV error. In CBC a flip at 30 spoils the block 24 to 39 and byte 46 when decrypted,
        // so the padding from 48 on stays good and 2 is not expected.
        uint32_t status;
    } cases[] = {{"intact", -1, 0}, {"icv", 60, 4}, {"payload", 30, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh copy because the block decrypts in place.
        std::vector<uint8_t> copy = packet;
        if (c.flip >= 0)
            copy[c.flip] ^= 1;
        // Inbound, the length of 56 stops before the ICV, which the block finds in the 12 bytes
        // behind it.
        e = post(in, copy.data(), 56, key, mac, {}, offsets);
        awaitDone(e);
        EXPECT_EQ(e[0] & 6, c.status);
        if (c.status == 0) {
            EXPECT_EQ(memcmp(copy.data(), plain.data(), 56), 0);
            // The upper half of word 29 returns the trailer: next header 4 and pad length 6 give
            // 0x0406.
            EXPECT_EQ(e[29] >> 16, 0x0406u);
        }
    }
}

TEST_F(Block, BadPaddingIsReported)
{
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"), mac(16, 1);
    // One encrypted block this time: 8 + 16 + 16 + 12 is 52 bytes, with the payload at 24 to 39.
    std::vector<uint8_t> packet(8 + 16 + 16 + 12, 0);
    // Byte 38 is the pad length. A length of 3 calls for 1, 2, 3 in bytes 35 to 37, where zeros
    // stand.
    packet[24 + 14] = 3; // pad length 3 but pad bytes 0
    uint32_t out = kCrypt | kEncrypt | kCbc | cipherBits(2) | kHash | kHmac | hashBits(0) | kAppendIcv | kIvInPacket;
    uint32_t *e = post(out, packet.data(), (uint32_t)packet.size(), key, mac, {}, 0x206);
    awaitDone(e);
    ASSERT_EQ(e[0] & 6, 0u);
    uint32_t in = kCrypt | kCbc | cipherBits(2) | kHash | kHmac | hashBits(0) | kIvInPacket | kCheckIcv | kCheckPad;
    e = post(in, packet.data(), 40, key, mac, {}, 0x206);
    awaitDone(e);
    // 2 alone is the padding error. The ICV was made over this same packet, so it matches and bit
    // 2 stays clear.
    EXPECT_EQ(e[0] & 6, 2u);
}

TEST_F(Block, HeldBlockLeavesEntriesOwnedAndUnprocessableOnesGetBothErrors)
{
    // The hold has to come before the post, or the block could finish the entry before the test
    // looks at its bit 0.
    zvkhostVeskHold(1);
    std::vector<uint8_t> data(13, 0);
    uint32_t *e = post(kCrypt | kEncrypt | kCbc | cipherBits(2), data.data(), 13, std::vector<uint8_t>(16), {},
                       std::vector<uint8_t>(16));
    // Read while the block is held, so the count cannot yet include this entry; after the release
    // it must have grown by exactly one, even though the entry fails.
    uint32_t before = zvkhostVeskProcessed();
    EXPECT_EQ(e[0] & 1, 1u);
    zvkhostVeskHold(0);
    awaitDone(e);
    EXPECT_EQ(zvkhostVeskProcessed(), before + 1);
    EXPECT_EQ(e[0] & 6, 6u); // 13 bytes is no whole number of blocks
}

} // namespace
