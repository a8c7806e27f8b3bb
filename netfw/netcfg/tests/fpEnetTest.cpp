// The Ethernet port objects over the driver on the MAC model: link settings to the driver's
// link configuration and the PHY, the corrections, the counters read, the locally administered
// address and its restart on the stepped clock.
#include <array>

#include "umacFixture.h"

namespace {

const FpEnetDmKey &row(uint32_t key)
{
    for (int k = 0; k < fpEnetDmKeyCount; k++)
        if (fpEnetDmKeyTbl[k].key == key)
            return fpEnetDmKeyTbl[k];
    static FpEnetDmKey none{};
    ADD_FAILURE() << std::hex << key;
    return none;
}

// Through the table's own set handler (what a restored image or a session's apply reaches).
int setByHandler(uint32_t key, uint32_t value) { return row(key).set(pFpCookieArray, &value, key, 4, 0); }

using Mac = std::array<uint8_t, 6>;

Mac macOf(uint32_t key = cKeyFpMacAddress)
{
    Mac m{};
    EXPECT_EQ(dmGetStruct(key, m.data(), 6, 0), 6);
    return m;
}

Mac factory()
{
    Mac m{};
    EXPECT_EQ(getFpEnetMACAddress(0, m.data()), 0);
    return m;
}

class FpEnet : public Umac {
protected:
    static void SetUpTestSuite()
    {
        Umac::SetUpTestSuite();
        createFpEnetDmObjects();
        // what a first countdown and restart make once on the card (kept for its life)
        Stepper stepping;
        END_OBJ *obj = nullptr;
        loadStarted(&obj);
        ASSERT_NE(obj, nullptr);
        uint32_t start = u32(cKeyFpLAARestart);
        ASSERT_EQ(umacIoctl(obj, UMAC_IOC_LAA_RESTART, nullptr), 0);
        ASSERT_TRUE(eventually([&] { return u32(cKeyFpLAARestart) == start + 3; }, 60000));
        ASSERT_TRUE(eventually([] { return taskNameToId("tLaa") == -1 && state() == kMacStateHeld; }, 20000));
        ASSERT_EQ(muxDevUnload("umac", 0), 0);
    }

    void SetUp() override
    {
        Umac::SetUp();
        uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        dmSetStruct(cKeyFpMacAddress, none, 6, 0);
        dmSetUint32(cKeyFpJpKey, 1, 0);
    }

    void TearDown() override
    {
        pFpCookieArray[0] = nullptr;
        Umac::TearDown();
        EXPECT_EQ(taskNameToId("tLaa"), -1);
    }

    void portUp()
    {
        up();
        ASSERT_EQ(zvCreateFpCommonDMKeys(cookie_, 1, 3, 0), 0);
    }
};

TEST_F(FpEnet, LinkSettingsBecomeLinkConfigurationWordsAndPhyWrites)
{
    struct Case {
        uint32_t setting, stored, word;
        uint16_t reg0; // the PHY's control register written last: autonegotiation, speed, duplex
    } cases[] = {
        {1, 1, 0x1010, 0x1000}, {2, 2, 0x0000, 0x0100}, {3, 3, 0x0100, 0x0000}, {4, 4, 0x0010, 0x2100},
        {5, 5, 0x0110, 0x2000}, {6, 6, 0x2010, 0x1000}, {7, 7, 0x0020, 0x1000}, {8, 8, 0x4010, 0x2100},
        {9, 1, 0x1010, 0x1000}, {0, 1, 0x1010, 0x1000},
    };
    portUp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        setByHandler(cKeyFpJpKey, 2); // from another setting each time
        umacModelPhyWrites(nullptr, 0);
        ASSERT_EQ(setByHandler(cKeyFpJpKey, c.setting), 0);
        EXPECT_EQ(u32(cKeyFpJpKey), c.stored);
        EXPECT_EQ(drv()->linkConfig, c.word);
        EXPECT_EQ(fpLinkConfigWord(u32(cKeyFpJpAutoneg), u32(cKeyFpJp10T100T), u32(cKeyFpJpDuplex)), c.word);
        uint32_t writes[256];
        int n = umacModelPhyWrites(writes, 256);
        int last = -1;
        for (int k = 0; k < n; k++)
            if ((writes[k] >> 16) == 0)
                last = (int)(writes[k] & 0x3140);
        EXPECT_EQ(last, (int)c.reg0);
    }
    // the session's check refuses what the handler would correct
    for (uint32_t bad : {0u, 9u}) {
        EXPECT_EQ(dmValidateUint32(cKeyFpJpKey, bad), -1);
        EXPECT_EQ(errnoGet(), S_dm_BAD_VALUE);
    }
    EXPECT_EQ(dmValidateUint32(cKeyFpJpKey, 8), 0);
}

