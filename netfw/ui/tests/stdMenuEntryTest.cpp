// The standard menu's entries on their own: number wrap and large steps, the octet editor,
// selects that store and moves that drop an edit, text commands, the choice tables and the
// letter set, the auto-configuration and protocol switches over the session words, the gate's
// key sequence, where entries bind their keys, and the letter pick.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys0B.h"
#include "dmLib.h"
#include "flexTestSupport.h"
#include "stdMenuEntry.h"

namespace {

using C = MenuCmd;

// Test keys: a number and an address of the TCP/IP group, a number and an address elsewhere.
constexpr uint32_t kTcpNumber = 0x08010FF1u, kTcpAddress = 0x20010FF2u;
constexpr uint32_t kOtherNumber = 0x08FE0001u, kOtherAddress = 0x20FE0002u;
uint32_t otherNumberStore = 0, tcpNumberStore = 0;
uint32_t tcpAddressStore = 0, otherAddressStore = 0, lcbStore = 0;

int refuseAbove100(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v > 100 ? -1 : 0;
}

class StdMenuEntryTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(flexCardUp());
        dmCreateUint32(kTcpNumber, dmGetDefault, dmSetDefault, nullptr, 0, &tcpNumberStore, 1);
        dmCreateIpAddr(kTcpAddress, dmGetDefault, dmSetDefault, nullptr, 0, &tcpAddressStore, 1);
        dmCreateUint32(kOtherNumber, dmGetDefault, dmSetDefault, refuseAbove100, 0, &otherNumberStore, 1);
        dmCreateIpAddr(kOtherAddress, dmGetDefault, dmSetDefault, nullptr, 0, &otherAddressStore, 1);
        dmCreateUint32(cKeyBpDisableLCB, dmGetDefault, dmSetDefault, nullptr, 0, &lcbStore, 1);
    }
    MenuResponse r{20};

    std::string report(StdMenuEntry &e)
    {
        r.init();
        e.userValueGetReport(&r);
        return r.valueText.c_str();
    }
    void run(StdMenuEntry &e, std::initializer_list<C> commands)
    {
        for (C c : commands)
            e.command(c);
    }
};

uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t o[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, o, 4);
    return v;
}

TEST_F(StdMenuEntryTest, NumberWrapsAndTakesLargeSteps)
{
    struct Case {
        uint32_t start;
        C command;
        uint32_t shown;
    } cases[] = {
        {3600, C::increment, 0},      {0, C::decrement, 3600},         {3595, C::largeIncrement, 4},
        {5, C::largeDecrement, 3596}, {1800, C::largeIncrement, 1810}, {17, C::increment, 18},
    };
    for (const Case &c : cases) {
        StdMenuEntryNumber timeout(1834, 0, 3600, 0, 0);
        timeout.stored = c.start;
        timeout.userValueReset(0);
        EXPECT_EQ(timeout.command(c.command), 1) << "a number leaves navigation to its branch";
        EXPECT_EQ(timeout.shown, c.shown) << c.start << " command " << (int)c.command;
        EXPECT_EQ(timeout.stored, c.start) << "stepping stores nothing";
    }

    StdMenuEntryNumber timeout(1834, 0, 3600, 0, 0);
    timeout.stored = 90;
    timeout.userValueReset(0);
    EXPECT_EQ(report(timeout), "90");
    EXPECT_STREQ(r.labelText.c_str(), "TIMEOUT");
    EXPECT_STREQ(r.dde.label.c_str(), "\"TIMEOUT\"");
    EXPECT_STREQ(r.dde.type.c_str(), "uint32");
    EXPECT_STREQ(r.dde.parameter.c_str(),
                 "value=90, min=0, max=3600, single-step=1, large-step=10, wrap=1, format=dec, percent=0");
    EXPECT_EQ(r.currentFlag, 1);
    timeout.command(C::increment);
    report(timeout);
    EXPECT_EQ(r.currentFlag, 0) << "a shown value that differs from the stored one is not current";

    // A stored value outside the range is clamped when the entry is entered.
    timeout.stored = 5000;
    timeout.userValueReset(0);
    EXPECT_EQ(timeout.shown, 3600u);
}

