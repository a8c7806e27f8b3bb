// The AppleTalk, DLC/LLC and NetWare pages over their compiled forms: the transport mask's bits
// each page owns, the values they write directly and what each refused value reports.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys04.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiProtoPages.h"
#include "webuiRequest.h"
#include "webuiNetPagesTest.h"

namespace netpages {
extern std::string replied;
}

namespace {

using namespace netpages;

uint32_t mask, novState, dlcState, atkState, llcState, frame, sap, poll, flags, toner, route, netType, qsPrint,
    zoneCount, configBusy, refresh[3];
char unitName[33], ndsTree[257], ndsContext[257], atalkName[33], atalkZone[33], nameWanted[257], zoneWanted[257];
uint8_t llcServer[6], zones[4][33];
uint32_t agentOn, agentTrusted;
char agentServer[256];

// The announcement server's check: a text with a blank is refused.
int serverCheck(uint32_t, const void *value, uint32_t) { return strchr((const char *)value, ' ') != nullptr ? -1 : 0; }

struct Answer {
    std::string served, result;
};
Answer run(VorawebFormFn fn, Post &p)
{
    Request r;
    replied.clear();
    void *out = fn(&r, p.block.data());
    EXPECT_EQ(out, nullptr);
    return {replied, r.result()};
}

struct Proto : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        struct Word {
            uint32_t key, *cell, initial;
        } words[] = {{cKeySuProtoStateExt, &mask, 0x17},
                     {cKeySuNOVState, &novState, 1},
                     {cKeySuDLCState, &dlcState, 1},
                     {cKeySuATKState, &atkState, 0},
                     {cKeyDlcConnState, &llcState, 0},
                     {cKeyNwCfgFrameType, &frame, 0},
                     {cKeyNwCfgSapInterval, &sap, 60},
                     {cKeyNwCfgJobPollInterval, &poll, 2},
                     {cKeyNwCfgPjlFlags, &flags, 0},
                     {cKeyNwCfgPjlTonerLow, &toner, 0},
                     {cKeyNwCfgSourceRouting, &route, 0},
                     {cKeyFpNetworkType, &netType, 3},
                     {cKeyNwCfgQServerPrint, &qsPrint, 1},
                     {cKeyAppleTalkZoneCount, &zoneCount, 0},
                     {cKeyAppleTalkConfigBusy, &configBusy, 0},
                     {cKeyAppleTalkZoneRefresh, &refresh[0], 0},
                     {cKeyAppleTalkZoneRefreshGo, &refresh[1], 0},
                     {cKeyAppleTalkZoneRefreshAck, &refresh[2], 5}};
        for (auto &w : words)
            ASSERT_TRUE(webuiKeyWord(w.key, w.cell, w.initial));
        struct Text {
            uint32_t key;
            char *cell;
            uint32_t size;
        } texts[] = {{cKeyNwCfgUnitName, unitName, sizeof unitName},
                     {cKeyNwCfgNdsTree, ndsTree, sizeof ndsTree},
                     {cKeyNwCfgNdsContext, ndsContext, sizeof ndsContext},
                     {cKeyNetAtalkName, atalkName, sizeof atalkName},
                     {cKeyAppleTalkZone, atalkZone, sizeof atalkZone},
                     {cKeyAppleTalkNameRequested, nameWanted, sizeof nameWanted},
                     {cKeyAppleTalkZoneRequested, zoneWanted, sizeof zoneWanted}};
        for (auto &t : texts)
            ASSERT_TRUE(webuiKeyText(t.key, t.cell, t.size));
        uint8_t zero[33] = {};
        uint8_t probe[33];
        if (dmGetStruct(cKeyAppleTalkZoneList, probe, sizeof probe, 0) < 0) {
            ASSERT_EQ(dmCreateStruct(cKeyAppleTalkZoneList, dmGetDefaultArray, dmSetDefaultArray, nullptr, zero, 33,
                                     zones, 4),
                      0);
        }
        if (dmGetStruct(cKeyDlcServerAddr, probe, 6, 0) < 0) {
            ASSERT_EQ(dmCreateStruct(cKeyDlcServerAddr, dmGetDefault, dmSetDefault, nullptr, zero, 6, llcServer, 1), 0);
        }
        ASSERT_TRUE(webuiKeyWord(cKeyQvDapAnnounceState, &agentOn, 1));
        ASSERT_TRUE(webuiKeyWord(cKeyQvDapRequireTrustedAuth, &agentTrusted, 1));
        char t[8];
        if (dmGetString(cKeyQvDapManualServer, t, sizeof t, 0) < 0) {
            ASSERT_EQ(dmCreateString(cKeyQvDapManualServer, dmGetDefault, dmSetDefault, serverCheck, "",
                                     sizeof agentServer, agentServer, 1),
                      0);
        }
        webuiSendReply = recordReply;
    }
};

