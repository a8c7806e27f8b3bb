// The networking tab's settings pages over their compiled forms: value blocks filled as the
// form runtime fills them, the handlers run against the data manager and its sessions, and
// what they stored, showed and reported.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys53.h"
#include "dmKeys5F.h"
#include "dmKeys0C.h"
#include "dmKeys41.h"
#include "dmKeys31.h"
#include "dmKeys33.h"
#include "dmKeys34.h"
#include "dmKeys40.h"
#include "dmKeys51.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "webuiPeriph.h"
#include "xip2Mgr.h"
#include "lpdQueue.h"
#include "nls.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiRequest.h"
#include "webuiResults.h"
#include "webuiNetPagesTest.h"

namespace netpages {

// Page name from the most recent reply, shared by the whole test program. Post::submit empties it
// before it runs a handler, so an empty string afterwards means that no page was sent.
std::string replied;

// Takes the place of the real reply function through webuiSendReply, set in
// NetPages::SetUpTestSuite. A null page is recorded as an empty string and so looks the same as no
// reply. The result 0 tells the handler that the reply went out.
int recordReply(EwsContext_s *, const char *page)
{
    replied = page != nullptr ? page : "";
    return 0;
}

// The value block starts zeroed, which leaves the returned flag clear for a field that no setter
// touches. That is how the tests post a form with a field left out. Eight spare bytes follow the
// size the form asks for.
Post::Post(const VorawebFormRow *f) : form(f), block(f->valueBlockSize + 8, 0) {}

// Finds a field's place in the block by name and passes back the address of its status byte. An
// unknown name fails the test but does not stop it, so the callers check for null before they
// write.
uint8_t *Post::slot(const char *name, uint8_t **status)
{
    void *s = webuiFormField(form, block.data(), name, status);
    EXPECT_NE(s, nullptr) << name;
    return (uint8_t *)s;
}

// Posts a text field the way the form runtime does: the slot receives a pointer to the characters,
// not the characters, and the returned flag is raised in the status byte.
Post &Post::text(const char *name, const std::string &value)
{
    uint8_t *status = nullptr;
    uint8_t *s = slot(name, &status);
    if (s == nullptr)
        return *this;
    // The block keeps just this pointer, so texts must own the string for as long as the block is
    // in use. It also must not move its elements when another is added, because a short
    // std::string holds its characters inside the object.
    const char *p = texts.emplace_back(value).c_str();
    memcpy(s, &p, sizeof p);
    *status |= VORAWEB_STATUS_RETURNED;
    return *this;
}

// Posts a field whose slot holds a 32-bit number: a checked box as 1, a list entry's value, or the
// option id of a select. An unchecked box is posted by not calling this, not by posting 0.
Post &Post::word(const char *name, uint32_t value)
{
    uint8_t *status = nullptr;
    uint8_t *s = slot(name, &status);
    if (s == nullptr)
        return *this;
    memcpy(s, &value, sizeof value);
    *status |= VORAWEB_STATUS_RETURNED;
    return *this;
}

// Posts a select by its option name. The value is the position in voraweb_enum_table plus one, so
// the name at index 0 is posted as 1. An unknown name fails the test and leaves the field
// unposted.
Post &Post::option(const char *name, const char *optionName)
{
    for (uint32_t i = 0; i < VORAWEB_MANAGEMENT_OPTIONS; i++)
        if (strcmp(voraweb_enum_table[i], optionName) == 0)
            return word(name, i + 1);
    ADD_FAILURE() << "no option " << optionName;
    return *this;
}

// The same lookup for repeated rows, where the caller stores the word itself. On an unknown name
// it returns 0, which no table entry has, because ids start at 1.
uint32_t optionId(const char *optionName)
{
    for (uint32_t i = 0; i < VORAWEB_MANAGEMENT_OPTIONS; i++)
        if (strcmp(voraweb_enum_table[i], optionName) == 0)
            return i + 1;
    ADD_FAILURE() << "no option " << optionName;
    return 0;
}

// Gives a repeated group its storage for count rows and enters it in the block. The field name
// serves just to find the group, so naming one field of it is enough. Call this before rowText or
// rowOption, and also before serving a form whose rows are to be read.
Post &Post::rows(const char *field, uint32_t count)
{
    int at = -1, start = -1;
    for (uint32_t i = 0; i < form->fieldCount; i++)
        if (form->fields[i].name != nullptr && strcmp(form->fields[i].name, field) == 0)
            at = (int)i;
    // Walks back from the field to the nearest repeat start before it. For a field at index 7 the
    // first index tried is 6 and the last is 0. With at still -1 the loop does not run, and the
    // check below reports the failure.
    for (int k = at; k-- > 0 && start < 0;)
        if (form->fields[k].kind == VORAWEB_FIELD_REPEAT_START)
            start = k;
    if (at < 0 || start < 0) {
        ADD_FAILURE() << field << " is in no repeated group";
        return *this;
    }
    const VorawebFieldRow &f = form->fields[start];
    const VorawebRepeat *r = (const VorawebRepeat *)f.defaultValue;
    // The bytes per row are packed in 16-bit halves: value bytes in the upper half of one word,
    // status bytes in the lower half of the other. With 16 value bytes and 4 status bytes, six
    // rows take 96 and 24 bytes.
    uint32_t values = (r->rowsAndValueBytes >> 16) * count, status = (r->statusBytesAndMaximum & 0xFFFFu) * count;
    // One buffer holds the values of the rows followed by their status bytes. The extra byte keeps
    // the vector from being empty when count is 0, so data() still points to real storage. The
    // groups member owns the buffer, since the block receives bare pointers into it.
    std::vector<uint8_t> &g = groups.emplace_back(values + status + 1, 0);
    uint8_t *v = g.data(), *st = g.data() + values;
    // The group's start field holds the two pointers, and the row count lies at its own offset
    // taken from the repeat descriptor. The handlers need these three entries to agree with one
    // another.
    memcpy(block.data() + f.valueOffset, &v, sizeof v);
    memcpy(block.data() + f.statusOffset, &st, sizeof st);
    memcpy(block.data() + r->countOffset, &count, sizeof count);
    return *this;
}

// Row version of text(), with the same rule that the string must outlive the block. The rows()
// call for the group has to come first, because it supplies the storage that the row's slot lies
// in.
Post &Post::rowText(uint32_t row, const char *name, const std::string &value)
{
    uint8_t *status = nullptr;
    void *s = webuiFormRowField(form, block.data(), row, name, &status);
    EXPECT_NE(s, nullptr) << name << " row " << row;
    if (s == nullptr)
        return *this;
    const char *p = texts.emplace_back(value).c_str();
    memcpy(s, &p, sizeof p);
    *status |= VORAWEB_STATUS_RETURNED;
    return *this;
}

// Row version of option(). It differs on an unknown name: the test fails, but the row still gets
// the value 0 and the returned flag.
Post &Post::rowOption(uint32_t row, const char *name, const char *optionName)
{
    uint8_t *status = nullptr;
    void *s = webuiFormRowField(form, block.data(), row, name, &status);
    EXPECT_NE(s, nullptr) << name << " row " << row;
    if (s == nullptr)
        return *this;
    uint32_t v = optionId(optionName);
    memcpy(s, &v, sizeof v);
    *status |= VORAWEB_STATUS_RETURNED;
    return *this;
}

std::string Post::shown(const char *name) { return webuiFormText(form, block.data(), name); }

// Tells whether a serve handler gave the field a value. It tests the set flag, not the returned
// flag that text() and word() raise, and an unknown field also gives false.
bool Post::set(const char *name)
{
    uint8_t *status = nullptr;
    return webuiFormField(form, block.data(), name, &status) != nullptr && (*status & VORAWEB_STATUS_SET) != 0;
}

uint32_t Post::value(const char *name) { return webuiFormWord(form, block.data(), name); }

// Runs a submit handler on the block and returns the name of the page it sent, or an empty string
// if it sent none. The block is not cleared, so a second submit of the same Post would carry the
// earlier fields again.
std::string Post::submit(VorawebFormFn fn)
{
    Request r;
    replied.clear();
    void *out = fn(&r, block.data());
    EXPECT_EQ(out, nullptr);
    // The request ends with this function, so the result text and the result page number are
    // copied into the Post, where the tests read them after the submit.
    result = r.result();
    resultPage = r.connection.resultPage;
    return replied;
}

// Runs a serve handler, which fills the block from the stored settings. The request is dropped
// afterwards; shown(), value() and set() then read what the handler left in the block.
void Post::serve(VorawebFormFn fn)
{
    Request r;
    fn(&r, block.data());
}

// Reads a text key back from the data manager. The buffer starts empty, so a read that stores
// nothing gives an empty string, and a test cannot tell that from a stored empty text.
std::string text(uint32_t key, uint32_t index)
{
    char b[600] = "";
    dmGetString(key, b, sizeof b, index);
    return b;
}

// Reads a number key back, with 0 as the result if the read stores nothing. A test that expects 0
// is therefore stronger when the key held some other value before.
uint32_t number(uint32_t key, uint32_t index)
{
    uint32_t v = 0;
    dmGetUint32(key, &v, index);
    return v;
}

} // namespace netpages