TEST_F(StdMenuEntryTest, SelectSavesAndLeavingCancels)
{
    StdMenuEntryNumber timeout(1834, 0, 3600, 0, 0);
    timeout.stored = 30;
    timeout.userValueReset(0);
    run(timeout, {C::increment, C::increment});
    timeout.userValueReset(0); // left and entered again without select
    EXPECT_EQ(timeout.shown, 30u);
    EXPECT_EQ(timeout.setFlag, 0);
    run(timeout, {C::increment, C::increment, C::select});
    EXPECT_EQ(timeout.stored, 32u);
    EXPECT_EQ(timeout.setFlag, 1);
    timeout.userValueReset(0);
    EXPECT_EQ(timeout.shown, 32u);
    timeout.sysDataInitialize();
    EXPECT_EQ(timeout.setFlag, 0) << "a refresh forgets the select";
}

TEST_F(StdMenuEntryTest, NumberTextCommands)
{
    struct Case {
        const char *text;
        bool taken;
        uint32_t stored;
    } cases[] = {
        {"value=3601", false, 7}, {"value=0", true, 0},  {"value=3600", true, 3600},
        {"value=", false, 7},     {"index=3", false, 7}, {"value=-1", false, 7},
        {"value=12 s", true, 12}, {nullptr, false, 7},   {"value=99999999999", false, 7},
    };
    for (const Case &c : cases) {
        StdMenuEntryNumber timeout(1834, 0, 3600, 0, 0);
        timeout.stored = 7;
        timeout.userValueReset(0);
        r.init();
        timeout.userValueSetData(c.text, &r);
        const char *shown = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(r.errorFlag, c.taken ? 0 : 1) << shown;
        EXPECT_EQ(timeout.stored, c.stored) << shown;
        EXPECT_EQ(timeout.setFlag, c.taken ? 1 : 0) << shown;
        EXPECT_STREQ(r.dde.type.c_str(), "uint32") << "the entry is reported either way: " << shown;
    }
    StdMenuEntryNumber timeout(1834, 0, 3600, 0, 0);
    r.init();
    timeout.userValueGetReport("index=0", &r);
    EXPECT_EQ(r.errorFlag, 1) << "a number has no lookup";
}

TEST_F(StdMenuEntryTest, ImmediateNumberWritesAtOnceAndShowsARefusal)
{
    StdMenuEntryNumber e(1834, 0, 1000, kOtherNumber, 1);
    r.init();
    e.userValueSetData("value=42", &r);
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(dmGetUint32Or(kOtherNumber, 0, 0), 42u);
    EXPECT_EQ(e.setFlag, 0) << "an immediate value is not the commit's";
    EXPECT_EQ(e.stored, 42u);

    r.init();
    e.userValueSetData("value=500", &r); // in range, refused by the key's validator
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_EQ(dmGetUint32Or(kOtherNumber, 0, 0), 42u);
    EXPECT_EQ(e.stored, 42u) << "a refused write keeps the value";
    EXPECT_EQ(e.shown, 42u);
}

TEST_F(StdMenuEntryTest, EntriesBindTheirKeysInTheRightList)
{
    struct Case {
        uint32_t key;
        bool address;
        int selector, immediate;
        int list; // 0 direct, 1 TCP/IP, 2 immediate
    } cases[] = {
        {kTcpNumber, false, 0, 0, 1},   {kTcpAddress, true, 0, 0, 1},   {kTcpAddress, true, 1, 0, 0},
        {kOtherNumber, false, 0, 0, 0}, {kOtherNumber, false, 0, 1, 2}, {kOtherAddress, true, 0, 1, 0},
    };
    for (const Case &c : cases) {
        DM_LIST_ID lists[3] = {};
        for (DM_LIST_ID &l : lists)
            ASSERT_EQ(dmListCreate(&l), 0);
        StdMenuEntryNumber number(1834, 0, 0xFFFFFFFFu, c.key, c.immediate);
        StdMenuEntryIpAddress address(1818, c.key, c.selector, c.immediate);
        StdMenuEntryNumber &e = c.address ? address : number;
        e.sysDataAttach(-1, lists[0], lists[1], lists[2]);
        uint32_t want = c.address ? addr(10, 0, 0, 9) : 77u;
        ASSERT_EQ(c.address ? dmSetIpAddr(c.key, want, 0) : dmSetUint32(c.key, want, 0), 0);
        for (int k = 0; k < 3; k++) {
            e.stored = 1;
            int n = 0;
            dmListGet(lists[k], &n);
            EXPECT_EQ(e.stored == want, k == c.list) << std::hex << c.key << " list " << k;
        }
        for (DM_LIST_ID l : lists)
            dmListDestroy(l);
    }
    StdMenuEntryNumber unbound(1800, 3, 9, 0, 0);
    unbound.stored = 7;
    unbound.sysDataAttach(-1, nullptr, nullptr, nullptr);
    EXPECT_EQ(unbound.stored, 3u) << "an entry without a key keeps its minimum";
}

