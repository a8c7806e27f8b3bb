// The IIO manager against the formatter over the whole host path: BpInit brings up the data
// store, the transport, the manager and "tBpTask"; the formatter identifies, maps its print
// channels and lends a packet; a "/dev/nm" watcher sees the backplane state go 2, 3, 4. Then
// the printer's requests, byte for byte, and what they leave in the data store.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "nmLib.h"
#include "linkBringUp.h"
#include "steppedClock.h"
#include "zvkhost.h"
#include "dmKeys0B.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;
using formatter::Received;

// Set once by bringUpLink and then shared by the whole suite. A non-null value also tells
// SetUpTestSuite that the link is already up. The tests work on this one formatter and card, so
// options, registers and stored values changed by one test are what the next one finds.
formatter::Formatter *peer;
int watcher = -1;
// States collected by watchUntil in the order they were read. The list is not cleared, so it holds
// the card's history from the moment the watcher's filter was set, not only what one wait saw.
std::vector<uint32_t> statesSeen;

uint32_t u32(uint32_t key)
{
    // The starting value makes a getter that fails without writing stand out from a genuine 0. The
    // check is non-fatal because the function returns a value, so a caller may still go on with
    // this number.
    uint32_t v = 0xDEADBEEF;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0) << std::hex << key;
    return v;
}

std::string str(uint32_t key)
{
    // Room for 1024 characters and the terminator. The result ends at the first NUL, so bytes
    // stored behind one do not show up in comparisons.
    char buffer[1025] = "";
    EXPECT_GE(dmGetString(key, buffer, sizeof buffer, 0), 0) << std::hex << key;
    return buffer;
}

// Reads a little-endian 16-bit value, so the bytes 51 00 (hex) give 81. There is no bounds check:
// at + 1 must lie inside d, which is why callers assert the answer's length first.
uint16_t half(const std::vector<uint8_t> &d, size_t at) { return (uint16_t)(d[at] | d[at + 1] << 8); }

// Reads what the watcher has of cKeyBpState, waiting up to seconds for the value last.
bool watchUntil(uint32_t last, double seconds)
{
    // The condition first takes in all waiting records and then looks at the newest state alone. A
    // state that was only passed through on the way to another therefore does not satisfy the
    // wait.
    return waitReal(
        [&] {
            NmRecord r;
            // A read that gives less than a whole record, or fails, means nothing more is waiting
            // and ends the loop. Records of other keys are consumed and dropped.
            while (zvk_read(watcher, &r, sizeof r) == (ssize_t)sizeof r)
                if (r.key == cKeyBpState)
                    statesSeen.push_back(r.value);
            return !statesSeen.empty() && statesSeen.back() == last;
        },
        seconds);
}

class IioLink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Test suites are set up again on each round of a repeated run, but the link belongs to
        // the process, so a second bring-up is skipped.
        if (peer != nullptr)
            return;
        // The order matters. Notifications must work before the watcher can be opened, and the
        // watcher must have its filter before bringUpLink starts the backplane. Otherwise the
        // first state, 2, could pass unseen and the exact sequence 2, 3, 4 would not be found.
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        watcher = zvk_open(NM_DEVICE_NAME, 0, 0);
        ASSERT_GE(watcher, 0);
        ASSERT_EQ(zvk_ioctl(watcher, FIONMADDFILTER, cKeyBpState), 0);
        Formatter::Options options;
        options.bringUp = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return peer->waitIdentified(0); }, &peer));
        ASSERT_NE(IioMgrPtr, nullptr);
        ASSERT_NE(BpDataMgrPtr, nullptr);
    }
    // Sends one request and returns its answer. The payload goes out with its explicit size, so
    // embedded NULs are kept. Tests read the answer's status from header byte 5, the request code
    // from byte 7, and the two parameter words from offsets 24 and 28. A missing answer is only a
    // non-fatal failure here, so the caller continues with whatever request returned.
    Received pgp(uint8_t code, uint8_t parameter, const std::string &payload = std::string(), uint32_t p1 = 0,
                 uint32_t p2 = 0, uint16_t channel = 0)
    {
        bool ok = false;
        Received r = peer->request(code, parameter, payload.data(), (uint32_t)payload.size(), p1, p2, channel, &ok);
        EXPECT_TRUE(ok) << "no answer to request " << (int)code;
        return r;
    }
};

