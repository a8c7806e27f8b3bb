// The service table over the data manager and real sessions: registration cases, the IPsec
// service table and the policy, statuses from the socket-offload levels, the display order,
// the broadcast/multicast switches and tasks registering at once.
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cardUp.h"
#include "policyCard.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmService.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

PmService simple(const char *name, uint32_t direction, uint32_t low, uint32_t high, uint32_t protocol, uint32_t bits,
                 uint32_t source = PM_SOURCE_FIRMWARE)
{
    PmService s;
    pmSetSimpleService(&s, name, direction, low, high, protocol, source, bits);
    return s;
}

PmService element(uint32_t key, int index)
{
    PmService s;
    memset(&s, 0xEE, sizeof s);
    EXPECT_GE(dmGetStruct(key, &s, sizeof s, (uint32_t)index), 0);
    return s;
}

// The registered elements of that name.
std::vector<PmService> named(const char *name, uint32_t key = mirlKeyPmRegService)
{
    std::vector<PmService> out;
    int count = key == mirlKeyPmRegService ? PM_REG_SERVICES : PM_TABLE_SERVICES;
    for (int i = 0; i < count; i++) {
        PmService s = element(key, i);
        if (s.status != PM_STATUS_FREE && strcmp(s.name, name) == 0)
            out.push_back(s);
    }
    return out;
}

int used(uint32_t key = mirlKeyPmRegService)
{
    int n = 0;
    int count = key == mirlKeyPmRegService ? PM_REG_SERVICES : PM_TABLE_SERVICES;
    for (int i = 0; i < count; i++)
        n += element(key, i).status != PM_STATUS_FREE;
    return n;
}

std::string numbered(const char *stem, int n) { return std::string(stem) + " " + std::to_string(n); }

int setStruct(void *session, uint32_t key, const void *value, uint32_t size, uint32_t index)
{
    uint8_t copy[sizeof(PmServicePolicy)];
    memcpy(copy, value, size);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, copy, size, 1, index);
    return tmSet(session, &o);
}

class ServiceTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { policyCardUp(); }
    void SetUp() override
    {
        pmDestroyDmKeys();
        policyLevels(0, 1280);
        ASSERT_EQ(pmCreateDmKeys(), 0);
        ASSERT_EQ(used(), 0);
    }
    void *openSession()
    {
        int error = 0;
        void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
        EXPECT_NE(s, nullptr) << std::hex << error;
        return s;
    }
    void commit(void *session)
    {
        int error = 0;
        EXPECT_EQ(tmCommit(session, &error), 0) << std::hex << error;
    }
    // A used service template at index t holding the IPsec indices, and rule 0 naming it.
    void policyHolds(void *session, int t, std::vector<int> ipsecIndices)
    {
        PmServicePolicy p;
        pmGetFreeServicePolicy(&p);
        p.useMark = PM_TEMPLATE_USED;
        p.kind = PM_BIT_CUSTOM;
        strcpy(p.name, "mine");
        for (size_t i = 0; i < ipsecIndices.size(); i++)
            p.services[i] = ipsecIndices[i];
        ASSERT_EQ(setStruct(session, cKeyPmServiceTemplate, &p, sizeof p, (uint32_t)t), 0);
        PmRule r;
        pmGetFreeRule(&r);
        r.action = 2;
        r.state = 0;
        r.type = 0x20000000;
        r.precedence = 3;
        r.addressTemplate = 0;
        r.serviceTemplate = t;
        ASSERT_EQ(setStruct(session, cKeyPmRule, &r, sizeof r, 0), 0);
    }
};

// ---------------------------------------------------------------- registration

struct RegistrationCase {
    const char *what;
    std::function<void()> before; // what is registered first
    std::function<PmService()> record;
    int result;
    const char *name; // entries of this name afterwards
    size_t entries;
    std::function<void(const std::vector<PmService> &)> check;
};

