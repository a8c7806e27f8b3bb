// The stored policy records byte for byte, the predefined templates and presets, their names
// and their enumeration, over the data manager of a card brought up to its sessions.
#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include "cardUp.h"
#include "policyCard.h"
#include "dmKeys01.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "pmService.h"
#include "sockLib.h"
#include "vslSemLib.h"

namespace {

// Pins the stored policy records and the predefined templates of the policy manager to literal
// values. Raw byte images are first copied into the record structs to fix the field offsets. The
// same images then serve as expected bytes for what pmGetDefaultTemplate writes, and later tests
// check names, masks and enumeration. The fixture builds the policy keys anew for each test, so
// service indices start again at 0. The two words here are storage handed to the data manager for
// the interface address and mask, so they must outlive the test that creates those keys.
uint32_t g_ip, g_mask;

// A stored record as a flash image holds it: little-endian words and texts at their offsets.
struct Image {
    // The size is the full length of the record. The zero fill matters to the byte comparisons: an
    // offset that a test does not write is expected to be zero, not ignored.
    explicit Image(size_t size) : bytes(size, 0) {}
    Image &word(size_t at, uint32_t v)
    {
        // The lowest byte goes first whatever the host order: 7 is stored as 07 00 00 00, and -10,
        // which is 0xFFFFFFF6, as F6 FF FF FF. The at() call throws on an offset beyond the record
        // instead of writing past its end.
        for (int i = 0; i < 4; i++)
            bytes.at(at + i) = (uint8_t)(v >> (8 * i));
        return *this;
    }
    Image &text(size_t at, const char *t)
    {
        // The terminator is not written but comes from the zero fill. A shorter text put over a
        // longer one would therefore keep the tail of the old one.
        for (size_t i = 0; t[i] != 0; i++)
            bytes.at(at + i) = (uint8_t)t[i];
        return *this;
    }
    // Turns the image into a record by a plain memory copy, so T must be trivially copyable. The
    // size comparison pins sizeof T to the image length, which makes an added field or changed
    // padding show up here as well as in the offsets. It is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    template <typename T> T as() const
    {
        T out;
        EXPECT_EQ(sizeof out, bytes.size());
        memcpy(&out, bytes.data(), sizeof out);
        return out;
    }
    std::vector<uint8_t> bytes;
};

// Exposes the whole object representation, including the bytes behind a text's terminator.
// Comparing it with an Image thus demands that the code under test fills the complete record, not
// just the fields in use.
template <typename T> std::vector<uint8_t> bytesOf(const T &v)
{
    const uint8_t *p = (const uint8_t *)&v;
    return std::vector<uint8_t>(p, p + sizeof v);
}

// Shares one card bring-up between the tests and gives each of them fresh policy keys. Tests may
// change the levels without restoring them, because SetUp puts both back to 1280.
class PolicyTemplates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { policyCardUp(); }
    void SetUp() override
    {
        // Destroying first drops the services that an earlier test registered. The tests that
        // expect the first service at index 0, or just the templates of their own services, depend
        // on this.
        pmDestroyDmKeys();
        levels(1280, 1280);
        ASSERT_EQ(pmCreateDmKeys(), 0);
    }
    static void levels(uint32_t printer, uint32_t card) { policyLevels(printer, card); }
    // Registers a TCP service (protocol 6) whose last argument is the mask of service templates it
    // belongs to: 0x13 is 1, 2 and 16, so the service shows up in template 16. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    static void registerSimple(const char *name, uint32_t port, uint32_t bits)
    {
        PmService s;
        pmSetSimpleService(&s, name, 0, port, port, 6, PM_SOURCE_FIRMWARE, bits);
        ASSERT_EQ(pmRegisterService(&s), 0) << name;
    }
};

// ---------------------------------------------------------------- stored layouts