namespace {

using namespace netpages;

// Cells of the keys the tests make.
uint32_t ddns, suffixCount, mdnsOn, mcastOn, deviceClass, proxyOffered, proxyPort, defaultIp, boxes[4], hopLimit,
    slpTtl, syslogProto, syslogPort, syslogMax, syslogPrio, logging, banner, idle;
// makeKeys registers these arrays with their sizeof as the size of the key, so changing a bound
// here also changes the size of the text setting.
char hostName[33], domain4[256], domain6[256], serviceName[64], serviceCurrent[64], contact[257], location[257],
    proxyServer[256], proxyUser[65], proxyPassword[257], proxyExceptions[257];
uint32_t dns4[2], wins[2], syslogServer, lpdOn;
using lpdRecord = lpdQueueRecord_t;
// One key with two entries of 16 bytes, unlike the IPv4 servers above, where the primary and the
// secondary have a key each. The identification test finds the primary IPv6 server in entry 0.
uint8_t dns6[2][16];
// Each of the 32 entries holds an origin character, the suffix and a terminator in 258 characters,
// which leaves 256 for the suffix itself. A typed suffix of 258 characters therefore cannot fit.
unsigned char suffixes[32][258];

// Creates the settings the pages read and write, with the static cells above as their storage. It
// stops at the first key that cannot be made and returns that failure, so the fixture's
// ASSERT_TRUE can show the reason.
testing::AssertionResult makeKeys()
{
    // The initial values are those a key has before a test writes it. SetUp does not restore them,
    // apart from the suffix count, so a test that depends on one of the others sets it itself.
    struct Word {
        uint32_t key;
        uint32_t *cell;
        uint32_t initial;
    } words[] = {
        {mirlKeyTcpConfigDdnsUpdate, &ddns, 0},
        {mirlKeyTcpConfigKept2030, &suffixCount, 0},
        {mirlKeyMDNSCtrl, &mdnsOn, 1},
        {mirlKeyTcpConfigIPv4MCast, &mcastOn, 1},
        {cKeyBpDeviceClass, &deviceClass, 0},
        {mirlKeyVoraWebPeriphProxyConfigured, &proxyOffered, 1},
        {mirlKeyVoraWebProxyServerPort, &proxyPort, 80},
        {mirlKeyTcpConfigDefaultIp, &defaultIp, 1},
        {mirlKeyTcpConfigDefaultIpDhcp, &boxes[0], 0},
        {mirlKeyTcpConfigStatelessDhcpv4, &boxes[1], 0},
        {mirlKeyTcpConfigNoHostNameOption, &boxes[2], 0},
        {mirlKeySlpClientMode, &boxes[3], 0},
        {cKeyWsdHopLimit, &hopLimit, 64},
        {mirlKeyTcpConfigSlpTtl, &slpTtl, 4},
        {mirlKeySyslogProtocol, &syslogProto, 17},
        {mirlKeySyslogPort, &syslogPort, 514},
        {mirlKeySyslogMax, &syslogMax, 10},
        {mirlKeySyslogPriority, &syslogPrio, 8},
        {mirlKeySyslogLoggingStatus, &logging, 0},
        {mirlKeyLPDConfigBanner, &banner, 1},
        {mirlKeyTcpConfigIdleTimeout, &idle, 270},
    };
    for (auto &w : words)
        if (auto r = webuiKeyWord(w.key, w.cell, w.initial); !r)
            return r;
    struct Text {
        uint32_t key;
        char *cell;
        uint32_t size;
    } texts[] = {
        {mirlKeyTcpConfigSysName, hostName, sizeof hostName},
        {mirlKeyTcpConfigDomainName, domain4, sizeof domain4},
        {mirlKeyTcpConfigIPv6DomainName, domain6, sizeof domain6},
        {mirlKeyMDNSServiceNameConfigured, serviceName, sizeof serviceName},
        {mirlKeyMDNSServiceNameCurrent, serviceCurrent, sizeof serviceCurrent},
        {mirlKeySysContact, contact, sizeof contact},
        {mirlKeySysLocation, location, sizeof location},
        {mirlKeyVoraWebProxyServerId, proxyServer, sizeof proxyServer},
        {mirlKeyVoraWebProxyUserName, proxyUser, sizeof proxyUser},
        {mirlKeyVoraWebProxyUserPasswd, proxyPassword, sizeof proxyPassword},
        {mirlKeyVoraWebProxyExceptionList, proxyExceptions, sizeof proxyExceptions},
    };
    for (auto &t : texts)
        if (auto r = webuiKeyText(t.key, t.cell, t.size); !r)
            return r;
    uint32_t v = 0;
    // The primary DNS server stands for the five address keys: if it can be read, they are taken
    // to exist and none is made. Otherwise the chain of creates stops at the first one that does
    // not return 0.
    if (dmGetIpAddr(mirlKeyTcpConfigDNSNameServerId, &v, 0) < 0 &&
        (dmCreateIpAddr(mirlKeyTcpConfigDNSNameServerId, dmGetDefault, dmSetDefault, dmValDefault, 0, &dns4[0], 1) !=
             0 ||
         dmCreateIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, dmGetDefault, dmSetDefault, dmValDefault, 0, &dns4[1], 1) !=
             0 ||
         dmCreateIpAddr(mirlKeyWINSNameServerIdPri, dmGetDefault, dmSetDefault, dmValDefault, 0, &wins[0], 1) != 0 ||
         dmCreateIpAddr(mirlKeyWINSNameServerIdSec, dmGetDefault, dmSetDefault, dmValDefault, 0, &wins[1], 1) != 0 ||
         dmCreateIpAddr(mirlKeySyslogServerId, dmGetDefault, dmSetDefault, dmValDefault, 0, &syslogServer, 1) != 0))
        return testing::AssertionFailure() << "cannot make the address keys";
    uint8_t none[16] = {};
    // The array accessors go with the two entries of this key. Both start from the same 16 zero
    // bytes, the unspecified address, which the identification page shows as an empty field.
    if (dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, dns6[0], 16, 0) < 0 &&
        dmCreateStruct(mirlKeyTcpConfigIPv6DNSAddrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 16, dns6,
                       2) != 0)
        return testing::AssertionFailure() << "cannot make the IPv6 DNS list";
    unsigned char empty[1] = {0};
    unsigned char probe[8];
    // The probe needs no room for a full suffix, because only the sign of the result counts. A new
    // list gets 32 entries that each start as a lone terminator, which is how an unused entry
    // looks.
    if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, probe, sizeof probe, 0) < 0 &&
        dmCreateUniCode(mirlKeyTcpConfigDnsSuffixList, dmGetDefaultArray, dmSetDefaultArray, nullptr, empty, 1, 258,
                        suffixes, 32) != 0)
        return testing::AssertionFailure() << "cannot make the suffix list";
    return testing::AssertionSuccess();
}

// Base fixture of the page tests. The keys, the reply hook and the LPD queues are made once and
// then shared, while SetUp clears just the suffix list and its count. Other settings carry over
// from test to test, so their starting values must be written where they matter.
struct NetPages : testing::Test {
    static void SetUpTestSuite()
    {
        // The derived fixtures call this function for their own suites too, and the flag keeps the
        // setup from running twice in one process. It is raised on the last line, so a failed
        // ASSERT, which returns early, leaves it down and the next suite tries again.
        static bool made = false;
        if (made)
            return;
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(makeKeys());
        // From here on the handlers' replies end up in replied instead of going to a connection.
        // The hook is not put back, as the whole test program works with it.
        webuiSendReply = recordReply;
        ASSERT_TRUE(webuiKeyWord(mirlKeyLPDCtrl, &lpdOn, 1));
        lpdRecord probe{};
        // The queue table is created and registered just when its key cannot be read yet, and
        // creation has to come before registration. The zeroed probe record is used for nothing
        // else.
        if (dmGetStruct(mirlKeyLPDQueueEntries, &probe, sizeof probe, 0) < 0) {
            ASSERT_EQ(lpdCreateQueues(), 0);
            ASSERT_EQ(lpdRegisterQueues(), 0);
        }
        made = true;
    }
    void SetUp() override
    {
        // Empties the 32 entries one by one; the length 1 is the terminator alone. The count below
        // must go to 0 with them, or it would disagree with the list.
        for (int i = 0; i < 32; i++)
            dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)"", 1, (uint32_t)i);
        dmSetUint32(mirlKeyTcpConfigKept2030, 0, 0);
    }
};