TEST_F(ServiceTable, RegistrationCases)
{
    const RegistrationCase cases[] = {
        {"the same service twice",
         [] {
             PmService s = simple("SNMP", 0, 161, 161, 17, 0x25);
             ASSERT_EQ(pmRegisterService(&s), 0);
         },
         [] { return simple("SNMP", 0, 161, 161, 17, 0x25); }, PM_SVC_EXISTS, "SNMP", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].localLow, 161u);
             EXPECT_EQ(e[0].localHigh, 0u);
             EXPECT_EQ(e[0].templateBits, 0x25u);
             EXPECT_EQ(e[0].status, (uint32_t)PM_STATUS_REGISTERED);
         }},
        {"a range inside a registered one",
         [] {
             PmService s = simple("FTP", 0, 5100, 5200, 6, 0x13);
             ASSERT_EQ(pmRegisterService(&s), 0);
         },
         [] { return simple("FTP", 0, 5120, 5122, 6, 0x100); }, PM_SVC_EXISTS, "FTP", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].localLow, 5100u) << "the covering entry keeps its range";
             EXPECT_EQ(e[0].localHigh, 5200u);
             EXPECT_EQ(e[0].templateBits, 0x113u);
         }},
        {"515-515 then 515-0",
         [] {
             PmService s = simple("LPD", 0, 515, 515, 6, 0x13);
             ASSERT_EQ(pmRegisterService(&s), 0);
         },
         [] {
             PmService s;
             pmSetService(&s, 0, "LPD", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 515, 0, 0, 4, 0x13);
             return s;
         },
         PM_SVC_EXISTS, "LPD", 1, [](const std::vector<PmService> &e) { EXPECT_EQ(e[0].localHigh, 0u); }},
        {"a server on every local port", [] {}, [] { return simple("ANYSRV", 0, 0, 65535, 6, 0x1); }, 0, "ANYSRV", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].localKind, (uint32_t)PM_RANGE_ANY);
             EXPECT_EQ(e[0].remoteKind, (uint32_t)PM_RANGE_ANY);
         }},
        {"a client from local 1024 to remote port 0", [] {},
         [] {
             PmService s;
             pmSetService(&s, 1, "ANYCLI", 17, PM_RANGE_SINGLE, 0, 0, PM_RANGE_SINGLE, 1024, 1024, 0, 4, 1);
             return s;
         },
         0, "ANYCLI", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].remoteKind, (uint32_t)PM_RANGE_ANY);
             EXPECT_EQ(e[0].localKind, (uint32_t)PM_RANGE_SINGLE);
         }},
        {"ICMP keeps kinds 0", [] {},
         [] {
             PmService s;
             pmSetService(&s, 0, "ICMPv4", 1, 0, 0, 65535, 0, 0, 65535, 0, 4, 0x801);
             return s;
         },
         0, "ICMPv4", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].localKind, 0u);
             EXPECT_EQ(e[0].remoteKind, 0u);
         }},
        {"the 243rd service",
         [] {
             for (int i = 0; i < PM_REG_SERVICES; i++) {
                 PmService s = simple(numbered("S", i).c_str(), 0, 1000 + i, 1000 + i, 6, 0x1);
                 ASSERT_EQ(pmRegisterService(&s), 0) << i;
             }
         },
         [] { return simple("ONE MORE", 0, 80, 80, 6, 0x1); }, PM_SVC_FULL, "ONE MORE", 0, nullptr},
        {"the 65th service of one template bit",
         [] {
             for (int i = 0; i < 64; i++) {
                 PmService s = simple(numbered("D", i).c_str(), 0, 2000 + i, 2000 + i, 17, 0x801);
                 ASSERT_EQ(pmRegisterService(&s), 0) << i;
             }
             PmService other = simple("OTHER BIT", 0, 80, 80, 6, 0x25);
             ASSERT_EQ(pmRegisterService(&other), 0) << "a service without the bit still fits";
         },
         [] { return simple("D 64", 0, 3000, 3000, 17, 0x801); }, PM_SVC_FULL, "D 64", 0, nullptr},
        {"a custom service named like a firmware one",
         [] {
             PmService s = simple("TELNET", 0, 23, 23, 6, 0x25);
             ASSERT_EQ(pmRegisterService(&s), 0);
         },
         [] { return simple("TELNET", 0, 2323, 2323, 6, PM_BIT_CUSTOM, PM_SOURCE_ADMIN); }, PM_SVC_EXISTS, "TELNET", 1,
         [](const std::vector<PmService> &e) {
             EXPECT_EQ(e[0].localLow, 2323u);
             EXPECT_EQ(e[0].source, (uint32_t)PM_SOURCE_FIRMWARE);
             EXPECT_EQ(e[0].templateBits, PM_BIT_CUSTOM | 0x25u);
         }},
        {"a legacy service registered again",
         [] {
             PmService s = simple("LEGACY", 0, 8080, 8080, 6, 0x9, PM_SOURCE_LEGACY);
             ASSERT_EQ(pmRegisterService(&s), 0);
         },
         [] { return simple("LEGACY", 0, 8080, 8080, 6, 0x9, PM_SOURCE_LEGACY); }, 0, "LEGACY", 1, nullptr},
    };
    for (const RegistrationCase &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.before();
        int before = used();
        PmService record = c.record();
        errnoSet(0x12345);
        int r = pmRegisterService(&record);
        EXPECT_EQ(r, c.result);
        if (c.result != 0) {
            EXPECT_EQ(errnoGet(), c.result) << "errno starts from 0";
        }
        std::vector<PmService> entries = named(c.name);
        ASSERT_EQ(entries.size(), c.entries);
        if (c.result == PM_SVC_FULL) {
            EXPECT_EQ(used(), before) << "nothing written";
        }
        if (c.check)
            c.check(entries);
    }
}