TEST_F(PolicyTemplates, StoredRecordsReadBackFieldByField)
{
    // Seven words of four bytes make the 28-byte rule. The last one is 0xFFFFFFF6 in the image and
    // must read back as the signed -10 of PM_INDEX_NONE, so the index fields have to stay signed.
    PmRule rule = Image(28)
                      .word(0, 1)
                      .word(4, 0)
                      .word(8, PM_KIND_CUSTOM)
                      .word(12, 7)
                      .word(16, 3)
                      .word(20, 2)
                      .word(24, (uint32_t)-10)
                      .as<PmRule>();
    EXPECT_EQ(rule.action, 1u);
    EXPECT_EQ(rule.type, PM_KIND_CUSTOM);
    EXPECT_EQ(rule.precedence, 7u);
    EXPECT_EQ(rule.addressTemplate, 3);
    EXPECT_EQ(rule.ipsecPolicy, 2);
    EXPECT_EQ(rule.serviceTemplate, PM_INDEX_NONE);

    // After the kind and an 80-byte name come two sides of 96 bytes, at 84 and 180. Each is a kind
    // word and two texts of 46 bytes, the room an IPv6 address text needs with its terminator: 88
    // + 46 = 134 and 134 + 46 = 180.
    PmIdPolicy id = Image(276)
                        .word(0, PM_KIND_CUSTOM)
                        .text(4, "office")
                        .word(84, PM_ID_V4_RANGE)
                        .text(88, "10.0.0.1")
                        .text(134, "10.0.0.9")
                        .word(180, PM_ID_V6_PREFIX)
                        .text(184, "2001:db8::")
                        .text(230, "32")
                        .as<PmIdPolicy>();
    EXPECT_STREQ(id.name, "office");
    EXPECT_EQ(id.local.kind, (uint32_t)PM_ID_V4_RANGE);
    EXPECT_STREQ(id.local.first, "10.0.0.1");
    EXPECT_STREQ(id.local.second, "10.0.0.9");
    EXPECT_EQ(id.remote.kind, (uint32_t)PM_ID_V6_PREFIX);
    EXPECT_STREQ(id.remote.first, "2001:db8::");
    EXPECT_STREQ(id.remote.second, "32");

    // Two words and an 80-byte name put the 64 slots at 88, and 88 + 64 * 4 = 344 ends the record.
    // Slots 0 to 2 hold 0, 5 and 10 and the rest hold -10, so checking slots 2 and 63 catches a
    // wrong element size or count.
    Image sp(344);
    sp.word(0, (uint32_t)PM_TEMPLATE_USED).word(4, 16).text(8, "All Print Services");
    for (int i = 0; i < 64; i++)
        sp.word(88 + 4 * i, i < 3 ? (uint32_t)(i * 5) : (uint32_t)-10);
    PmServicePolicy service = sp.as<PmServicePolicy>();
    EXPECT_EQ(service.useMark, PM_TEMPLATE_USED);
    EXPECT_EQ(service.kind, 16u);
    EXPECT_STREQ(service.name, "All Print Services");
    EXPECT_EQ(service.services[2], 10);
    EXPECT_EQ(service.services[63], PM_INDEX_NONE);

    // An IKE policy: every field of the IKE view and the tail at its offset.
    Image ike(956);
    // The keying view runs from 88 up to the tunnel texts at 800. Its 128-byte texts fix the
    // larger steps: 120 + 128 = 248 for the version, 264 + 128 = 392 for the remote key, 536 + 128
    // = 664 for the remote identity. The last word at 952 ends the record at 956.
    ike.text(0, "ikev2").word(80, PM_KIND_CUSTOM).word(84, 1);
    ike.word(88, 2).word(92, 28800).word(96, 0).word(100, 0x7FFE).word(104, 0x3E).word(108, 0x7E).word(112, 0);
    ike.word(116, 1).text(120, "secret-v1").word(248, 2).word(252, 1);
    ike.word(256, 2).word(260, 4).text(264, "abcd").word(392, 1).word(396, 3).text(400, "xyz");
    ike.word(528, 4).word(532, 9).text(536, "a@b.example").word(664, 1).word(668, 8).text(672, "10.1.1.1");
    ike.text(800, "192.0.2.7").text(846, "192.0.2.1").word(892, 6).word(896, 3600).word(900, 60000);
    ike.word(904, 1).word(908, 0x7FF8).word(912, 4).word(916, 1).word(920, 1).word(924, 4500);
    ike.word(928, 6).word(932, 1).word(936, 0x30).word(940, 0x70).word(944, 1).word(948, 0x2000).word(952, 3);
    PmIpsecPolicy p = ike.as<PmIpsecPolicy>();
    // A reference into p, not a copy: once p is assigned again below, it would show the new
    // content.
    const PmIkeP1Info &v = p.keying.ike;
    EXPECT_STREQ(p.name, "ikev2");
    EXPECT_EQ(p.keying.keyingMode, 1u);
    EXPECT_EQ(v.lifetime.flags, 2u);
    EXPECT_EQ(v.lifetime.seconds, 28800u);
    EXPECT_EQ(v.dhGroups, 0x7FFEu);
    EXPECT_EQ(v.encryption, 0x3Eu);
    EXPECT_EQ(v.integrity, 0x7Eu);
    EXPECT_EQ(v.auth, 1u);
    EXPECT_STREQ(v.psk, "secret-v1");
    EXPECT_EQ(v.version, 2u);
    EXPECT_EQ(v.remoteAuth, 1u);
    EXPECT_EQ(v.localPsk.encoding, 2u);
    EXPECT_EQ(v.localPsk.length, 4u);
    EXPECT_STREQ(v.localPsk.key, "abcd");
    EXPECT_STREQ(v.remotePsk.key, "xyz");
    EXPECT_EQ(v.localId.type, 4u);
    EXPECT_STREQ(v.localId.value, "a@b.example");
    EXPECT_STREQ(v.remoteId.value, "10.1.1.1");
    EXPECT_STREQ(p.tunnelPeer, "192.0.2.7");
    EXPECT_STREQ(p.tunnelLocal, "192.0.2.1");
    EXPECT_EQ(p.saLifetime.flags, 6u);
    EXPECT_EQ(p.saLifetime.kilobytes, 60000u);
    EXPECT_EQ(p.pfs.groups, 0x7FF8u);
    EXPECT_EQ(p.pfs.mode, 4u);
    EXPECT_EQ(p.encapsulation, 1u);
    EXPECT_EQ(p.natt.port, 4500u);
    EXPECT_EQ(p.protocols, 6u);
    EXPECT_EQ(p.antiReplay, 1u);
    EXPECT_EQ(p.encryption, 0x30u);
    EXPECT_EQ(p.integrity, 0x70u);
    EXPECT_EQ(p.reserved, 1u);
    EXPECT_EQ(p.flags, 0x2000u);
    EXPECT_EQ(p.esn, 3u);
    // A certificate policy names its items in the words of the key text.
    ike.word(120, 0x68430023u).word(124, 0x68430025u);
    p = ike.as<PmIpsecPolicy>();
    EXPECT_EQ(p.keying.ike.cert.idCertKey, 0x68430023u);
    EXPECT_EQ(p.keying.ike.cert.caCertKey, 0x68430025u);

    // The manual-key view over the same offsets.
    Image manual(956);
    // A fresh image is needed because both keying views lie over the same bytes, and IKE values
    // would otherwise show through. The key texts start at 112 and are 33, 33 and 65 bytes apart,
    // which leaves 32 characters and a terminator for a cipher key and 64 and a terminator for an
    // integrity key.
    manual.word(84, 2).word(88, 300).word(92, 301).word(96, 0).word(100, 0);
    manual.text(112, "0123456789abcdef").text(145, "fedcba9876543210");
    manual.text(178, "11112222333344445555").text(243, "66667777888899990000");
    p = manual.as<PmIpsecPolicy>();
    const PmManualKeys &m = p.keying.manual;
    EXPECT_EQ(m.espInSpi, 300u);
    EXPECT_EQ(m.espOutSpi, 301u);
    EXPECT_STREQ(m.encIn, "0123456789abcdef");
    EXPECT_STREQ(m.encOut, "fedcba9876543210");
    EXPECT_STREQ(m.intIn, "11112222333344445555");
    EXPECT_STREQ(m.intOut, "66667777888899990000");
}