TEST_F(FpEnet, ComponentsAndOtherSettingsAreCorrected)
{
    struct Case {
        uint32_t key, value, stored;
    } cases[] = {
        {cKeyFpJpDuplex, 7, 1},         {cKeyFpJpDuplex, 1, 1},         {cKeyFpJpAutoneg, 3, 1},
        {cKeyFpJpAutoneg, 2, 2},        {cKeyFpJp10T100T, 5, 1},        {cKeyFpJp10T100T, 2, 2},
        {cKeyFp1000TMasterSlave, 3, 0}, {cKeyFp1000TMasterSlave, 2, 2}, {cKeyFpPauseFrame, 5, 0},
        {cKeyFpPauseFrame, 4, 4},
    };
    portUp();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.value);
        ASSERT_EQ(setByHandler(c.key, c.value), 0);
        EXPECT_EQ(u32(c.key), c.stored);
        if (c.key == cKeyFp1000TMasterSlave)
            EXPECT_EQ(drv()->masterSlave, (int)c.stored);
        else if (c.key == cKeyFpPauseFrame)
            EXPECT_EQ(drv()->pause, (int)c.stored);
        else
            EXPECT_EQ(drv()->linkConfig,
                      fpLinkConfigWord(u32(cKeyFpJpAutoneg), u32(cKeyFpJp10T100T), u32(cKeyFpJpDuplex)));
    }
    EXPECT_EQ(dmValidateUint32(cKeyFp1000TMasterSlave, 3), -1);
    EXPECT_EQ(dmValidateUint32(cKeyFpPauseFrame, 5), -1);
    EXPECT_EQ(dmValidateUint32(cKeyFpPauseFrame, 4), 0);
    // loopback: the request reaches the PHY, the object reads 0
    umacModelPhyWrites(nullptr, 0);
    ASSERT_EQ(dmSetUint32(cKeyFpLoopback, 1, 0), 0);
    uint32_t writes[64];
    int n = umacModelPhyWrites(writes, 64);
    bool looped = false;
    for (int k = 0; k < n; k++)
        looped = looped || ((writes[k] >> 16) == 0 && (writes[k] & 0x4000) != 0);
    EXPECT_TRUE(looped);
    EXPECT_EQ(u32(cKeyFpLoopback), 0u);
}

TEST_F(FpEnet, WithoutBindingOrControlBlock)
{
    // no control block: reads answer 0, sets only store
    for (uint32_t key : {cKeyFpRxCRCErrors, cKeyFpMacMauType, cKeyFpPhyPartNum, cKeyFpLAARestart})
        EXPECT_EQ(u32(key), 0u) << std::hex << key;
    ASSERT_EQ(dmSetUint32(cKeyFpJpKey, 4, 0), 0);
    EXPECT_EQ(u32(cKeyFpJpKey), 4u);
    up(); // loaded, but the port's binding not recorded
    uint16_t before = drv()->linkConfig;
    ASSERT_EQ(dmSetUint32(cKeyFpJpKey, 5, 0), 0);
    EXPECT_EQ(u32(cKeyFpJpKey), 5u);
    EXPECT_EQ(drv()->linkConfig, before);
}