TEST_F(ServiceTable, RefusedRecords)
{
    PmService s = simple("", 0, 80, 80, 6, 1);
    EXPECT_EQ(pmRegisterService(&s), -1);
    EXPECT_EQ(errnoGet(), PM_SVC_BAD_ARG);
    EXPECT_EQ(pmRegisterService(nullptr), -1);
    EXPECT_EQ(pmUnregisterService(nullptr), -1);
    PmService t = simple("X", 0, 80, 80, 6, 1);
    EXPECT_EQ(pmRegisterServiceTM(&t, nullptr), -1);
    EXPECT_EQ(errnoGet(), PM_SVC_BAD_ARG);
    EXPECT_EQ(used(), 0);
}

// The session variant: legacy entries never match, and nothing is written before the commit.
TEST_F(ServiceTable, SessionVariant)
{
    PmService legacy = simple("LEGACY", 0, 8080, 8080, 6, 0x9, PM_SOURCE_LEGACY);
    ASSERT_EQ(pmRegisterService(&legacy), 0);
    PmService mgmt = simple("MGMT", 0, 9000, 9000, 6, 0x25, PM_SOURCE_DEVICE_MGMT);
    ASSERT_EQ(pmRegisterService(&mgmt), 0);

    void *session = openSession();
    PmService again = simple("LEGACY", 0, 8080, 8080, 6, 0x9, PM_SOURCE_LEGACY);
    EXPECT_EQ(pmRegisterServiceTM(&again, session), 0);
    PmService mgmtAgain = simple("MGMT", 0, 9000, 9000, 6, 0x25, PM_SOURCE_DEVICE_MGMT);
    EXPECT_EQ(pmRegisterServiceTM(&mgmtAgain, session), PM_SVC_EXISTS);
    EXPECT_EQ(named("LEGACY").size(), 1u) << "not before the commit";
    EXPECT_EQ(pmGetServiceIndexByNameAndCfg(session, mirlKeyPmRegService, "LEGACY", PM_SOURCE_LEGACY, 1), 2)
        << "the session sees its own second entry";
    commit(session);
    EXPECT_EQ(named("LEGACY").size(), 2u);
    EXPECT_EQ(named("MGMT").size(), 1u);
}

// ---------------------------------------------------------------- the IPsec service table