TEST_F(StdMenuEntryTest, OctetEditor)
{
    StdMenuEntryIpAddress ip(1818, kTcpAddress, 0, 0);
    ip.stored = addr(10, 1, 2, 255);
    ip.userValueReset(0);
    EXPECT_EQ(report(ip), "10");
    EXPECT_STREQ(r.labelText.c_str(), "IP BYTE 1");
    EXPECT_STREQ(r.dde.label.c_str(), "\"IP\"");
    EXPECT_STREQ(r.dde.type.c_str(), "ipaddr");
    EXPECT_STREQ(r.dde.parameter.c_str(), "value=10.1.2.255");
    EXPECT_EQ(r.dde.visible, 1);
    EXPECT_TRUE(ip.isFirst());

    // Steps not selected are dropped when moving to the next octet.
    run(ip, {C::increment, C::increment, C::increment});
    EXPECT_EQ(report(ip), "13");
    EXPECT_EQ(r.currentFlag, 0);
    EXPECT_EQ(ip.command(C::next), 0);
    EXPECT_EQ(report(ip), "1");
    EXPECT_STREQ(r.labelText.c_str(), "IP BYTE 2");
    EXPECT_STREQ(r.dde.parameter.c_str(), "value=10.1.2.255");
    EXPECT_EQ(r.dde.visible, 0) << "only the first octet's description is visible";

    struct Step {
        C command;
        const char *shown;
    } steps[] = {{C::decrement, "0"},        {C::decrement, "255"},    {C::increment, "0"},
                 {C::largeDecrement, "246"}, {C::largeIncrement, "0"}, {C::largeIncrement, "10"}};
    for (const Step &s : steps) {
        EXPECT_EQ(ip.command(s.command), 0);
        EXPECT_EQ(report(ip), s.shown) << (int)s.command;
    }
    EXPECT_EQ(ip.command(C::select), 0);
    EXPECT_EQ(ip.stored, addr(10, 10, 2, 255));
    EXPECT_EQ(ip.setFlag, 1);

    EXPECT_EQ(ip.command(C::next), 0);
    EXPECT_EQ(ip.command(C::next), 0);
    EXPECT_TRUE(ip.isLast());
    run(ip, {C::increment});
    EXPECT_EQ(report(ip), "0") << "255 + 1 wraps within the octet";
    EXPECT_STREQ(r.dde.parameter.c_str(), "value=10.10.2.0");
    EXPECT_EQ(ip.command(C::next), 1) << "past the last octet the branch moves on";
    EXPECT_EQ(ip.octet, 3);
    EXPECT_EQ(ip.shown, ip.stored);

    ip.userValueReset(1);
    EXPECT_EQ(ip.octet, 3) << "entered backwards it keeps its octet";
    ip.userValueReset(0);
    EXPECT_EQ(ip.octet, 0);
    EXPECT_EQ(ip.command(C::previous), 1);
    EXPECT_EQ(ip.command(C::report), 1);

    // The octet tags and the labels they count.
    struct Label {
        int16_t id;
        int octet;
        const char *label, *tag;
    } labels[] = {{1822, 3, "SM BYTE 4", "\"SM\""}, {1830, 1, "GW BYTE 2", "\"GW\""},
                  {1826, 2, "LG BYTE 3", "\"LG\""}, {1893, 0, "DNS BYTE 1", "\"DNS\""},
                  {1818, 7, "AUTO", "\"IP\""},      {1834, 2, "TIMEOUT", "\"TIMEOUT\""}};
    for (const Label &l : labels) {
        StdMenuEntryIpAddress e(l.id, 0, 0, 0);
        e.octet = l.octet;
        report(e);
        EXPECT_STREQ(r.labelText.c_str(), l.label);
        EXPECT_STREQ(r.dde.label.c_str(), l.tag);
    }
}