TEST_F(FpEnet, CountersReadTheirStatisticsWords)
{
    struct Case {
        uint32_t key;
        int word; // -1: always 0
    } cases[] = {
        {cKeyFpRxCRCErrors, kStRxCrcErrors},
        {cKeyFpRxAlignmentErrs, kStRxAlignmentErrors},
        {cKeyFpRxFramingErrors, kStRxAlignmentErrors},
        {cKeyFpRxNoHBeatErrors, -1},
        {cKeyFpRxDribbleBits, -1},
        {cKeyFpTxDeferred, kStTxDeferred},
        {cKeyFpTxCollisions, kStTxCollisions},
        {cKeyFpTxOneCollision, kStTxOneCollision},
        {cKeyFpTxMoreCollisions, kStTxMoreCollisions},
        {cKeyFpTxMaxCollisions, kStTxAborted},
        {cKeyFpTxLateCollisions, kStTxLateCollisions},
        {cKeyFpTxInfDeferrals, -1},
        {cKeyFpTxLostCarrier, kStTxLostCarrier},
    };
    portUp();
    for (int w = 0; w < kStWords; w++)
        drv()->stats[w] = 1000u + (uint32_t)w;
    for (const Case &c : cases)
        EXPECT_EQ(u32(c.key), c.word < 0 ? 0u : 1000u + (uint32_t)c.word) << std::hex << c.key;
    struct Part {
        uint32_t part, kind;
    } parts[] = {{33, 1}, {30, 2}, {12, 0}};
    for (const Part &p : parts) {
        drv()->port.part = p.part;
        EXPECT_EQ(u32(cKeyFpPhyPartNum), p.kind) << p.part;
    }
    EXPECT_EQ(u32(cKeyFpMacMauType), drv()->port.mauType);
    EXPECT_EQ(u32(cKeyFpMacPortConfig), drv()->port.portConfig);
}