TEST_F(ServiceTable, ServicesThePolicyHoldsStay)
{
    PmService telnet = simple("TELNET", 0, 23, 23, 6, 0x25);
    ASSERT_EQ(pmRegisterService(&telnet), 0);
    ASSERT_EQ(pmAddCustomService(nullptr, "Mine", 0, 7000, 7001, 0, 0, 6, PM_SOURCE_ADMIN), -1)
        << "registered, but no session for the IPsec service table";
    void *session = openSession();
    ASSERT_EQ(pmAddCustomService(session, "Custom", 0, 7100, 7100, 0, 0, 6, PM_SOURCE_ADMIN), 0);
    ASSERT_EQ(pmAddIpsecService(session, "TELNET", PM_SOURCE_FIRMWARE), 0);
    EXPECT_EQ(pmAddIpsecService(session, "NOBODY", PM_SOURCE_FIRMWARE), -1);
    int custom = pmGetServiceIndexByNameAndCfg(session, cKeyPmIpsecService, "Custom", PM_SOURCE_ADMIN, 0);
    int telnetIndex = pmGetServiceIndexByNameAndCfg(session, cKeyPmIpsecService, "TELNET", PM_SOURCE_FIRMWARE, 0);
    ASSERT_GE(custom, 0);
    ASSERT_GE(telnetIndex, 0);
    policyHolds(session, 0, {custom});
    commit(session);
    EXPECT_EQ(named("Custom", cKeyPmIpsecService)[0].status, (uint32_t)PM_STATUS_IN_POLICY);

    // Unregistering a service the IPsec service table holds.
    PmService gone = simple("TELNET", 0, 23, 23, 6, 0x25);
    EXPECT_EQ(pmUnregisterService(&gone), PM_SVC_IN_USE);
    EXPECT_EQ(named("TELNET").size(), 1u);

    // Deleting the custom service a template holds: refused, the caller abandons the session.
    ASSERT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(named("Custom")[0].status, (uint32_t)PM_STATUS_IN_POLICY);
    EXPECT_EQ(named("TELNET")[0].status, (uint32_t)PM_STATUS_REGISTERED) << "in the table, in no rule";
    session = openSession();
    EXPECT_EQ(pmDeleteService(session, "Custom", PM_SOURCE_ADMIN), PM_SVC_IN_USE);
    tmAbort(session);
    EXPECT_EQ(named("Custom").size(), 1u);

    // The template gone, the unused IPsec entries leave (a custom one stays, registered).
    session = openSession();
    PmServicePolicy none;
    pmGetFreeServicePolicy(&none);
    ASSERT_EQ(setStruct(session, cKeyPmServiceTemplate, &none, sizeof none, 0), 0);
    EXPECT_EQ(pmDeleteUnusedIpsecService(session), 0);
    commit(session);
    EXPECT_TRUE(named("TELNET", cKeyPmIpsecService).empty());
    ASSERT_EQ(named("Custom", cKeyPmIpsecService).size(), 1u);
    EXPECT_EQ(named("Custom", cKeyPmIpsecService)[0].status, (uint32_t)PM_STATUS_REGISTERED);
    EXPECT_EQ(named("TELNET")[0].status, (uint32_t)PM_STATUS_REGISTERED);
    EXPECT_EQ(pmUnregisterService(&gone), 0);
    EXPECT_TRUE(named("TELNET").empty());
}

TEST_F(ServiceTable, DeletingACustomService)
{
    void *session = openSession();
    ASSERT_EQ(pmAddCustomService(session, "Custom", 0, 7100, 7100, 0, 0, 6, PM_SOURCE_ADMIN), 0);
    commit(session);
    ASSERT_EQ(named("Custom", cKeyPmIpsecService).size(), 1u);

    // A template holds its IPsec entry (no rule names the template): refused.
    session = openSession();
    PmServicePolicy p;
    pmGetFreeServicePolicy(&p);
    p.useMark = PM_TEMPLATE_USED;
    p.kind = PM_BIT_CUSTOM;
    strcpy(p.name, "held");
    p.services[5] = pmGetServiceIndexByNameAndCfg(session, cKeyPmIpsecService, "Custom", PM_SOURCE_ADMIN, 0);
    ASSERT_EQ(setStruct(session, cKeyPmServiceTemplate, &p, sizeof p, 3), 0);
    commit(session);
    ASSERT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(named("Custom")[0].status, (uint32_t)PM_STATUS_REGISTERED);
    session = openSession();
    EXPECT_EQ(pmDeleteService(session, "Custom", PM_SOURCE_ADMIN), PM_SVC_IN_USE);
    tmAbort(session);
    EXPECT_EQ(named("Custom").size(), 1u);

    // Without the template the service leaves both tables.
    session = openSession();
    pmGetFreeServicePolicy(&p);
    ASSERT_EQ(setStruct(session, cKeyPmServiceTemplate, &p, sizeof p, 3), 0);
    EXPECT_EQ(pmDeleteService(session, "Custom", PM_SOURCE_ADMIN), 0);
    EXPECT_EQ(pmDeleteService(session, "", PM_SOURCE_ADMIN), -1);
    commit(session);
    EXPECT_TRUE(named("Custom").empty());
    EXPECT_TRUE(named("Custom", cKeyPmIpsecService).empty());
}