// This has to run before the tests that identify again. Each Identify sets the state back to 3,
// and those extra records would spoil the exact comparison below. Declaration order gives that.
TEST_F(IioLink, BringUpTakesTheStateFromTwoToFour)
{
    ASSERT_TRUE(watchUntil(4, 20));
    // Created with its default 2, then Identify's 3 and the registration's 4.
    EXPECT_EQ(statesSeen, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(u32(cKeyBpNumPrintChannelsMapped), 9u);
    EXPECT_EQ(u32(cKeyBpPeriphStatOffline), 0u);
    EXPECT_EQ(u32(0x080B001Du), 0x111u);
    EXPECT_EQ(u32(0x080B001Cu), 1u) << "a printer";
    EXPECT_EQ(u32(cKeyBpType), 3u);
    EXPECT_EQ(u32(cKeyBpNumPorts), 1u);
    EXPECT_EQ(str(cKeyBpDeviceId), "MFG:QV;MDL:QV LaserPrinter 4100;CMD:PJL,PCL,POSTSCRIPT;");
    EXPECT_EQ(str(cKeyBpPeripheralModel), "QV LaserPrinter 4100");
    // The card registered its configuration pages and its menus (the printer took level 5).
    ASSERT_TRUE(waitReal([] { return IioMgrPtr->registrationState() == 3; }, 20));
    EXPECT_EQ(u32(cKeyBpMenuGeneration), 5u);
    ASSERT_TRUE(waitReal([] { return IioMgrPtr->cgpCount() == 4; }, 20)) << "the lent packets are kept";
    for (const char *name : {"novell.0", "lanman.0", "tcpip.0", "atalk1.0", "atalk2.0", "print.0", "dmode.0", "ipp.0",
                             "priority.0", "menu", "config", "lookupByName", "lookupById", "generic", "scan", "event",
                             "notification.0", "pmlRequest.0", "pmlTrap.0"})
        EXPECT_TRUE(vude->isRegistered(name)) << name;
    // isRegistered answers only whether a name exists. "generic" is registered several times under
    // the same name, so its entries have to be counted in the list.
    size_t generics = 0;
    for (const Vude::Registration &r : vude->registrations())
        generics += r.name == "generic";
    EXPECT_EQ(generics, 6u);
}

TEST_F(IioLink, IdentifyAnswersTheCardsBlock)
{
    // The flags expected for each version. Version 0 gives the same flags as 0x108. It must stay
    // the last row, because the menu checks after the loop look at what the final Identify left
    // behind.
    struct Case {
        uint16_t version;
        bool f1, f2, f3;
    } cases[] = {{0x105, false, false, false}, {0x108, true, false, true}, {0x201, false, false, false},
                 {0x140, true, false, false},  {0x113, true, false, true}, {0, true, false, true}};
    for (const Case &c : cases) {
        // These options belong to the shared formatter and outlive the loop. The card learns of
        // them only through the identify call that follows.
        peer->options().protocolVersion = c.version;
        peer->options().peripheralClass = 6;
        bool ok = false;
        Received r = peer->identify(&ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(r.header.bytes[5], 0);
        ASSERT_EQ(r.header.length(), 32u);
        ASSERT_EQ(r.data.size(), 32u);
        // One array serves all rows: the card's own block does not vary with the version the
        // printer announces.
        const uint8_t expected[32] = {0, 0, 0, 0, 0, 0, 0x50, 0x44, 0x00, 0x02, 16, 1, 16, 0, 2, 0,
                                      0, 1, 0, 0, 0, 0, 0xC7, 0x03, 0,    0,    0,  0, 0,  0, 0, 0};
        EXPECT_EQ(memcmp(r.data.data(), expected, 32), 0);
        EXPECT_EQ(IioMgrPtr->featureFlag(1), c.f1) << std::hex << c.version;
        EXPECT_EQ(IioMgrPtr->featureFlag(2), c.f2) << std::hex << c.version;
        EXPECT_EQ(IioMgrPtr->featureFlag(3), c.f3) << std::hex << c.version;
        EXPECT_EQ(u32(0x080B001Du), c.version);
        EXPECT_EQ(BpPeripheralAttributeId, c.version);
        EXPECT_EQ(u32(0x080B001Cu), 1u) << "a class of 6 is written as 1";
        EXPECT_EQ(u32(cKeyBpState), 3u);
    }
    EXPECT_EQ(IioMgrPtr->menuRegistrationsLeft(), 1u) << "version 0 registers one menu";
    EXPECT_EQ(IioMgrPtr->menuRegistrationLevel(), 1u);
    // Puts back the version and class the other tests count on. The Identify is needed as well,
    // since the card would otherwise keep the flags and the stored version of the last row.
    peer->options().protocolVersion = 0x111;
    peer->options().peripheralClass = 1;
    peer->identify();

    // A block of 31 bytes: answered empty, and the card reports the fault.
    std::string block(31, '\0');
    // One byte short of the 32 that Identify carries. The request still gets an answer with status
    // 0, so the fault shows only in the empty payload and in the card status register.
    Received r = pgp(6, 0, block);
    EXPECT_EQ(r.header.bytes[5], 0);
    EXPECT_EQ(r.header.length(), 0u);
    EXPECT_TRUE(waitReal([] { return peer->region()->crb[kCrbCardStatus] == 8; }, 5));
    // The register keeps 8 until it is written. Left alone, it would let the closing check of
    // RequestCodes pass without its own cause.
    peer->region()->crb[kCrbCardStatus] = 1;
}

// One request and the answer expected for it. An empty answer string means the payload is not
// compared; the status and length are checked in either case.
struct Expect {
    const char *what;
    uint8_t code, parameter;
    std::string payload;
    uint32_t p1, p2;
    uint16_t channel;
    uint8_t status;
    uint32_t length;
    std::string answer; // the answer's payload bytes, when given
};

TEST_F(IioLink, RequestCodes)
{
    // Strings holding NULs are built with an explicit count, which must be kept in step with the
    // text: "PERIPHERALTYPE", a NUL and "x" make 14 + 1 + 1 = 16. Descriptor answers count their
    // final NUL too: 8 leading bytes, "TCP/IP" and the NUL make 15. The two datagram mappings
    // succeed with length 16, which is an answer without a channel entry; one entry would make it
    // 28.
    const Expect cases[] = {
        {"allocated memory", 0, 0, "", 0, 0, 0, 2, 0, ""},
        {"code 13", 13, 0, "", 0, 0, 0, 1, 0, ""},
        {"code 40", 40, 0, "", 0, 0, 0, 1, 0, ""},
        {"channel descriptor 3", 3, 0, "", 0, 0, 3, 0, 15, std::string("\3\0\0\0\0\0\0\0TCP/IP\0", 15)},
        {"channel descriptor blank", 3, 0, "", 1, 0, 3, 0, 10, std::string("\3\0\0\0\0\0\0\0 \0", 10)},
        {"channel descriptor 12", 3, 0, "", 0, 0, 12, 0, 10, std::string("\3\0\0\0\0\0\0\0 \0", 10)},
        {"channel descriptor with data", 3, 0, "x", 0, 0, 3, 2, 0, ""},
        {"channel descriptor word 1 of 2", 3, 0, "", 2, 0, 3, 2, 0, ""},
        {"I/O descriptor", 11, 0, "", 0, 0, 0, 0, 12, std::string("QV Netvora \0", 12)},
        {"I/O descriptor revision", 11, 1, "", 0, 0, 0, 0, 10, std::string("Revision \0", 10)},
        {"I/O descriptor parameter 2", 11, 2, "", 0, 0, 0, 1, 0, ""},
        {"I/O control 4 on channel 0", 12, 4, "", 0, 0, 0, 2, 0, ""},
        {"I/O control 4 on channel 10", 12, 4, "", 0, 0, 10, 2, 0, ""},
        {"I/O control 4 on channel 3", 12, 4, "", 0, 0, 3, 0, 0, ""},
        {"I/O control 7", 12, 7, "", 0, 0, 3, 1, 0, ""},
        {"job information without id", 14, 0, "", 0, 0, 0, 1, 0, ""},
        {"job information unknown job", 14, 0, "", 55, 0, 0, 2, 0, ""},
        {"peripheral event with data", 15, 0, "x", 0, 9, 0, 1, 0, ""},
        {"peripheral event answer 2", 15, 2, "", 0, 9, 0, 1, 0, ""},
        {"set configuration bad word", 9, 0, std::string("PERIPHERALTYPE\0x", 16), 1, 0, 0, 1, 0, ""},
        {"set configuration parameter 2", 9, 2, std::string("PERIPHERALTYPE\0x", 16), 0, 0, 0, 1, 0, ""},
        {"set configuration unknown name", 9, 0, std::string("COLOUR\0red", 10), 0, 0, 0, 1, 0, ""},
        {"set configuration without NUL", 9, 0, "PERIPHERALTYPE", 0, 0, 0, 1, 0, ""},
        {"set configuration value 2", 9, 1, std::string("\2\0\0\0\2\0\0\0", 8), 0, 0, 0, 2, 0, ""},
        {"set configuration setting 7", 9, 1, std::string("\7\0\0\0\1\0\0\0", 8), 0, 0, 0, 1, 0, ""},
        {"set configuration short words", 9, 1, std::string("\2\0\0\0", 4), 0, 0, 0, 1, 0, ""},
        {"ASCII status 5", 1, 5, "text", 0, 0, 0, 1, 0, ""},
        {"async status parameter 1", 2, 1, std::string("\0", 1), 0, 0, 0, 1, 0, ""},
        {"reclaim stream packets", 8, 0, "", 0, 0, 3, 0, 0, ""},
        {"mapping with parameter", 4, 1, std::string(12, '\0'), 0, 0, 0, 2, 0, ""},
        {"mapping shorter than its fixed part", 4, 0, std::string(11, '\0'), 0, 0, 0, 1, 0, ""},
        {"datagram mapping of the PML channels again", 4, 0, std::string("\1\0\0\0\0\0\0\0\x18\0\x28\x23", 12), 0, 0, 0,
         0, 16, ""},
        {"datagram mapping of channel 5", 4, 0, std::string("\1\0\0\0\5\0\0\0\x18\0\x28\x23", 12), 0, 0, 0, 0, 16, ""},
        {"menu data above 256 bytes", 7, 0, std::string(257, 'm'), 0, 0, 0, 1, 0, ""},
        {"configuration-page data above 256 bytes", 5, 0, std::string(257, 'c'), 0, 0, 0, 1, 0, ""},
    };
    for (const Expect &c : cases) {
        Received r = pgp(c.code, c.parameter, c.payload, c.p1, c.p2, c.channel);
        EXPECT_EQ(r.header.bytes[5], c.status) << c.what;
        EXPECT_EQ(r.header.length(), c.length) << c.what;
        EXPECT_EQ(r.header.bytes[7], c.code) << c.what << ": answered in its own packet";
        if (!c.answer.empty()) {
            EXPECT_EQ(std::string(r.data.begin(), r.data.end()), c.answer) << c.what;
        }
    }
    // The mapping with a parameter also reported the fault in the card status.
    EXPECT_EQ(peer->region()->crb[kCrbCardStatus], 8u);
    peer->region()->crb[kCrbCardStatus] = 1;
}

TEST_F(IioLink, ResetCountersAndJobStatus)
{
    // Earlier tests may have moved these counters, so only differences are checked. The request
    // for channel 3 adds one to the first of them and channel 5 one to the second. Channel 0 adds
    // one to all three, which gives +2, +2 and +1.
    uint32_t tcp = u32(0x080B0039u), atalk = u32(0x080B003Au), first = u32(0x080B0037u);
    pgp(12, 0, "", 0, 0, 3);
    pgp(12, 0, "", 0, 0, 5);
    pgp(12, 0, "", 0, 0, 0);
    EXPECT_EQ(u32(0x080B0039u), tcp + 2);
    EXPECT_EQ(u32(0x080B003Au), atalk + 2);
    EXPECT_EQ(u32(0x080B0037u), first + 1);

    // The job state packs the first word and the parameter together: 7 * 16 + 3 = 115. The second
    // word, 12, is stored under a key of its own. Both words come back as 0 in the answer.
    Received r = pgp(16, 3, "", 7, 12);
    EXPECT_EQ(r.header.bytes[5], 0);
    EXPECT_EQ(r.header.word(24), 0u);
    EXPECT_EQ(r.header.word(28), 0u);
    EXPECT_EQ(u32(cKeyBpCurrentJobState), 7u * 16 + 3);
    EXPECT_EQ(u32(0x080B007Du), 12u);

    // The rows build on each other through two keys. Answers 0, 1 and 5 take the first key through
    // 1, 2 and 3, while 3, 4 and 6 do the same for the second. Answer 2 is missing because
    // RequestCodes expects it to be refused.
    struct Event {
        uint8_t answer;
        uint32_t key, value;
    } events[] = {{0, 0x480B0079u, 1}, {1, 0x480B0079u, 2}, {3, 0x480B007Au, 1},
                  {4, 0x480B007Au, 2}, {5, 0x480B0079u, 3}, {6, 0x480B007Au, 3}};
    for (const Event &e : events) {
        Received a = pgp(15, e.answer, "", 0, 1);
        EXPECT_EQ(a.header.bytes[5], 0);
        EXPECT_EQ(u32(e.key), e.value) << (int)e.answer;
    }
}

TEST_F(IioLink, ChannelMappingKinds)
{
    // Print channels again: nine entries, numbers 1 to 9.
    bool ok = false;
    std::vector<uint16_t> channels = peer->mapStreamChannels(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(channels, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(IioMgrPtr->stream(3), nullptr);
    EXPECT_STREQ(IioMgrPtr->stream(3)->name, "tcpip.0");
    EXPECT_EQ(IioMgrPtr->stream(3)->writeSize, 1460u);

    // A socket-offload stream.
    std::string xip("\0\0\0\0\x20\0\0\0\0\0\0\0", 12);
    // The fifth byte of the request, 0x20, is the channel asked for. The answer is 16 fixed bytes
    // and one entry of 12, so 28. Its byte 1 counts the entries, and the entry begins at offset 16
    // with the channel number.
    Received r = pgp(4, 0, xip);
    ASSERT_EQ(r.header.length(), 28u);
    EXPECT_EQ(r.data[1], 1);
    EXPECT_EQ(half(r.data, 16), 0x20);
    EXPECT_EQ(half(r.data, 22), 0);
    EXPECT_STREQ(IioMgrPtr->stream(0x20)->name, "xipst20.0");

    // Named streams take slots 81 to 96; the descriptor turns NULs into ';'.
    std::string named = std::string("\0\0\0\0\x07\0\0\0\0\0\0\0", 12) + std::string("SCAN\0", 5);
    r = pgp(4, 0, named);
    ASSERT_EQ(r.header.length(), 28u);
    // Unlike the offload stream, the number asked for is not the one given: the request said 7,
    // the entry says slot 81, and the 7 is kept in requested. The stream's name carries the slot
    // in hexadecimal, 81 being 0x51.
    EXPECT_EQ(half(r.data, 16), 81);
    EXPECT_STREQ(IioMgrPtr->stream(81)->descriptor, ";SCAN;");
    EXPECT_STREQ(IioMgrPtr->stream(81)->name, "genst51.0");
    EXPECT_EQ(IioMgrPtr->stream(81)->requested, 7);
    // The first mapping took slot 81, so these fifteen fill 82 to 96. The next request is the
    // seventeenth for sixteen slots and is answered with status 0 but without an entry.
    for (int k = 82; k <= 96; k++)
        pgp(4, 0, named);
    r = pgp(4, 0, named);
    EXPECT_EQ(r.header.bytes[5], 0);
    EXPECT_EQ(r.header.length(), 16u) << "every named slot in use: no entry";
    EXPECT_EQ(r.data[1], 0);
    // A name that fills the whole request is cut to the descriptor's field.
    std::string twelve("\0\0\0\0\x07\0\0\0\0\0\0\0", 12);
    EXPECT_EQ(pgp(4, 0, twelve).header.length(), 16u) << "a named request without text gives no entry";
}

TEST_F(IioLink, CardConfigurationNames)
{
    Received r = pgp(9, 0, std::string("PERIPHERAL\0Office 1", 19));
    EXPECT_EQ(r.header.bytes[5], 0);
    // The name's 10 characters, the value's 8 and a NUL after each. The request itself had 19
    // bytes because its value came without a terminator.
    EXPECT_EQ(r.header.length(), 10u + 8 + 2);
    EXPECT_EQ(str(cKeyBpPeripheralName), "Office 1") << "a short name matches PERIPHERALNAME first";
    EXPECT_EQ(str(cKeyBpDefaultPeripheralName), "Office 1");

    r = pgp(9, 0, std::string("PERIPHERALTYPE2\0Laser", 21));
    EXPECT_EQ(r.header.bytes[5], 0);
    // The final 2 in the name selects a key of its own. The neighbouring key is checked as well,
    // to show that the value did not go to the first type instead.
    EXPECT_EQ(str(0x180B0029u), "Laser");
    EXPECT_EQ(str(0x180B0028u), "");

    // The default name follows the peripheral name while there is one.
    ASSERT_GE(dmSetString(cKeyBpDefaultPeripheralName, "Other", 0), 0);
    r = pgp(9, 0, std::string("DEFAULTPERIPHERALNAME\0Ignored", 29));
    EXPECT_EQ(r.header.length(), 29u) << "answered with the length it came with";
    // Neither "Other", which was stored directly, nor "Ignored" from the request survives. The
    // request overwrites the default name with the current peripheral name.
    EXPECT_EQ(str(cKeyBpDefaultPeripheralName), "Office 1");

    // Names the AppleTalk check refuses are not stored.
    pgp(9, 0, std::string("PERIPHERALNAME\0bad:name", 23));
    // The colon is what makes the name unacceptable. The earlier name must still be there;
    // PeripheralNameChecks covers the same rule through the data store.
    EXPECT_EQ(str(cKeyBpPeripheralName), "Office 1");
}

TEST_F(IioLink, NlsLanguageByProtocolVersion)
{
    // Under version 0x201 the languages 12 and 13 change places before they are stored, while 14
    // is stored as given.
    struct Case {
        uint16_t version;
        uint32_t given, stored;
    } cases[] = {{0x111, 1, 1}, {0x201, 12, 13}, {0x201, 13, 12}, {0x201, 14, 14}, {0x140, 7, 7}, {0x140, 239, 7}};
    for (const Case &c : cases) {
        peer->options().protocolVersion = c.version;
        // The version takes effect on the card only with an Identify, so it has to come between
        // the option and the language request.
        peer->identify();
        Received r = pgp(10, 0, "", c.given, 0);
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(r.header.length(), 0u);
        EXPECT_EQ(u32(0x080B003Cu), c.stored) << std::hex << c.version << " " << std::dec << c.given;
    }
    peer->options().protocolVersion = 0x111;
    peer->identify();
    // A language the table does not know is answered with both words 0.
    Received r = pgp(10, 0, "", 0x7777, 0x55);
    EXPECT_EQ(r.header.word(24), 0u);
    EXPECT_EQ(r.header.word(28), 0u);
    // The counterpart to the unknown language: a known one comes back in the first word, so the
    // zeros above really do mark a refusal.
    r = pgp(10, 0, "", 1, 0);
    EXPECT_EQ(r.header.word(24), 1u);
}

TEST_F(IioLink, AsyncStatusWritesChangesOnly)
{
    // The counter goes up once for a report that differs from the one before, however many bytes
    // changed. It is compared relative to this value: +1 after the first report, still +1 after
    // the repeat, +2 after the paper byte is cleared.
    uint32_t counter = u32(0x080B0006u);
    std::vector<uint8_t> row(20, 0);
    row[0] = 1; // offline
    row[2] = 1; // need paper
    row[15] = 1; // cover open
    ASSERT_TRUE([&] {
        bool ok;
        peer->status(row, &ok);
        return ok;
    }());
    EXPECT_EQ(u32(cKeyBpPeriphStatOffline), 1u);
    EXPECT_EQ(u32(cKeyBpPeriphStatNeedPaper), 1u);
    EXPECT_EQ(u32(cKeyBpPeriphStatCoverOpen), 1u);
    EXPECT_EQ(u32(0x080B0008u), 1u) << "attention";
    EXPECT_EQ(u32(0x080B0006u), counter + 1);
    EXPECT_EQ(u32(0x080B0005u), 20u);
    peer->status(row);
    EXPECT_EQ(u32(0x080B0006u), counter + 1) << "the same bytes again change nothing";
    row[2] = 0;
    peer->status(row);
    // Offline and cover open are still set in this report. Attention falls to 0 with the paper
    // byte alone, so those two do not raise it.
    EXPECT_EQ(u32(0x080B0008u), 0u);
    EXPECT_EQ(u32(0x080B0006u), counter + 2);
    // Bytes beyond index 19 are not status bytes; a longer report is read up to them.
    std::vector<uint8_t> longRow(60, 0);
    // The vector is already all zero. This report clears the offline and cover bytes that the
    // earlier ones set, which also leaves the printer's status clear for the tests that follow.
    longRow[15] = 0;
    peer->status(longRow);
    EXPECT_EQ(u32(cKeyBpPeriphStatCoverOpen), 0u);
    EXPECT_EQ(u32(cKeyBpPeriphStatOffline), 0u);
}

// Peripheral data changes: item, form and payload, what is answered and stored.
TEST_F(IioLink, DataCapture)
{
    // The item goes out as the first word and the form as the second: 0 is a number, 1 text, 2
    // Unicode. Numbers are little-endian, so the bytes 01 02 00 00 give 0x201. The last row relies
    // on the second: its short number is refused, and the key must still hold 0x201 from there.
    struct Case {
        const char *what;
        uint32_t item, form;
        std::string payload;
        uint8_t parameter, status;
        uint32_t key; // 0: nothing to check
        uint32_t number; // number items
        const char *text; // text items
    } cases[] = {
        {"item 1", 1, 0, std::string("\x2A\0\0\0", 4), 0, 0, 0x480B0086u, 42, nullptr},
        {"item 2", 2, 0, std::string("\x01\x02\0\0", 4), 0, 0, 0x080B0080u, 0x201, nullptr},
        {"item 12", 12, 0, std::string("\x05\0\0\0", 4), 0, 0, 0x480B008Bu, 5, nullptr},
        {"item 18", 18, 0, std::string("\x09\0\0\0", 4), 0, 0, 0x480B008Eu, 9, nullptr},
        {"item 4", 4, 1, "Tray 2 empty", 0, 0, 0x180B0082u, 0, "Tray 2 empty"},
        {"item 8", 8, 1, "A4", 0, 0, 0x180B0087u, 0, "A4"},
        {"item 11", 11, 1, "ready", 0, 0, 0x580B008Au, 0, "ready"},
        {"item 3", 3, 2, "uni", 0, 0, 0, 0, nullptr},
        {"item 5 as a number", 5, 0, std::string("\1\0\0\0", 4), 0, 1, 0, 0, nullptr},
        {"item 1 as text", 1, 1, "1", 0, 1, 0, 0, nullptr},
        {"item 13", 13, 0, std::string("\1\0\0\0", 4), 0, 1, 0, 0, nullptr},
        {"item 0", 0, 0, std::string("\1\0\0\0", 4), 0, 1, 0, 0, nullptr},
        {"item 19", 19, 0, std::string("\1\0\0\0", 4), 0, 1, 0, 0, nullptr},
        {"no payload", 1, 0, "", 0, 1, 0, 0, nullptr},
        {"parameter 1", 1, 0, std::string("\1\0\0\0", 4), 1, 1, 0, 0, nullptr},
        {"number shorter than a word", 2, 0, std::string("\7\0", 2), 0, 1, 0x080B0080u, 0x201, nullptr},
    };
    for (const Case &c : cases) {
        bool ok = false;
        Received r =
            peer->request(17, c.parameter, c.payload.data(), (uint32_t)c.payload.size(), c.item, c.form, 0, &ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(r.header.bytes[5], c.status) << c.what;
        EXPECT_EQ(r.header.length(), 0u) << c.what;
        if (c.key != 0 && c.text == nullptr) {
            EXPECT_EQ(u32(c.key), c.number) << c.what;
        }
        if (c.text != nullptr) {
            EXPECT_EQ(str(c.key), c.text) << c.what;
        }
    }
    // Item 3 has no key in the table and is read back here. The zeroed buffer ends the text, and
    // the plain comparison works because the three payload bytes are stored as they came, not
    // widened.
    unsigned char uni[256] = {};
    EXPECT_GE(dmGetUniCode(0x280B0081u, uni, sizeof uni, 0), 0);
    EXPECT_STREQ((const char *)uni, "uni");
}

// The device ID as ASCII status 4: printer languages, the model, and the field routines.
TEST_F(IioLink, DeviceIdFields)
{
    // Language names count only as whole tokens: "DW-PCL" does not set pcl, while "QV-GL/2" does
    // set gl2. MODEL is preferred to MDL when both are present. A long model name is cut to 39
    // characters, which is why the last row loses its final 9 and the XYZ.
    struct Case {
        const char *id;
        uint32_t pjl, pcl, ps, gl2;
        uint32_t pdlBits; // bits the id adds
        const char *model;
    } cases[] = {
        {"MFG:QV;CMD:PCL,PJL;MDL:LaserPrinter 4100;", 1, 1, 0, 0, 1, "LaserPrinter 4100"},
        {"MFG:QV;CMD:POSTSCRIPT;MODEL:Model Tag;MDL:Other;", 0, 0, 1, 0, 2 | 4, "Model Tag"},
        {"MANUFACTURER:QV;CMD:DW-PCL,QV-GL/2;MDL:DW;", 0, 0, 0, 1, 2 | 8, "DW"},
        {"MFG:QV;MDL:0123456789012345678901234567890123456789XYZ;", 0, 0, 0, 0, 2,
         "012345678901234567890123456789012345678"},
    };
    for (const Case &c : cases) {
        // Identifiers add bits to this mask and take none away, so it is cleared to see what one
        // row contributes. The model is emptied for a similar reason: a value left by the previous
        // row must not pass for this one's.
        supportedPdls = 0;
        ASSERT_GE(dmSetString(cKeyBpPeripheralModel, "", 0), 0);
        bool ok = false;
        Received r = peer->sendDeviceId(c.id, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(str(cKeyBpDeviceId), c.id);
        EXPECT_EQ(u32(0x080B0023u), c.pjl) << c.id;
        EXPECT_EQ(u32(0x080B005Eu), c.pcl) << c.id;
        EXPECT_EQ(u32(0x080B0024u), c.ps) << c.id;
        EXPECT_EQ(u32(0x080B0068u), c.gl2) << c.id;
        EXPECT_EQ(u32(0x080B003Du), c.pdlBits) << c.id;
        EXPECT_EQ(str(cKeyBpPeripheralModel), c.model) << c.id;
        // None of the rows expects 9, so a value that the call fails to fill in cannot match by
        // accident.
        uint32_t language = 9, mask = 9, pjl = 9;
        bpGetPeriphFormatValues(0, &language, &mask, &pjl);
        EXPECT_EQ(mask, c.pdlBits);
        EXPECT_EQ(pjl, c.pjl);
    }
    // The same id twice leaves the mask as it was (bits, not sums).
    supportedPdls = 0;
    peer->sendDeviceId("MFG:QV;CMD:POSTSCRIPT;MDL:M;");
    peer->sendDeviceId("MFG:QV;CMD:POSTSCRIPT;MDL:M;");
    // Two reports of the same languages give 2 | 4 = 6. Adding the values up would have given 12.
    EXPECT_EQ(u32(0x080B003Du), 2u | 4u);

    peer->sendDeviceId("MFG:QV;CMD:PCL,PJL;MDL:LaserPrinter 4100;CLS:PRINTER;");
    char buffer[64];
    ASSERT_EQ(deviceIdGetManufacturer(0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "QV");
    ASSERT_EQ(deviceIdGetModel(0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "LaserPrinter 4100");
    ASSERT_EQ(deviceIdGetField(0, "CMD", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "PCL,PJL");
    EXPECT_EQ(deviceIdGetField(0, "DES", buffer, sizeof buffer), -1);
    // The first name is absent from the identifier, so the second one is used.
    EXPECT_EQ(deviceIdGetEitherField(0, "DES", "CLS", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "PRINTER");
    // With no callback the function only counts: MFG, CMD, MDL and CLS make 4.
    EXPECT_EQ(deviceIdEnumerateKeys(0, nullptr, nullptr), 4);
    EXPECT_EQ(deviceIdCountToken(0, "PCL"), 1);
    // Both languages begin with P, but a prefix is not a token.
    EXPECT_EQ(deviceIdCountToken(0, "P"), 0);
    EXPECT_EQ(deviceIdGetField(3, "MFG", buffer, sizeof buffer), -1) << "no such port";
    // Sends the formatter's default identifier again, so the stored one is no longer this test's.
    peer->sendDeviceId();
}

TEST_F(IioLink, PeripheralNameChecks)
{
    // 32 characters are accepted and 33 refused, with a different error from the one for forbidden
    // characters and blank names. A trailing CR and LF are removed before storing. Only the sign
    // of result is compared.
    struct Case {
        const char *name;
        int result;
        int error;
        const char *stored;
    } cases[] = {
        {"Front Desk", 1, 0, "Front Desk"},
        {"Back Office\r\n", 1, 0, "Back Office"},
        {"has:colon", -1, 0x03130012, nullptr},
        {"star*", -1, 0x03130012, nullptr},
        {"   ", -1, 0x03130012, nullptr},
        {"123456789012345678901234567890123", -1, 0x03130011, nullptr},
        {"12345678901234567890123456789012", 1, 0, "12345678901234567890123456789012"},
    };
    for (const Case &c : cases) {
        std::string before = str(cKeyBpPeripheralName);
        // Clears what an earlier call may have left, so that the code checked below comes from
        // this write.
        errnoSet(0);
        EXPECT_EQ(dmSetString(cKeyBpPeripheralName, c.name, 0) >= 0, c.result >= 0) << c.name;
        if (c.result < 0) {
            EXPECT_EQ(errnoGet(), c.error) << c.name;
            EXPECT_EQ(str(cKeyBpPeripheralName), before);
        } else {
            EXPECT_EQ(str(cKeyBpPeripheralName), c.stored);
            // An accepted name is copied to the default name too. That is the rule the empty name
            // further down is the exception to.
            EXPECT_EQ(str(cKeyBpDefaultPeripheralName), c.stored);
        }
    }
    // The empty name is not copied to the default name.
    std::string def = str(cKeyBpDefaultPeripheralName);
    EXPECT_GE(dmSetString(cKeyBpPeripheralName, "", 0), 0);
    EXPECT_EQ(str(cKeyBpDefaultPeripheralName), def);
    // The switches take 0 or 1.
    EXPECT_EQ(dmSetUint32(cKeyBpDisableLCB, 2, 0), -1);
    EXPECT_EQ(errnoGet(), 0x03130011);
    EXPECT_GE(dmSetUint32(cKeyBpDisableLCB, 1, 0), 0);
    EXPECT_GE(dmSetUint32(cKeyBpDisableLCB, 0, 0), 0);
}

TEST_F(IioLink, DamagedRequestsLeaveTheCardServing)
{
    // A length beyond the GP buffer: the transport refuses the packet, nothing is answered.
    formatter::Header h;
    // The header is put together by hand to carry a stated length of 300. 257 bytes is the longest
    // payload that the tests see accepted.
    h.bytes[4] = 2;
    h.bytes[7] = 1;
    h.setWord(12, 300);
    // Starts as true, so the false expected below can only have been written by the call.
    bool ok = true;
    std::string text(300, 'A');
    peer->requestHeader(h, text.data(), 300, &ok, 500);
    EXPECT_FALSE(ok);
    // A packet of an unknown type is dropped.
    formatter::Header odd;
    odd.bytes[4] = 9;
    EXPECT_TRUE(peer->postHeader(odd));
    // A full-length ASCII status of 257 bytes is stored whole, terminated.
    std::string status(257, 'S');
    Received r = pgp(1, 0, status);
    EXPECT_EQ(r.header.bytes[5], 0);
    EXPECT_EQ(str(0x180B0016u), status);
    // Still serving.
    r = pgp(3, 0, "", 0, 0, 8);
    // The first eight bytes of a channel descriptor come before its name and are skipped.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), std::string("IPP\0", 4));
}

// Back-channel line capture: blocks of printer data in, records of "Page " lines out.
TEST_F(IioLink, LineCapture)
{
    // A record starts with the channel number as one byte, except on channel 0. A line of 78
    // characters is kept ("Page " and 73 more), one of 105 is dropped, and the line after it is
    // still captured. In "PPage 5" the second P breaks the match and is not tried as a new
    // beginning, so nothing is found. A filter of 0 lets all channels through; any other value
    // admits that channel alone.
    struct Case {
        const char *what;
        std::vector<std::string> blocks;
        uint32_t channel, port, filter;
        std::vector<std::string> records; // added, oldest first
    } cases[] = {
        {"two lines on channel 3",
         {"junk Page 1 of 2\nmore\nPage 2 of 2\n"},
         3,
         0,
         0,
         {"\3Page 1 of 2", "\3Page 2 of 2"}},
        {"search text split over blocks", {"xxPa", "ge 7\n"}, 3, 0, 0, {"\3Page 7"}},
        {"a line split over blocks", {"Page 12", "345\n"}, 3, 0, 0, {"\3Page 12345"}},
        {"channel 0 gives the line alone", {"Page 4\n"}, 0, 0, 0, {"Page 4"}},
        {"a NUL is kept as @", {std::string("Page a\0b\n", 10)}, 2, 0, 0, {"\2Page a@b"}},
        {"too long a line is dropped", {"Page " + std::string(100, 'L') + "\nPage 9\n"}, 3, 0, 0, {"\3Page 9"}},
        {"a line of 78 is kept", {"Page " + std::string(73, 'M') + "\n"}, 0, 0, 0, {"Page " + std::string(73, 'M')}},
        {"no match restarts at the byte", {"PPage 5\n"}, 0, 0, 0, {}},
        {"filtered channel", {"Page 6\n"}, 3, 0, 5, {}},
        {"filter of the channel itself", {"Page 8\n"}, 5, 0, 5, {"\5Page 8"}},
        {"a port beyond the store's", {"Page 6\n"}, 3, 2, 0, {}},
    };
    for (const Case &c : cases) {
        ASSERT_GE(dmSetUint32(cKeyBpCrcFilter, c.filter, 0), 0);
        // While there is no capture manager the count is taken as 0 without asking the store. The
        // same is done after the blocks, so a row that captures nothing gives a difference of 0 in
        // either state.
        uint32_t before = BpCrcMgrPtr != nullptr ? u32(cKeyBpCrcCount) : 0;
        // The blocks go in as separate calls, and a search text or line begun in one is finished
        // in the next. Without a search text of its own the parser looks for "Page ".
        for (const std::string &b : c.blocks)
            bpParseBackchannelForCrc((const uint8_t *)b.data(), (uint32_t)b.size(), c.channel, c.port, nullptr);
        uint32_t added = BpCrcMgrPtr != nullptr ? u32(cKeyBpCrcCount) - before : 0;
        ASSERT_EQ(added, c.records.size()) << c.what;
        // Record number n lies in slot n % 20. With 19 records before, two new ones are found in
        // slots 19 and 0.
        for (size_t k = 0; k < c.records.size(); k++)
            EXPECT_EQ(str(BpCrcMgr::slotKey((before + k) % 20)), c.records[k]) << c.what;
        if (!c.records.empty()) {
            EXPECT_EQ(str(cKeyBpCrcRecord), c.records.back()) << c.what << ": the newest record";
        }
    }
    dmSetUint32(cKeyBpCrcFilter, 0, 0);
    // The history keeps 20: the 21st record goes to the slot of the first.
    uint32_t before = u32(cKeyBpCrcCount);
    // The last line, "Page 20", is record before + 20 and so overwrites "Page 0" in slot before %
    // 20. The count itself does not wrap and rises by the full 21.
    for (int k = 0; k < 21; k++) {
        std::string line = "Page " + std::to_string(k) + "\n";
        bpParseBackchannelForCrc((const uint8_t *)line.data(), (uint32_t)line.size(), 0, 0, "Page ");
    }
    EXPECT_EQ(u32(cKeyBpCrcCount), before + 21);
    EXPECT_EQ(str(BpCrcMgr::slotKey(before % 20)), "Page 20");
    EXPECT_EQ(str(cKeyBpCrcRecord), "Page 20");
    // The switch and the manager's flag go together.
    EXPECT_EQ(bpSetBackchannelCrcParsing(1), 0);
    EXPECT_EQ(bpGetBackchannelCrcParsing(), 1);
    EXPECT_EQ(u32(cKeyBpCrcParsing), 1u);
    bpSetBackchannelCrcParsing(0);
    EXPECT_EQ(bpGetBackchannelCrcParsing(), 0);
}

TEST_F(IioLink, ReclaimReturnsTheLentPackets)
{
    // Taken before the request, so that packets received in earlier tests are left out of the
    // count below.
    size_t before = peer->receivedCount();
    Received r = pgp(8, 3);
    EXPECT_EQ(r.header.bytes[5], 0);
    ASSERT_TRUE(waitReal([] { return IioMgrPtr->cgpCount() == 0; }, 5));
    // Five packets are due: the four lent at bring-up and the answer to the request itself. Their
    // order does not matter, because the loop picks out the returned ones by type and code.
    std::vector<Received> all = peer->waitReceived(before + 5, 5000);
    int returned = 0;
    for (size_t k = before; k < all.size(); k++)
        returned += all[k].header.type() == 3 && all[k].header.bytes[7] == 5;
    EXPECT_EQ(returned, 4);
    // Lent again, they are kept again; the channels are registered only once.
    size_t registrations = vude->registrations().size();
    ASSERT_TRUE(peer->lendCgpPacket());
    ASSERT_TRUE(waitReal([] { return IioMgrPtr->cgpCount() == 1; }, 5));
    // The card keeps the new packet without registering its channels a second time; compare the
    // count taken before lending.
    EXPECT_EQ(vude->registrations().size(), registrations);
}

} // namespace

namespace {

// Requests of every code with random parameters, words and payloads of up to 257 bytes: each
// is answered in its own packet, and the card goes on answering (Identify and reclaim, which
// change the link's state, are left out, and so are the menu and configuration-page requests,
// which wait for the printer-UI application's answer).
TEST_F(IioLink, RandomRequestsAreAllAnswered)
{
    // A fixed seed gives the same run of numbers each time, so a failure named by its request
    // number can be repeated with the same build.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, the lowest one simply
        // alternating. They are shifted out, since next() % 4 would otherwise follow a fixed
        // cycle.
        return seed >> 8;
    };
    for (int k = 0; k < 400; k++) {
        uint8_t code = (uint8_t)(next() % 20);
        if (code == 6 || code == 8 || code == 5 || code == 7)
            continue;
        // From 0 to 257 bytes, so both the empty and the longest payload can occur.
        uint32_t length = next() % 258;
        std::string payload(length, '\0');
        // About a quarter of the bytes are forced to NUL, so that requests made of a name and a
        // value are often split somewhere.
        for (char &c : payload)
            c = (char)(next() % 4 == 0 ? 0 : next());
        // The words are mostly small, to hit codes, items and channels that exist, and now and
        // then a full-range number. Parameters run from 0 to 5 and channels from 0 to 11, a little
        // past the valid ones.
        Received r = pgp(code, (uint8_t)(next() % 6), payload, next() % 4 == 0 ? next() : next() % 20,
                         next() % 4 == 0 ? next() : next() % 3, (uint16_t)(next() % 12));
        ASSERT_EQ(r.header.bytes[7], code) << "request " << k;
        EXPECT_LE(r.header.length(), 257u);
        EXPECT_LE(r.header.bytes[5], 3);
    }
    // Some of these requests make the card report a fault, as a mapping with a parameter does, and
    // the register would otherwise stay at 8.
    peer->region()->crb[kCrbCardStatus] = 1;
    Received r = pgp(3, 0, "", 0, 0, 8);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), std::string("IPP\0", 4));
}

} // namespace
