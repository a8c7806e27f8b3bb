// The TXT records byte for byte, the priorities, the best service and the session validators.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discoveryLib.h"
#include "discoveryTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "lpdQueue.h"
#include "mdnsAdvertiser.h"
#include "tmLib.h"

namespace {

// Checks the record builder, the priority rules and the session validators by calling them
// directly, with no network involved. The fixture brings up the data manager, writes a baseline
// printer into its keys and fills a plain core and platform structure; a case then changes a few
// keys, queue rows or slots and calls the function under test. TXT records are built into a byte
// vector and compared as bracketed text, so a failure can be read string by string. Key values
// live outside the fixture object, so several cases put back what they changed before they end.
struct Extra {
    uint32_t languages = 0, capabilities = 0, auth = 0, faxSupported = 1, epcl = 0;
    char maker[256] = "", deviceId[1024] = "", paper[17] = "";
} g_x;

// Handed to discoveryUp, which takes it as a callback. Each key gets the address of a field in
// g_x, which therefore has static storage. The lengths 256, 1024 and 17 repeat the array sizes in
// Extra, so change both together.
void extraKeys()
{
    dmCreateUint32(mirlKeyPeriphSupportedLang, dmGetDefault, dmSetDefault, nullptr, 0, &g_x.languages, 1);
    dmCreateUint32(mirlKeyPeriphCapabilities, dmGetDefault, dmSetDefault, nullptr, 0, &g_x.capabilities, 1);
    dmCreateUint32(cKeyIppAuth, dmGetDefault, dmSetDefault, nullptr, 0, &g_x.auth, 1);
    // Unlike the other numbers here this one starts at 1, and SetUp does not write it; the cases
    // vary fax through cKeyIppFaxStatus and ps.facts.fax instead.
    dmCreateUint32(cKeyIppFaxSupported, dmGetDefault, dmSetDefault, nullptr, 1, &g_x.faxSupported, 1);
    dmCreateUint32(cKeySuPlatformVersion, dmGetDefault, dmSetDefault, nullptr, 0, &g_x.epcl, 1);
    dmCreateString(mirlKeyPeriphManufacturer, dmGetDefault, dmSetDefault, nullptr, "", 256, g_x.maker, 1);
    dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, nullptr, "", 1024, g_x.deviceId, 1);
    dmCreateString(cKeyPaperMax, dmGetDefault, dmSetDefault, nullptr, "", 17, g_x.paper, 1);
}