TEST_F(ServiceTable, AddingServicesByTemplateBit)
{
    void *session = openSession();
    EXPECT_EQ(pmAddIpsecServiceByType(session, 0x800), -1) << "no service carries the bit";
    EXPECT_EQ(pmAddIpsecServiceByType(session, 0x200), -1) << "not a template bit";
    EXPECT_EQ(pmAddIpsecServiceByType(nullptr, 0x800), -1);
    PmService slp = simple("SLP", 0, 427, 427, 17, 0x801), web = simple("WEB", 0, 80, 80, 6, 0x25);
    ASSERT_EQ(pmRegisterService(&slp), 0);
    ASSERT_EQ(pmRegisterService(&web), 0);
    EXPECT_EQ(pmAddIpsecServiceByType(session, 0x800), 0);
    EXPECT_EQ(pmAddIpsecServiceByType(session, 0x800), 0) << "once";
    EXPECT_EQ(pmAddOneIpsecService(session, &web), 0);
    PmService stranger = simple("STRANGER", 0, 81, 81, 6, 0x25);
    EXPECT_EQ(pmAddOneIpsecService(session, &stranger), -1) << "not registered";
    commit(session);
    EXPECT_EQ(used(cKeyPmIpsecService), 2);
    ASSERT_EQ(named("SLP", cKeyPmIpsecService).size(), 1u);
    EXPECT_EQ(named("SLP", cKeyPmIpsecService)[0].status, (uint32_t)PM_STATUS_IN_POLICY);
}

// Template slots come from flash: indices outside the table are skipped, not followed.
TEST_F(ServiceTable, TemplateSlotsOutsideTheTableAreIgnored)
{
    PmService s = simple("WEB", 0, 80, 80, 6, 0x25);
    ASSERT_EQ(pmRegisterService(&s), 0);
    void *session = openSession();
    ASSERT_EQ(pmAddIpsecService(session, "WEB", PM_SOURCE_FIRMWARE), 0);
    commit(session);
    // Stored records as a flash image may hold them (the checks refuse them in a session).
    PmServicePolicy held;
    pmGetFreeServicePolicy(&held);
    held.useMark = PM_TEMPLATE_USED;
    held.kind = PM_BIT_CUSTOM;
    strcpy(held.name, "mine");
    const int slots[] = {64, -1, 100000, -10};
    for (size_t i = 0; i < 4; i++)
        held.services[i] = slots[i];
    ASSERT_EQ(setPmArrayStruct(cKeyPmServiceTemplate, &held, 0), 0);
    PmRule wild;
    pmGetFreeRule(&wild);
    wild.type = 0x20000000;
    wild.action = 2;
    wild.serviceTemplate = 1000;
    ASSERT_EQ(setPmArrayStruct(cKeyPmRule, &wild, 1), 0);
    wild.serviceTemplate = 0;
    ASSERT_EQ(setPmArrayStruct(cKeyPmRule, &wild, 0), 0);
    session = openSession();
    EXPECT_EQ(pmDeleteUnusedIpsecService(session), 0);
    commit(session);
    EXPECT_TRUE(named("WEB", cKeyPmIpsecService).empty());
    EXPECT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(named("WEB")[0].status, (uint32_t)PM_STATUS_REGISTERED);
}

TEST_F(ServiceTable, StatusesFromTheOffloadLevels)
{
    struct {
        uint32_t printer, card;
        size_t legacyLeft;
    } cases[] = {{0, 1280, 1}, {1280, 1280, 0}, {1280, 1000, 1}, {1024, 1024, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.printer) + "/" + std::to_string(c.card));
        SetUp();
        PmService legacy = simple("LEGACY", 0, 8080, 8080, 6, 0x9, PM_SOURCE_LEGACY);
        ASSERT_EQ(pmRegisterService(&legacy), 0);
        PmService own = simple("OWN", 0, 80, 80, 6, 0x25);
        ASSERT_EQ(pmRegisterService(&own), 0);
        ASSERT_EQ(dmSetUint32(mirlKeyXip2PrinterLevel, c.printer, 0), 0);
        ASSERT_EQ(dmSetUint32(mirlKeyXip2CardLevel, c.card, 0), 0);
        EXPECT_EQ(pmUpdateServiceStatus(), 0);
        EXPECT_EQ(named("LEGACY").size(), c.legacyLeft);
        EXPECT_EQ(named("OWN").size(), 1u);
    }
}