// Reads a suffix entry with its leading origin character, so expected values begin with a dollar
// sign. One byte less than the buffer is offered, and the zeroed last byte ends the string even if
// the read fills the rest.
std::string suffix(int i)
{
    unsigned char b[260] = {};
    dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, b, sizeof b - 1, (uint32_t)i);
    return (const char *)b;
}

// Fills entries 0 to n - 1 and sets the count to match; n may be at most 32. For n = 3 the entries
// are $s0.example, $s1.example and $s2.example. The dollar sign is the origin character that the
// add handler also puts before a typed suffix.
void putSuffixes(int n)
{
    for (int i = 0; i < n; i++) {
        std::string s = "$s" + std::to_string(i) + ".example";
        dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)s.c_str(), (uint32_t)s.size() + 1,
                     (uint32_t)i);
    }
    dmSetUint32(mirlKeyTcpConfigKept2030, (uint32_t)n, 0);
}

// ---- network identification

TEST_F(NetPages, SuffixAddAndRefusals)
{
    // Two cases have no typed text: one leaves the field out, the other posts 258 letters built in
    // the loop. The loop tells them apart by the description, so that string is part of the logic
    // and cannot be reworded alone.
    struct Case {
        const char *what;
        int stored; // suffixes already there
        const char *typed; // null: no field
        std::string page;
        std::vector<int> messages; // in the result text, in order
        bool written;
    } cases[] = {
        {"first", 0, "corp.example", "network_id.htm", {}, true},
        {"31st to 32nd", 31, "corp.example", "network_id.htm", {}, true},
        {"33rd", 32, "corp.example", "success_result.htm", {6460, 6461}, false},
        {"no field", 3, nullptr, "success_result.htm", {6457}, false},
        {"258 characters", 0, nullptr, "success_result.htm", {3209}, false},
    };
    for (auto &c : cases) {
        // The fixture runs SetUp once per test, not once per case. Calling it here keeps a suffix
        // added by one case from counting as stored in the next.
        SetUp();
        putSuffixes(c.stored);
        Post p(&vorawebForm_NetidForm);
        p.text("Add", " Add ");
        if (c.typed != nullptr)
            p.text("DNSSuffix", c.typed);
        else if (strcmp(c.what, "258 characters") == 0)
            p.text("DNSSuffix", std::string(258, 'a'));
        EXPECT_EQ(p.submit(ewaFormSubmit_NetidForm), c.page) << c.what;
        EXPECT_EQ(p.resultPage, 28u) << c.what;
        size_t at = 0;
        // Each search starts where the last message was found, which checks the order as well as
        // the presence. Message 6460 is compared as finished text with the limit of 32 in it, the
        // others as they stand in the catalogue.
        for (int id : c.messages) {
            std::string t = id == 6460 ? "The list holds at most 32 DNS suffixes." : nls(id);
            size_t found = p.result.find(t, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << id << " in " << p.result;
            at = found == std::string::npos ? at : found;
        }
        // The entry an add would use: the one after the stored suffixes, for example 31 when 31
        // are stored. A full list has no such entry, so its last one is checked instead and must
        // still be $s31.example.
        int index = c.stored < 32 ? c.stored : 31;
        if (c.written)
            EXPECT_EQ(suffix(index), std::string("$") + c.typed) << c.what;
        else if (c.stored < 32)
            EXPECT_EQ(suffix(index), "") << c.what;
        else
            EXPECT_EQ(suffix(31), "$s31.example") << c.what;
    }
}

// Reads the suffix list through the select callback, then deletes one entry and checks that its
// place stays open. The values in the list are entry numbers, and the delete button expects one of
// them back.
TEST_F(NetPages, SuffixListAndDelete)
{
    putSuffixes(3);
    // A suffix from elsewhere keeps its origin character out of the list, and is escaped.
    const char *dhcp = "Dx<b>.example";
    // Entry 5 leaves 3 and 4 empty, and the count stays 3. The fourth option must nevertheless
    // appear, and with the value 5, so the list has to look past the count and past gaps.
    dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)dhcp, (uint32_t)strlen(dhcp) + 1, 5);
    std::vector<std::pair<uintptr_t, std::string>> options;
    VorawebOption o{};
    void *h = nullptr;
    Request r;
    // The select callback is an iterator: a null handle starts it, the returned handle goes into
    // the next call, and null ends it. The limit of 40 is above the 32 possible entries and ends
    // the loop if the callback never does.
    while ((h = ewaFormSelect_DNSSuffix_list(&r, &o, h)) != nullptr && options.size() < 40)
        options.emplace_back((uintptr_t) * (const int32_t *)o.value, o.text);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], std::make_pair(uintptr_t(0), std::string("s0.example")));
    EXPECT_EQ(options[2], std::make_pair(uintptr_t(2), std::string("s2.example")));
    EXPECT_EQ(options[3], std::make_pair(uintptr_t(5), std::string("x&lt;b&gt;.example")));

    Post p(&vorawebForm_NetidForm);
    // The value 1 is the entry number of $s1.example. Its neighbours 0 and 2 must keep their
    // places, since nothing moves up to fill the gap.
    p.text("Delete", "Delete").word("DNSSuffix_list", 1);
    EXPECT_EQ(p.submit(ewaFormSubmit_NetidForm), "success_result.htm");
    EXPECT_NE(p.result.find(nls(6459)), std::string::npos) << p.result;
    EXPECT_EQ(suffix(0), "$s0.example");
    EXPECT_EQ(suffix(1), "");
    EXPECT_EQ(suffix(2), "$s2.example");
    // With entries 0 and 2 filled, the search over 32 entries finds the gap at 1. The next two
    // calls give 0 although entry 0 is in use, so a result of 0 does not by itself mean that entry
    // 0 is free.
    EXPECT_EQ(getFreeIndex(mirlKeyTcpConfigDnsSuffixList, 32, 3), 1);
    EXPECT_EQ(getFreeIndex(mirlKeyTcpConfigDnsSuffixList, 32, 1), 0);
    EXPECT_EQ(getFreeIndex(mirlKeyTcpConfigDnsSuffixList, 0, 3), 0);
}

// The steps build on each other: the first apply stores the values, the refused one must leave
// them alone, and serving must show them. Changing what the first post stores means changing the
// later expectations.
TEST_F(NetPages, IdentificationApplyAndServe)
{
    dmSetString(mirlKeyTcpConfigSysName, "old-host", 0);
    dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, 0, 0);
    Post p(&vorawebForm_NetidForm);
    // The unused addresses are posted in both accepted spellings, an empty field and a pair of
    // colons. Both must come back as an empty field when the page is served below.
    p.text("Apply", "Apply")
        .text("IPv4_HostName", "printer-7")
        .text("IPv4_DnsServerId", "192.0.2.53")
        .text("IPv4_Sec_DnsServerId", "")
        .text("IPv6_DnsServerId", "2001:db8::53")
        .text("IPv6_Sec_DnsServerId", "::")
        .text("IPv4_WinsServerId", "")
        .word("enableDDNS", 1);
    EXPECT_EQ(p.submit(ewaFormSubmit_NetidForm), "success_result.htm");
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    EXPECT_EQ(text(mirlKeyTcpConfigSysName), "printer-7");
    EXPECT_EQ(number(mirlKeyTcpConfigDdnsUpdate), 1u);
    uint8_t v6[16] = {};
    dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, v6, 16, 0);
    // The address is stored in network byte order: 2001:db8::53 begins with 0x20 and ends with
    // 0x53, with zeros in between.
    EXPECT_EQ(v6[0], 0x20);
    EXPECT_EQ(v6[15], 0x53);

    // A bad secondary IPv6 server stops the whole apply: nothing of it is kept.
    Post bad(&vorawebForm_NetidForm);
    // The host name is valid and would be stored if the handler wrote fields as it went. Finding
    // printer-7 afterwards shows that the bad address undid that part too.
    bad.text("Apply", "Apply").text("IPv4_HostName", "other").text("IPv6_Sec_DnsServerId", "2001:db8::zz");
    EXPECT_EQ(bad.submit(ewaFormSubmit_NetidForm), "success_result.htm");
    EXPECT_NE(bad.result.find(nls(3100)), std::string::npos) << bad.result;
    EXPECT_EQ(bad.result.find(nls(6000)), std::string::npos) << bad.result;
    EXPECT_EQ(text(mirlKeyTcpConfigSysName), "printer-7");

    // Serving: the stored values; 0.0.0.0 and :: show empty; the host name is escaped when
    // rendered (the field runtime escapes text fields).
    Post s(&vorawebForm_NetidForm);
    s.serve(ewaFormServe_NetidForm);
    EXPECT_EQ(s.shown("IPv4_HostName"), "printer-7");
    EXPECT_EQ(s.shown("IPv4_DnsServerId"), "192.0.2.53");
    EXPECT_EQ(s.shown("IPv4_Sec_DnsServerId"), "");
    EXPECT_EQ(s.shown("IPv6_DnsServerId"), "2001:db8::53");
    EXPECT_EQ(s.shown("IPv6_Sec_DnsServerId"), "");
    EXPECT_EQ(s.value("enableDDNS"), 1u);
    // The input for a new suffix is not a stored setting, so serving must leave it without a
    // value. The button label beside it comes from the catalogue with a blank on each side.
    EXPECT_FALSE(s.set("DNSSuffix"));
    EXPECT_EQ(s.shown("Add"), " " + nls(4480) + " ");

    // cancel shows the page again; a post without a button nothing
    Post c(&vorawebForm_NetidForm);
    c.text("cancel", "Cancel");
    EXPECT_EQ(c.submit(ewaFormSubmit_NetidForm), "network_id.htm");
    Post none(&vorawebForm_NetidForm);
    EXPECT_EQ(none.submit(ewaFormSubmit_NetidForm), "");
}