// Builds the wire form of a TXT record: a length byte, then the characters, with no terminator.
// "Fax=F" becomes 05 followed by five characters. The cast to one byte limits a string to 255; 256
// would wrap to a length of 0.
std::vector<uint8_t> strings(const std::vector<std::string> &list)
{
    std::vector<uint8_t> out;
    for (const std::string &s : list) {
        out.push_back((uint8_t)s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::string show(const std::vector<uint8_t> &b)
{
    std::string s;
    for (size_t i = 0; i < b.size();) {
        size_t n = b[i];
        // The length is clamped to the bytes that are left, so a record cut in the middle still
        // prints: a length byte of 10 with 3 bytes behind it shows those 3, and the loop ends
        // because i has passed the size.
        s += "[" + std::string((const char *)&b[i + 1], std::min(n, b.size() - i - 1)) + "]";
        i += n + 1;
    }
    return s;
}

// Replaces the whole row, because the record is zeroed before the name and the processing type go
// in. An empty name with type 0 is how the tests clear a row.
void setQueue(int row, const char *name, uint32_t processing)
{
    lpdQueueRecord_t q;
    memset(&q, 0, sizeof q);
    snprintf(q.name, sizeof q.name, "%s", name);
    q.processing = processing;
    // A fatal assertion leaves just this helper, which is why it returns void; the calling test
    // carries on.
    ASSERT_GE(dmSetStruct(mirlKeyLPDQueueEntries, &q, sizeof q, (uint32_t)row), 0);
}

// Baseline for the cases below: a printer without PostScript, with no optional capabilities and
// ten empty queues. GoogleTest makes a new fixture object for each test, but the keys keep their
// values from one test to the next, so SetUp writes them again.
class Advertiser : public ::testing::Test {
protected:
    void SetUp() override
    {
        discoveryUp(extraKeys);
        OtherValues o;
        o.urf = "";
        setOthers(o);
        setText(mirlKeyPeriphModel, "Printer 500");
        setText(mirlKeyPeriphManufacturer, "Vantor");
        setText(cKeyBpDeviceId, "MFG:Vantor;CMD:PCL,PDF;");
        setText(cKeyPaperMax, "");
        setText(mirlKeyMDNSAdminUrl, "/airprint_mob_status.htm");
        setWord(mirlKeyPeriphSupportedLang, 0x10 | 0x20);
        setWord(mirlKeyPeriphCapabilities, 0);
        setWord(cKeyIppAuth, 0);
        setWord(cKeyTcpAppIPPCtrl, 1);
        setWord(cKeySuPlatformVersion, 0);
        setWord(mirlKeyMDNSAirPrintStatus, 0);
        setWord(cKeyIppFaxStatus, 0);
        // A named row left by an earlier case would otherwise still count as a queue here, both
        // for the records and for is_service_up.
        for (int q = 0; q < 10; q++)
            setQueue(q, "", 0);
        memset(&core, 0, sizeof core);
        memset(&ps, 0, sizeof ps);
        // The functions under test receive just the core and reach facts, slots and queues through
        // this pointer, so it has to be set after the memset that clears it.
        core.platform = &ps;
        MakeDomainNameFromDNSNameString(&core.hostName, "ZAVa1b2c3.local.");
        ps.facts.read = 1; // the printer's answers of the pass, set by each case
        snprintf(ps.facts.uuid, sizeof ps.facts.uuid, "urn:uuid:1b2c3d4e-0000-1111-2222-025a56a1b2c3");
    }
    // Runs the builder for one service and keeps as many bytes as it reports. A result of zero or
    // less comes back as an empty vector, which the tests read as "no record".
    std::vector<uint8_t> build(uint32_t service, uint32_t priority, int queue, uint32_t count)
    {
        uint8_t b[800];
        // A non-zero filler, so a byte that is counted in the length but not written shows up as
        // 0xEE and not as a plausible zero.
        memset(b, 0xEE, sizeof b);
        int n = formulate_txt_info_pstring(&core, service, priority, b, sizeof b, queue, count);
        return std::vector<uint8_t>(b, b + (n > 0 ? n : 0));
    }
    MdnsCore core;
    PlatformStorage ps;
};

const std::string kUuid = "UUID=urn:uuid:1b2c3d4e-0000-1111-2222-025a56a1b2c3";
const std::string kAdmin = "adminurl=http://ZAVa1b2c3.local/airprint_mob_status.htm";

// A single zero byte is the standard form of a TXT record with nothing in it. It has length 1 and
// so differs from an empty vector, which means no record at all.
TEST_F(Advertiser, NonPrintServicesGetOneZeroByte)
{
    for (uint32_t s : {13u, 14u, 15u})
        EXPECT_EQ(build(s, 100, 0, 0), std::vector<uint8_t>{0}) << s;
    // Without a buffer the result is 0, even for a print service and a stated size of 800.
    EXPECT_EQ(formulate_txt_info_pstring(&core, 1, 60, nullptr, 800, 0, 1), 0);
}

// The complete record, so the order of the strings is tested too. Without PostScript the product
// joins maker and model, and the last two arguments of build return as the row used and as
// qtotal=1.
TEST_F(Advertiser, RawPrintRecord)
{
    EXPECT_EQ(show(build(1, 60, 0, 1)),
              show(strings({"txtvers=1", kAdmin, kUuid, "note=", "ty=Printer 500", "qtotal=1",
                            "pdl=application/vnd.qv-PCL,application/pdf,application/vnd.qv-PCL3GUI",
                            "product=(Vantor Printer 500)", "usb_MFG=Vantor", "usb_MDL=Printer 500", "priority=60",
                            "Duplex=F", "Color=F", "Fax=F", "Scan=F"})));
}

TEST_F(Advertiser, IppRecordWithEveryCapability)
{
    setWord(mirlKeyPeriphSupportedLang, 0x100 | 0x10 | 0x40 | 0x400);
    setWord(mirlKeyPeriphCapabilities, 0x100 | 0x80 | 0x40 | 0x20 | 0x10 | 0x08 | 0x04);
    // The command list adds to the language bits: JPEG and tiff give image/jpeg and image/tiff,
    // whichever case they are written in, and with PDF gone from the list application/pdf is gone
    // from the expected record.
    setText(cKeyBpDeviceId, "MFG:Vantor;CMD:PCL,JPEG,tiff;CLS:MFP;");
    setText(mirlKeyMDNSURF, "V1.4,CP1,W8");
    setWord(mirlKeyMDNSAirPrintStatus, 1);
    setWord(cKeyIppAuth, 1);
    setWord(cKeySuPlatformVersion, 3);
    setWord(cKeyIppFaxStatus, 1);
    setText(cKeyPaperMax, "legal-A4");
    // Taken as the printer's answers because SetUp has marked the facts as read; they turn Duplex,
    // Color and Fax from F to T.
    ps.facts.color = ps.facts.duplex = ps.facts.fax = 1;
    // A printer that speaks PostScript: the model alone in the product.
    EXPECT_EQ(show(build(2, 10, 0, 1)),
              show(strings({"txtvers=1",
                            kAdmin,
                            kUuid,
                            "note=",
                            "ty=Printer 500",
                            "qtotal=1",
                            "pdl=application/postscript,application/vnd.qv-PCL,image/urf,image/jpeg,"
                            "application/vnd.qv-PCLXL,application/vnd.qv-QVGL,image/tiff,application/PCLm",
                            "rp=ipp/print",
                            "URF=V1.4,CP1,W8",
                            "product=(Printer 500)",
                            "usb_MFG=Vantor",
                            "usb_MDL=Printer 500",
                            "priority=10",
                            "air=username,password",
                            "Transparent=T",
                            "Binary=T",
                            "TLS=1.2",
                            "Duplex=T",
                            "Bind=T",
                            "Color=T",
                            "Fax=T",
                            "Collate=T",
                            "Copies=T",
                            "Scan=T",
                            "PaperCustom=T",
                            "Sort=T",
                            "Staple=T",
                            "mac=02:5A:56:A1:B2:C3",
                            "kind=document,envelope,photo",
                            "PaperMax=legal-A4",
                            "rfo=ipp/faxout",
                            "mopria-certified=1.3",
                            "print_wfds=T"})));
    // The key outlasts the test, so the text is cleared again.
    setText(mirlKeyMDNSURF, "");
}

struct NoteCase {
    const char *location, *contact, *note;
};
class TxtNote : public Advertiser, public ::testing::WithParamInterface<NoteCase> {};
TEST_P(TxtNote, LocationAndContact)
{
    snprintf(ps.sysLocation, sizeof ps.sysLocation, "%s", GetParam().location);
    snprintf(ps.sysContact, sizeof ps.sysContact, "%s", GetParam().contact);
    std::vector<uint8_t> b = build(1, 60, 0, 1);
    // The head runs one string past the note. If the note had a wrong length byte, "ty=" would no
    // longer line up and the comparison would fail.
    std::vector<uint8_t> head = strings({"txtvers=1", kAdmin, kUuid, GetParam().note, "ty=Printer 500"});
    // Must be fatal: the iterator arithmetic below would run past the end of a shorter record.
    ASSERT_GE(b.size(), head.size());
    EXPECT_EQ(show(std::vector<uint8_t>(b.begin(), b.begin() + (long)head.size())), show(head));
}
// Parentheses appear just when both texts are set. With neither, the key stays in the record with
// an empty value.
INSTANTIATE_TEST_SUITE_P(Table, TxtNote,
                         ::testing::Values(NoteCase{"Room 4", "Ann", "note=Room 4 (Ann)"},
                                           NoteCase{"", "Ann", "note=Ann"}, NoteCase{"Room 4", "", "note=Room 4"},
                                           NoteCase{"", "", "note="}));

TEST_F(Advertiser, ALongNoteIsCutTo255)
{
    std::string location(240, 'L');
    std::string contact(40, 'c');
    snprintf(ps.sysLocation, sizeof ps.sysLocation, "%s", location.c_str());
    snprintf(ps.sysContact, sizeof ps.sysContact, "%s", contact.c_str());
    std::vector<uint8_t> b = build(1, 60, 0, 1);
    // The full text would be 5 + 240 + 2 + 40 = 287 characters. It is cut to 254 and the closing
    // parenthesis is put back, which makes 255, the most a length byte can hold; 7 characters of
    // the contact survive.
    std::string note = ("note=" + location + " (" + contact).substr(0, 254) + ")";
    ASSERT_EQ(note.size(), 255u);
    std::vector<uint8_t> head = strings({"txtvers=1", kAdmin, kUuid, note});
    ASSERT_GE(b.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + (long)head.size()), head);
}

TEST_F(Advertiser, StringsPast800AreLeftOutAndLaterShortOnesStillGoIn)
{
    // A note of 255 bytes and a long one-word maker fill the record: "usb_MFG=" no longer fits,
    // the shorter strings after it still go in.
    std::string maker(200, 'V');
    snprintf(ps.sysLocation, sizeof ps.sysLocation, "%s", std::string(250, 'L').c_str());
    setText(mirlKeyPeriphManufacturer, maker);
    std::vector<uint8_t> b = build(1, 60, 0, 1);
    std::string note = "note=" + std::string(250, 'L');
    // Length bytes included, the strings up to the product take 690 bytes. "usb_MFG=" with the
    // 200-character maker needs 209 more, which makes 899 and is past 800, so it is skipped whole;
    // the six short strings after it bring the record to 752.
    std::vector<uint8_t> want = strings({"txtvers=1", kAdmin, kUuid, note, "ty=Printer 500", "qtotal=1",
                                         "pdl=application/vnd.qv-PCL,application/pdf,application/vnd.qv-PCL3GUI",
                                         "product=(" + maker + " Printer 500)", "usb_MDL=Printer 500", "priority=60",
                                         "Duplex=F", "Color=F", "Fax=F", "Scan=F"});
    EXPECT_EQ(show(b), show(want));
    EXPECT_LT(b.size(), 800u);
}

TEST_F(Advertiser, QueueRecords)
{
    setQueue(0, "TEXT", 1);
    setQueue(1, "BINPS", 3);
    setQueue(2, "AUTO", 2);
    // A text queue: text alone, then the languages every type gets.
    std::vector<uint8_t> text = build(3, 42, 0, 2);
    EXPECT_NE(show(text).find("[rp=TEXT][pdl=text/plain,application/vnd.qv-PCL3GUI][product="), std::string::npos)
        << show(text);
    // A binary PostScript queue on a printer without PostScript: no record.
    EXPECT_TRUE(build(4, 43, 1, 2).empty());
    // Same queue, now with the PostScript bit, so a record appears. Its list holds PostScript
    // alone, although the device id still names PDF.
    setWord(mirlKeyPeriphSupportedLang, 0x100);
    std::vector<uint8_t> ps3 = build(4, 43, 1, 2);
    EXPECT_NE(show(ps3).find("[rp=BINPS][pdl=application/postscript][product=(Printer 500)]"), std::string::npos)
        << show(ps3);
    EXPECT_NE(show(ps3).find("[priority=43][Transparent=T][Binary=T]"), std::string::npos) << show(ps3);
    // Bit 0x20 of the baseline is left out, so the automatic queue's list ends in text/plain
    // without the PCL3GUI type.
    setWord(mirlKeyPeriphSupportedLang, 0x10);
    std::vector<uint8_t> automatic = build(5, 41, 2, 2);
    EXPECT_NE(show(automatic).find("[qtotal=2][rp=AUTO][pdl=application/vnd.qv-PCL,application/pdf,text/plain]"),
              std::string::npos)
        << show(automatic);
    // A queue without a name: no record.
    EXPECT_TRUE(build(6, 40, 3, 2).empty());
}

TEST_F(Advertiser, TheUuidFallsBackToZeroWhenThePrinterDoesNotAnswer)
{
    ps.facts.read = 0; // asked now: no printer behind the backplane
    std::vector<uint8_t> b = build(1, 60, 0, 1);
    EXPECT_NE(show(b).find("[UUID=urn:uuid:00000000-0000-0000-0000-000000000000]"), std::string::npos) << show(b);
    EXPECT_NE(show(b).find("[Duplex=F][Color=F][Fax=F]"), std::string::npos) << show(b);
    // A failed attempt counts as read as well. The UUID that SetUp stored is not used: the record
    // carries the zero one.
    EXPECT_EQ(ps.facts.read, 1);
}

TEST_F(Advertiser, PascalStrings)
{
    uint8_t b[300];
    // The result counts the length byte: 255 characters give 256. One character more cannot be
    // expressed in that byte and gives 0, even though the buffer has room; "abc" needs 4 bytes and
    // is refused with 3.
    EXPECT_EQ(cstring_to_pstring(std::string(255, 'a').c_str(), b, sizeof b), 256);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(cstring_to_pstring(std::string(256, 'a').c_str(), b, sizeof b), 0);
    EXPECT_EQ(cstring_to_pstring("abc", b, 3), 0) << "no room";
    // Has to start as an empty string: the first call then writes "pdl=" and the later one a
    // comma.
    char list[256] = "";
    add_to_pdl_str(list, "a/b", 256);
    add_to_pdl_str(list, "c/d", 256);
    EXPECT_STREQ(list, "pdl=a/b,c/d");
    // The list holds 11 characters; a comma and 245 more would make 257. The entry is dropped
    // whole, not cut.
    add_to_pdl_str(list, std::string(245, 'x').c_str(), 256);
    EXPECT_STREQ(list, "pdl=a/b,c/d") << "past the limit nothing is added";
}

// ---- priorities

struct PriorityCase {
    // The first three are the C, K and M of the table below. get_priority can also write the
    // manual key, so manualAfter is what must be found there after the call.
    uint32_t configured, current, manual, service;
    int priority;
    uint32_t manualAfter;
};
class Priority : public Advertiser, public ::testing::WithParamInterface<PriorityCase> {};
TEST_P(Priority, OfTheService)
{
    const PriorityCase &c = GetParam();
    setWord(mirlKeyMDNSHighestPriorityServiceConfigured, c.configured);
    setWord(mirlKeyMDNSHighestPriorityServiceCurrent, c.current);
    setWord(mirlKeyMDNSHighestPriorityServiceManualConfiguration, c.manual);
    EXPECT_EQ(get_priority(c.service), c.priority);
    EXPECT_EQ(word(mirlKeyMDNSHighestPriorityServiceManualConfiguration), c.manualAfter);
    // SetUp does not write these three keys directly, so they are put back here. The checks above
    // are non-fatal, which means this runs after a failure too.
    setWord(mirlKeyMDNSHighestPriorityServiceConfigured, 0);
    setWord(mirlKeyMDNSHighestPriorityServiceCurrent, 0);
    setWord(mirlKeyMDNSHighestPriorityServiceManualConfiguration, 0);
}
// Examples: with C = K = 1 and no M, service 2 has a default of 20, below the 60 of service 1, and
// gets 10, while service 17 keeps its 70. With C = 16 and K = 2, asking about service 2 returns
// its default 20 and still changes M from 0 to 16.
INSTANTIATE_TEST_SUITE_P(
    Table, Priority,
    ::testing::Values(
        // Not a print service: 100 whatever is set.
        PriorityCase{1, 1, 1, 13, 100, 1}, PriorityCase{0, 2, 0, 15, 100, 0}, PriorityCase{0, 2, 0, 18, 100, 0},
        // C == K, M a print service: M gets 10, the others their default.
        PriorityCase{2, 2, 1, 1, 10, 1}, PriorityCase{2, 2, 1, 2, 20, 1}, PriorityCase{2, 2, 5, 5, 10, 5},
        // C == K (0 is the default 2), M none: 10 only below C's default.
        PriorityCase{0, 2, 0, 2, 20, 0}, PriorityCase{0, 2, 0, 1, 60, 0}, PriorityCase{1, 1, 0, 2, 10, 0},
        PriorityCase{1, 1, 0, 3, 10, 0}, PriorityCase{1, 1, 0, 1, 60, 0}, PriorityCase{1, 1, 0, 17, 70, 0},
        // C != K: C gets 10 and M becomes C.
        PriorityCase{16, 2, 0, 16, 10, 16}, PriorityCase{16, 2, 0, 2, 20, 16}, PriorityCase{4, 1, 1, 4, 10, 4}));

TEST_F(Advertiser, TheBestServiceIsTheLowestPriorityOfTheRegisteredPrintServices)
{
    // State 2 is a registered service, the default here; the calls further down pass 1 and 0 for
    // slots that must not count.
    auto slot = [&](int i, int32_t number, uint32_t priority, uint32_t state = 2) {
        ps.slots[i].serviceNumber = number;
        ps.slots[i].priority = priority;
        ps.slots[i].state = state;
    };
    EXPECT_EQ(get_highest_priority_service(&core), 0) << "nothing registered";
    slot(1, 1, 60);
    slot(2, 2, 20);
    slot(5, 15, 10); // telnet is no print service
    slot(6, 16, 20); // a tie keeps the earlier
    EXPECT_EQ(get_highest_priority_service(&core), 2);
    slot(0, 3, 42);
    ps.lpdQueues[0] = {42, {}, 2};
    // Queue row 4 stands for service 3 + 4 = 7. Its priority 15 beats the 20 of service 2, while
    // row 0 with 42 does not.
    ps.lpdQueues[4] = {15, {}, 4};
    EXPECT_EQ(get_highest_priority_service(&core), 7) << "an active queue below the best";
    ps.lpdQueues[4].active = 0x01; // not one of the active bits
    EXPECT_EQ(get_highest_priority_service(&core), 2);
    slot(2, 2, 20, 1); // deregistration requested
    // Priority 0 would beat everything else if the placeholder were counted.
    slot(6, -1, 0, 0); // a placeholder
    // Services 1 at 60 and 3 at 42 remain; telnet at 10 is still no candidate and queue 4 is still
    // inactive.
    EXPECT_EQ(get_highest_priority_service(&core), 3);
    EXPECT_EQ(get_highest_priority_service(nullptr), 0);
}

// ---- session validators

struct ValidatorCase {
    int which; // 0 control, 1 name, 2 priority
    // Read for names alone; control and priority cases use value. The switches after it are set
    // before the validator runs, since its verdict on a priority depends on them.
    std::string text;
    uint32_t value, bonjour, multicast, lpd;
    bool accepted;
};
// 12 characters of two bytes each: 52 characters, 64 bytes.
const std::string kTwelveAcute =
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
class Validator : public Advertiser, public ::testing::WithParamInterface<ValidatorCase> {};
TEST_P(Validator, Accepts)
{
    const ValidatorCase &c = GetParam();
    setWord(mirlKeyMDNSCtrl, c.bonjour);
    setWord(mirlKeyTcpConfigIPv4MCast, c.multicast);
    setWord(mirlKeyLPDCtrl, c.lpd);
    // Row 0 gets a name so that service 3 can be up once LPD is on. Row 1 stays empty, which is
    // why service 4 is refused in the last case.
    setQueue(0, "TEXT", 1);
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    uint32_t v = c.value;
    char text[300];
    snprintf(text, sizeof text, "%s", c.text.c_str());
    if (c.which == 1) {
        o.value = text;
        // The length includes the terminator, so a name of 63 bytes is passed as 64.
        o.length = (uint32_t)c.text.size() + 1;
    } else {
        o.value = &v;
        o.length = 4;
    }
    int rc = c.which == 0   ? validateCtrlSet(nullptr, &o)
             : c.which == 1 ? validateServiceNameSet(nullptr, &o)
                            : validatePrioritySet(nullptr, &o);
    // The refusal code has its top bit set and is cast to int to match the signed return value.
    EXPECT_EQ(rc, c.accepted ? 0 : (int)0x90000008u);
    setWord(mirlKeyMDNSCtrl, 1);
    setWord(mirlKeyTcpConfigIPv4MCast, 1);
    setWord(mirlKeyLPDCtrl, 0);
    setQueue(0, "", 0);
}
// Zero, meaning no preferred service, passes even with Bonjour and multicast off. Service 3
// follows the LPD switch: refused at 0, accepted at 1. Blanks around a name are allowed, a name of
// blanks alone is not.
INSTANTIATE_TEST_SUITE_P(
    Table, Validator,
    ::testing::Values(ValidatorCase{0, "", 0, 1, 1, 0, true}, ValidatorCase{0, "", 1, 1, 1, 0, true},
                      ValidatorCase{0, "", 2, 1, 1, 0, false},
                      // Names: bytes are counted (an "é" is two).
                      ValidatorCase{1, std::string(63, 'n'), 0, 1, 1, 0, true},
                      ValidatorCase{1, std::string(64, 'n'), 0, 1, 1, 0, false},
                      ValidatorCase{1, std::string(40, 'n') + kTwelveAcute, 0, 1, 1, 0, false},
                      ValidatorCase{1, "   ", 0, 1, 1, 0, false}, ValidatorCase{1, "", 0, 1, 1, 0, false},
                      ValidatorCase{1, " Office ", 0, 1, 1, 0, true},
                      // Priorities: Bonjour and multicast on, a print service that is up.
                      ValidatorCase{2, "", 1, 1, 1, 0, true}, ValidatorCase{2, "", 2, 1, 1, 0, true},
                      ValidatorCase{2, "", 0, 0, 0, 0, true}, ValidatorCase{2, "", 1, 0, 1, 0, false},
                      ValidatorCase{2, "", 1, 1, 0, 0, false}, ValidatorCase{2, "", 13, 1, 1, 0, false},
                      ValidatorCase{2, "", 18, 1, 1, 0, false}, ValidatorCase{2, "", 3, 1, 1, 0, false},
                      ValidatorCase{2, "", 3, 1, 1, 1, true}, ValidatorCase{2, "", 4, 1, 1, 1, false}));

// The queue stays the same while just the language bit changes, then the name is removed with the
// PostScript bit still set, so each of the two conditions is shown to matter alone.
TEST_F(Advertiser, ABinaryPostScriptQueueIsUpOnlyOnAPostScriptPrinter)
{
    setWord(mirlKeyLPDCtrl, 1);
    setQueue(0, "BINPS", 3);
    setWord(mirlKeyPeriphSupportedLang, 0x10);
    EXPECT_EQ(is_service_up(3), 0);
    setWord(mirlKeyPeriphSupportedLang, 0x100);
    EXPECT_EQ(is_service_up(3), 1);
    setQueue(0, "", 0);
    EXPECT_EQ(is_service_up(3), 0) << "a queue without a name";
    setWord(mirlKeyLPDCtrl, 0);
}

TEST_F(Advertiser, TheAdvertisedNameFollowsTheSwitches)
{
    setText(mirlKeyMDNSServiceNameCurrent, "Printer [A1B2C3]");
    setText(mirlKeyMDNSServiceNameConfigured, "Office");
    // Room for the longest name the validator accepts, 63 bytes, and the terminator.
    char b[64];
    getMDNSServiceName_new(b);
    EXPECT_STREQ(b, "Printer [A1B2C3]") << "running: the name in use";
    // Turning multicast off is enough to count as stopped; the Bonjour switch is not touched.
    setWord(mirlKeyTcpConfigIPv4MCast, 0);
    getMDNSServiceName_new(b);
    EXPECT_STREQ(b, "Office") << "stopped: the configured one";
    // Still stopped, but with nothing configured the name in use is returned again.
    setText(mirlKeyMDNSServiceNameConfigured, "");
    getMDNSServiceName_new(b);
    EXPECT_STREQ(b, "Printer [A1B2C3]");
    setWord(mirlKeyTcpConfigIPv4MCast, 1);
}

} // namespace