TEST_F(StdMenuEntryTest, AddressTextCommands)
{
    struct Case {
        const char *text;
        bool taken;
    } cases[] = {{"value=192.168.0.7", true}, {"value=1.2.3.256", false}, {"value=1.2.3", false},
                 {"value=1.2.3.4 x", true},   {"1.2.3.4", false},         {"value=1..3.4", false}};
    for (const Case &c : cases) {
        StdMenuEntryIpAddress ip(1818, kTcpAddress, 0, 0);
        ip.stored = addr(9, 9, 9, 9);
        ip.userValueReset(0);
        r.init();
        ip.userValueSetData(c.text, &r);
        EXPECT_EQ(r.errorFlag, c.taken ? 0 : 1) << c.text;
        EXPECT_EQ(ip.stored,
                  c.taken ? (strstr(c.text, "192") ? addr(192, 168, 0, 7) : addr(1, 2, 3, 4)) : addr(9, 9, 9, 9))
            << c.text;
    }
    StdMenuEntryIpAddress immediate(1826, kOtherAddress, 0, 1);
    r.init();
    immediate.userValueSetData("value=10.2.3.4", &r);
    EXPECT_EQ(r.errorFlag, 0);
    uint32_t a = 0;
    dmGetIpAddr(kOtherAddress, &a, 0);
    EXPECT_EQ(a, addr(10, 2, 3, 4));
    EXPECT_EQ(immediate.setFlag, 0);
}

// ---------------------------------------------------------------- tables

TEST_F(StdMenuEntryTest, ChoiceTables)
{
    struct Case {
        const MenuSelectionElement *elements;
        uint32_t count;
        bool yesNo;
        std::vector<std::pair<uint32_t, std::string>> items;
    } cases[] = {
        {MenuEntryYesNoTable, 2, true, {{1, "YES"}, {0, "NO"}}},
        {MenuEntryOnOffTable, 2, false, {{1, "ON"}, {0, "OFF"}}},
        {MenuEntryProtocolEnbaleTable, 2, false, {{1, "ON"}, {0, "OFF"}}},
        {MenuEntryKeepResetTable, 2, false, {{1, "RESET"}, {0, "KEEP"}}},
        {MenuEntryKeepDisableTable, 2, false, {{0, "KEEP"}, {1, "DISABLE"}}},
        {StdMenuEntryHttpsHttpTable, 2, false, {{1, "HTTPS"}, {2, "HTTP/HTTPS"}}},
        {StdMenuEntryPrintTable, 1, false, {{24, "SECURITY"}}},
        {StdMenuEntryDHCPv6PolicyTable, 3, false, {{2, "RTR_AV"}, {1, "RTR_UN"}, {0, "ALWAYS"}}},
        {MenuEntryIpxFrameTypeTable,
         5,
         false,
         {{0, "AUTO"}, {1, "EN_8023"}, {2, "EN_II"}, {3, "EN_8022"}, {4, "EN_SNAP"}}},
        {MenuEntryLinkSpeedTable,
         7,
         false,
         {{0, "AUTO"},
          {2, "10T HALF"},
          {1, "10T FULL"},
          {4, "100TX HALF"},
          {3, "100TX FULL"},
          {6, "100TX AUTO"},
          {5, "1000T FULL"}}},
    };
    for (const Case &c : cases) {
        StdMenuSelectionTable t(c.elements, c.count);
        EXPECT_EQ(t.isYesNoTable(), c.yesNo);
        ASSERT_EQ(t.size(), c.items.size());
        for (uint32_t k = 0; k < c.items.size(); k++) {
            qvTools::string text;
            t.getRawEnglishTextAt(k, text);
            EXPECT_EQ(t.getDataAt(k), c.items[k].first);
            EXPECT_STREQ(text.c_str(), c.items[k].second.c_str());
            EXPECT_EQ(t.findIndexForData(c.items[k].first), k) << c.items[k].second;
        }
        EXPECT_EQ(t.findIndexForData(999), 0u) << "a value no element has gives the first";
    }
}