TEST_F(Proto, DlcMaskKeepsTheOtherBits)
{
    struct Case {
        uint32_t before;
        bool on;
        uint32_t after;
    } cases[] = {{0x17, false, 0x13}, {0x13, true, 0x17}, {0x10, true, 0x14}, {0x04, false, 0x00}};
    for (auto &c : cases) {
        dmSetUint32(cKeySuProtoStateExt, c.before, 0);
        Post p(&vorawebForm_DLCForm);
        p.word("DLC_enable", c.on ? 1 : 0).text("Apply", "Apply");
        Answer a = run(ewaFormSubmit_DLCForm, p);
        EXPECT_EQ(a.served, "success_result.htm");
        EXPECT_NE(a.result.find(nls(6000)), std::string::npos) << a.result;
        EXPECT_EQ(number(cKeySuProtoStateExt), c.after) << std::hex << c.before;
    }
}

TEST_F(Proto, LlcServerAddress)
{
    uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, zero[6] = {};
    dmSetStruct(cKeyDlcServerAddr, mac, 6, 0);
    struct Case {
        uint32_t state;
        const char *address;
        bool status;
    } cases[] = {{3, "001a2b3c4d5e", true}, {2, "", true}, {4, "", false}, {5, "", false}, {6, "", true}};
    for (auto &c : cases) {
        dmSetUint32(cKeyDlcConnState, c.state, 0);
        EXPECT_STREQ(getLlcServerAddress(), c.address) << c.state;
        Request r;
        EXPECT_EQ(getDlcStatus(&r) != nullptr, c.status) << c.state;
    }
    dmSetStruct(cKeyDlcServerAddr, zero, 6, 0);
    dmSetUint32(cKeyDlcConnState, 3, 0);
    EXPECT_STREQ(getLlcServerAddress(), "");
}

Post netware(const char *sapText, const char *pollText)
{
    Post p(&vorawebForm_NetwareForm);
    p.word("IPX_Enable", 1)
        .option("FrameType", "EN_II")
        .text("SAP_Interval", sapText)
        .text("Print_Server", "NPI0001")
        .text("NDS_Tree", "TREE")
        .text("NDS_Context", "ou=print")
        .text("Job_Poll", pollText)
        .text("Apply", "Apply");
    return p;
}

TEST_F(Proto, NetwareValues)
{
    struct Case {
        const char *sap, *poll;
        uint32_t storedSap, storedPoll;
        int message; // 0: done
    } cases[] = {{"30", "   ", 30, 2, 0},        {"30", "", 30, 2, 0},      {"30", "10", 30, 10, 0},
                 {"98765432", "5", 98765, 5, 0}, {"30", "1x", 30, 9, 6022}, {"3a", "5", 7, 5, 6025},
                 {"", "5", 7, 5, 6025}};
    for (auto &c : cases) {
        dmSetUint32(cKeyNwCfgSapInterval, 7, 0);
        dmSetUint32(cKeyNwCfgJobPollInterval, 9, 0);
        Post p = netware(c.sap, c.poll);
        Answer a = run(ewaFormSubmit_NetwareForm, p);
        EXPECT_EQ(a.served, "success_result.htm") << c.sap << "/" << c.poll;
        EXPECT_EQ(number(cKeyNwCfgSapInterval), c.storedSap) << c.sap;
        EXPECT_EQ(number(cKeyNwCfgJobPollInterval), c.storedPoll) << c.poll;
        int shown = c.message != 0 ? c.message : 6000;
        EXPECT_NE(a.result.find(nls(shown)), std::string::npos) << c.sap << "/" << c.poll << ": " << a.result;
        if (c.message != 0) {
            EXPECT_EQ(a.result.find(nls(6000)), std::string::npos) << a.result;
        }
        EXPECT_EQ(text(cKeyNwCfgUnitName), "NPI0001");
        EXPECT_EQ(number(cKeyNwCfgFrameType), 2u);
    }
}