// The service name that the page proposes by itself, two catalogue texts joined by a slash, must
// not be stored as if a user had chosen it. An apply with that form keeps the configured name,
// here Front desk.
TEST_F(NetPages, ServiceNameDefaultFormIsNotStored)
{
    dmSetString(mirlKeyMDNSServiceNameConfigured, "", 0);
    dmSetUint32(mirlKeyMDNSCtrl, 0, 0); // not advertising: the configured name is the current one
    std::string form = nls(52) + " / " + nls(4082);
    struct Case {
        std::string typed;
        std::string stored;
    } cases[] = {
        {"Front desk", "Front desk"},
        {form + " [ABC]", "Front desk"},
        {"Front desk", "Front desk"},
    };
    // the default form in other letter case
    std::string upper = form;
    // The cast to unsigned char matters because toupper is undefined for negative values, which
    // plain char can produce for letters outside ASCII. This variant also lacks the bracketed tail
    // of the table's second case, so the bare form is tried as well.
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    for (auto &c : cases) {
        Post p(&vorawebForm_NetidForm);
        p.text("Apply", "Apply").text("IPv4mDNS_serviceName", c.typed);
        p.submit(ewaFormSubmit_NetidForm);
        EXPECT_EQ(text(mirlKeyMDNSServiceNameConfigured), c.stored) << c.typed;
    }
    Post p(&vorawebForm_NetidForm);
    p.text("Apply", "Apply").text("IPv4mDNS_serviceName", upper);
    p.submit(ewaFormSubmit_NetidForm);
    EXPECT_EQ(text(mirlKeyMDNSServiceNameConfigured), "Front desk");
    // The base SetUp does not restore this switch, so the test turns it on again for those that
    // follow.
    dmSetUint32(mirlKeyMDNSCtrl, 1, 0);
}

// ---- TCP/IP parameters

Post tcpPost()
{
    // The smallest post that the TCP/IP handler accepts as a whole form. Tests add the field they
    // are about. The idle timeout equals the key's initial value, so the base post brings no
    // change of its own there.
    Post p(&vorawebForm_TCPForm);
    p.text("Apply", "Apply").option("Banner_port", "P1").text("IP_IdleTimeout", "270");
    return p;
}

TEST_F(NetPages, ProxyPort)
{
    // The accepted range is 1 to 65535, tried at both ends and one step outside. 8o, with a
    // letter, must be refused as a whole and not read as 8, and an empty field is no valid port
    // either.
    struct Case {
        const char *port;
        bool taken;
    } cases[] = {{"0", false}, {"65536", false}, {"8o", false}, {"", false},
                 {"1", true},  {"65535", true},  {"8080", true}};
    for (auto &c : cases) {
        // Starting from 80 in each case gives a refused port a known value to keep. It also stops
        // a port stored by the case before from hiding a write.
        dmSetUint32(mirlKeyVoraWebProxyServerPort, 80, 0);
        Post p = tcpPost();
        p.text("proxy_port", c.port);
        // The page name is the same for an accepted and a refused port. The outcome shows in the
        // result text, so message 6346 must be present exactly when the port is refused.
        EXPECT_EQ(p.submit(ewaFormSubmit_TCPForm), "success_result.htm") << c.port;
        EXPECT_EQ(p.resultPage, 27u);
        EXPECT_EQ(p.result.find(nls(6346)) != std::string::npos, !c.taken) << c.port << ": " << p.result;
        EXPECT_EQ(number(mirlKeyVoraWebProxyServerPort), c.taken ? (uint32_t)atoi(c.port) : 80u) << c.port;
    }
}

TEST_F(NetPages, TcpParametersApplyAllOrNothing)
{
    dmSetString(mirlKeySysContact, "nobody", 0);
    Post p = tcpPost();
    p.text("IP_SysContact", "Ops <desk>")
        .text("IP_SysLocation", "Room 4")
        .text("IP_SyslogServerId", "192.0.2.9")
        .option("SyslogProto", "TCP")
        .text("SyslogPort", "1514")
        .text("proxy_password", "s3cret")
        .word("SLPClient", 1)
        .option("default_ipv4", "legacyip");
    EXPECT_EQ(p.submit(ewaFormSubmit_TCPForm), "success_result.htm");
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    EXPECT_EQ(text(mirlKeySysContact), "Ops <desk>");
    EXPECT_EQ(text(mirlKeySysLocation), "Room 4");
    // The option name is turned into the IP protocol number, 6 for TCP, in place of the initial 17
    // for UDP.
    EXPECT_EQ(number(mirlKeySyslogProtocol), 6u);
    EXPECT_EQ(number(mirlKeySyslogPort), 1514u);
    EXPECT_EQ(number(mirlKeySlpClientMode), 1u);
    EXPECT_EQ(number(mirlKeyTcpConfigDefaultIp), 2u);
    EXPECT_EQ(text(mirlKeyVoraWebProxyUserPasswd), "s3cret");

    // The password never goes back: the mask; the mask posted back keeps it.
    Post s(&vorawebForm_TCPForm);
    s.serve(ewaFormServe_TCPForm);
    EXPECT_EQ(s.shown("proxy_password"), "**********");
    EXPECT_EQ(s.shown("IP_SysContact"), "Ops <desk>");
    // Serving converts the stored protocol back to a one-based option id, so the field holds 72
    // and not the stored 6.
    EXPECT_EQ(s.value("SyslogProto"), 72u);
    Post keep = tcpPost();
    // The mask works as a marker for an unchanged password. If the handler stored it like other
    // text, applying the page without touching the field would replace s3cret with asterisks.
    keep.text("proxy_password", "**********");
    keep.submit(ewaFormSubmit_TCPForm);
    EXPECT_EQ(text(mirlKeyVoraWebProxyUserPasswd), "s3cret");

    // A bad SLP TTL aborts everything, the messages shown together.
    Post bad = tcpPost();
    // Two bad fields beside a good one. Both messages have to appear, so the handler must go on
    // checking after the first error, and the valid contact must be dropped with the rest.
    bad.text("IP_SysContact", "changed").text("IP_SLP", "abc").text("proxy_port", "0");
    bad.submit(ewaFormSubmit_TCPForm);
    EXPECT_NE(bad.result.find(nls(6035)), std::string::npos) << bad.result;
    EXPECT_NE(bad.result.find(nls(6346)), std::string::npos) << bad.result;
    EXPECT_EQ(text(mirlKeySysContact), "Ops <desk>");

    // Security events without a syslog server.
    Post log = tcpPost();
    log.text("IP_SyslogServerId", "").word("CCCLogging", 1);
    log.submit(ewaFormSubmit_TCPForm);
    EXPECT_NE(log.result.find(nls(6570)), std::string::npos) << log.result;

    // Without the banner select the post is not a whole form: nothing happens.
    Post partial(&vorawebForm_TCPForm);
    partial.text("Apply", "Apply").text("IP_SysContact", "partial");
    EXPECT_EQ(partial.submit(ewaFormSubmit_TCPForm), "");
    EXPECT_EQ(text(mirlKeySysContact), "Ops <desk>");
}