TEST_F(StdMenuEntryTest, LetterSet)
{
    MenuTableLetterSet letters;
    EXPECT_EQ(letters.size(), 96u);
    std::string order;
    for (uint32_t k = 0; k < MenuTableLetterSet::endMark; k++) {
        uint32_t c = letters.getDataAt(k);
        order += (char)c;
        EXPECT_EQ(letters.findIndexForData(c), k);
    }
    std::string want;
    for (char c = ' '; c <= '~'; c++)
        if (c != ',')
            want += c;
    want += ',';
    EXPECT_EQ(order, want);
    EXPECT_EQ(letters.getDataAt(95), 0u);
    EXPECT_EQ(letters.findIndexForData('\t'), 95u);
    EXPECT_EQ(letters.findIndexForData(0x7F), 95u);

    struct Text {
        char letter;
        const char *text;
    } texts[] = {{'a', "A -"}, {'z', "Z -"}, {'Q', "Q +"}, {'7', "7"}, {'"', "\""}, {',', ","}, {' ', " "}};
    for (const Text &t : texts) {
        qvTools::string out;
        letters.getTextAt(letters.findIndexForData((unsigned char)t.letter), out, 20);
        EXPECT_STREQ(out.c_str(), t.text) << t.letter;
    }
    qvTools::string done;
    letters.getTextAt(95, done, 20);
    EXPECT_STREQ(done.c_str(), "(DONE)");
}

// A selection bound to nothing: what the prompts and action selections build on.
class PlainSelection : public StdMenuEntryDataSelection {
public:
    using StdMenuEntryDataSelection::StdMenuEntryDataSelection;
    using StdMenuEntryDataSelection::userValueSetData;
    int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) override { return 0; }
    int sysDataInitialize() override { return 0; }
    void userValueSetData() override { storeShown(); }
};

TEST_F(StdMenuEntryTest, SelectionReportsTextsAndLookups)
{
    PlainSelection yesNo(1864, nullptr, 0, 0);
    EXPECT_EQ(yesNo.maximum, 1u) << "no elements: YES/NO";
    yesNo.userValueReset(0);
    EXPECT_EQ(report(yesNo), "YES");
    EXPECT_STREQ(r.labelText.c_str(), "CFG DHCP");
    EXPECT_STREQ(r.dde.type.c_str(), "selection");
    EXPECT_STREQ(r.dde.parameter.c_str(), "\"YES\", index=0, min=0, max=1, format=yes");
    yesNo.command(C::increment);
    report(yesNo);
    EXPECT_STREQ(r.dde.parameter.c_str(), "\"NO\", index=1, min=0, max=1, format=no");
    yesNo.command(C::increment);
    EXPECT_EQ(yesNo.shown, 0u) << "selections wrap";
    yesNo.command(C::largeDecrement);
    EXPECT_EQ(yesNo.shown, 1u) << "a selection's large step is one";

    struct Case {
        const char *text;
        bool onYesNo, onOther;
        uint32_t index;
    } cases[] = {{"format=yes", true, false, 0}, {"format=no", true, false, 1}, {"format=yes ", false, false, 0},
                 {"index=1", true, true, 1},     {"index=7", false, false, 0},  {"index=", false, false, 0}};
    for (const Case &c : cases) {
        PlainSelection a(1864, MenuEntryYesNoTable, 2, 0), b(8265, StdMenuEntryHttpsHttpTable, 2, 0);
        PlainSelection *both[2] = {&a, &b};
        for (int k = 0; k < 2; k++) {
            PlainSelection &e = *both[k];
            e.stored = 0;
            e.userValueReset(0);
            r.init();
            e.userValueSetData(c.text, &r);
            bool taken = k == 0 ? c.onYesNo : c.onOther;
            EXPECT_EQ(r.errorFlag, taken ? 0 : 1) << c.text << " table " << k;
            EXPECT_EQ(e.stored, taken ? c.index : 0u) << c.text << " table " << k;
        }
    }

    PlainSelection web(8265, StdMenuEntryHttpsHttpTable, 2, 0);
    web.stored = 1;
    web.userValueReset(0);
    r.init();
    web.userValueGetReport("index=1", &r);
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_STREQ(r.dde.type.c_str(), "lkup_sel");
    EXPECT_STREQ(r.dde.parameter.c_str(), "index=1, \"HTTP/HTTPS\"");
    EXPECT_EQ(r.currentFlag, 1);
    EXPECT_EQ(web.shown, 1u) << "a lookup selects nothing";
    r.init();
    web.userValueGetReport("index=0", &r);
    EXPECT_EQ(r.currentFlag, 0);
    r.init();
    web.userValueGetReport("index=2", &r);
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_STREQ(r.dde.type.c_str(), "selection");
}