// The free records and the rule templates, byte for byte.
TEST_F(PolicyTemplates, FreeRecordsAndRuleTemplates)
{
    PmRule r;
    ASSERT_EQ(pmGetDefaultTemplate(&r, 4, PM_FAMILY_RULE, 0), 0);
    // Words not named here, such as the action at 0 and the precedence at 12, are expected to be
    // zero. The record was not initialised by the test, so those zeros must come from the template
    // code.
    EXPECT_EQ(bytesOf(r), Image(28).word(4, 2).word(8, PM_KIND_FREE).word(16, -10).word(20, -10).word(24, -10).bytes);
    ASSERT_EQ(pmGetDefaultTemplate(&r, 2, PM_FAMILY_RULE, 0), 0);
    EXPECT_EQ(bytesOf(r), Image(28).word(0, 4).word(8, 2).word(12, 2).word(16, -10).word(20, -10).word(24, -10).bytes);
    // An unknown template bit is refused with -1. The record is not looked at after a refusal.
    EXPECT_EQ(pmGetDefaultTemplate(&r, 16, PM_FAMILY_RULE, 0), -1);

    PmIdPolicy id;
    ASSERT_EQ(pmGetDefaultTemplate(&id, 64, PM_FAMILY_ADDRESS, 0), 0);
    // The empty template is not all zero: both sides have kind 8 and the text "0" in their address
    // fields. The validators expect exactly this form of a free record.
    EXPECT_EQ(bytesOf(id), Image(276)
                               .word(0, PM_KIND_FREE)
                               .word(84, 8)
                               .text(88, "0")
                               .text(134, "0")
                               .word(180, 8)
                               .text(184, "0")
                               .text(230, "0")
                               .bytes);

    PmServicePolicy sp;
    ASSERT_EQ(pmGetDefaultTemplate(&sp, 512, PM_FAMILY_SERVICE, 0), 0);
    Image freeSp(344);
    // Bit 512 asks for the free record, whose use mark and 64 slots are all -10. Zero would not do
    // for an empty slot, because 0 is the index of the first service.
    freeSp.word(0, -10).word(4, PM_KIND_FREE);
    for (int i = 0; i < 64; i++)
        freeSp.word(88 + 4 * i, -10);
    EXPECT_EQ(bytesOf(sp), freeSp.bytes);

    PmIpsecPolicy p;
    // The pattern makes untouched bytes visible: any byte the template code skips stays 0xA5 and
    // breaks the comparison of all 956 bytes below.
    memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(pmGetDefaultTemplate(&p, 4, PM_FAMILY_IPSEC, 0), 0);
    Image freeP(956);
    // In the algorithm and group masks the value 1 stands for none, so an unused policy holds 1
    // there and not 0. The port 2746 is stored even though the word before it, at 920, stays 0.
    freeP.word(80, PM_KIND_FREE).word(88, 1).word(100, 1).word(104, 1).word(108, 1);
    freeP.text(800, "0").text(846, "0").word(892, 1).word(904, 0).word(908, 1).word(912, 1);
    freeP.word(924, 2746).word(928, 1).word(936, 1).word(940, 1).word(944, 1).word(952, 1);
    EXPECT_EQ(bytesOf(p), freeP.bytes);

    PmIkeP2 b;
    // The getter answers with a pointer, and with null for a keying mode it does not know, as mode
    // 3 shows below. The same record is reused for both modes, so the IKE defaults are written
    // over the manual ones.
    ASSERT_NE(pmGetDefaultIkeP2(&b, PM_KEYING_MANUAL), nullptr);
    EXPECT_EQ(b.keyingMode, 2u);
    EXPECT_EQ(b.manual.espInSpi, 0u);
    EXPECT_EQ(b.manual.intOut[0], 0);
    ASSERT_NE(pmGetDefaultIkeP2(&b, PM_KEYING_IKE), nullptr);
    EXPECT_EQ(b.ike.lifetime.flags, 1u);
    EXPECT_EQ(b.ike.dhGroups, 1u);
    EXPECT_EQ(b.ike.auth, 0u);
    EXPECT_EQ(pmGetDefaultIkeP2(&b, 3), nullptr);
    PmSaLifetime l;
    pmGetDefaultSaLifetime(&l);
    EXPECT_EQ(l.flags, 1u);
    EXPECT_EQ(l.seconds + l.kilobytes, 0u);
}