TEST_F(NetPages, TcpResultTextClearedPerSubmit)
{
    // The messages belong to one submit. The error from the bad post must not turn up in the next
    // submit of the same form, nor in that of another form.
    Post bad = tcpPost();
    bad.text("IP_SLP", "abc");
    bad.submit(ewaFormSubmit_TCPForm);
    // A fatal check, because the two searches below prove something only if the message was really
    // produced first.
    ASSERT_NE(bad.result.find(nls(6035)), std::string::npos);
    Post good = tcpPost();
    good.submit(ewaFormSubmit_TCPForm);
    EXPECT_EQ(good.result.find(nls(6035)), std::string::npos) << good.result;
    Post id(&vorawebForm_NetidForm);
    id.text("Apply", "Apply");
    id.submit(ewaFormSubmit_NetidForm);
    EXPECT_EQ(id.result.find(nls(6035)), std::string::npos) << id.result;
}

// ---- LPD queues

lpdRecord queueEntry(uint32_t i)
{
    // The record starts zeroed, so a failed read looks like an unused queue with an empty name.
    lpdRecord q{};
    dmGetStruct(mirlKeyLPDQueueEntries, &q, sizeof q, i);
    return q;
}

// One queue row as typed into the form. The before and after members are names of rows in the
// string table, not the text that is sent, and kind is an option name.
struct QueueRow {
    const char *name, *before, *after, *kind;
};

// Builds a complete LPD form with six queue rows and eight string rows. Rows beyond the given
// lists are posted empty, with Raw as their kind, so a queue or string that a test leaves out
// counts as cleared and not as unchanged.
Post lpdPost(std::vector<QueueRow> queues, std::vector<std::pair<std::string, std::string>> strings,
             const char *defaultQueue = "AUTO")
{
    Post p(&vorawebForm_LpdForm);
    p.text("Apply", "Apply").text("DefaultQueue", defaultQueue).rows("qName5", 6).rows("String1", 8);
    for (uint32_t i = 0; i < 6; i++) {
        QueueRow q = i < queues.size() ? queues[i] : QueueRow{"", "", "", "Raw"};
        p.rowText(i, "qName5", q.name).rowText(i, "qPrependName5", q.before).rowText(i, "qAppendName5", q.after);
        p.rowOption(i, "qProcType5", q.kind);
    }
    for (uint32_t j = 0; j < 8; j++) {
        auto s = j < strings.size() ? strings[j] : std::make_pair(std::string(), std::string());
        p.rowText(j, "String1", s.first).rowText(j, "Value1", s.second);
    }
    return p;
}

TEST_F(NetPages, LpdQueuesPackedAndRefused)
{
    // The string named hdr is typed with leading blanks, yet the first queue refers to it without
    // them, so names have to be trimmed before they are matched. The second string row has a value
    // but no name and is dropped.
    Post p = lpdPost({{"q1", "hdr", "", "Text"}, {"q2", "", "", "Raw"}, {"q3", "", "ftr", "Binps"}},
                     {{"  hdr", "  HELLO"}, {"", "lost"}, {"ftr", "BYE"}}, "q1");
    EXPECT_EQ(p.submit(ewaFormSubmit_LpdForm), "success_result.htm");
    EXPECT_EQ(p.resultPage, 47u);
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    // The rows of the form are stored from entry 4 of the queue table on: row 0 becomes entry 4
    // and row 2 becomes entry 6.
    lpdRecord q = queueEntry(4);
    EXPECT_STREQ(q.name, "q1");
    EXPECT_STREQ(q.prepend, "hdr");
    EXPECT_EQ(q.processing, 1u);
    EXPECT_STREQ(queueEntry(6).name, "q3");
    EXPECT_EQ(queueEntry(6).processing, 3u);
    char stored[LPD_STRING_RECORD] = {};
    dmGetStruct(mirlKeyLPDQueueStrings, stored, sizeof stored, 1);
    EXPECT_STREQ(stored, "ftr"); // packed in front of the empty row
    // A string record holds its name at the start and its value from byte 33 on, so one read gives
    // both parts.
    EXPECT_STREQ(stored + 33, "BYE");
    dmGetStruct(mirlKeyLPDQueueStrings, stored, sizeof stored, 0);
    EXPECT_STREQ(stored + 33, "HELLO"); // without its leading blanks
    EXPECT_EQ(text(mirlKeyLPDDefaultQueue), "q1");

    // The second of three cleared: the third moves into its entry, the last is zeroed.
    Post cleared = lpdPost({{"q1", "hdr", "", "Text"}, {"", "", "", "Raw"}, {"q3", "", "ftr", "Binps"}},
                           {{"hdr", "HELLO"}, {"ftr", "BYE"}}, "q1");
    cleared.submit(ewaFormSubmit_LpdForm);
    EXPECT_NE(cleared.result.find(nls(6000)), std::string::npos) << cleared.result;
    EXPECT_STREQ(queueEntry(5).name, "q3");
    EXPECT_STREQ(queueEntry(5).append, "ftr");
    lpdRecord zero{};
    lpdRecord six = queueEntry(6);
    // The comparison covers the whole record and not just the name. Leftover strings or a
    // processing kind from q3 in the vacated entry would be caught.
    EXPECT_EQ(memcmp(&six, &zero, sizeof zero), 0);

    // An unknown string name: the queue's number in the message and nothing stored.
    Post bad = lpdPost({{"q1", "nosuch", "", "Text"}, {"q9", "", "", "Raw"}}, {{"hdr", "HELLO"}}, "q1");
    bad.submit(ewaFormSubmit_LpdForm);
    // The number in the message counts the whole table from one: row 0 is entry 4 and is reported
    // as queue 5. The valid queue q9 in the same post must not be stored either, so entry 5 still
    // holds q3.
    EXPECT_NE(bad.result.find(nls(182) + " 5: " + nls(3089)), std::string::npos) << bad.result;
    EXPECT_EQ(bad.result.find(nls(6000)), std::string::npos) << bad.result;
    EXPECT_STREQ(queueEntry(4).prepend, "hdr");
    EXPECT_STREQ(queueEntry(5).name, "q3");

    // A default queue that is no queue.
    Post def = lpdPost({{"q1", "", "", "Raw"}}, {}, "nowhere");
    // The post names no queue called nowhere, so the stored default queue q1 has to survive the
    // refusal.
    def.submit(ewaFormSubmit_LpdForm);
    EXPECT_NE(def.result.find(nls(6056)), std::string::npos) << def.result;
    EXPECT_EQ(text(mirlKeyLPDDefaultQueue), "q1");

    // Serving: the user queues and strings in their rows.
    Post s(&vorawebForm_LpdForm);
    // The serve handler writes rows into storage that is already there, so the Post has to provide
    // it first, with the same row counts as a submit.
    s.rows("qName5", 6).rows("String1", 8);
    s.serve(ewaFormServe_LpdForm);
    EXPECT_STREQ(webuiFormRowText(&vorawebForm_LpdForm, s.block.data(), 1, "qName5"), "q3");
    // The kind of q3 comes back as the option id 45, while its record holds 3. Row 1 is right for
    // q3 because it moved to entry 5 above.
    EXPECT_EQ(webuiFormRowWord(&vorawebForm_LpdForm, s.block.data(), 1, "qProcType5"), 45u);
    EXPECT_STREQ(webuiFormRowText(&vorawebForm_LpdForm, s.block.data(), 1, "Value1"), "BYE");
    EXPECT_EQ(s.shown("DefaultQueue"), "q1");

    // Without the default queue field nothing happens.
    Post none(&vorawebForm_LpdForm);
    none.text("Apply", "Apply");
    EXPECT_EQ(none.submit(ewaFormSubmit_LpdForm), "");
}