// ---------------------------------------------------------------- switches

TEST_F(StdMenuEntryTest, PromptClosesTheWayUntilYes)
{
    StdMenuEntryPrompt prompt(1817, 1);
    prompt.stored = 0;
    prompt.userValueReset(0);
    EXPECT_EQ(report(prompt), "NO") << "the question is asked anew";
    EXPECT_TRUE(prompt.isClosed(0));
    run(prompt, {C::increment, C::select});
    EXPECT_FALSE(prompt.isClosed(0));
    prompt.userValueReset(0);
    EXPECT_TRUE(prompt.isClosed(0));

    StdMenuEntryPrompt reversed(1817, 0);
    reversed.userValueReset(0);
    EXPECT_EQ(report(reversed), "YES");
}

TEST_F(StdMenuEntryTest, AutoConfigSwitchesFollowTheMethod)
{
    struct Case {
        uint32_t method, bootp, dhcp;
        const char *bootpShown, *dhcpShown, *autoShown;
    } cases[] = {
        {16, 0, 0, "NO", "YES", "NO"},   {8, 0, 1, "YES", "NO", "NO"}, {128, 0, 0, "NO", "NO", "YES"},
        {32768, 1, 1, "NO", "NO", "NO"}, {0, 1, 0, "YES", "NO", "NO"}, {0x20, 0, 1, "NO", "YES", "NO"},
        {0x20, 0, 0, "NO", "NO", "NO"},
    };
    for (const Case &c : cases) {
        StdMenuSessionWords words;
        words.configMethod = c.method;
        words.bootpFlag = c.bootp;
        words.dhcpFlag = c.dhcp;
        StdMenuEntryTcpAutoConfig bootp(8238, 8), dhcp(8237, 16), autoIp(1873, 128);
        StdMenuEntryTcpAutoConfig *all[] = {&bootp, &dhcp, &autoIp};
        const char *want[] = {c.bootpShown, c.dhcpShown, c.autoShown};
        for (int k = 0; k < 3; k++) {
            all[k]->bindSession(&words);
            all[k]->sysDataInitialize();
            all[k]->userValueReset(0);
            EXPECT_EQ(report(*all[k]), want[k]) << "method " << c.method << " entry " << k;
            EXPECT_EQ(all[k]->isClosed(0), strcmp(want[k], "YES") == 0) << "YES closes the way to the manual entries";
            EXPECT_EQ(all[k]->isSwitchDenied(), strcmp(want[k], "YES") == 0);
        }
    }

    StdMenuSessionWords words;
    words.configMethod = 16;
    StdMenuEntryTcpAutoConfig dhcp(8237, 16);
    dhcp.bindSession(&words);
    dhcp.sysDataInitialize();
    dhcp.userValueReset(0);
    run(dhcp, {C::increment, C::select});
    EXPECT_EQ(report(dhcp), "NO");
    EXPECT_EQ(words.configMethod, 32768u);
    EXPECT_EQ(words.methodChanged, 1);
    run(dhcp, {C::increment, C::select});
    EXPECT_EQ(words.configMethod, 16u);
    EXPECT_EQ(dhcp.currentMethod, 16u);
}

TEST_F(StdMenuEntryTest, ProtocolSwitchChangesTheSessionsMask)
{
    StdMenuSessionWords words;
    words.protocolMask = 8 | 32;
    StdMenuEntryProtocolEnable ipv6(1924, 32), ipx(1807, 2);
    for (StdMenuEntryProtocolEnable *e : {&ipv6, &ipx}) {
        e->bindSession(&words);
        e->sysDataInitialize();
        e->userValueReset(0);
    }
    EXPECT_EQ(report(ipv6), "ON");
    EXPECT_FALSE(ipv6.isSwitchDenied());
    EXPECT_EQ(report(ipx), "OFF");
    EXPECT_TRUE(ipx.isSwitchDenied());
    run(ipv6, {C::increment, C::select});
    EXPECT_EQ(words.protocolMask, 8u);
    EXPECT_TRUE(ipv6.isSwitchDenied());
    run(ipx, {C::increment, C::select});
    EXPECT_EQ(words.protocolMask, 8u | 2u);

    StdMenuEntryProtocolEnable tcp(1809, 8);
    tcp.userValueReset(0);
    EXPECT_EQ(report(tcp), "ON") << "without a session the switch keeps its constructed ON";
}