TEST_F(Proto, NetwareNotificationsAndFrames)
{
    struct Case {
        bool banner, end;
        uint32_t stored;
    } cases[] = {{true, true, 7}, {false, true, 2}, {true, false, 1}, {false, false, 0}};
    for (auto &c : cases) {
        Post p = netware("30", "2");
        p.word("Banner_Page", c.banner).word("Endof_Job", c.end);
        run(ewaFormSubmit_NetwareForm, p);
        EXPECT_EQ(number(cKeyNwCfgPjlFlags), c.stored) << c.banner << c.end;
    }
    // On Ethernet the token-ring frames store automatic.
    Post t = netware("30", "2");
    t.option("FrameType", "Token_SNAP");
    run(ewaFormSubmit_NetwareForm, t);
    EXPECT_EQ(number(cKeyNwCfgFrameType), 0u);
    // A post without its text fields answers nothing and writes nothing.
    dmSetUint32(cKeyNwCfgFrameType, 3, 0);
    Post partial(&vorawebForm_NetwareForm);
    partial.option("FrameType", "EN_II").text("Apply", "Apply");
    EXPECT_EQ(run(ewaFormSubmit_NetwareForm, partial).served, "");
    EXPECT_EQ(number(cKeyNwCfgFrameType), 3u);
}

TEST_F(Proto, NetwareOff)
{
    dmSetUint32(cKeySuProtoStateExt, 0x16, 0);
    dmSetUint32(cKeySuNOVState, 1, 0);
    Post off = netware("30", "2");
    off.word("IPX_Enable", 0);
    Answer a = run(ewaFormSubmit_NetwareForm, off);
    EXPECT_NE(a.result.find(nls(6059)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeySuProtoStateExt), 0x14u);
    dmSetUint32(cKeySuNOVState, 0, 0);
    Post again = netware("30", "2");
    again.word("IPX_Enable", 0);
    a = run(ewaFormSubmit_NetwareForm, again);
    EXPECT_NE(a.result.find(nls(6060)), std::string::npos) << a.result;
    dmSetUint32(cKeySuNOVState, 1, 0);
    dmSetUint32(cKeySuProtoStateExt, 0x17, 0);
}

// The card's own mask refuses the IPX bit: the refusal is reported and none of IPX's settings
// are written.
int refuseIpx(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return (v & 0x02) != 0 ? -1 : 0;
}

TEST_F(Proto, NetwareMaskRefused)
{
    ASSERT_EQ(dmDestroy(cKeySuProtoStateExt), 0);
    ASSERT_EQ(dmCreateUint32(cKeySuProtoStateExt, dmGetDefault, dmSetDefault, refuseIpx, 0x08, &mask, 1), 0);
    dmSetUint32(cKeySuProtoStateExt, 0x08, 0);
    dmSetUint32(cKeySuNOVState, 0, 0);
    dmSetUint32(cKeyNwCfgSapInterval, 7, 0);
    dmSetUint32(cKeyNwCfgFrameType, 3, 0);
    dmSetString(cKeyNwCfgUnitName, "OLDNAME", 0);
    Post p = netware("30", "2");
    Answer a = run(ewaFormSubmit_NetwareForm, p);
    EXPECT_EQ(a.served, "success_result.htm");
    EXPECT_NE(a.result.find(nls(6301)), std::string::npos) << a.result;
    EXPECT_EQ(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeySuProtoStateExt), 0x08u);
    EXPECT_EQ(number(cKeyNwCfgSapInterval), 7u);
    EXPECT_EQ(number(cKeyNwCfgFrameType), 3u);
    EXPECT_EQ(text(cKeyNwCfgUnitName), "OLDNAME");
    ASSERT_EQ(dmDestroy(cKeySuProtoStateExt), 0);
    ASSERT_TRUE(webuiKeyWord(cKeySuProtoStateExt, &mask, 0x17));
    dmSetUint32(cKeySuProtoStateExt, 0x17, 0);
    dmSetUint32(cKeySuNOVState, 1, 0);
}

