// The DHCP codec without the network: the registration rules, the decoding of replies (lease
// times, BOOTP replies, overloaded fields, bounds) and every message the client sends, byte
// for byte against fixtures that scapy built and checksummed (fixtures/makeMessages.py).
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dhcpcInternal.h"
#include "iosLib.h"
#include "policyDouble.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The messages are compared byte for byte, so the fixtures must carry this same hardware address.
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};

// Network byte order, as the fields of the message and of the DhcpParam record hold addresses.
uint32_t ip(const char *t)
{
    in_addr a;
    inet_pton(AF_INET, t, &a);
    return a.s_addr;
}

// A lease as dhcpcInit leaves it, without the library.
struct TestLease {
    // The lease points into the buffer that follows, so a TestLease must stay where it was made: a
    // copy would still point at the first one's buffer.
    DhcpcLease lease{};
    uint8_t field[576] = {};
    TestLease()
    {
        // Hardware type 1 and length 6 stand for Ethernet, and the -1 further down means that no
        // packet-filter device is open. The codec works on this record alone.
        lease.htype = 1;
        lease.hlen = 6;
        memcpy(lease.haddr, kMac, 6);
        lease.maxMsgSize = 576;
        lease.field = field;
        lease.bpfFd = -1;
    }
    ~TestLease()
    {
        // The firmware's heap frees the set.
        if (lease.options != nullptr)
            dhcpcLeaseOptionsBuild(&lease);
    }
    // Gives the part of the buffer that is filled, up to fieldLength, and not the zeros behind it.
    Bytes fieldBytes() const { return Bytes(field, field + lease.fieldLength); }
};

// errno keeps its value after a success, so it is read only when the call has failed. Otherwise an
// old error would appear in a row that was accepted.
int errnoOf(int rc) { return rc == 0 ? 0 : errnoGet(); }

// ---------------------------------------------------------------- registration

struct RegRow {
    const char *name;
    bool list; // dhcpcOptionSet, else dhcpcOptionAdd
    // For a row of the request list the length has no meaning and is 0.
    int tag, length;
    int error; // 0: accepted
};

// Rows stand in pairs on both sides of a rule: 8 bytes of routers make two addresses and 6 do not
// come out even, an MTU has 2 bytes, a flag 1, a policy filter pairs of 8. Tag 50 is refused in
// the request list but is a legal value of 4 bytes, as the next test shows.
const RegRow kRegRows[] = {
    {"request 1", true, 1, 0, 0},
    {"request 54", true, 54, 0, 0},
    {"request 254", true, 254, 0, 0},
    {"request 0", true, 0, 0, DHCPC_E_BADARG},
    {"request 50", true, 50, 0, DHCPC_E_BADARG},
    {"request 55", true, 55, 0, DHCPC_E_BADARG},
    {"request 61", true, 61, 0, DHCPC_E_BADARG},
    {"request 255", true, 255, 0, DHCPC_E_BADARG},
    {"value 53", false, 53, 1, DHCPC_E_BADARG},
    {"value 54", false, 54, 4, DHCPC_E_BADARG},
    {"value 52", false, 52, 1, DHCPC_E_BADARG},
    {"value 57", false, 57, 2, DHCPC_E_BADARG},
    {"value 0", false, 0, 1, DHCPC_E_BADARG},
    {"lease of 3 bytes", false, 51, 3, DHCPC_E_BADARG},
    {"lease of 4 bytes", false, 51, 4, 0},
    {"router of 6 bytes", false, 3, 6, DHCPC_E_BADARG},
    {"two routers", false, 3, 8, 0},
    {"MTU of 2 bytes", false, 26, 2, 0},
    {"MTU of 4 bytes", false, 26, 4, DHCPC_E_BADARG},
    {"flag of 1 byte", false, 19, 1, 0},
    {"flag of 2 bytes", false, 19, 2, DHCPC_E_BADARG},
    {"policy filter of 8 bytes", false, 21, 8, 0},
    {"policy filter of 4 bytes", false, 21, 4, DHCPC_E_BADARG},
    {"plateau of 3 bytes", false, 25, 3, DHCPC_E_BADARG},
    {"empty host name", false, 12, 0, DHCPC_E_BADARG},
    {"host name", false, 12, 7, 0},
    {"a tag that is not carried", false, 100, 5, 0},
    {"requested address of 3 bytes", false, 50, 3, DHCPC_E_BADARG},
};