// ---------------------------------------------------------------- IPsec presets

struct PresetCase {
    // The template bit that selects the preset. It is also printed with a failure through
    // SCOPED_TRACE.
    uint32_t bit;
    // The rows below are filled by position, so a column moved here must move in each row too.
    // Columns dh to integ are masks apart from the on, mode and replay words, and 1 in the PFS
    // groups means none.
    uint32_t keying, version, dh, ikeEnc, ikeInt, pfsOn, pfsGroups, pfsMode, antiReplay, enc, integ, esn;
};

TEST_F(PolicyTemplates, IpsecPresets)
{
    // Rows up to 64 are IKEv1 presets and those from 128 on are IKEv2. Within each half the masks
    // lose their low bits as the bit rises: IKE encryption goes from 0x3E over 0x3C to 0x30. Only
    // 64 and 4096 turn on PFS and anti-replay, and only 4096 has ESN 3. Bits 2 and 4, manual
    // keying and the free record, are checked elsewhere.
    const PresetCase cases[] = {
        {1, 1, 1, 0x1FE, 0x3E, 0x7E, 0, 1, 1, 0, 0x3E, 0x7E, 1},
        {8, 1, 1, 0x1FE, 0x3E, 0x7E, 0, 1, 1, 0, 0x3E, 0x7E, 1},
        {16, 1, 1, 0x1FC, 0x3C, 0x7C, 0, 1, 1, 0, 0x3C, 0xC, 1},
        {32, 1, 1, 0x1F8, 0x3C, 0x7C, 0, 1, 1, 0, 0x3C, 0xC, 1},
        {64, 1, 1, 0x1F8, 0x30, 0x70, 1, 0x1F8, 4, 1, 0x30, 0x70, 1},
        {128, 1, 2, 0x7FFE, 0x3E, 0x7E, 0, 1, 1, 0, 0x3E, 0x7E, 1},
        {512, 1, 2, 0x7FFE, 0x3E, 0x7E, 0, 1, 1, 0, 0x3E, 0x7E, 1},
        {1024, 1, 2, 0x7FFC, 0x3C, 0x7C, 0, 1, 1, 0, 0x3C, 0x7C, 1},
        {2048, 1, 2, 0x7FF8, 0x3C, 0x7C, 0, 1, 1, 0, 0x3C, 0x7C, 1},
        {4096, 1, 2, 0x7FF8, 0x30, 0x70, 1, 0x7FF8, 4, 1, 0x30, 0x70, 3},
    };
    for (const PresetCase &c : cases) {
        SCOPED_TRACE(c.bit);
        PmIpsecPolicy p;
        // The clearing is part of the input: pmGetDefaultTemplate looks at the IKE version already
        // in the destination. With 0 there the masks keep bit 8, so preset 16 gives 0x7C; the case
        // with version 1 follows after the loop.
        memset(&p, 0, sizeof p);
        ASSERT_EQ(pmGetDefaultTemplate(&p, c.bit, PM_FAMILY_IPSEC, 0), 0);
        const PmIkeP1Info &v = p.keying.ike;
        EXPECT_EQ(p.name[0], 0);
        EXPECT_EQ(p.type, PM_KIND_CUSTOM);
        EXPECT_EQ(p.keying.keyingMode, c.keying);
        EXPECT_EQ(v.version, c.version);
        EXPECT_EQ(v.lifetime.flags, 2u);
        EXPECT_EQ(v.lifetime.seconds, 28800u);
        EXPECT_EQ(v.dhGroups, c.dh);
        EXPECT_EQ(v.encryption, c.ikeEnc);
        EXPECT_EQ(v.integrity, c.ikeInt);
        EXPECT_EQ(v.auth, (uint32_t)PM_AUTH_PSK);
        EXPECT_EQ(v.reserved, 0u);
        EXPECT_EQ(p.pfs.on, c.pfsOn);
        EXPECT_EQ(p.pfs.groups, c.pfsGroups);
        EXPECT_EQ(p.pfs.mode, c.pfsMode);
        EXPECT_EQ(p.antiReplay, c.antiReplay);
        EXPECT_EQ(p.encryption, c.enc);
        EXPECT_EQ(p.integrity, c.integ);
        EXPECT_EQ(p.esn, c.esn);
        EXPECT_EQ(p.saLifetime.flags, 2u);
        EXPECT_EQ(p.saLifetime.seconds, 3600u);
        EXPECT_EQ(p.protocols, PM_PROTO_ESP);
        EXPECT_EQ(p.encapsulation, 0u);
        EXPECT_EQ(p.natt.on, 0u);
        EXPECT_EQ(p.natt.port, PM_NATT_PORT);
        EXPECT_EQ(p.flags, 0x2000u);
        EXPECT_EQ(p.reserved, 1u);
        EXPECT_STREQ(p.tunnelPeer, "0");
        EXPECT_STREQ(p.tunnelLocal, "0");
        // IKEv2 has a separate key, identity and method for each side, and a preset gives them
        // starting values. The IKEv1 rows must leave the same fields at zero, which one sum checks
        // for four of them.
        if (c.version == 2) {
            EXPECT_EQ(v.remoteAuth, 1u);
            EXPECT_EQ(v.localPsk.encoding, 1u);
            EXPECT_EQ(v.remotePsk.encoding, 1u);
            EXPECT_EQ(v.localId.type, 4u);
            EXPECT_EQ(v.remoteId.type, 4u);
        } else {
            EXPECT_EQ(v.remoteAuth + v.localPsk.encoding + v.localId.type + v.remoteId.type, 0u);
        }
    }
    // A destination that already names IKEv1 takes the masks without bit 8.
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    // Shows the effect on preset 16: 0x7C without bit 8 is 0x74 for IKE, and 0xC becomes 0x4 for
    // IPsec.
    p.keying.ike.version = 1;
    ASSERT_EQ(pmGetDefaultTemplate(&p, 16, PM_FAMILY_IPSEC, 0), 0);
    EXPECT_EQ(p.keying.ike.integrity, 0x74u);
    EXPECT_EQ(p.integrity, 0x4u);
    // What counts is the version found on entry, not the one the preset brings. Preset 128 is an
    // IKEv2 preset, yet with version 1 in the destination its 0x7E becomes 0x76.
    p.keying.ike.version = 1;
    ASSERT_EQ(pmGetDefaultTemplate(&p, 128, PM_FAMILY_IPSEC, 0), 0);
    EXPECT_EQ(p.keying.ike.integrity, 0x76u);
    EXPECT_EQ(p.integrity, 0x76u);

    // The record still holds the IKE preset from above, whose lifetime flags lie on the bytes of
    // the first SPI. The zero SPIs below therefore prove that the manual view is cleared when the
    // keying changes. Both masks have a single bit, as manual keys serve one algorithm each.
    ASSERT_EQ(pmGetDefaultTemplate(&p, 2, PM_FAMILY_IPSEC, 0), 0);
    EXPECT_EQ(p.keying.keyingMode, 2u);
    EXPECT_EQ(p.encryption, 0x20u);
    EXPECT_EQ(p.integrity, 0x40u);
    EXPECT_EQ(p.saLifetime.flags, 1u);
    EXPECT_EQ(p.keying.manual.espInSpi + p.keying.manual.ahOutSpi, 0u);
    // 256 is a gap between the presets, 8192 lies past the last one, 3 names two at once and 0
    // names none. Each must be refused, not rounded to a neighbour.
    for (uint32_t bad : {256u, 8192u, 3u, 0u})
        EXPECT_EQ(pmGetDefaultTemplate(&p, bad, PM_FAMILY_IPSEC, 0), -1) << bad;
    EXPECT_EQ(pmGetDefaultTemplate(nullptr, 1, PM_FAMILY_IPSEC, 0), -1);
    EXPECT_EQ(pmGetDefaultTemplate(&p, 1, 4, 0), -1);
}