TEST_F(FpEnet, LocallyAdministeredAddresses)
{
    struct Case {
        Mac address;
        bool accepted;
    } cases[] = {
        {{0x02, 0, 0, 0, 0, 0x01}, true},
        {{0x01, 0, 0, 0, 0, 0x01}, false}, // group bit
        {{0x03, 0, 0, 0, 0, 0x01}, false},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false}, // not locally administered
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    };
    for (const Case &c : cases) {
        uint8_t bytes[6];
        memcpy(bytes, c.address.data(), 6);
        EXPECT_EQ(dmValidateStruct(cKeyFpMacAddress, bytes), c.accepted ? 0 : -1) << (int)bytes[0];
    }
    portUp();
    // none set: the factory address
    EXPECT_EQ(macOf(), factory());
    const uint8_t laa[6] = {0x02, 0, 0, 0, 0, 0x01};
    ASSERT_EQ(dmSetStruct(cKeyFpMacAddress, laa, 6, 0), 0);
    EXPECT_EQ(macOf(), (Mac{0x02, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(memcmp(drv()->station, laa, 6), 0);
    EXPECT_EQ(memcmp(obj_->address, laa, 6), 0);
    EXPECT_EQ(drv()->addressChanged, 1);
    uint8_t refused[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(dmSetStruct(cKeyFpMacAddress, refused, 6, 0), -1);
    EXPECT_EQ(memcmp(drv()->station, laa, 6), 0);
    // the wrong size
    uint8_t wide[8];
    EXPECT_EQ(row(cKeyFpMacAddress).get(nullptr, wide, cKeyFpMacAddress, 8, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_LEN);
    // all FF: the factory address back
    const uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(dmSetStruct(cKeyFpMacAddress, none, 6, 0), 0);
    EXPECT_EQ(macOf(), factory());
    EXPECT_EQ(memcmp(drv()->station, factory().data(), 6), 0);
    EXPECT_EQ(memcmp(obj_->address, factory().data(), 6), 0);
}

TEST_F(FpEnet, RestartCounterIgnoresItsCreationValue)
{
    portUp();
    uint32_t start = u32(cKeyFpLAARestart);
    ASSERT_EQ(dmSetUint32(cKeyFpLAARestart, 34, 0), 0);
    EXPECT_EQ(u32(cKeyFpLAARestart), start);
    ASSERT_EQ(dmSetUint32(cKeyFpLAARestart, 7, 0), 0);
    EXPECT_EQ(u32(cKeyFpLAARestart), start + 1);
    ASSERT_EQ(dmIncrement(cKeyFpLAARestart, 1, 0), 0);
    EXPECT_EQ(u32(cKeyFpLAARestart), start + 2);
}

// The restart's own writes: station and filter registers cleared, the filter control's 0x100
// cleared and then 0x400 set, before the link-up programs the station address again.
bool restartSequence(const std::vector<std::pair<uint32_t, uint32_t>> &w, const uint8_t *station)
{
    for (size_t k = 0; k + 7 <= w.size(); k++) {
        bool cleared = true;
        for (int r = 0; r < 5; r++)
            cleared = cleared && w[k + r] == std::make_pair(24u + 4u * r, 0u);
        if (!cleared || w[k + 5].first != 68 || (w[k + 5].second & 0x500) != 0 || w[k + 6].first != 68 ||
            (w[k + 6].second & 0x500) != 0x400)
            continue;
        // later: the station address written again
        for (size_t j = k + 7; j + 3 <= w.size(); j++)
            if (w[j].first == 24 && w[j].second == ((uint32_t)station[0] << 8 | station[1]) && w[j + 1].first == 28 &&
                w[j + 2].first == 32 && w[j + 2].second == ((uint32_t)station[4] << 8 | station[5]))
                return true;
    }
    return false;
}

std::vector<std::pair<uint32_t, uint32_t>> addressWrites()
{
    static uint32_t words[8192];
    int n = umacModelAddressWrites(words, 8192);
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (int k = 0; k < n; k++)
        w.emplace_back(words[2 * k], words[2 * k + 1]);
    return w;
}

TEST_F(FpEnet, OneRequestRestartsAfterThirtySeconds)
{
    portUp();
    const uint8_t laa[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(dmSetStruct(cKeyFpMacAddress, laa, 6, 0), 0);
    addressWrites();
    uint32_t start = u32(cKeyFpLAARestart);
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LAA_RESTART, nullptr), 0);
    EXPECT_EQ(u32(cKeyFpLAARestart), start + 1);
    EXPECT_NE(taskNameToId("tLaa"), -1);
    EXPECT_EQ(drv()->laaPending, 1);
    uint32_t requested = drv()->laaTime;
    // the countdown, then the restart (its own count and the countdown's)
    ASSERT_TRUE(eventually([&] { return u32(cKeyFpLAARestart) == start + 3; }, 60000));
    EXPECT_GE(tickGet() - requested, (uint32_t)(30 * sysClkRateGet()));
    ASSERT_TRUE(eventually([] { return taskNameToId("tLaa") == -1 && state() == kMacStateHeld; }, 20000));
    EXPECT_EQ(drv()->laaPending, 0);
    EXPECT_TRUE(quiet());
    EXPECT_TRUE(restartSequence(addressWrites(), laa));
    EXPECT_EQ(umacModelRegisterValue(24), 0x0211u);
    EXPECT_EQ(umacModelRegisterValue(32), 0x4455u);
    // frames to the new station address pass, those to the factory address no longer
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CHECK, nullptr), 0);
    EXPECT_EQ(inject(frame(laa, 0x0800, 100)), 1u);
    EXPECT_EQ(inject(frame(factory().data(), 0x0800, 100)), 0u);
}

TEST_F(FpEnet, FourthRequestRestartsAtOnce)
{
    portUp();
    uint32_t start = u32(cKeyFpLAARestart);
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LAA_RESTART, nullptr), 0);
    int countdown = taskNameToId("tLaa");
    EXPECT_NE(countdown, -1);
    EXPECT_EQ(drv()->laaRequests, 3);
    addressWrites();
    uint32_t requested = tickGet();
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LAA_RESTART, nullptr), 0);
    EXPECT_LT(tickGet() - requested, (uint32_t)(30 * sysClkRateGet()));
    EXPECT_TRUE(eventually([&] { return taskIdVerify(countdown) == -1; }));
    EXPECT_EQ(drv()->laaPending, 0);
    EXPECT_EQ(drv()->laaRequests, 0);
    EXPECT_EQ(u32(cKeyFpLAARestart), start + 5); // four requests and the restart
    ASSERT_TRUE(eventually([] { return state() == kMacStateHeld; }, 20000));
    EXPECT_TRUE(restartSequence(addressWrites(), drv()->station));
    // the next request starts a countdown of its own (the unload ends it)
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LAA_RESTART, nullptr), 0);
    EXPECT_NE(taskNameToId("tLaa"), -1);
    EXPECT_EQ(drv()->laaRequests, 1);
}

} // namespace