TEST(Registration, TheRulesOfTagsAndLengths)
{
    for (const RegRow &r : kRegRows) {
        // A new lease for each row, so that what one row registers cannot hide or cause an error
        // in the next.
        TestLease t;
        // As large as the longest value that an option's length byte can describe, so no row reads
        // past it.
        uint8_t data[255] = {1, 2, 3, 4, 5, 6, 7, 8};
        int rc = r.list ? dhcpcOptionSet(&t.lease, r.tag) : dhcpcOptionAdd(&t.lease, r.tag, r.length, data);
        EXPECT_EQ(rc, r.error == 0 ? 0 : -1) << r.name;
        EXPECT_EQ(errnoOf(rc), r.error) << r.name;
        // A refusal leaves nothing registered.
        if (r.error != 0) {
            EXPECT_EQ(t.lease.requestCount, 0u) << r.name;
            // Both states count as empty: the set may not have been made yet, or it was made
            // before the value was refused.
            EXPECT_TRUE(t.lease.options == nullptr || t.lease.options->bytes == 0) << r.name;
        }
    }
}

// Whether a second value replaces the first or joins it depends on the tag: a host name is a
// single value, routers are a list.
TEST(Registration, ValuesAreReplacedOrAppendedAndWrittenInTagOrder)
{
    TestLease t;
    const uint8_t r1[4] = {10, 0, 0, 1}, r2[4] = {10, 0, 0, 2}, want[4] = {10, 77, 0, 50};
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 12, 1, (const uint8_t *)"x"), 0);
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 12, 7, (const uint8_t *)"printer"), 0); // replaced
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 3, 4, r1), 0);
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 3, 4, r2), 0); // appended
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 50, 4, want), 0); // the requested address only
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 100, 3, r1), 0); // accepted, not carried
    const uint8_t id[7] = {1, 0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 61, 7, id), 0);
    ASSERT_EQ(dhcpcLeaseOptionsBuild(&t.lease), 0);
    EXPECT_EQ(t.lease.options, nullptr) << "the set is freed";
    // Registered in the order 12, 3, 50, 100, 61 but written as 3, 12, 61. The two routers share
    // one option of 8 bytes. Tag 50 is absent because it goes into requestedAddress, and 100 is
    // not carried at all.
    Bytes want2 = {3,   8,   10,  0,   0,   1,  10, 0, 0, 2,    12,   7,    'p', 'r',
                   'i', 'n', 't', 'e', 'r', 61, 7,  1, 2, 0x5A, 0x56, 0x47, 0,   1};
    EXPECT_EQ(t.fieldBytes(), want2);
    EXPECT_EQ(t.lease.requestedAddress, ip("10.77.0.50"));
    // The identifier is also held in the lease itself, beside its copy in the options field.
    EXPECT_EQ(t.lease.clientIdLength, 7u);
    EXPECT_EQ(memcmp(t.lease.clientId, id, 7), 0);
}

TEST(Registration, AMergedListAbove255BytesAndAFullMessageAreRefused)
{
    TestLease t;
    uint8_t data[255];
    memset(data, 7, sizeof data);
    // A length byte holds at most 255. With 200 bytes in place, 56 more would make 256, one too
    // many, although the message still had room for them.
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 43, 200, data), 0);
    EXPECT_EQ(dhcpcOptionAdd(&t.lease, 43, 56, data), -1);
    EXPECT_EQ(errnoGet(), DHCPC_E_BADARG);
    EXPECT_EQ(t.lease.options->length[43], 200) << "left as it was";
    // 264 + 202 registered + 23 + (60 + 2) > 576 - ...: the next value no longer fits.
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 60, 50, data), 0);
    uint32_t before = t.lease.options->bytes;
    EXPECT_EQ(dhcpcOptionAdd(&t.lease, 77, 60, data), -1);
    EXPECT_EQ(errnoGet(), DHCPC_E_NOROOM);
    EXPECT_EQ(t.lease.options->bytes, before);
    // The request list counts against the same room.
    int added = 0;
    // The same tag is taken again and again, and each entry uses one byte. With 254 bytes
    // registered, (200 + 2) + (50 + 2), the loop stops after 576 - 264 - 254 - 24 = 34 entries.
    while (dhcpcOptionSet(&t.lease, 1) == 0)
        added++;
    EXPECT_EQ(errnoGet(), DHCPC_E_NOROOM);
    EXPECT_EQ(264 + before + (uint32_t)added + 24, 576u);
}

// ---------------------------------------------------------------- decoding

