// "7:Configure LAN" driven from the panel over a NIC whose permanent IPv4 configuration is kept
// in a file: entering with no configuration applies DHCP, toggling without Save applies nothing,
// a static setting typed digit by digit is saved with its two routes; the digit rules of the IP
// entry as a table.
#include <gtest/gtest.h>

#include <string.h>

#include "MenuInternal.h"
#include "MenuRig.h"
#include "UefiLoader.h"
#include "UefiSimNet.h"

using namespace menutest;

namespace {

TEST(LanDigits, StepsKeepEveryOctetAt255OrBelow)
{
    struct Case {
        UINT8 octet;
        UINT32 place; // 0 hundreds, 1 tens, 2 units
        bool up;
        int steps;
        UINT8 want;
    } cases[] = {
        {209, 1, true, 9, 249}, // 259 would exceed 255
        {0, 0, true, 9, 200}, // hundreds stop at 2
        {199, 0, true, 9, 199}, // 299 and above are no octets
        {55, 0, true, 9, 255}, // 55 still allows 2 hundreds
        {56, 0, true, 9, 156}, // 256 would not
        {250, 2, true, 9, 255}, // units stop at 5 from 250
        {245, 2, true, 9, 249}, // 24x: units to 9
        {200, 1, true, 9, 250}, // tens stop at 5 from 200
        {190, 1, true, 9, 190}, // 19x: tens already 9
        {3, 2, false, 9, 0}, // never below 0
        {123, 0, false, 9, 23},
    };
    for (const Case &c : cases) {
        for (UINT32 octet = 0; octet < 4; ++octet) {
            UINT8 a[4] = {7, 7, 7, 7};
            a[octet] = c.octet;
            for (int i = 0; i < c.steps; ++i)
                LanDigitStep(a, octet * 3 + c.place, c.up);
            UINT8 want[4] = {7, 7, 7, 7};
            want[octet] = c.want;
            EXPECT_EQ(0, memcmp(a, want, 4))
                << (int)c.octet << " place " << c.place << " octet " << octet << ": " << (int)a[octet];
        }
    }
    UINT8 a[4] = {0, 0, 0, 0};
    EXPECT_FALSE(LanDigitStep(a, 12, true)) << "twelve digits";
}

// The keys that turn 0.0.0.0 into Octets on the entry screen, then accept.
std::string typeAddress(const UINT8 Octets[4])
{
    std::string keys;
    for (int o = 0; o < 4; ++o) {
        int d[3] = {Octets[o] / 100, Octets[o] / 10 % 10, Octets[o] % 10};
        for (int place = 0; place < 3; ++place)
            keys += std::string((size_t)d[place], 'U') + "S";
    }
    return keys + "US"; // Continue, up to Accept Value, select
}

std::vector<UINT8> fileBytes(const std::string &path)
{
    std::vector<UINT8> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((UINT8)c);
    fclose(f);
    return out;
}

UINT32 rd32(const std::vector<UINT8> &b, size_t at)
{
    UINT32 v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

class LanMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.up(UefiSimPanelAsic);
        config = tmp.file("nicip4.bin");
        UefiSimNic n = {{10, 1, 2, 3}, {255, 255, 0, 0}, 0, config.c_str()};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
    }
    // Into "3:Administrator" and its "7:Configure LAN".
    std::vector<Rig::Step> toLan()
    {
        return {{"waiting", nullptr, [] { Rig::text("X"); }},
                {"root", nullptr, [] { Rig::text("DDS"); }},
                {"Administrator", nullptr, [] { Rig::text("DDDDDD"); }},
                {"on Configure LAN", [this] { EXPECT_EQ("+7:Configure LAN", rig.mirror()[3].substr(0, 16)); },
                 [] { Rig::text("S"); }}};
    }
    pbtest::TempDir tmp;
    std::string config;
    Rig rig;
};