// ---------------------------------------------------------------- address templates

TEST_F(PolicyTemplates, AddressTemplatesAndTheirVariants)
{
    uint32_t address = 0, mask = 0;
    for (uint32_t key : {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask}) {
        uint32_t *store = key == mirlKeyTcpConfigIP ? &g_ip : &g_mask;
        // A negative read means that the bring-up did not create the key, so it is created here on
        // the file-level storage. An existing key is kept as it is.
        if (dmGetIpAddr(key, &address, 0) < 0) {
            ASSERT_EQ(dmCreateIpAddr(key, dmGetDefault, dmSetDefault, nullptr, 0, store, 1), 0);
        }
    }
    inet_pton(AF_INET, "192.168.7.20", &address);
    inet_pton(AF_INET, "255.255.255.0", &mask);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, address, 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, mask, 0), 0);
    struct Expect {
        uint32_t bit;
        // The variant picks one record of a template. The result is how many records follow it in
        // its run, so 0 marks the last: template 16 answers 3, 2, 1, 0. Template 128 has two runs
        // of four, which is why variant 3 gives 0 and variant 5 gives 2 again.
        int variant, result;
        uint32_t localKind;
        const char *localFirst, *localSecond;
        uint32_t remoteKind;
        const char *remoteFirst, *remoteSecond;
    };
    const char *v6Last = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
    // Leaving link-local out of IPv6 takes two ranges, one below FE80:: and one from FEC0:: up.
    // Pairing them for both sides makes the four records of template 16: variant 1 is low local
    // with high remote, variant 2 the reverse. Template 128 holds the broadcast and multicast
    // addresses on the local side in variants 0 to 3 and swaps the sides from 4 on, so variant 5
    // mirrors variant 1.
    const Expect cases[] = {
        {1, 0, 1, 3, "0.0.0.0", "255.255.255.255", 3, "0.0.0.0", "255.255.255.255"},
        {1, 1, 0, 7, "::", v6Last, 7, "::", v6Last},
        {2, 0, 0, 3, "0.0.0.0", "255.255.255.255", 3, "0.0.0.0", "255.255.255.255"},
        {4, 0, 0, 7, "::", v6Last, 7, "::", v6Last},
        {8, 0, 0, 5, "FE80::", "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", 5,
         "FE80::", "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {16, 0, 3, 5, "::", "FE7F:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", 5,
         "::", "FE7F:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {16, 1, 2, 5, "::", "FE7F:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", 5, "FEC0::", v6Last},
        {16, 2, 1, 5, "FEC0::", v6Last, 5, "::", "FE7F:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {16, 3, 0, 5, "FEC0::", v6Last, 5, "FEC0::", v6Last},
        {128, 0, 3, 1, "224.0.0.0", "239.255.255.255", 3, "0.0.0.0", "255.255.255.255"},
        {128, 1, 2, 0, "192.168.7.255", "0", 3, "0.0.0.0", "255.255.255.255"},
        {128, 2, 1, 0, "255.255.255.255", "0", 3, "0.0.0.0", "255.255.255.255"},
        {128, 3, 0, 6, "FF00::", "8", 7, "::", v6Last},
        {128, 5, 2, 3, "0.0.0.0", "255.255.255.255", 0, "192.168.7.255", "0"},
        {128, 7, 0, 7, "::", v6Last, 6, "FF00::", "8"},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + "/" + std::to_string(c.variant));
        PmIdPolicy p;
        ASSERT_EQ(pmGetDefaultTemplate(&p, c.bit, PM_FAMILY_ADDRESS, c.variant), c.result);
        EXPECT_EQ(p.kind, c.bit);
        EXPECT_EQ(p.local.kind, c.localKind);
        EXPECT_STREQ(p.local.first, c.localFirst);
        EXPECT_STREQ(p.local.second, c.localSecond);
        EXPECT_EQ(p.remote.kind, c.remoteKind);
        EXPECT_STREQ(p.remote.first, c.remoteFirst);
        EXPECT_STREQ(p.remote.second, c.remoteSecond);
    }
    PmIdPolicy p;
    // The first variant past the end is refused: template 1 has variants 0 and 1, template 128 has
    // 0 to 7.
    EXPECT_EQ(pmGetDefaultTemplate(&p, 1, PM_FAMILY_ADDRESS, 2), -1);
    EXPECT_EQ(pmGetDefaultTemplate(&p, 128, PM_FAMILY_ADDRESS, 8), -1);
    EXPECT_EQ(pmGetDefaultTemplate(&p, 256, PM_FAMILY_ADDRESS, 0), -1);
    ASSERT_EQ(pmGetDefaultTemplate(&p, 2, PM_FAMILY_ADDRESS, 0), 0);
    EXPECT_STREQ(p.name, "All IPv4 Addresses");
    // These counts bound the variants a caller may ask for. They fit the results above: the first
    // record of template 1 answers 1 and that of template 16 answers 3.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u, 128u})
        EXPECT_EQ(pmGetNumRulesByTemplate(bit, PM_FAMILY_ADDRESS), bit == 1 ? 2 : bit == 16 ? 4 : bit == 128 ? 8 : 1);
    EXPECT_EQ(pmGetNumRulesByTemplate(512, PM_FAMILY_ADDRESS), -1);
    EXPECT_EQ(pmGetNumRulesByTemplate(16, PM_FAMILY_SERVICE), 1);
    EXPECT_EQ(pmGetNumRulesByTemplate(2, PM_FAMILY_RULE), -1);

    // The single-record templates found by their local side.
    ASSERT_EQ(pmGetDefaultTemplate(&p, 8, PM_FAMILY_ADDRESS, 0), 0);
    // The lookup returns the template bit, here 8, and not an index. The first record of template
    // 16 begins at :: and ends before FE80::, a local side that no single-record template has, so
    // it finds nothing.
    EXPECT_EQ(pmGetPreDefinedTemplateByIpId(&p.local), 8);
    ASSERT_EQ(pmGetDefaultTemplate(&p, 16, PM_FAMILY_ADDRESS, 0), 3);
    EXPECT_EQ(pmGetPreDefinedTemplateByIpId(&p.local), -1);
}