// A reply: fixed fields, the cookie, the options, the end.
Bytes reply(const Bytes &options, uint32_t yiaddr = 0, uint32_t siaddr = 0)
{
    // The offsets are those of the BOOTP header: the client's address at 16, the server's at 20,
    // the hardware address at 28, the cookie at 236 and the options from 240. Both addresses are
    // copied as they are, so they must be in network byte order.
    Bytes m(240, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    memcpy(&m[16], &yiaddr, 4);
    memcpy(&m[20], &siaddr, 4);
    memcpy(&m[28], kMac, 6);
    const uint8_t cookie[4] = {99, 130, 83, 99};
    memcpy(&m[236], cookie, 4);
    m.insert(m.end(), options.begin(), options.end());
    // The end option is the last byte. Some tests take it off or overwrite it to make the message
    // stop at an awkward place.
    m.push_back(255);
    return m;
}

// Builds an option with a 4-byte value, high byte first: num(51, 3600) gives 51, 4, 0, 0, 0x0E,
// 0x10.
Bytes num(uint8_t tag, uint32_t v)
{
    return {tag, 4, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Message type 5 is an ACK. A reply without option 53 is read as plain BOOTP, which is why the
// rows for BOOTP have no options.
const Bytes kAck = {53, 1, 5};
const Bytes kServer = {54, 4, 10, 77, 0, 2};

struct DecodeRow {
    const char *name;
    Bytes options;
    bool bootpAllowed;
    int rc; // 0, or non-zero
    uint8_t kind;
    // The times are in seconds. T1 and T2 are compared for DHCP replies, kind 2, and not for BOOTP
    // replies.
    uint32_t lease, t1, t2;
};

TEST(Decoding, LeaseTimesKindsAndRefusals)
{
    // The defaults are half the lease for T1 and seven eighths for T2: 3600 gives 1800 and 3150. A
    // T1 below 30 s is replaced alone, a T2 of 51 s likewise, but a T2 at or above the lease
    // replaces both. The infinite lease checks the arithmetic too, as 7 times 0xFFFFFFFF does not
    // fit into 32 bits.
    const DecodeRow rows[] = {
        {"T1 of 29 s", cat({kAck, num(51, 3600), num(58, 29), num(59, 3000)}), true, 0, 2, 3600, 1800, 3000},
        {"T1 of 30 s stands", cat({kAck, num(51, 3600), num(58, 30), num(59, 3000)}), true, 0, 2, 3600, 30, 3000},
        {"T2 at the lease", cat({kAck, num(51, 3600), num(58, 1000), num(59, 3600)}), true, 0, 2, 3600, 1800, 3150},
        {"T2 above the lease", cat({kAck, num(51, 3600), num(58, 1000), num(59, 4000)}), true, 0, 2, 3600, 1800, 3150},
        {"T2 of 51 s", cat({kAck, num(51, 3600), num(58, 1000), num(59, 51)}), true, 0, 2, 3600, 1000, 3150},
        {"no T1 and T2", cat({kAck, num(51, 600)}), true, 0, 2, 600, 300, 525},
        {"infinite lease", cat({kAck, num(51, 0xFFFFFFFFu)}), true, 0, 2, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xDFFFFFFFu},
        {"BOOTP reply allowed", {}, true, 0, 1, 0xFFFFFFFFu, 0, 0},
        {"BOOTP reply refused", {}, false, 1, 0, 0, 0, 0},
        {"lease of 3 bytes", cat({kAck, {51, 3, 0, 1, 0}}), true, 1, 0, 0, 0, 0},
        {"lease of 2 bytes", cat({kAck, {51, 2, 0x0E, 0x10}}), true, 0, 2, 3600, 1800, 3150},
        {"mask of 3 bytes", cat({kAck, {1, 3, 255, 255, 255}}), true, 1, 0, 0, 0, 0},
        {"empty flag", cat({kAck, {19, 0}}), true, 1, 0, 0, 0, 0},
    };
    for (const DecodeRow &r : rows) {
        // Resets the double's counters, so that the one vendor read expected below belongs to this
        // row.
        g_policy.clear();
        g_policy.bootpAllowed = r.bootpAllowed;
        Bytes m = reply(r.options);
        DhcpParam p;
        // Decoding fills in what the message carries and leaves the rest, so the record must hold
        // its defaults beforehand.
        dhcpcDefaultsSet(&p);
        int rc = dhcp_msgtoparam(m.data(), (int)m.size(), &p);
        // Only zero or non-zero is compared, since the table does not fix which non-zero value a
        // refusal returns.
        EXPECT_EQ(rc != 0, r.rc != 0) << r.name;
        // After a refusal the contents of the record are not part of the contract, so the row ends
        // here.
        if (rc != 0 || r.rc != 0)
            continue;
        EXPECT_EQ(p.kind, r.kind) << r.name;
        EXPECT_EQ(p.value[51], r.lease) << r.name;
        if (r.kind == 2) {
            EXPECT_EQ(p.value[58], r.t1) << r.name;
            EXPECT_EQ(p.value[59], r.t2) << r.name;
            // Times that were calculated rather than received are marked as present too, so later
            // code need not tell them apart.
            EXPECT_TRUE(dhcpParamGot(&p, 58) && dhcpParamGot(&p, 59)) << r.name;
        }
        EXPECT_EQ(g_policy.vendorReads, 1) << r.name;
    }
    // Takes back the switch for BOOTP replies set by the last row, as the double is shared by the
    // tests in this program.
    g_policy.clear();
}

// Without a policy every call refuses and none fails: a BOOTP reply is refused, a DHCP reply
// decodes without its vendor options; a table that leaves a call out refuses that call.
TEST(Decoding, WithoutAPolicyItsCallsRefuse)
{
    g_policy.clear();
    dhcpcPolicyConnect(nullptr);
    // A reference to the table of calls and not a copy, so the check after the second connect sees
    // the new state.
    const DhcpcPolicy &c = dhcpcPolicyCalls;
    uint32_t server = 0;
    EXPECT_EQ(c.setOptions(nullptr), -1);
    EXPECT_EQ(c.updateOptionsField(nullptr), -1);
    // Here 0 is the refusal, unlike the -1 of its neighbours.
    EXPECT_EQ(c.checkOffer(nullptr, nullptr), 0);
    EXPECT_EQ(c.degradedMode(), -1);
    EXPECT_EQ(c.serverIP(&server), -1);
    EXPECT_EQ(c.addNakServer(1), -1);
    EXPECT_EQ(c.clearNakServers(), -1);
    EXPECT_EQ(c.lease(), nullptr);
    EXPECT_EQ(c.resetIP(), -1);
    // Has no result to compare. The line shows that the call can be made without a policy.
    c.shutdownDone();
    DhcpParam p;
    dhcpcDefaultsSet(&p);
    Bytes bootp = reply({});
    EXPECT_NE(dhcp_msgtoparam(bootp.data(), (int)bootp.size(), &p), 0) << "BOOTP is not allowed";
    Bytes ack = reply(cat({kAck, num(51, 3600)}));
    dhcpcDefaultsSet(&p);
    EXPECT_EQ(dhcp_msgtoparam(ack.data(), (int)ack.size(), &p), 0);
    EXPECT_EQ(p.value[51], 3600u);

    DhcpcPolicy bootpOnly = {};
    // The answer 0 allows the BOOTP reply, and this is the one call in the table. The calls left
    // out must go on refusing, which the check of lease() shows.
    bootpOnly.autoConfigEnabled = [](int) { return 0; };
    dhcpcPolicyConnect(&bootpOnly);
    dhcpcDefaultsSet(&p);
    EXPECT_EQ(dhcp_msgtoparam(bootp.data(), (int)bootp.size(), &p), 0);
    EXPECT_EQ(p.kind, DHCP_MSG_BOOTP);
    EXPECT_EQ(c.lease(), nullptr);
    EXPECT_EQ(g_policy.vendorReads, 0) << "no vendor options were read";
    // The connection is global. The double is put back here, or the tests that run later would
    // work without it.
    policyDoubleConnect();
}

TEST(Decoding, ValuesOfEveryKind)
{
    Bytes name(255, 'n');
    Bytes vendor(255, 0x2B);
    // Name and vendor data have the greatest length an option can have. They are given as a header
    // of two bytes followed by the block itself.
    Bytes opts = cat({kAck,
                      kServer,
                      {1, 4, 255, 255, 255, 0},
                      {3, 8, 10, 77, 0, 1, 10, 77, 0, 9},
                      {6, 6, 10, 77, 0, 2, 10, 77}, // a list of one address and two spare bytes
                      {12, 255},
                      name,
                      {43, 255},
                      vendor,
                      {26, 2, 0x05, 0xDC},
                      {23, 1, 99},
                      {19, 1, 1},
                      {25, 5, 0, 68, 1, 0, 9}});
    Bytes m = reply(opts, ip("10.77.0.60"));
    DhcpParam p;
    dhcpcDefaultsSet(&p);
    ASSERT_EQ(dhcp_msgtoparam(m.data(), (int)m.size(), &p), 0);
    EXPECT_EQ(p.yiaddr, ip("10.77.0.60"));
    // The message has no server address of its own, so the decoder takes it from option 54.
    EXPECT_EQ(p.siaddr, ip("10.77.0.2")) << "the server identifier when siaddr is 0";
    EXPECT_EQ(p.value[1], ip("255.255.255.0"));
    ASSERT_EQ(dhcpParamList(&p, 3)->count, 2u);
    EXPECT_EQ(dhcpParamList(&p, 3)->address[1], ip("10.77.0.9"));
    // Six bytes hold one whole address, 6 / 4 = 1, and the two left over are ignored rather than
    // refused.
    EXPECT_EQ(dhcpParamList(&p, 6)->count, 1u);
    // 255 characters and the closing zero need room for 256, which this value checks.
    EXPECT_EQ(strlen(dhcpParamString(&p, 12)), 255u) << "terminated";
    EXPECT_EQ(p.vendorLength, 255u);
    EXPECT_EQ(p.value[26], 1500u);
    EXPECT_EQ(p.value[23], 99u);
    EXPECT_EQ(p.value[19], 1u);
    // Five bytes make two values of 16 bits, 68 and 256. The odd last byte is dropped.
    EXPECT_EQ(p.mtuPlateauCount, 2u);
    EXPECT_EQ(p.mtuPlateau[1], 256);
    // Neither option is in the message, so both values still come from dhcpcDefaultsSet.
    EXPECT_EQ(p.value[37], 64u) << "defaults stay";
    EXPECT_EQ(p.value[32], 0xFFFFFFFFu);
}

// The fields of a reply with option 52: file and sname hold options too.
Bytes overloaded(uint8_t which, const Bytes &file, const Bytes &sname, const Bytes &options)
{
    // The file field starts at 108 and has 128 bytes, sname starts at 44 and has 64. The contents
    // must not be longer, or they would run into the next field.
    Bytes m = reply(cat({{52, 1, which}, options}));
    std::copy(file.begin(), file.end(), m.begin() + 108);
    std::copy(sname.begin(), sname.end(), m.begin() + 44);
    return m;
}

// Option 52: 1 the file field holds options, 2 the sname field, 3 both; a field that holds
// none is a name.
TEST(Decoding, OverloadedFieldsAreSearchedAfterTheOptions)
{
    Bytes file = cat({{67, 5, 'b', 'o', 'o', 't', '1'}, {255}});
    Bytes sname = cat({kServer, {66, 3, 's', 'v', 'r'}, {255}});
    // What the fields look like when read as names. The sname bytes are 54, 4, 10, 77, 0, and the
    // name ends at that zero, so four characters remain. The file bytes contain no zero and are
    // kept whole.
    const std::string fileName(file.begin(), file.end()), snameName = "\x36\x04\x0a\x4d";
    const struct {
        uint8_t which;
        bool inFile, inSname;
    } rows[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto &r : rows) {
        Bytes m = overloaded(r.which, file, sname, kAck);
        // The pointer returned is that of the tag byte. Option 67 is the first in the file field,
        // so it must be exactly 108 bytes into the message.
        EXPECT_EQ(pickup_opt(m.data(), (int)m.size(), 67), r.inFile ? m.data() + 108 : nullptr) << +r.which;
        EXPECT_EQ(pickup_opt(m.data(), (int)m.size(), 54), r.inSname ? m.data() + 44 : nullptr) << +r.which;
        DhcpParam p;
        dhcpcDefaultsSet(&p);
        ASSERT_EQ(dhcp_msgtoparam(m.data(), (int)m.size(), &p), 0) << +r.which;
        EXPECT_EQ(dhcpParamGot(&p, 67) != 0, r.inFile) << +r.which;
        EXPECT_EQ(dhcpParamGot(&p, 54) != 0, r.inSname) << +r.which;
        EXPECT_EQ(p.value[54], r.inSname ? ip("10.77.0.2") : 0u) << +r.which;
        EXPECT_EQ(std::string(p.bootFile), r.inFile ? "boot1" : fileName) << +r.which;
        EXPECT_EQ(std::string(p.serverName), r.inSname ? "svr" : snameName) << +r.which;
    }
    // No options area at all.
    Bytes m = overloaded(3, file, sname, kAck);
    // A length of 240 ends where the options would begin, so even option 52 must not be found,
    // though its bytes lie right behind.
    EXPECT_EQ(pickup_opt(m.data(), 240, 52), nullptr);
}

TEST(Decoding, OptionsOutsideTheirAreaAreNotTaken)
{
    // A DNS option whose length runs past the message: the walk ends before it.
    Bytes m = reply(cat({kAck, {6, 200, 10, 0, 0, 1}}));
    // Without the end option, the false length of 200 is the last thing in the message. The
    // options before it still count, so the decoding succeeds.
    m.pop_back(); // no end option
    DhcpParam p;
    dhcpcDefaultsSet(&p);
    ASSERT_EQ(dhcp_msgtoparam(m.data(), (int)m.size(), &p), 0);
    EXPECT_FALSE(dhcpParamGot(&p, 6));
    EXPECT_EQ(pickup_opt(m.data(), (int)m.size(), 6), nullptr);
    // A tag byte as the last byte.
    Bytes last = reply(kAck);
    // The end option becomes a tag with no length byte after it. Reading the length would go past
    // the message.
    last.back() = 12;
    EXPECT_EQ(pickup_opt(last.data(), (int)last.size(), 12), nullptr);
    // An overloaded sname whose option runs past its 64 bytes.
    Bytes sname(64, 0);
    // The option starts at 60 and would need 2 + 10 bytes, up to 72, while the field ends at 64.
    // The zeros before it are padding, which the walk passes over.
    sname[60] = 12;
    sname[61] = 10;
    Bytes o = overloaded(2, {}, sname, kAck);
    EXPECT_EQ(pickup_opt(o.data(), (int)o.size(), 12), nullptr);
    ASSERT_EQ(dhcp_msgtoparam(o.data(), (int)o.size(), &p), 0);
    EXPECT_FALSE(dhcpParamGot(&p, 12));
    // Shorter than the options' start, or without the cookie.
    EXPECT_NE(dhcp_msgtoparam(m.data(), 239, &p), 0);
    Bytes noCookie = reply(kAck);
    noCookie[236] = 0;
    EXPECT_NE(dhcp_msgtoparam(noCookie.data(), (int)noCookie.size(), &p), 0);
}

TEST(Decoding, APacketWithoutADhcpPartIsRefused)
{
    Bytes m = reply(kAck);
    Bytes packet(28, 0);
    // Version 4 and a header of five words, 20 bytes. The UDP header then starts at 20, with its
    // length at 24, and the DHCP part follows at 28.
    packet[0] = 0x45;
    uint16_t total = (uint16_t)(m.size() + 28), udp = (uint16_t)(m.size() + 8);
    packet[2] = (uint8_t)(total >> 8);
    packet[3] = (uint8_t)total;
    packet[24] = (uint8_t)(udp >> 8);
    packet[25] = (uint8_t)udp;
    packet.insert(packet.end(), m.begin(), m.end());
    const uint8_t *msg;
    int length;
    ASSERT_EQ(align_msg(packet.data(), packet.size(), &msg, &length), 0);
    // The result points into the captured packet, so the packet must stay in place while the
    // message is in use.
    EXPECT_EQ(msg, packet.data() + 28);
    EXPECT_EQ(length, (int)m.size());
    // Each case changes one byte of a good packet. The message has 244 bytes, so the IP length is
    // 272, or 0x0110: a high byte of 0 leaves 16, below the 268 needed, and 0x7F claims far more
    // than was captured. A first byte of 0x4F means a header of 60 bytes where 30 were captured.
    struct Case {
        const char *name;
        size_t at;
        uint8_t value;
        size_t captured;
    } cases[] = {
        {"a fragment", 6, 0x20, packet.size()},
        {"a later fragment", 7, 0x01, packet.size()},
        {"IP length below 268", 2, 0x00, packet.size()},
        {"IP length beyond the capture", 2, 0x7F, packet.size()},
        {"header length beyond the packet", 0, 0x4F, 30},
        {"UDP length beyond the IP length", 24, 0x7F, packet.size()},
        {"not IPv4", 0, 0x65, packet.size()},
    };
    for (const Case &c : cases) {
        // A new copy each time, so the damage does not add up from case to case.
        Bytes bad = packet;
        bad[c.at] = c.value;
        EXPECT_NE(align_msg(bad.data(), c.captured, &msg, &length), 0) << c.name;
    }
}

TEST(Decoding, TypesAndMerging)
{
    const struct {
        // Interface types without a DHCP hardware type give -1, as the last two rows show.
        int ifType, hardware;
    } types[] = {{6, 1},   {7, 6},  {10, 6},  {11, 9},  {13, 4}, {14, 8},
                 {23, 20}, {26, 2}, {29, 13}, {32, 15}, {1, -1}, {15, -1}};
    for (auto t : types)
        EXPECT_EQ(dhcpConvert(t.ifType), t.hardware) << t.ifType;
    DhcpParam offer, ack;
    dhcpcDefaultsSet(&offer);
    dhcpcDefaultsSet(&ack);
    // The offer carries a domain name that the ACK lacks, and both carry a DNS server with
    // different addresses. One merge thus shows a value taken over and a value kept.
    Bytes o = reply(cat({{53, 1, 2}, kServer, {15, 4, 'h', 'o', 'm', 'e'}, {6, 4, 10, 77, 0, 2}, num(51, 600)}));
    Bytes a = reply(cat({kAck, kServer, {6, 4, 10, 77, 0, 3}, num(51, 600)}));
    ASSERT_EQ(dhcp_msgtoparam(o.data(), (int)o.size(), &offer), 0);
    ASSERT_EQ(dhcp_msgtoparam(a.data(), (int)a.size(), &ack), 0);
    merge_param(&offer, &ack);
    EXPECT_STREQ(dhcpParamString(&ack, 15), "home") << "taken over from the offer";
    EXPECT_EQ(dhcpParamList(&ack, 6)->address[0], ip("10.77.0.3")) << "the ACK's own stays";
    EXPECT_STREQ(dhcpParamString(&offer, 15), "") << "the old record is cleared";
    clean_param(&ack);
    EXPECT_FALSE(dhcpParamGot(&ack, 15));
    EXPECT_EQ(dhcpParamList(&ack, 6)->count, 0u);
}

// ---------------------------------------------------------------- messages

std::map<std::string, Bytes> fixtures()
{
    std::map<std::string, Bytes> out;
    std::ifstream in(std::string(DHCPC_FIXTURES) + "/messages.txt");
    std::string name, hex;
    // One message per line, a name and its bytes in hexadecimal. If the file cannot be opened the
    // map is empty, which the count in the test below catches.
    while (in >> name >> hex) {
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
        out[name] = b;
    }
    return out;
}

TEST(Messages, EveryFormMatchesItsFixture)
{
    auto want = fixtures();
    // Eight messages are in the table and the ninth is the short DECLINE, so a fixture that is
    // missing stops the test here.
    ASSERT_EQ(want.size(), 9u);
    TestLease t;
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 12, 7, (const uint8_t *)"printer"), 0);
    const uint8_t id[7] = {1, 0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 61, 7, id), 0);
    const uint8_t wanted[4] = {10, 77, 0, 50};
    ASSERT_EQ(dhcpcOptionAdd(&t.lease, 50, 4, wanted), 0);
    for (int tag : {1, 3, 6, 15})
        ASSERT_EQ(dhcpcOptionSet(&t.lease, tag), 0);
    // The registered options reach a message through the lease's field, so this must come before
    // the first dhcpMakeMessage.
    ASSERT_EQ(dhcpcLeaseOptionsBuild(&t.lease), 0);
    DhcpParam lease;
    dhcpcDefaultsSet(&lease);
    lease.yiaddr = ip("10.77.0.60");
    lease.value[54] = ip("10.77.0.2");
    lease.giaddr = ip("10.77.0.1");
    const struct {
        const char *name;
        int form;
        uint32_t xid, destination;
    } rows[] = {
        {"discover", DHCP_FORM_DISCOVER, 0x01020304, 0xFFFFFFFFu},
        {"request-select", DHCP_FORM_SELECT, 0x01020304, 0xFFFFFFFFu},
        {"request-reboot", DHCP_FORM_REBOOT, 0x01020304, 0xFFFFFFFFu},
        {"request-verify", DHCP_FORM_VERIFY, 0x01020304, 0xFFFFFFFFu},
        {"request-renew", DHCP_FORM_RENEW, 0x01020304, ip("10.77.0.2")},
        {"request-rebind", DHCP_FORM_REBIND, 0x01020304, 0xFFFFFFFFu},
        {"decline", DHCP_FORM_DECLINE_CONFLICT, 0x0A0B0C0D, 0xFFFFFFFFu},
        {"release", DHCP_FORM_RELEASE, 0x0A0B0C0D, ip("10.77.0.2")},
    };
    for (auto &r : rows) {
        uint8_t buffer[576];
        uint32_t destination = 0;
        // The result is the length of the DHCP content alone. The buffer also holds the IP and UDP
        // headers in front, hence n + DHCP_IPUDP in the comparison.
        int n = dhcpMakeMessage(&t.lease, r.form, &lease, r.xid, 0, buffer, sizeof buffer, 68, 67, &destination);
        ASSERT_GT(n, 0) << r.name;
        EXPECT_EQ(Bytes(buffer, buffer + n + DHCP_IPUDP), want[r.name]) << r.name;
        EXPECT_EQ(destination, r.destination) << r.name;
    }
    // A DECLINE of less than 300 bytes of content is filled to 300 (UDP 308, IP 328).
    TestLease bare;
    DhcpParam small;
    dhcpcDefaultsSet(&small);
    small.yiaddr = ip("10.0.0.5");
    small.value[54] = ip("10.0.0.2");
    uint8_t buffer[576];
    int n = dhcpMakeMessage(&bare.lease, DHCP_FORM_DECLINE_CONFLICT, &small, 0x0A0B0C0D, 0, buffer, sizeof buffer, 68,
                            67, nullptr);
    EXPECT_EQ(n, 300);
    EXPECT_EQ(Bytes(buffer, buffer + n + DHCP_IPUDP), want["decline-short"]);
    // The secs field refreshed for a resend, checksums again right.
    n = dhcpMakeMessage(&t.lease, DHCP_FORM_DISCOVER, &lease, 0x01020304, 0, buffer, sizeof buffer, 68, 67, nullptr);
    // Changes the finished message in place. A resend thus needs no second build, but both
    // checksums have to follow the new secs value.
    dhcpRefreshMessage(buffer, (uint32_t)n, 7);
    Bytes again(buffer, buffer + n + DHCP_IPUDP);
    // The secs field takes bytes 8 and 9 of the DHCP part, high byte first, so a value of 7 shows
    // up in byte 9.
    EXPECT_EQ(again[DHCP_IPUDP + 9], 7);
    // A sum that includes a right checksum folds to 0xFFFF, so nothing has to be cut out of the
    // header first.
    EXPECT_EQ(dhcpFold(dhcpSum(buffer, 20, 0)), 0xFFFF) << "IP header checksum";
    uint8_t pseudo[12] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 17, (uint8_t)((n + 8) >> 8), (uint8_t)(n + 8)};
    EXPECT_EQ(dhcpFold(dhcpSum(buffer + 20, (size_t)n + 8, dhcpSum(pseudo, 12, 0))), 0xFFFF) << "UDP checksum";
}