TEST_F(LanMenu, NoConfigurationBecomesDhcpAndToggleWithoutSaveAppliesNothing)
{
    rig.steps = toLan();
    std::vector<UINT8> dhcp;
    rig.steps.push_back({"menu 12 in DHCP",
                         [&] {
                             std::vector<std::string> m = rig.mirror();
                             EXPECT_EQ(" Network Setup", m[0].substr(0, 14));
                             EXPECT_EQ(" IP Mode   [DHCP]", m[1].substr(0, 17));
                             EXPECT_EQ("       Save", m[2].substr(0, 11)) << "no address items";
                             dhcp = fileBytes(config);
                             ASSERT_GE(dhcp.size(), (size_t)NIC_IP4_RECORD_MIN) << "applied at once";
                             EXPECT_EQ(0u, rd32(dhcp, NIC_IP4_CONFIG_SOURCE));
                             EXPECT_EQ(1, dhcp[NIC_IP4_PERMANENT]);
                         },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"static: the address items",
                         [&] {
                             std::vector<std::string> m = rig.mirror();
                             EXPECT_EQ(" IP Mode   [STATIC]", m[1].substr(0, 19));
                             EXPECT_EQ(" IP Address", m[2].substr(0, 11));
                             EXPECT_EQ("   000.000.000.000", m[3].substr(0, 18));
                         },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"DHCP again, then leave",
                         [&] { EXPECT_EQ(" IP Mode  [DHCP]", rig.mirror()[1].substr(0, 16)); },
                         [] { Rig::text("q"); }});
    rig.runMenus();
    EXPECT_EQ(dhcp, fileBytes(config)) << "nothing applied without Save";
}

TEST_F(LanMenu, StaticSettingSavedWithItsRoutes)
{
    const UINT8 ip[4] = {10, 1, 2, 3}, mask[4] = {255, 255, 0, 0}, gw[4] = {10, 1, 0, 1};
    rig.steps = toLan();
    rig.steps.push_back({"to static", nullptr, [] { Rig::text("S"); }});
    rig.steps.push_back({"the address", nullptr, [] { Rig::text("DDS"); }});
    rig.steps.push_back({"the entry screen", [&] { EXPECT_EQ(" Edit IP Address", rig.mirror()[0].substr(0, 16)); },
                         [&] { Rig::text(typeAddress(ip)); }});
    rig.steps.push_back({"the mask",
                         [&] { EXPECT_EQ("   010.001.002.003", rig.mirror()[3].substr(0, 18)) << "the value shown"; },
                         [] { Rig::text("DDS"); }}); // the cursor stays on the address
    rig.steps.push_back({"mask entry", nullptr, [&] { Rig::text(typeAddress(mask)); }});
    rig.steps.push_back({"the gateway", nullptr, [] { Rig::text("DDDDDDS"); }}); // from the top: the mode line
    rig.steps.push_back({"gateway entry", nullptr, [&] { Rig::text(typeAddress(gw)); }});
    rig.steps.push_back({"save", nullptr, [] { Rig::text("DDDDDDDS"); }});
    rig.steps.push_back({"saved", [&] { EXPECT_EQ("Saved", rig.mirror()[2].substr(5, 5)) << rig.mirror()[2]; },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"leave", nullptr, [] { Rig::text("q"); }});
    rig.runMenus();
    std::vector<UINT8> r = fileBytes(config);
    ASSERT_GE(r.size(), (size_t)NIC_IP4_RECORD_MIN + 24);
    EXPECT_EQ(1u, rd32(r, NIC_IP4_CONFIG_SOURCE));
    EXPECT_EQ(1, r[NIC_IP4_PERMANENT]);
    EXPECT_EQ(0, memcmp(r.data() + NIC_IP4_STATION, ip, 4));
    EXPECT_EQ(0, memcmp(r.data() + NIC_IP4_MASK, mask, 4));
    EXPECT_EQ(2u, rd32(r, NIC_IP4_ROUTES));
    const UINT8 *routes = r.data() + NIC_IP4_RECORD_MIN;
    EXPECT_EQ(0, memcmp(routes, ip, 4));
    EXPECT_EQ(0, memcmp(routes + 4, mask, 4));
    EXPECT_EQ(0, memcmp(routes + 12, "\0\0\0\0\0\0\0\0", 8)) << "the default route";
    EXPECT_EQ(0, memcmp(routes + 20, gw, 4));
}

} // namespace