TEST_F(NetPages, LpdRowCountsFollowTheServer)
{
    Request r;
    EXPECT_EQ(*webuiLpdQueueRows(&r), 6u);
    EXPECT_EQ(*webuiLpdStringRows(&r), 8u);
    // Turning the LPD service off removes both row groups from the page. The switch is shared by
    // the whole test program and is turned on again below, since other tests post queues.
    dmSetUint32(mirlKeyLPDCtrl, 0, 0);
    EXPECT_EQ(*webuiLpdQueueRows(&r), 0u);
    EXPECT_EQ(*webuiLpdStringRows(&r), 0u);
    dmSetUint32(mirlKeyLPDCtrl, 1, 0);
    char out[8];
    stripLeadingSpaces("   ab", out, sizeof out);
    EXPECT_STREQ(out, "ab");
    // With nothing but blanks as input the result is an empty string, not the input unchanged.
    stripLeadingSpaces("    ", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// ---- network services

uint32_t serviceWords[40], rawPorts[2], bpPorts[2], rawIndex;
char ippUser[33], ippPassword[33];
Xip2RegisteredPortRecord filterCells[10];
// The last four-byte value passed to the preference hook. SetUp puts it back to -1, which stands
// for no call with such a value.
int32_t preferenceSet = -1;

// Installed as webuiPmlSet so that a submit does not need the printer. It keeps four-byte values,
// ignores other lengths and reports success for both.
int fakePmlSet(const uint32_t *, int, int, const void *value, int length, uint32_t, int)
{
    if (length == 4)
        memcpy(&preferenceSet, value, 4);
    return 0;
}

// Fixture of the network services page. It adds the service switches, the raw ports, the IPP
// account and the port filter table to the keys of NetPages, and it replaces the hook that passes
// on the printer preference.
struct Services : NetPages {
    static void SetUpTestSuite()
    {
        NetPages::SetUpTestSuite();
        const uint32_t keys[] = {mirlKeySlpCtrl,
                                 mirlKeyLLMNRCtrl,
                                 mirlKeyWINSCtrl,
                                 mirlKeyWINSRegCtrl,
                                 mirlKeyTcpTftpFilePullDownEnable,
                                 mirlKeyTelnetCtrl,
                                 cKeyXmlServicesCtrl,
                                 mirlKeyp9100Ctrl,
                                 cKeyTcpAppFTPCtrl,
                                 cKeyTcpAppIPPCtrl,
                                 cKeyCertMgmtService,
                                 cKeyWsdCtrl,
                                 cKeyIppFaxStatus,
                                 mirlKeyMDNSHighestPriorityServiceConfigured,
                                 mirlKeyMDNSGoodByePktIn1W,
                                 cKeyFpJpKey,
                                 mirlKeyTcpConfigSyslogFacility,
                                 cKeyDmColdResetWipe,
                                 mirlKeyVoraWebHTTPIdleTimeout,
                                 cKeyPellorPrintUriCertCheck,
                                 cKeyIppAuth,
                                 mirlKeyMDNSAirPrintStatus,
                                 cKeyWsPrintCtrl,
                                 mirlKeyMDNSHighestPriorityServiceCurrent};
        // Each key gets the cell at its own position in the list. The 24 keys fit the 40 cells of
        // serviceWords; a longer list must stay within that bound.
        for (size_t k = 0; k < sizeof keys / sizeof keys[0]; k++)
            ASSERT_TRUE(webuiKeyWord(keys[k], &serviceWords[k]));
        uint32_t v = 0;
        // The raw port and the second port setting are arrays of two entries and are made
        // together, so probing the first is enough for both.
        if (dmGetUint32(mirlKeyp9100RawPort, &v, 0) < 0) {
            ASSERT_EQ(
                dmCreateUint32(mirlKeyp9100RawPort, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, rawPorts, 2), 0);
            ASSERT_EQ(dmCreateUint32(mirlKeyp9100BPPort, dmGetDefaultArray, dmSetDefaultArray, nullptr, 1, bpPorts, 2),
                      0);
        }
        ASSERT_TRUE(webuiKeyWord(mirlKeyp9100RawPortIndex, &rawIndex));
        ASSERT_TRUE(webuiKeyText(cKeyIppAuthUsername, ippUser, sizeof ippUser));
        ASSERT_TRUE(webuiKeyText(cKeyIppAuthPassword, ippPassword, sizeof ippPassword));
        Xip2RegisteredPortRecord none{};
        if (dmGetStruct(aKeyXip2RegisteredPorts, &none, sizeof none, 0) < 0) {
            ASSERT_EQ(dmCreateStruct(aKeyXip2RegisteredPorts, dmGetDefaultArray, dmSetDefaultArray, nullptr, &none,
                                     sizeof none, filterCells, 10),
                      0);
        }
        webuiPmlSet = fakePmlSet;
    }
    void SetUp() override
    {
        NetPages::SetUp();
        Xip2RegisteredPortRecord none{};
        // Empties the ten filter entries for each test. The service switches and the IPP account
        // are left as they are, so tests set the switches they depend on.
        for (uint32_t i = 0; i < 10; i++)
            dmSetStruct(aKeyXip2RegisteredPorts, &none, sizeof none, i);
        preferenceSet = -1;
    }
};

Post appPost()
{
    // The least the services handler takes as a whole form: the button, the syslog facility and
    // the link setting. Boxes not added by a test count as unchecked, so this post turns services
    // off.
    Post p(&vorawebForm_AppForm);
    p.text("Apply", "Apply").option("SyslogType", "LPR").option("LinkSettings", "ZAUTOS");
    return p;
}

uint16_t filterPort(uint32_t i)
{
    Xip2RegisteredPortRecord r{};
    dmGetStruct(aKeyXip2RegisteredPorts, &r, sizeof r, i);
    return r.port;
}

TEST_F(Services, PortFilterTexts)
{
    // The last member separates the two lists: records with 1 appear among the stream ports, those
    // with 2 among the datagram ports. Entries 0, 2 and 7 are used so that the texts have to skip
    // the empty ones between them.
    Xip2RegisteredPortRecord a{9101, 0, 1}, b{9102, 0, 1}, d{161, 0, 2};
    dmSetStruct(aKeyXip2RegisteredPorts, &a, sizeof a, 0);
    dmSetStruct(aKeyXip2RegisteredPorts, &b, sizeof b, 2);
    dmSetStruct(aKeyXip2RegisteredPorts, &d, sizeof d, 7);
    EXPECT_STREQ(getDisabledStreamPorts(), "9101,9102");
    EXPECT_STREQ(getDisabledDatagramPorts(), "161");

    // The whole list is written: a port left out is removed.
    Post p = appPost();
    p.text("xip2_streams", "9103").text("xip2_datagrams", "");
    p.submit(ewaFormSubmit_AppForm);
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    EXPECT_STREQ(getDisabledStreamPorts(), "9103");
    EXPECT_STREQ(getDisabledDatagramPorts(), "");

    // 9101, 0 and 70000: two messages and nothing written.
    Post bad = appPost();
    bad.text("xip2_streams", "9101,0,70000").text("xip2_datagrams", "");
    bad.submit(ewaFormSubmit_AppForm);
    // One message per bad number: 0 and 70000 lie outside the range, while 9101 is fine. The
    // second search starts one character after the first hit, so it has to find another copy.
    size_t first = bad.result.find(nls(6372));
    ASSERT_NE(first, std::string::npos) << bad.result;
    EXPECT_NE(bad.result.find(nls(6372), first + 1), std::string::npos) << bad.result;
    EXPECT_EQ(bad.result.find(nls(6000)), std::string::npos) << bad.result;
    // The earlier apply wrote its one port to entry 0. Finding 9103 there shows that the valid
    // 9101 in the refused list was not stored before the error was noticed.
    EXPECT_EQ(filterPort(0), 9103u);
}

TEST_F(Services, IppSwitchesAndOrder)
{
    // Two boxes share one stored number: 1 for both, 2 for IPPS alone, 3 for IPP alone and 0 for
    // neither. The loop posts each pair and then serves the page to check the way back.
    struct Case {
        bool ipp, ipps;
        uint32_t stored;
    } cases[] = {{true, true, 1}, {false, true, 2}, {true, false, 3}, {false, false, 0}};
    for (auto &c : cases) {
        Post p = appPost();
        if (c.ipp)
            p.word("IP_IPP", 1);
        if (c.ipps)
            p.word("IP_IPPS", 1);
        p.submit(ewaFormSubmit_AppForm);
        EXPECT_EQ(number(cKeyTcpAppIPPCtrl), c.stored) << c.ipp << c.ipps;
        Post s(&vorawebForm_AppForm);
        s.serve(ewaFormServe_AppForm);
        EXPECT_EQ(s.value("IP_IPP"), c.ipp ? 1u : 0u);
        EXPECT_EQ(s.value("IP_IPPS"), c.ipps ? 1u : 0u);
    }
    // The stream ports are checked before the raw ports: both messages, in that order.
    Post p = appPost();
    p.text("xip2_streams", "abc").text("Raw_port1", "91x0").word("IP_Telnet", 1);
    // Telnet starts off and the post asks for it. If the refused submit kept the change, the
    // number read back would be 1.
    dmSetUint32(mirlKeyTelnetCtrl, 0, 0);
    p.submit(ewaFormSubmit_AppForm);
    size_t streams = p.result.find(nls(6372)), raw = p.result.find(nls(6042));
    ASSERT_NE(streams, std::string::npos) << p.result;
    ASSERT_NE(raw, std::string::npos) << p.result;
    EXPECT_LT(streams, raw);
    EXPECT_EQ(number(mirlKeyTelnetCtrl), 0u); // aborted: the session kept nothing
    // Without the syslog facility the post is no whole form.
    Post partial(&vorawebForm_AppForm);
    partial.text("Apply", "Apply").option("LinkSettings", "ZAUTOS").word("IP_Telnet", 1);
    EXPECT_EQ(partial.submit(ewaFormSubmit_AppForm), "");
    EXPECT_EQ(number(mirlKeyTelnetCtrl), 0u);
}

// Collects the list through the iterator protocol of the select callbacks. Value and text are
// copied at once because the same option record is filled again by the next call; 20 entries is
// the cutoff.
std::vector<std::pair<int32_t, std::string>> priorityList()
{
    std::vector<std::pair<int32_t, std::string>> out;
    Request r;
    VorawebOption o{};
    for (void *h = nullptr; (h = ewaFormSelect_priorityService(&r, &o, h)) != nullptr && out.size() < 20;)
        out.emplace_back(*(const int32_t *)o.value, o.text);
    return out;
}

TEST_F(Services, HighestPriorityServiceList)
{
    // The three switches are set outright, since earlier tests leave their own values in them. The
    // value 2 for IPP means IPPS alone, which is why the plain IPP line is expected to carry the
    // off mark.
    dmSetUint32(mirlKeyp9100Ctrl, 1, 0);
    dmSetUint32(cKeyTcpAppIPPCtrl, 2, 0);
    dmSetUint32(mirlKeyLPDCtrl, 0, 0);
    std::string off = " (" + nls(1800) + ")";
    auto list = priorityList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], std::make_pair(1, nls(4038)));
    EXPECT_EQ(list[1], std::make_pair(2, nls(4078) + off)); // IPPS only: IPP is off
    EXPECT_EQ(list[2], std::make_pair(16, nls(4079)));
    EXPECT_EQ(list[3], std::make_pair(3, nls(4048) + off)); // LPD off: one option

    // LPD on: the fixed queues (BINPS only with PostScript) and the named user queues.
    dmSetUint32(mirlKeyLPDCtrl, 1, 0);
    Post lpd = lpdPost({{"qone", "", "", "Raw"}}, {}, "AUTO");
    lpd.submit(ewaFormSubmit_LpdForm);
    Post s(&vorawebForm_AppForm);
    s.serve(ewaFormServe_AppForm); // reads the user queues for the list
    list = priorityList();
    std::vector<int32_t> values;
    for (auto &o : list)
        values.push_back(o.first);
    // With LPD on, the single entry 3 is followed by further queues. The value 6 is absent, and
    // the user queue qone appears last as 7, so the numbers belong to the queues and are not
    // positions in the list.
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 16, 3, 4, 5, 7}));
    EXPECT_EQ(list.back().second, nls(4048) + " (qone)");
}