TEST_F(PolicyTemplates, DisplayNames)
{
    struct Case {
        uint32_t bit;
        int variant;
        // Null marks a record that has no display name; the call must then answer -1.
        const char *shown;
    };
    // The function is given the record and not the variant, so it has to tell the records of one
    // template apart by their content. Template 1 is marked by its address family and template 16
    // by a number one above the variant.
    const Case cases[] = {
        {1, 0, "All IP Addresses (IPv4)"},    {1, 1, "All IP Addresses (IPv6)"},
        {2, 0, "All IPv4 Addresses"},         {4, 0, "All IPv6 Addresses"},
        {8, 0, "All link local IPv6"},        {16, 0, "All non link local IPv6 1"},
        {16, 1, "All non link local IPv6 2"}, {16, 2, "All non link local IPv6 3"},
        {16, 3, "All non link local IPv6 4"}, {128, 0, nullptr},
    };
    for (const Case &c : cases) {
        PmIdPolicy p;
        // ASSERT_GE and not a test for 0, because success returns the number of records still to
        // come.
        ASSERT_GE(pmGetDefaultTemplate(&p, c.bit, PM_FAMILY_ADDRESS, c.variant), 0);
        char shown[80] = "";
        EXPECT_EQ(pmGetIdTemplateNameToDisplay(&p, shown), c.shown != nullptr ? 0 : -1);
        if (c.shown != nullptr) {
            EXPECT_STREQ(shown, c.shown);
        }
    }
}