// ---------------------------------------------------------------- the display order

TEST_F(ServiceTable, OrderedListIsAStableSort)
{
    // 242 elements with many equal keys, some of them empty; names keep the insertion order.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<PmService> expected;
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (next(7) == 0) {
            pmGetDefaultService(&s);
        } else {
            const uint32_t protocols[] = {6, 17, 1};
            pmSetService(&s, next(2), numbered(next(2) ? "svc" : "SVC", i).c_str(), protocols[next(3)], 1,
                         next(3) * 100, 0, 2, next(4) * 10, 0, 2, 4, 1);
            expected.push_back(s);
        }
        ASSERT_EQ(setPmArrayStruct(mirlKeyPmRegService, &s, (uint32_t)i), 0); // not all of them valid
    }
    std::stable_sort(expected.begin(), expected.end(), [](const PmService &a, const PmService &b) {
        if (a.direction != b.direction)
            return a.direction < b.direction;
        if (a.protocol != b.protocol)
            return a.protocol < b.protocol;
        if (a.localLow != b.localLow)
            return a.localLow < b.localLow;
        return a.remoteLow < b.remoteLow;
    });
    std::vector<PmService> list(PM_REG_SERVICES);
    ASSERT_EQ(pmGetServiceOrderedList(nullptr, mirlKeyPmRegService, list.data(), PM_REG_SERVICES, 3, 2, 4, 5), 0);
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(memcmp(&list[i], &expected[i], sizeof(PmService)), 0) << i << " " << list[i].name;
    for (size_t i = expected.size(); i < list.size(); i++)
        EXPECT_EQ(list[i].source, 0u) << "the rest is empty";

    // By name, ignoring case: "SVC 3" and "svc 3" compare equal.
    PmService a, b;
    pmSetService(&a, 0, "abc", 6, 1, 0, 0, 2, 1, 0, 2, 4, 1);
    pmSetService(&b, 0, "ABD", 6, 1, 0, 0, 2, 1, 0, 2, 4, 1);
    EXPECT_LT(pmServiceCompare(&a, &b, 1), 0);
    EXPECT_EQ(pmServiceDoSwap(&a, &b, 1, 0, 0, 0), 1);
    EXPECT_EQ(pmServiceDoSwap(&b, &a, 1, 0, 0, 0), 0);
    strcpy(b.name, "ABC");
    EXPECT_EQ(pmServiceCompare(&a, &b, 1), 0);
    EXPECT_EQ(pmServiceCompare(&a, &b, 9), 0);
}

TEST_F(ServiceTable, OrderedListCountsAndSwitches)
{
    PmService untouched[PM_REG_SERVICES + 1];
    memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, mirlKeyPmRegService, untouched, 243, 3, 2, 4, 5), -1);
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, cKeyPmIpsecService, untouched, 65, 3, 2, 4, 5), -1);
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, 0x104f0099, untouched, 1, 3, 2, 4, 5), -1);
    EXPECT_EQ(((uint8_t *)untouched)[0], 0x5A) << "nothing read";
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, mirlKeyPmHiLvlService, untouched, 64, 1, 0, 0, 0), 0);
    EXPECT_STREQ(untouched[0].name, "Bonjour");

    void *session = openSession();
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(pmIsXcastServiceEnabled(session, i), i < 9 ? 1 : 0) << i;
    EXPECT_EQ(pmSetXcastService(session, 9, 1), 0);
    EXPECT_EQ(pmIsXcastServiceEnabled(session, 9), 1);
    errnoSet(0);
    EXPECT_EQ(pmSetXcastService(session, 10, 1), -1);
    EXPECT_EQ(errnoGet(), PM_SVC_TABLE);
    EXPECT_EQ(pmIsXcastServiceEnabled(session, 10), 0);
    EXPECT_EQ(pmSetXcastService(nullptr, 1, 0), -1);
    commit(session);
    uint32_t v = 0;
    ASSERT_GE(dmGetStruct(cKeyPmPassXcastService, &v, sizeof v, 9), 0);
    EXPECT_EQ(v, 1u);
}