TEST_F(Services, RawPortsPasswordAndPreference)
{
    Post p = appPost();
    p.text("Raw_port1", "9101")
        .text("Raw_port2", "9101")
        .text("Password", "secretpw")
        .text("VerifyPassword", "secretpw")
        .text("Username", "ipp-user");
    p.submit(ewaFormSubmit_AppForm);
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    EXPECT_EQ(number(mirlKeyp9100RawPort, 0), 9101u);
    EXPECT_EQ(number(mirlKeyp9100RawPort, 1), 0u); // the same port once
    EXPECT_EQ(text(cKeyIppAuthPassword), "secretpw");
    EXPECT_EQ(text(cKeyIppAuthUsername), "ipp-user");
    // The hook received a value even though no field for the setting was posted. The post leaves
    // networkConn out, and the handler must still pass on the choice that an unchecked box means.
    EXPECT_EQ(preferenceSet, 4); // networkConn unchecked

    Post s(&vorawebForm_AppForm);
    s.serve(ewaFormServe_AppForm);
    EXPECT_EQ(s.shown("Password"), "*************");
    EXPECT_EQ(s.shown("Raw_port1"), "9101");
    EXPECT_EQ(s.shown("Raw_port2"), "");

    // The second confirmation is the password without its last letter. A comparison over the
    // length of the shorter text would accept it, so this case requires the lengths to match as
    // well.
    struct Case {
        const char *password, *confirm;
        int message;
    } cases[] = {{"abcdefgh", "abcdefgX", 3286}, {"abcdefgh", "abcdefg", 3286}};
    for (auto &c : cases) {
        Post bad = appPost();
        bad.text("Password", c.password).text("VerifyPassword", c.confirm);
        bad.submit(ewaFormSubmit_AppForm);
        EXPECT_NE(bad.result.find(nls(c.message)), std::string::npos) << bad.result;
        EXPECT_EQ(text(cKeyIppAuthPassword), "secretpw");
    }
    // The mask posted back keeps the password; a long one is stored cut to 31.
    Post keep = appPost();
    keep.text("Password", "*************").text("VerifyPassword", "*************");
    keep.submit(ewaFormSubmit_AppForm);
    EXPECT_EQ(text(cKeyIppAuthPassword), "secretpw");
    // Both fields get the same 40 letters, so the confirmation matches and just the length is at
    // issue. The handler cuts the password and does not refuse it.
    std::string longer(40, 'p');
    Post cut = appPost();
    cut.text("Password", longer).text("VerifyPassword", longer);
    cut.submit(ewaFormSubmit_AppForm);
    EXPECT_EQ(text(cKeyIppAuthPassword), std::string(31, 'p'));
}

// ---- configuration precedence

uint32_t precedence[5], reconfig;

// Fixture of the configuration precedence page, also used by the USB page tests. SetUp writes a
// fixed order of five methods and clears the reinitialize flag, so each test starts from the same
// state.
struct Precedence : NetPages {
    static void SetUpTestSuite()
    {
        NetPages::SetUpTestSuite();
        uint32_t v = 0;
        if (dmGetUint32(mirlKeyTcpConfigPrecedence, &v, 0) < 0) {
            ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigPrecedence, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0,
                                     precedence, 5),
                      0);
        }
        ASSERT_TRUE(webuiKeyWord(mirlKeyTcpConfigReconfig, &reconfig));
    }
    void SetUp() override
    {
        const uint32_t order[] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
        for (uint32_t i = 0; i < 5; i++)
            dmSetUint32(mirlKeyTcpConfigPrecedence, order[i], i);
        dmSetUint32(mirlKeyTcpConfigReconfig, 0, 0);
    }
    // Reads the five entries back in order, ready to compare with an expected list in one step.
    static std::vector<uint32_t> order()
    {
        std::vector<uint32_t> o;
        for (uint32_t i = 0; i < 5; i++)
            o.push_back(number(mirlKeyTcpConfigPrecedence, i));
        return o;
    }
};

TEST_F(Precedence, OrderFromSendde)
{
    const std::vector<uint32_t> initial = {0x8000, 0x100, 0x18, 0x20000, 0x20};
    // Each digit from 1 to 5 names a method by its place in the initial order. 32145 thus gives
    // 0x18, 0x100, 0x8000, 0x20000 and 0x20. The refused numbers have too few digits, a digit
    // above 5, and the digit 1 twice.
    struct Case {
        uint32_t sendde;
        std::vector<uint32_t> stored;
        int message;
    } cases[] = {
        {32145, {0x18, 0x100, 0x8000, 0x20000, 0x20}, 6000},
        {321456, {0x18, 0x100, 0x8000, 0x20000, 0x20}, 6000}, // only the five most significant digits
        {3214, initial, 3104},
        {32146, initial, 3104},
        {32141, initial, 3104},
    };
    for (auto &c : cases) {
        SetUp();
        Post p(&vorawebForm_TcpCfgForm);
        p.text("Apply", "Apply").word("sendde", c.sendde);
        EXPECT_EQ(p.submit(ewaFormSubmit_TcpCfgForm), "success_result.htm") << c.sendde;
        EXPECT_EQ(p.resultPage, 29u);
        EXPECT_EQ(order(), c.stored) << c.sendde;
        EXPECT_NE(p.result.find(nls(c.message)), std::string::npos) << c.sendde << ": " << p.result;
        // Message 6001 stands for a configuration held by another session. Its absence shows that
        // a refusal here came from the number and that the submit before it released its own
        // session.
        EXPECT_EQ(p.result.find(nls(6001)), std::string::npos) << c.sendde << ": " << p.result;
    }
    // The list as the page shows it.
    Post p(&vorawebForm_TcpCfgForm);
    p.text("Apply", "Apply").word("sendde", 32145);
    p.submit(ewaFormSubmit_TcpCfgForm);
    Request r;
    VorawebOption o{};
    std::vector<uintptr_t> values;
    for (void *h = nullptr; (h = ewaFormSelect_configPre(&r, &o, h)) != nullptr && values.size() < 10;)
        values.push_back((uintptr_t) * (const int32_t *)o.value);
    // After 32145 is stored the list gives 3, 2, 1, 4, 5. The option values identify the methods
    // and do not simply count the lines.
    EXPECT_EQ(values, (std::vector<uintptr_t>{3, 2, 1, 4, 5}));
}