// ---------------------------------------------------------------- the gate

TEST_F(StdMenuEntryTest, GateKeySequence)
{
    const int unlock = StdMenuEntryGate::kGateUnlockPresses;
    ASSERT_EQ(dmSetUint32(cKeyBpDisableLCB, 0, 0), 0);
    StdMenuEntryGate gate(1811, 1);
    gate.userValueReset(0);
    EXPECT_EQ(report(gate), "NO");
    EXPECT_TRUE(gate.isClosed(0));
    run(gate, {C::increment, C::select});
    EXPECT_FALSE(gate.isClosed(0)) << "YES opens the menu";
    EXPECT_EQ(gate.mode, 0);

    // Too few presses: an ordinary select.
    gate.userValueReset(0);
    for (int k = 0; k < unlock - 1; k++)
        gate.command(C::increment);
    gate.command(C::select);
    EXPECT_EQ(gate.mode, 0);

    // Decrements count down, never below 0, and the unlock count shows the hidden setting.
    gate.userValueReset(0);
    run(gate, {C::decrement, C::decrement});
    EXPECT_EQ(gate.counters[0], 0);
    for (int k = 0; k < unlock; k++)
        gate.command(C::increment);
    gate.command(C::select);
    EXPECT_EQ(gate.mode, 1);
    EXPECT_EQ(report(gate), "NO") << "the hidden setting reads 0";
    EXPECT_TRUE(gate.isClosed(0)) << "the hidden setting blocks navigation";
    EXPECT_TRUE(gate.isClosed(1));

    // The same count again changes it, for the commit's transaction only.
    for (int k = 0; k < unlock; k++)
        gate.command(C::increment);
    gate.command(C::select);
    EXPECT_EQ(report(gate), "YES");
    EXPECT_EQ(dmGetUint32Or(cKeyBpDisableLCB, 9, 0), 0u) << "nothing is written before the commit";
    EXPECT_EQ(gate.hiddenPending, 1);
    EXPECT_EQ(gate.hiddenValue, 1u);
    gate.sysDataInitialize();
    EXPECT_EQ(gate.stored, gate.table->yesIndex()) << "a refresh in mode 1 keeps the setting shown";

    // Entered again: a prompt once more, the pending change kept for the commit.
    gate.userValueReset(0);
    EXPECT_EQ(gate.mode, 0);
    EXPECT_EQ(report(gate), "NO");
    EXPECT_EQ(gate.hiddenPending, 1);

    // Shown when the key holds a value.
    ASSERT_EQ(dmSetUint32(cKeyBpDisableLCB, 1, 0), 0);
    StdMenuEntryGate again(1811, 1);
    again.userValueReset(0);
    for (int k = 0; k < unlock; k++)
        again.command(C::increment);
    again.command(C::select);
    EXPECT_EQ(report(again), "YES");
    EXPECT_EQ(again.sysDataSetTcpData(nullptr), 0) << "only a changed setting is the commit's";
    ASSERT_EQ(dmSetUint32(cKeyBpDisableLCB, 0, 0), 0);

    // isSwitchDenied: the presses differ from the larger count.
    StdMenuEntryGate count(1811, 1);
    count.userValueReset(0);
    EXPECT_TRUE(count.isSwitchDenied());
    for (int k = 0; k < StdMenuEntryGate::kGateDenyCount; k++)
        count.command(C::increment);
    EXPECT_FALSE(count.isSwitchDenied());
}

// ---------------------------------------------------------------- actions

class RecordingAction : public StdMESysData {
public:
    explicit RecordingAction(uint32_t start) : StdMESysData(start) {}
    void set(uint32_t v) override
    {
        StdMESysData::set(v);
        sets.push_back(v);
    }
    int commit(void *) override
    {
        commits++;
        return 1;
    }
    bool isOpaque() override { return hidden; }
    std::vector<uint32_t> sets;
    int commits = 0;
    bool hidden = false;
};