TEST_F(Proto, AppleTalkWrites)
{
    // Off: only the mask.
    dmSetUint32(cKeySuProtoStateExt, 0x17, 0);
    dmSetString(cKeyAppleTalkNameRequested, "kept", 0);
    Post off(&vorawebForm_AppleForm);
    off.word("Apple_enable", 0).text("Apple_name", "Other").text("atalkZoneList", "Zone B").text("Apply", "Apply");
    Answer a = run(ewaFormSubmit_AppleForm, off);
    EXPECT_NE(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeySuProtoStateExt), 0x07u);
    EXPECT_EQ(text(cKeyAppleTalkNameRequested), "kept");
    // On with a name and a zone: each asked for.
    Post on(&vorawebForm_AppleForm);
    on.word("Apple_enable", 1).text("Apple_name", "Caf\xc3\xa9").text("atalkZoneList", "Zone B").text("Apply", "Apply");
    a = run(ewaFormSubmit_AppleForm, on);
    EXPECT_NE(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeySuProtoStateExt), 0x17u);
    EXPECT_EQ(text(cKeyAppleTalkNameRequested), "Caf\x8e"); // Mac Roman
    EXPECT_EQ(text(cKeyAppleTalkZoneRequested), "Zone B");
    // An empty name is refused with 4298; the mask and zone still go (no session).
    Post empty(&vorawebForm_AppleForm);
    empty.word("Apple_enable", 1).text("Apple_name", "").text("atalkZoneList", "Zone A").text("Apply", "Apply");
    a = run(ewaFormSubmit_AppleForm, empty);
    EXPECT_NE(a.result.find(nls(4298)), std::string::npos) << a.result;
    EXPECT_EQ(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(text(cKeyAppleTalkNameRequested), "Caf\x8e");
    EXPECT_EQ(text(cKeyAppleTalkZoneRequested), "Zone A");
    // The zone buttons ask for a fresh list: 1, 1, 0.
    Post zonesPost(&vorawebForm_AppleForm);
    zonesPost.text("getAtalkZoneList2", "Update");
    EXPECT_EQ(run(ewaFormSubmit_AppleForm, zonesPost).served, "apple_param.htm");
    EXPECT_EQ(number(cKeyAppleTalkZoneRefresh), 1u);
    EXPECT_EQ(number(cKeyAppleTalkZoneRefreshGo), 1u);
    EXPECT_EQ(number(cKeyAppleTalkZoneRefreshAck), 0u);
}

TEST_F(Proto, AppleTalkProgressAndZones)
{
    struct Case {
        uint32_t busy, state, bit;
        const char *name;
        int progress;
    } cases[] = {{1, 1, 0x10, "Printer", 1},
                 {0, 1, 0x10, "", 1},
                 {0, 1, 0x10, "Printer", 0},
                 {0, 0, 0x10, "Printer", 1},
                 {0, 0, 0, "", 0}};
    for (auto &c : cases) {
        dmSetUint32(cKeyAppleTalkConfigBusy, c.busy, 0);
        dmSetUint32(cKeySuATKState, c.state, 0);
        dmSetUint32(cKeySuProtoStateExt, 0x07 | c.bit, 0);
        dmSetString(cKeyNetAtalkName, c.name, 0);
        EXPECT_EQ(isAppletalkConfigInProgress(), c.progress) << c.busy << c.state << c.bit << c.name;
    }
    dmSetUint32(cKeyAppleTalkConfigBusy, 0, 0);
    // The zone list: a count of 0 lists nothing; two zones with the current one selected.
    Request r;
    VorawebOption o{};
    dmSetUint32(cKeyAppleTalkZoneCount, 0, 0);
    EXPECT_EQ(ewaFormSelect_atalkZoneList(&r, &o, nullptr), nullptr);
    uint8_t a[33] = "Zone A", b[33] = "Zone B";
    dmSetStruct(cKeyAppleTalkZoneList, a, 33, 0);
    dmSetStruct(cKeyAppleTalkZoneList, b, 33, 1);
    dmSetUint32(cKeyAppleTalkZoneCount, 2, 0);
    dmSetString(cKeyAppleTalkZone, "Zone B", 0);
    std::string listed;
    void *h = nullptr;
    int n = 0;
    while ((h = ewaFormSelect_atalkZoneList(&r, &o, h)) != nullptr && n++ < 5)
        listed += std::string((const char *)o.value) + (o.selected ? "*" : "") + ";";
    EXPECT_EQ(listed, "Zone A;Zone B*;");
}