// ---------------------------------------------------------------- the high-level table

TEST_F(ServiceTable, HighLevelTableIsTheBuiltInList)
{
    const struct {
        int index;
        const char *name;
        uint32_t protocol, direction, localKind, localLow, remoteKind, remoteLow, source, bits;
    } rows[] = {
        {0, "ICMPv6", 58, 0, 2, 1, 0, 0, 4, 0x1001},           {1, "ICMPv6", 58, 0, 2, 2, 0, 0, 4, 0x1001},
        {2, "ICMPv6", 58, 0, 2, 3, 0, 0, 4, 0x1001},           {3, "ICMPv6", 58, 0, 2, 4, 0, 0, 4, 0x1001},
        {4, "ICMPv6", 58, 0, 2, 130, 0, 0, 4, 0x1001},         {5, "ICMPv6", 58, 0, 2, 131, 0, 0, 4, 0x1001},
        {6, "ICMPv6", 58, 0, 2, 132, 0, 0, 4, 0x1001},         {7, "ICMPv6", 58, 0, 2, 133, 0, 0, 4, 0x1001},
        {8, "ICMPv6", 58, 0, 2, 134, 0, 0, 4, 0x1001},         {9, "ICMPv6", 58, 0, 2, 135, 0, 0, 4, 0x1001},
        {10, "ICMPv6", 58, 0, 2, 136, 0, 0, 4, 0x1001},        {11, "ICMPv6", 58, 0, 2, 143, 0, 0, 4, 0x1001},
        {12, "HTTPS", 6, 0, 2, 443, 1, 0, 4, 0x2001},          {13, "DHCPv4/BOOTP", 17, 1, 1, 0, 2, 67, 4, 0x4001},
        {14, "DHCPv4/BOOTP", 17, 1, 1, 0, 2, 68, 4, 0x4001},   {15, "DHCPv6", 17, 1, 1, 0, 2, 547, 4, 0x4001},
        {16, "NTP", 17, 1, 1, 0, 2, 123, 3, 0xc001},           {17, "SLP", 17, 1, 1, 0, 2, 427, 4, 0x4001},
        {18, "SLP", 17, 0, 2, 427, 1, 0, 4, 0x4001},           {19, "Bonjour", 17, 1, 1, 0, 2, 5353, 4, 0x4001},
        {20, "Bonjour", 17, 0, 2, 5353, 1, 0, 4, 0x4001},      {21, "WS-Discovery", 17, 1, 2, 3702, 1, 0, 4, 0x4001},
        {22, "WS-Discovery", 17, 0, 2, 3702, 1, 0, 4, 0x4001}, {23, "ICMPv4", 1, 0, 0, 0, 0, 0, 4, 0x4001},
        {24, "ICMPv6", 58, 0, 0, 0, 0, 0, 4, 0x4001},          {25, "IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},
        {26, "IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},           {27, "Kerberos", 6, 1, 1, 0, 2, 88, 4, 0x8001},
        {28, "Kerberos", 17, 1, 1, 0, 2, 88, 4, 0x8001},
    };
    for (auto &r : rows) {
        PmService s = element(mirlKeyPmHiLvlService, r.index);
        EXPECT_STREQ(s.name, r.name) << r.index;
        EXPECT_EQ(s.protocol, r.protocol) << r.index;
        EXPECT_EQ(s.direction, r.direction) << r.index;
        EXPECT_EQ(s.localKind, r.localKind) << r.index;
        EXPECT_EQ(s.localLow, r.localLow) << r.index;
        EXPECT_EQ(s.remoteKind, r.remoteKind) << r.index;
        EXPECT_EQ(s.remoteLow, r.remoteLow) << r.index;
        EXPECT_EQ(s.status, 2u) << r.index;
        EXPECT_EQ(s.source, r.source) << r.index;
        EXPECT_EQ(s.templateBits, r.bits) << r.index;
        EXPECT_EQ(s.localHigh, 0u) << r.index;
        EXPECT_EQ(s.remoteHigh, 0u) << r.index;
    }
    EXPECT_EQ(element(mirlKeyPmHiLvlService, 29).templateBits, PM_BIT_EMPTY);
    EXPECT_EQ(used(mirlKeyPmHiLvlService), PM_HI_LVL_BUILT_IN);
}

// ---------------------------------------------------------------- tasks at once

TEST_F(ServiceTable, EightTasksRegisterAtOnce)
{
    std::vector<std::thread> tasks;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; t++)
        tasks.emplace_back([t, &failures] {
            for (int i = 0; i < 30; i++) {
                std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
                PmService s = simple(name.c_str(), 0, 10000 + t * 100 + i, 10000 + t * 100 + i, 6, 0x1);
                if (pmRegisterService(&s) != 0)
                    failures[t]++;
            }
        });
    for (std::thread &t : tasks)
        t.join();
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(used(), 240);
    for (int t = 0; t < 8; t++)
        for (int i = 0; i < 30; i++)
            EXPECT_EQ(named(("T" + std::to_string(t) + "-" + std::to_string(i)).c_str()).size(), 1u);
}

} // namespace