TEST_F(StdMenuEntryTest, ActionSelectionGoesThroughItsAction)
{
    auto *action = new RecordingAction(2);
    StdMEDataSelection web(8265, action, StdMenuEntryHttpsHttpTable, 2);
    web.sysDataInitialize();
    web.userValueReset(0);
    EXPECT_EQ(report(web), "HTTP/HTTPS");
    EXPECT_EQ(web.sysDataSetTcpData(nullptr), 0) << "nothing selected, nothing committed";
    run(web, {C::increment, C::select});
    EXPECT_EQ(action->sets, std::vector<uint32_t>{1});
    EXPECT_EQ(web.sysDataSetTcpData(nullptr), 1);
    EXPECT_EQ(action->commits, 1);
    report(web);
    EXPECT_FALSE(r.isHidden());
    action->hidden = true;
    report(web);
    EXPECT_TRUE(r.isHidden());
}

// ---------------------------------------------------------------- letter pick

// A letter pick that keeps its text: a select puts the shown letter at the cursor.
class NamePick : public StdMenuEntryLetterPick {
public:
    using StdMenuEntryDataSelection::userValueSetData;
    using StdMenuEntryLetterPick::StdMenuEntryLetterPick;
    int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) override { return 0; }
    int sysDataInitialize() override { return 0; }
    void userValueSetData() override
    {
        bool letter = shown != MenuTableLetterSet::endMark;
        putShownLetter();
        storeShown();
        if (letter)
            userValueReset(0);
    }
    void letterPickExit() override { exits++; }
    int exits = 0;
};

TEST_F(StdMenuEntryTest, LetterPick)
{
    MenuTableLetterSet letters;
    NamePick name(1857, 5);
    name.userValueReset(0);
    EXPECT_EQ(report(name), "(DONE)");
    EXPECT_TRUE(name.isFirst());
    EXPECT_FALSE(name.isSet()) << "a fresh pick at the start is not set";

    // "Ab" typed: one letter by index, the next by stepping from it.
    r.init();
    name.userValueSetData((std::string("index=") + std::to_string(letters.findIndexForData('A'))).c_str(), &r);
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_STREQ(name.text(), "A");
    EXPECT_EQ(name.cursor, 1);
    EXPECT_EQ(report(name), "A +");
    EXPECT_EQ(name.messageArgument, 2u) << "the label counts the cursor from 1";
    for (int k = 0; k < 'b' - 'A'; k++)
        EXPECT_EQ(name.command(C::increment), 0);
    EXPECT_EQ(name.state, (int)StdMenuEntryLetterPick::stateEditing);
    EXPECT_EQ(report(name), "B -");
    name.command(C::select);
    EXPECT_STREQ(name.text(), "Ab");
    EXPECT_EQ(name.cursor, 2);

    // Previous rubs out the last letter; at the start it leaves the entry.
    EXPECT_EQ(name.command(C::previous), 0);
    EXPECT_STREQ(name.text(), "A");
    EXPECT_EQ(name.cursor, 1);
    EXPECT_EQ(name.command(C::previous), 0);
    EXPECT_STREQ(name.text(), "");
    EXPECT_EQ(name.command(C::previous), 1);
    EXPECT_EQ(name.exits, 1);
    EXPECT_EQ(name.command(C::next), 1) << "next leaves the entry on this card";
    EXPECT_EQ(name.exits, 2);

    // At the last position the letters stop and the text is full.
    NamePick shortName(1857, 3);
    shortName.userValueReset(0);
    for (char c : std::string("xy")) {
        r.init();
        shortName.userValueSetData((std::string("index=") + std::to_string(letters.findIndexForData(c))).c_str(), &r);
    }
    EXPECT_STREQ(shortName.text(), "xy");
    EXPECT_TRUE(shortName.isLast());
    EXPECT_EQ(shortName.state, (int)StdMenuEntryLetterPick::stateAtEnd);
    EXPECT_EQ(report(shortName), "(DONE)");
    shortName.command(C::increment);
    EXPECT_EQ(report(shortName), "(DONE)") << "nothing is stepped at the last position";
    EXPECT_EQ(shortName.command(C::previous), 0);
    EXPECT_STREQ(shortName.text(), "xy") << "after a step at the end, previous first only marks the end";
    EXPECT_EQ(shortName.command(C::previous), 0);
    EXPECT_STREQ(shortName.text(), "x");
}

} // namespace