TEST_F(Precedence, ButtonsAndABusyConfiguration)
{
    Post reset(&vorawebForm_TcpCfgForm);
    reset.text("Reset_default", "Reset");
    reset.submit(ewaFormSubmit_TcpCfgForm);
    EXPECT_EQ(order(), (std::vector<uint32_t>{0, 0x100, 0x18, 0x20000, 0x20})); // only entry 0
    EXPECT_NE(reset.result.find(nls(6000)), std::string::npos) << reset.result;

    // The reset above changed entry 0, so the fixture state is restored before the next button is
    // tried.
    SetUp();
    Post reinit(&vorawebForm_TcpCfgForm);
    reinit.text("Renit_Now", "Reinitialize");
    reinit.submit(ewaFormSubmit_TcpCfgForm);
    EXPECT_EQ(number(mirlKeyTcpConfigReconfig), 1u);

    // No button: nothing committed, nothing reported.
    Post none(&vorawebForm_TcpCfgForm);
    none.word("sendde", 32145);
    EXPECT_EQ(none.submit(ewaFormSubmit_TcpCfgForm), "");
    EXPECT_EQ(none.result, "");
    Post cancel(&vorawebForm_TcpCfgForm);
    // Cancel and Apply are posted together on purpose: cancel must win, and the order sent along
    // must not be stored.
    cancel.text("cancel", "Cancel").text("Apply", "Apply").word("sendde", 32145);
    EXPECT_EQ(cancel.submit(ewaFormSubmit_TcpCfgForm), "config_pro.htm");
    EXPECT_EQ(number(mirlKeyTcpConfigPrecedence, 0), 0x8000u);

    // Another session holds the configuration: 6001, nothing written.
    int error = 0;
    // Opens a read-write configuration session as the telnet side would. While it is open, the
    // page's own session cannot start, and the submit must report that and not wait.
    void *other = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(other, nullptr);
    Post busy(&vorawebForm_TcpCfgForm);
    busy.text("Apply", "Apply").word("sendde", 32145);
    busy.submit(ewaFormSubmit_TcpCfgForm);
    // The session is released before the checks, so the configuration is free again for the tests
    // that follow even if a check fails.
    tmAbort(other);
    EXPECT_NE(busy.result.find(nls(6001)), std::string::npos) << busy.result;
    EXPECT_EQ(number(mirlKeyTcpConfigPrecedence, 0), 0x8000u);
}

uint32_t bpType, usbMode, pdl;
uint32_t refusedUsbKey; // the USB page's key whose writes the store refuses (0: none)

// Check function of the two USB keys, run by the data manager when a key is written. It refuses
// the one key a test has chosen and accepts writes to the other, which lets a test fail either
// half of the apply.
int usbCheck(uint32_t key, const void *, uint32_t) { return key == refusedUsbKey ? -1 : 0; }

// The USB page's keys with the store's check of this test.
testing::AssertionResult usbKeys()
{
    const struct {
        uint32_t key, *cell, initial;
    } keys[] = {{cKeyBpUsbDesiredMode, &usbMode, 1}, {cKeyPdlSelectOverride, &pdl, 0}};
    for (auto &k : keys) {
        uint32_t v = 0;
        // The check is attached when the key is created, so these keys cannot come from
        // webuiKeyWord as the others do. Keys that already exist are kept, which lets both USB
        // tests call this function.
        if (dmGetUint32(k.key, &v, 0) < 0 &&
            dmCreateUint32(k.key, dmGetDefault, dmSetDefault, usbCheck, k.initial, k.cell, 1) != 0)
            return testing::AssertionFailure() << "cannot make key " << std::hex << k.key;
    }
    return testing::AssertionSuccess();
}

TEST_F(Precedence, UsbPageOnAUsbProduct)
{
    ASSERT_TRUE(webuiKeyWord(cKeyBpType, &bpType));
    ASSERT_TRUE(usbKeys());
    // The product type is shared with the other tests. It is saved here and written back at the
    // end, because UsbPageOffAUsbProduct depends on a card that is not of the USB kind.
    uint32_t type = number(cKeyBpType);
    dmSetUint32(cKeyBpType, 6, 0);
    Post p(&vorawebForm_USBForm);
    p.text("Apply", "Apply").option("CommType", "MLC").option("PDL", "PostScript");
    EXPECT_EQ(p.submit(ewaFormSubmit_USBForm), "success_result.htm");
    EXPECT_EQ(number(cKeyBpUsbDesiredMode), 4u);
    EXPECT_EQ(number(cKeyPdlSelectOverride), 3u);
    // On a USB product a success is followed by message 6073, separated by two line breaks. The
    // whole piece is searched for as one string, so both the order and the separator count.
    EXPECT_NE(p.result.find(nls(6000) + "<br /><br />" + nls(6073)), std::string::npos) << p.result;
    Post s(&vorawebForm_USBForm);
    s.serve(ewaFormServe_USBForm);
    // The select fields hold option ids, 82 and 87, while the keys hold 4 and 3.
    EXPECT_EQ(s.value("CommType"), 82u);
    EXPECT_EQ(s.value("PDL"), 87u);
    // Neither field: Auto and Auto; a stored mode outside the table shows no option.
    Post none(&vorawebForm_USBForm);
    none.text("Apply", "Apply");
    none.submit(ewaFormSubmit_USBForm);
    EXPECT_EQ(number(cKeyBpUsbDesiredMode), 1u);
    EXPECT_EQ(number(cKeyPdlSelectOverride), 0u);
    dmSetUint32(cKeyBpUsbDesiredMode, 0, 0);
    Post zero(&vorawebForm_USBForm);
    zero.serve(ewaFormServe_USBForm);
    EXPECT_FALSE(zero.set("CommType"));
    dmSetUint32(cKeyBpType, type, 0);
}

TEST_F(Precedence, UsbPageReportsARefusedWrite)
{
    ASSERT_TRUE(webuiKeyWord(cKeyBpType, &bpType));
    ASSERT_TRUE(usbKeys());
    uint32_t type = number(cKeyBpType);
    dmSetUint32(cKeyBpType, 6, 0);
    // Each key is refused in turn. Failing the second one is the harder case, because the first
    // write has already been accepted when the error comes up.
    for (uint32_t key : {cKeyBpUsbDesiredMode, cKeyPdlSelectOverride}) {
        // Both keys return to their starting values while refusedUsbKey is still 0. The refusal is
        // switched on just for the submit and cleared right after it, or these writes would fail
        // in the next round.
        dmSetUint32(cKeyBpUsbDesiredMode, 1, 0);
        dmSetUint32(cKeyPdlSelectOverride, 0, 0);
        refusedUsbKey = key;
        Post p(&vorawebForm_USBForm);
        p.text("Apply", "Apply").option("CommType", "MLC").option("PDL", "PostScript");
        EXPECT_EQ(p.submit(ewaFormSubmit_USBForm), "success_result.htm") << std::hex << key;
        refusedUsbKey = 0;
        EXPECT_NE(p.result.find(nls(6236)), std::string::npos) << std::hex << key << ": " << p.result;
        EXPECT_EQ(p.result.find(nls(6000)), std::string::npos) << std::hex << key << ": " << p.result;
        // The language choice must stay 0 in both rounds: when its own write is refused, and also
        // when the USB mode before it is.
        EXPECT_EQ(number(cKeyPdlSelectOverride), 0u) << std::hex << key;
    }
    dmSetUint32(cKeyBpType, type, 0);
}

TEST_F(Precedence, UsbPageOffAUsbProduct)
{
    // This card is not attached over USB: nothing is written and no page answers.
    Post p(&vorawebForm_USBForm);
    p.text("Apply", "Apply").option("CommType", "MLC");
    EXPECT_EQ(p.submit(ewaFormSubmit_USBForm), "");
    // The result page number is set even though no page is sent, so the handler fills it in before
    // it looks at the product type. Cancel still answers with the page itself.
    EXPECT_EQ(p.resultPage, 52u);
    Post c(&vorawebForm_USBForm);
    c.text("cancel", "Cancel");
    EXPECT_EQ(c.submit(ewaFormSubmit_USBForm), "usb_param.htm");
    Request r;
    EXPECT_EQ(webui_getUsbSpeedStatus(&r), nullptr); // no USB 2.0 backplane
}

} // namespace