TEST_F(Proto, AnnouncementAgent)
{
    dmSetUint32(cKeyQvDapAnnounceState, 1, 0);
    dmSetUint32(cKeyQvDapRequireTrustedAuth, 1, 0);
    // Both boxes cleared: both keys 0, the server stored.
    Post off(&vorawebForm_AnnounceAgent);
    off.text("ConfigIPAddr", "announce.example").text("Apply", "Apply");
    Answer a = run(ewaFormSubmit_AnnounceAgent, off);
    EXPECT_EQ(a.served, "success_result.htm");
    EXPECT_NE(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeyQvDapAnnounceState), 0u);
    EXPECT_EQ(number(cKeyQvDapRequireTrustedAuth), 0u);
    EXPECT_EQ(text(cKeyQvDapManualServer), "announce.example");
    // A refused server: 3258 and none of the three keys changed.
    Post bad(&vorawebForm_AnnounceAgent);
    bad.word("En_DeviceAgent", 1).word("En_DeviceAuth", 1).text("ConfigIPAddr", "bad server").text("Apply", "Apply");
    a = run(ewaFormSubmit_AnnounceAgent, bad);
    EXPECT_NE(a.result.find(nls(3258)), std::string::npos) << a.result;
    EXPECT_EQ(a.result.find(nls(6000)), std::string::npos) << a.result;
    EXPECT_EQ(number(cKeyQvDapAnnounceState), 0u);
    EXPECT_EQ(number(cKeyQvDapRequireTrustedAuth), 0u);
    EXPECT_EQ(text(cKeyQvDapManualServer), "announce.example");
    // The page shows what is stored.
    Post shown(&vorawebForm_AnnounceAgent);
    shown.serve(ewaFormServe_AnnounceAgent);
    EXPECT_EQ(shown.shown("ConfigIPAddr"), "announce.example");
    EXPECT_EQ(shown.value("En_DeviceAgent"), 0u);
}

// The status pages' values: each protocol's block is shown only while its stack runs, the
// AppleTalk result page reloads itself only while a configuration is in progress, stored
// names are escaped, and the announcement texts are the agent's own.
TEST_F(Proto, StatusPageValues)
{
    Request r;
    struct Stack {
        uint32_t id, key;
    } stacks[] = {{33, cKeySuATKState}, {72, cKeySuDLCState}, {1289, cKeySuNOVState}};
    for (auto &s : stacks) {
        for (uint32_t state : {0u, 1u, 2u}) {
            dmSetUint32(s.key, state, 0);
            EXPECT_EQ(voraweb_string(&r, s.id) != nullptr, state == 1) << s.id << " state " << state;
        }
    }
    dmSetUint32(cKeySuATKState, 0, 0);
    dmSetUint32(cKeySuProtoStateExt, 0x07, 0);
    for (uint32_t busy : {0u, 1u}) {
        dmSetUint32(cKeyAppleTalkConfigBusy, busy, 0);
        EXPECT_EQ(voraweb_string(&r, 58) != nullptr, busy == 1) << busy;
        EXPECT_EQ(voraweb_string(&r, 64) != nullptr, busy == 0) << busy;
        const char *msg = (const char *)voraweb_string(&r, 63);
        ASSERT_NE(msg, nullptr);
        EXPECT_NE(std::string(msg).find(nls(busy == 1 ? 6303 : 6000)), std::string::npos) << msg;
    }
    dmSetUint32(cKeyAppleTalkConfigBusy, 0, 0);
    EXPECT_NE(strstr((const char *)voraweb_string(&r, 59), "apple_result.htm"), nullptr);
    dmSetString(cKeyNwCfgUnitName, "<NPI&1>", 0);
    EXPECT_STREQ((const char *)voraweb_string(&r, 1290), "&lt;NPI&amp;1&gt;");
    EXPECT_STREQ((const char *)voraweb_string(&r, 1297), "&lt;NPI&amp;1&gt;");
    dmSetString(cKeyAppleTalkZone, "R&D", 0);
    EXPECT_STREQ((const char *)voraweb_string(&r, 37), "R&amp;D");
    // No queue-server row outside the status page's table.
    EXPECT_EQ(IsQueueServerTable(&r), nullptr);
    for (uint32_t id = 3200; id <= 3211; id++) {
        const char *t = (const char *)voraweb_string(&r, id);
        ASSERT_NE(t, nullptr) << id;
        EXPECT_EQ(std::string(t), nls((int)(id - 3200 + 3246))) << id;
        EXPECT_FALSE(std::string(t).empty()) << id;
    }
    EXPECT_EQ(std::string((const char *)voraweb_string(&r, 3200)), "Device Announcement Agent");
}

} // namespace