namespace {

// ---------------------------------------------------------------- the stored tables

// Runs last: it restarts the data manager from what it saved.
TEST(StoredTables, KeepTheirBytesAcrossARestart)
{
    if (Dm::pToMe == nullptr) {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    }
    pmDestroyDmKeys();
    ASSERT_EQ(pmCreateDmKeys(), 0);
    PmService service;
    pmSetService(&service, 1, "Stored", 17, PM_RANGE_RANGE, 7000, 7010, PM_RANGE_ANY, 0, 0, PM_STATUS_REGISTERED,
                 PM_SOURCE_ADMIN, PM_BIT_CUSTOM | 1);
    PmServicePolicy policy;
    pmGetFreeServicePolicy(&policy);
    policy.useMark = PM_TEMPLATE_USED;
    policy.kind = PM_BIT_CUSTOM;
    strcpy(policy.name, "Stored template");
    policy.services[0] = 7;
    PmRule rule;
    pmGetFreeRule(&rule);
    rule.action = 3;
    rule.state = 1;
    rule.type = 0x20000000;
    rule.precedence = 77;
    rule.addressTemplate = 1;
    rule.serviceTemplate = 2;
    uint32_t off = 0, on = 1;
    ASSERT_GE(dmSetStruct(cKeyPmIpsecService, &service, sizeof service, 7), 0);
    ASSERT_GE(dmSetStruct(cKeyPmServiceTemplate, &policy, sizeof policy, 2), 0);
    ASSERT_GE(dmSetStruct(cKeyPmRule, &rule, sizeof rule, 4), 0);
    ASSERT_GE(dmSetStruct(cKeyPmPassXcastService, &off, sizeof off, 2), 0);
    ASSERT_GE(dmSetStruct(cKeyPmPassXcastService, &on, sizeof on, 20), 0);
    PmService registered = simple("Gone", 0, 80, 80, 6, 1);
    ASSERT_EQ(pmRegisterService(&registered), 0);

    Dm::pToMe->persKeyTable->save();
    ASSERT_EQ(dmShutdown(), 0);
    ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
    ASSERT_EQ(pmCreateDmKeys(), 0);

    PmService s = element(cKeyPmIpsecService, 7);
    service.status = PM_STATUS_TEMPLATE; // what every start makes of a stored service
    EXPECT_EQ(memcmp(&s, &service, sizeof s), 0);
    PmServicePolicy p;
    ASSERT_GE(dmGetStruct(cKeyPmServiceTemplate, &p, sizeof p, 2), 0);
    EXPECT_EQ(memcmp(&p, &policy, sizeof p), 0);
    PmRule r;
    ASSERT_GE(dmGetStruct(cKeyPmRule, &r, sizeof r, 4), 0);
    EXPECT_EQ(memcmp(&r, &rule, sizeof r), 0);
    uint32_t v = 9;
    ASSERT_GE(dmGetStruct(cKeyPmPassXcastService, &v, sizeof v, 2), 0);
    EXPECT_EQ(v, 0u) << "a stored switch keeps its value";
    ASSERT_GE(dmGetStruct(cKeyPmPassXcastService, &v, sizeof v, 20), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_GE(dmGetStruct(cKeyPmPassXcastService, &v, sizeof v, 0), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(used(), 0) << "the registered services start again empty";
    dmShutdown();
}

} // namespace