// ---------------------------------------------------------------- service templates

TEST_F(PolicyTemplates, ServiceTemplateNamesFollowTheSocketOffloadLevels)
{
    struct Case {
        uint32_t printer, card;
        int plain, deprecated;
        const char *name;
    };
    // The upgrade hint appears when the printer is at 1280, the card is still at 1000 and both
    // flags are 0. With both flags set the same levels give the short text. When the levels agree,
    // a suffix appears only if the deprecated flag asks for it, and two old levels of 1000 count
    // as agreeing.
    const Case cases[] = {
        {1280, 1000, 0, 0, "All Printer/MFP Services (deprecated - upgrade Netvora firmware)"},
        {1280, 1000, 1, 1, "All Printer/MFP Services (deprecated)"},
        {1280, 1280, 0, 1, "All Printer/MFP Services (deprecated)"},
        {1280, 1280, 0, 0, "All Printer/MFP Services"},
        {1000, 1000, 0, 0, "All Printer/MFP Services"},
    };
    for (const Case &c : cases) {
        // The levels must be set before the name is asked for, as the text depends on them at the
        // time of the call. The last row leaves 1000 on both sides for the checks after the loop.
        levels(c.printer, c.card);
        char name[80] = "";
        ASSERT_EQ(pmGetTemplateNameText(8, PM_FAMILY_SERVICE, c.plain, c.deprecated, name, sizeof name), 0);
        EXPECT_STREQ(name, c.name) << c.printer << "/" << c.card;
    }
    char name[80];
    EXPECT_EQ(pmGetTemplateNameText(2048, PM_FAMILY_SERVICE, 0, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "All Discovery Services");
    // Bit 512 is the free record, which has no name, and the IPsec presets have none here either.
    // Both give -1.
    EXPECT_EQ(pmGetTemplateName(512, PM_FAMILY_SERVICE, 0, 0), -1);
    EXPECT_EQ(pmGetTemplateName(1, PM_FAMILY_IPSEC, 0, 0), -1);
    EXPECT_EQ(pmGetTemplateNameText(128, PM_FAMILY_ADDRESS, 0, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "All Broadcast/Multicast Addresses");
}

TEST_F(PolicyTemplates, OfferedServiceTemplates)
{
    // 0x9F1 is 1, 16, 32, 64, 128, 256 and 2048. The older set 0x80F is 1, 2, 4, 8 and 2048, and a
    // printer at level 1000 is offered that one even without the flag.
    EXPECT_EQ(pmGetPreDefinedTemplates(PM_FAMILY_SERVICE, 0), 0x9F1u);
    EXPECT_EQ(pmGetPreDefinedTemplates(PM_FAMILY_SERVICE, 1), 0x80Fu) << "the deprecated bits 14 with 0x801";
    levels(1000, 1280);
    EXPECT_EQ(pmGetPreDefinedTemplates(PM_FAMILY_SERVICE, 0), 0x80Fu);
    levels(1280, 1280);
    // Template 128 exists for addresses but is missing from the offered mask: 0x1F is 1, 2, 4, 8
    // and 16.
    EXPECT_EQ(pmGetPreDefinedTemplates(PM_FAMILY_ADDRESS, 0), 0x1Fu);
    EXPECT_EQ(pmGetPreDefinedTemplates(PM_FAMILY_RULE, 0), 0u);

    // The service carries 1, 2 and 16, but bit 2 is not among the offered 0x9F1, so 0x11 remains.
    // The next service adds 0x800 in the same way.
    registerSimple("IPP", 631, 0x13);
    EXPECT_EQ(pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_SERVICE, 0), 0x11u);
    registerSimple("SLP", 427, 0x801);
    EXPECT_EQ(pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_SERVICE, 0), 0x811u) << "discovery once a service carries it";

    // The walk returns the next higher bit of the mask. It starts with 0 and also ends with 0, and
    // it skips gaps: after 256 comes 2048, because 512 and 1024 are not in the mask.
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x9F1, 0, PM_FAMILY_SERVICE, 0), 1u);
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x9F1, 1, PM_FAMILY_SERVICE, 0), 16u);
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x9F1, 256, PM_FAMILY_SERVICE, 0), 2048u);
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x9F1, 2048, PM_FAMILY_SERVICE, 0), 0u);
    EXPECT_EQ(pmGetNumPreDefinedTemplates(0x9F1, PM_FAMILY_SERVICE, 0), 7);
    // The last argument 1 restricts the count to templates with a single record. Templates 1 and
    // 16 drop out with their two and four records, so the walk below starts at 2 and ends after 8.
    EXPECT_EQ(pmGetNumPreDefinedTemplates(0x1F, PM_FAMILY_ADDRESS, 1), 3) << "bits 2, 4 and 8 are one record each";
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x1F, 0, PM_FAMILY_ADDRESS, 1), 2u);
    EXPECT_EQ(pmGetNextPreDefinedTemplate(0x1F, 8, PM_FAMILY_ADDRESS, 1), 0u);
    EXPECT_EQ(pmGetNumPreDefinedTemplates(0x9F1, PM_FAMILY_SERVICE, 1), 0);
}