TEST(Messages, MissingAddressesBuildNothing)
{
    TestLease t;
    DhcpParam none;
    dhcpcDefaultsSet(&none);
    uint8_t buffer[576];
    // None of these forms can be built from a record that holds neither the leased address nor the
    // server's. DISCOVER and REBIND are not in this list.
    for (int form : {DHCP_FORM_SELECT, DHCP_FORM_REBOOT, DHCP_FORM_VERIFY, DHCP_FORM_RENEW, DHCP_FORM_DECLINE_CONFLICT,
                     DHCP_FORM_RELEASE})
        EXPECT_EQ(dhcpMakeMessage(&t.lease, form, &none, 1, 0, buffer, sizeof buffer, 68, 67, nullptr), -1) << form;
    // With the leased address alone, SELECT still fails, as it must name the chosen server, while
    // REBOOT can do without one.
    none.yiaddr = ip("10.77.0.60");
    EXPECT_EQ(dhcpMakeMessage(&t.lease, DHCP_FORM_SELECT, &none, 1, 0, buffer, sizeof buffer, 68, 67, nullptr), -1)
        << "no server identifier";
    EXPECT_GT(dhcpMakeMessage(&t.lease, DHCP_FORM_REBOOT, &none, 1, 0, buffer, sizeof buffer, 68, 67, nullptr), 0);
    // DISCOVER needs no address, so the refusal comes from the buffer: 100 bytes cannot even hold
    // the 28 bytes of headers and the 240 of fixed fields and cookie.
    EXPECT_EQ(dhcpMakeMessage(&t.lease, DHCP_FORM_DISCOVER, &none, 1, 0, buffer, 100, 68, 67, nullptr), -1)
        << "too small";
}

} // namespace