TEST_F(PolicyTemplates, ServiceTemplatesFilledFromRegisteredServices)
{
    // The order of registration fixes the indices: IPP is 0, TELNET 1 and LPD 2. TELNET has 0x25,
    // which lacks bit 16, so template 16 must skip index 1 and close the gap in its slots.
    registerSimple("IPP", 631, 0x13);
    registerSimple("TELNET", 23, 0x25);
    registerSimple("LPD", 515, 0x13);
    PmServicePolicy p;
    ASSERT_EQ(pmGetDefaultTemplate(&p, 16, PM_FAMILY_SERVICE, 0), 0);
    EXPECT_STREQ(p.name, "All Print Services");
    EXPECT_EQ(p.kind, 16u);
    EXPECT_EQ(p.useMark, PM_TEMPLATE_USED);
    EXPECT_EQ(p.services[0], 0);
    EXPECT_EQ(p.services[1], 2) << "the registered indices of IPP and LPD";
    EXPECT_EQ(p.services[2], PM_INDEX_NONE);
    // No registered service carries bit 64. The call still succeeds, and the caller has to read
    // the use mark to learn that the template is empty.
    ASSERT_EQ(pmGetDefaultTemplate(&p, 64, PM_FAMILY_SERVICE, 0), 0);
    EXPECT_EQ(p.useMark, PM_INDEX_NONE) << "an empty template is unused";
    // All three services carry bit 1, but the slots stay empty: the record stands for every
    // service without listing them. It is marked used all the same, unlike the empty template
    // above.
    ASSERT_EQ(pmGetDefaultTemplate(&p, 1, PM_FAMILY_SERVICE, 0), 0);
    EXPECT_EQ(p.useMark, PM_TEMPLATE_USED);
    EXPECT_EQ(p.services[0], PM_INDEX_NONE) << "All Services holds no slot";
    // A service template has one record, so variant 1 is refused.
    EXPECT_EQ(pmGetDefaultTemplate(&p, 1, PM_FAMILY_SERVICE, 1), -1);
    EXPECT_EQ(pmGetDefaultTemplate(&p, 0x40000, PM_FAMILY_SERVICE, 0), -1);
    // This slot is an index into the high-level table, not into the services registered above,
    // which stop at index 2.
    ASSERT_EQ(pmGetDefaultTemplate(&p, 0x2000, PM_FAMILY_SERVICE, 0), 0);
    EXPECT_EQ(p.services[0], 12) << "HTTPS of the high-level table";
}

// Needs no fixture, as the call judges the text alone.
TEST(PolicyAddresses, IpVersion)
{
    struct Case {
        const char *text;
        int family;
    };
    // An IPv4 text needs its four parts, so "10.0.0" is refused like a host name or an empty text.
    // The answer -1 covers both a malformed text and a null pointer.
    const Case cases[] = {
        {"10.0.0.1", RTOS_AF_INET}, {"fe80::1", RTOS_AF_INET6}, {"::", RTOS_AF_INET6}, {"10.0.0", -1}, {"", -1},
        {"host.example", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(pmGetIpVersion(c.text), c.family) << c.text;
    EXPECT_EQ(pmGetIpVersion(nullptr), -1);
}

} // namespace
