// Leaves backed by the configuration store, through the engine: a test MIB under ENT.99 whose
// routines call the leaf entry points with a key, a kind and a mode, and the conversion, error
// and special-key rules seen from a manager's requests.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpEnt.h"
#include "snmpLeaf.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "zvkhost.h"

namespace {

// Test keys: a number (at most 100), a text (printable, 16), a structure and a Unicode value
// (first byte not 0xFF), an address (not 0.0.0.0), a number whose set can be made to fail.
constexpr uint32_t kU = 0x887F0001u, kS = 0x987F0002u, kT = 0x907F0003u, kW = 0xA87F0004u, kIp = 0xA07F0005u,
                   kFail = 0x887F0009u, kBg = 0x887F000Au;

bool g_failCommit;

int validU(uint32_t, const void *v, uint32_t)
{
    uint32_t x;
    memcpy(&x, v, 4);
    return x <= 100 ? 0 : -1;
}
int validS(uint32_t, const void *v, uint32_t)
{
    for (const char *p = (const char *)v; *p; p++)
        if (*p < 0x20)
            return -1;
    return 0;
}
int validBytes(uint32_t, const void *v, uint32_t) { return ((const uint8_t *)v)[0] == 0xFF ? -1 : 0; }
int validIp(uint32_t, const void *v, uint32_t)
{
    uint32_t x;
    memcpy(&x, v, 4);
    return x != 0 ? 0 : -1;
}
int failingSet(void *c, const void *v, uint32_t k, uint32_t l, uint32_t i)
{
    return g_failSet ? -1 : dmSetDefault(c, v, k, l, i);
}
int commitCheck(void *, int *) { return g_failCommit ? -1 : 0; }

struct LeafPlan {
    uint32_t key;
    int kind;
    int mode;
    uint32_t size;
};

const uint8_t kTags[8] = {0,
                          SNMP_TAG_INTEGER,
                          SNMP_TAG_COUNTER32,
                          SNMP_TAG_TIMETICKS,
                          SNMP_TAG_IPADDRESS,
                          SNMP_TAG_OCTET_STRING,
                          SNMP_TAG_OCTET_STRING,
                          SNMP_TAG_OCTET_STRING};

void serve(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    const LeafPlan *s = (const LeafPlan *)vb->leaf.cookie;
    if (snmpAllocatePrivate(step, vb, s->kind, s->size) != 0) {
        testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    void *session = nullptr;
    if (s->mode == SNMP_MODE_SESSION && (step == SNMP_STEP_TEST || step == SNMP_STEP_SET)) {
        if (snmpStartTmSession() != 0) {
            testproc_error(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        session = pSnmpTmContext;
    }
    uint32_t extra = pkt->priv != nullptr ? *(uint8_t *)pkt->priv : 0;
    SnmpLeafRoutine undo = vb->leaf.test; // the test routine serves undo by step below
    int r;
    if (s->kind <= SNMP_KIND_TIMETICKS) {
        uint32_t value = 0;
        r = snmpProcessIntLeaf(step, pkt, vb, s->key, &value, (uint32_t *)vb->priv, undo, s->kind, session, s->mode, 0,
                               extra);
    } else if (s->kind == SNMP_KIND_IPADDRESS) {
        uint32_t value = 0;
        r = snmpProcessIpLeaf(step, pkt, vb, s->key, &value, (uint32_t *)vb->priv, undo, session, s->mode, 0, extra);
    } else {
        uint8_t value[300];
        r = snmpProcessStrLeaf(step, pkt, vb, s->key, value, (uint8_t *)vb->priv, s->size, undo, s->kind, session,
                               s->mode, 0, extra);
    }
    if (r != 0)
        return;
    if (step == SNMP_STEP_TEST)
        testproc_good(pkt, vb);
    else if (step == SNMP_STEP_SET)
        setproc_good(pkt, vb);
    else if (step == SNMP_STEP_UNDO)
        undoproc_good(pkt, vb);
}

// The engine's phase decides the step; undo comes through the routine the set step stored.
void leafGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { serve(SNMP_STEP_GET, pkt, vb); }
void leafTest(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    serve(vb->undo != nullptr ? SNMP_STEP_UNDO : SNMP_STEP_TEST, pkt, vb);
}
void leafSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { serve(SNMP_STEP_SET, pkt, vb); }

// Error answers from a table: the errno or configuration code the test step fails with.
int g_errStep;
uint32_t g_errCode;
void errorGet(SnmpArc last, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    errnoSet((int)g_errCode);
    if (last == 40)
        snmpSendDmError(pkt, vb, SNMP_STEP_GET);
    else
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_GET, g_errCode);
}
void errorTest(SnmpArc last, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (g_errStep != SNMP_STEP_TEST) {
        testproc_good(pkt, vb);
        return;
    }
    errnoSet((int)g_errCode);
    if (last == 40)
        snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
    else
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_TEST, g_errCode);
}
void errorSet(SnmpArc last, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    errnoSet((int)g_errCode);
    if (last == 40)
        snmpSendDmError(pkt, vb, SNMP_STEP_SET);
    else
        snmpSendTcpTransError(pkt, vb, SNMP_STEP_SET, g_errCode);
}

// A set handed to the background task.
void bgTest(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { testproc_good(pkt, vb); }
void bgSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (snmpProcessLeafSetInBg(SNMP_STEP_SET, SNMP_KIND_INTEGER, kBg, vb, SNMP_MODE_DIRECT, 0,
                               (uint32_t)vb->value.v.i32) == 0)
        setproc_good(pkt, vb);
    else
        setproc_error(pkt, vb, SNMP_ERR_GENERR);
}
void bgGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { getproc_got_int32(pkt, vb, 0); }

struct Keys {
    uint32_t u = 0, fail = 0, bg = 0;
    char s[16] = "";
    uint8_t t[8] = {}, w[8] = {};
    uint32_t ip = 0;
    // other owners' objects that the special rules read
    uint32_t method = 0, facility = 0, tls = 0, bpType = 0, bpDetail = 0, spi = 0, dot1xInit = 0, tcpState = 1;
    uint32_t lastReconfig = 0, ftp = 0, ftp2 = 0, rawPorts[2] = {}, rawPrinters[2] = {}, rawNum = 0, aclNum = 0;
    uint32_t configServer = 0;
    char suffix[256] = "", password[17] = "";
    uint8_t dot1x[260] = {};
} g_keys;

const LeafPlan kSpecs[] = {
    // arcs 1..7 direct, 11..17 in the session
    {kU, 1, 2, 4}, {kU, 2, 2, 4}, {kU, 3, 2, 4}, {kIp, 4, 2, 4}, {kS, 5, 2, 16}, {kT, 6, 2, 8}, {kW, 7, 2, 8},
    {kU, 1, 1, 4}, {kU, 2, 1, 4}, {kU, 3, 1, 4}, {kIp, 4, 1, 4}, {kS, 5, 1, 16}, {kT, 6, 1, 8}, {kW, 7, 1, 8},
};
struct Special {
    SnmpArc arc;
    LeafPlan plan;
} const kSpecial[] = {
    {20, {kFail, 1, 2, 4}},         {24, {0x88011031u, 1, 1, 4}},  {25, {0x88011031u, 1, 1, 4}},
    {28, {0x98011020u, 5, 1, 17}},  {29, {0x98011020u, 5, 1, 17}}, {30, {0x88011053u, 1, 2, 4}},
    {31, {0x88011006u, 1, 2, 4}},   {32, {0x88430068u, 1, 2, 4}},  {33, {0x080B0001u, 1, 2, 4}},
    {34, {0x8830000Cu, 1, 2, 4}},   {35, {0x08360012u, 1, 2, 4}},  {36, {0x28012027u, 7, 2, 256}},
    {37, {0x08090003u, 1, 2, 4}},   {38, {0x084D0015u, 3, 2, 4}},  {39, {0x8801200Au, 1, 1, 4}},
    {42, {0x200A002Fu, 4, 2, 4}},   {43, {0x200A0030u, 4, 2, 4}},  {44, {0x9001800Cu, 1, 2, 4}},
    {45, {0x9001800Cu, 6, 2, 256}}, {51, {0x880A0041u, 1, 1, 4}},
};

void addLeaf(SnmpArc arc, const LeafPlan *plan)
{
    SnmpArc oid[] = {SNMP_ENT_ARCS, 99, arc};
    SnmpMibLeaf leaf = {};
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | kTags[plan->kind];
    leaf.get = leafGet;
    leaf.test = leafTest;
    leaf.set = leafSet;
    leaf.cookie = (void *)plan;
    ASSERT_EQ(snmpdLeafAdd(9, oid, &leaf), 0) << arc;
}

void addRoutineLeaf(SnmpArc arc, uint8_t tag, SnmpLeafRoutine get, SnmpLeafRoutine test, SnmpLeafRoutine set)
{
    SnmpArc oid[] = {SNMP_ENT_ARCS, 99, arc};
    SnmpMibLeaf leaf = {};
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | tag;
    leaf.get = get;
    leaf.test = test;
    leaf.set = set;
    ASSERT_EQ(snmpdLeafAdd(9, oid, &leaf), 0) << arc;
}

void u32Key(uint32_t key, uint32_t *variable, DmValidateFunc v = nullptr, uint32_t count = 1)
{
    dmCreateUint32(key, count > 1 ? dmGetDefaultArray : dmGetDefault, count > 1 ? dmSetDefaultArray : dmSetDefault, v,
                   0, variable, count);
}

} // namespace

bool g_failSet;

void testMibUp()
{
    static bool up;
    if (up)
        return;
    up = true;
    agentUp();
    Keys &k = g_keys;
    u32Key(kU, &k.u, validU);
    dmCreateUint32(kFail, dmGetDefault, failingSet, nullptr, 0, &k.fail, 1);
    u32Key(kBg, &k.bg);
    dmCreateString(kS, dmGetDefault, dmSetDefault, validS, "", sizeof k.s, k.s, 1);
    static const uint8_t zeros[8] = {};
    dmCreateStruct(kT, dmGetDefault, dmSetDefault, validBytes, zeros, sizeof k.t, k.t, 1);
    dmCreateUniCode(kW, dmGetDefault, dmSetDefault, validBytes, zeros, 0, sizeof k.w, k.w, 1);
    dmCreateIpAddr(kIp, dmGetDefault, dmSetDefault, validIp, ipWord("192.0.2.99"), &k.ip, 1);
    u32Key(0x88011053u, &k.method);
    u32Key(0x88011006u, &k.facility);
    u32Key(0x88430068u, &k.tls);
    u32Key(0x080B0001u, &k.bpType);
    u32Key(0x080B0002u, &k.bpDetail);
    u32Key(0x8830000Cu, &k.spi);
    u32Key(0x08360012u, &k.dot1xInit);
    u32Key(0x08090003u, &k.tcpState);
    u32Key(0x084D0015u, &k.lastReconfig);
    u32Key(0x8801200Au, &k.ftp);
    u32Key(0x88012031u, &k.ftp2);
    u32Key(0x88011031u, k.rawPorts, nullptr, 2);
    u32Key(0x88011032u, k.rawPrinters, nullptr, 2);
    u32Key(0x88011034u, &k.rawNum);
    u32Key(0x88011009u, &k.aclNum);
    dmCreateIpAddr(0xA04D0014u, dmGetDefault, dmSetDefault, nullptr, 0, &k.configServer, 1);
    dmCreateUniCode(0x28012027u, dmGetDefault, dmSetDefault, nullptr, (const unsigned char *)"", 0, sizeof k.suffix,
                    k.suffix, 1);
    dmCreateString(0x98011020u, dmGetDefault, dmSetDefault, nullptr, "", sizeof k.password, k.password, 1);
    static const uint8_t dot1xZeros[260] = {};
    dmCreateStruct(0x9001800Cu, dmGetDefault, dmSetDefault, nullptr, dot1xZeros, sizeof k.dot1x, k.dot1x, 1);
    for (SnmpArc i = 0; i < 14; i++)
        addLeaf(i < 7 ? i + 1 : i + 4, &kSpecs[i]);
    for (const Special &s : kSpecial)
        addLeaf(s.arc, &s.plan);
    addRoutineLeaf(40, SNMP_TAG_INTEGER, errorGet, errorTest, errorSet);
    addRoutineLeaf(41, SNMP_TAG_INTEGER, errorGet, errorTest, errorSet);
    addRoutineLeaf(50, SNMP_TAG_INTEGER, bgGet, bgTest, bgSet);
    tmManagerRegistration_t manager = {commitCheck, nullptr, 0};
    int error = 0;
    ASSERT_EQ(tmRegisterManager(eCfgMgrGeneral, &manager, &error), 0);
}

namespace {

class Leaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        testMibUp();
        agentReset();
        ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "private", 0), 0);
        g_failSet = g_failCommit = false;
        heldBefore = snmpdMemoryInUse();
    }
    void TearDown() override
    {
        EXPECT_EQ(snmpdMemoryInUse(), heldBefore);
        EXPECT_EQ(snmpTmSessionInUse, 0);
    }
    uint32_t heldBefore = 0;
};

const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;

std::string E99(int arc) { return "E.99." + std::to_string(arc) + ".0"; }

// A value of the kind, good or refused by the key's validator.
Vb valueOf(int kind, int arc, bool good)
{
    std::string n = E99(arc);
    switch (kind) {
    case 1: return integer(n, good ? 42 : 101);
    case 2: return unsig(n, SNMP_TAG_COUNTER32, good ? 42 : 101);
    case 3: return unsig(n, SNMP_TAG_TIMETICKS, good ? 42 : 101);
    case 4: return ipaddr(n, good ? "198.51.100.7" : "0.0.0.0");
    case 5: return octets(n, good ? "hello" : "bad\x01");
    default:
        return octets(n, good ? std::string("ABCD")
                              : std::string("\xFF"
                                            "BCD"));
    }
}

void expectStored(int kind, bool good)
{
    switch (kind) {
    case 1:
    case 2:
    case 3: EXPECT_EQ(u32(kU), good ? 42u : 0u); break;
    case 4: {
        uint32_t a = 0;
        dmGetIpAddr(kIp, &a, 0);
        EXPECT_EQ(a, ipWord(good ? "198.51.100.7" : "192.0.2.99"));
        break;
    }
    case 5: EXPECT_EQ(str(kS), good ? "hello" : ""); break;
    case 6: EXPECT_EQ(memcmp(g_keys.t, good ? "ABCD" : "\0\0\0\0", 4), 0); break;
    default: EXPECT_EQ(memcmp(g_keys.w, good ? "ABCD" : "\0\0\0\0", 4), 0); break;
    }
}

void clearTestKeys()
{
    Keys &k = g_keys;
    k.u = 0;
    memset(k.s, 0, sizeof k.s);
    memset(k.t, 0, sizeof k.t);
    memset(k.w, 0, sizeof k.w);
    k.ip = ipWord("192.0.2.99");
}

TEST_F(Leaves, KindsStepsAndModes)
{
    for (int mode = 1; mode <= 2; mode++) {
        for (int kind = 1; kind <= 7; kind++) {
            int arc = mode == 2 ? kind : kind + 10;
            for (int version : {V1, V2}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " kind " + std::to_string(kind) + " v" +
                             std::to_string(version));
                clearTestKeys();
                // a refused value: badValue / wrongValue, nothing stored
                Reply r = set(version, "private", {valueOf(kind, arc, false)});
                ASSERT_TRUE(r.answered);
                EXPECT_EQ(r.status, version == V1 ? SNMP_ERR_BADVALUE : SNMP_ERR_WRONGVALUE);
                EXPECT_EQ(r.index, 1);
                expectStored(kind, false);
                // a good one is stored (in the session mode at the commit)
                r = set(version, "private", {valueOf(kind, arc, true)});
                EXPECT_EQ(r.status, 0);
                expectStored(kind, true);
                // and read back in the kind's type
                r = get(version, "public", {nul(E99(arc))});
                ASSERT_EQ(r.vbs.size(), 1u);
                EXPECT_EQ(r.vbs[0].tag, kTags[kind]) << r.show(0);
                if (kind <= 3)
                    EXPECT_EQ(r.vbs[0].number, 42);
                else if (kind == 4)
                    EXPECT_EQ((uint32_t)r.vbs[0].number, ipWord("198.51.100.7"));
                else
                    EXPECT_EQ(r.vbs[0].text.substr(0, 5), kind == 5 ? "hello" : "ABCD");
                // a set that fails after this one: undone (direct) or never committed (session)
                clearTestKeys();
                g_failSet = true;
                r = set(version, "private", {valueOf(kind, arc, true), integer(E99(20), 1)});
                g_failSet = false;
                EXPECT_EQ(r.status, version == V1 ? SNMP_ERR_GENERR : SNMP_ERR_COMMITFAILED);
                EXPECT_EQ(r.index, 2);
                expectStored(kind, false);
            }
        }
    }
}

TEST_F(Leaves, ConversionsOfReadValues)
{
    struct Row {
        int arc;
        uint32_t *variable;
        uint32_t stored;
        int64_t answered;
    };
    Keys &k = g_keys;
    k.bpDetail = 7;
    const Row rows[] = {
        {30, &k.method, 0x8000, 3}, {30, &k.method, 8, 4},    {30, &k.method, 0x10, 5},
        {30, &k.method, 0x80, 10},  {30, &k.method, 0x20, 7}, {30, &k.method, 0x40, 8},
        {30, &k.method, 1, 6},      {30, &k.method, 4, 9},    {30, &k.method, 0x1234, 0x1234},
        {31, &k.facility, 16, 128}, {32, &k.tls, 1, 2},       {33, &k.bpType, 1, 2},
        {33, &k.bpType, 2, 7},      {33, &k.bpType, 3, 10},   {33, &k.bpType, 4, 11},
        {33, &k.bpType, 5, 13},     {33, &k.bpType, 6, 12},   {33, &k.bpType, 9, 1},
        {34, &k.spi, 0, 2},         {34, &k.spi, 1, 1},       {35, &k.dot1xInit, 0, 2},
        {35, &k.dot1xInit, 1, 1},
    };
    for (const Row &row : rows) {
        *row.variable = row.stored;
        Reply r = get(V2, "public", {nul(E99(row.arc))});
        ASSERT_EQ(r.vbs.size(), 1u);
        EXPECT_EQ(r.vbs[0].number, row.answered) << row.arc << " " << row.stored;
    }
    ASSERT_EQ(dmSetUniCode(0x28012027u, (const unsigned char *)"$example.com", 12, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(E99(36))}).vbs.at(0).text, "example.com");
    // a tick count answered as hundredths of a second since it
    k.lastReconfig = tickGet() - 3 * (uint32_t)sysClkRateGet();
    int64_t since = get(V2, "public", {nul(E99(38))}).vbs.at(0).number;
    EXPECT_GE(since, 300);
    EXPECT_LT(since, 400);
}

TEST_F(Leaves, ConversionsOfWrittenValues)
{
    struct Row {
        int arc;
        uint32_t *variable;
        int32_t written;
        int status;
        uint32_t stored;
    };
    Keys &k = g_keys;
    const Row rows[] = {
        {30, &k.method, 3, 0, 0x8000},
        {30, &k.method, 4, 0, 8},
        {30, &k.method, 5, 0, 0x10},
        {30, &k.method, 10, 0, 0x80},
        {30, &k.method, 7, 0, 0x20},
        {30, &k.method, 8, 0, 0x40},
        {30, &k.method, 6, 0, 1},
        {30, &k.method, 9, 0, 4},
        {30, &k.method, 77, 0, 77},
        {31, &k.facility, 128, 0, 16},
        {32, &k.tls, 3, 0, 2},
        {34, &k.spi, 2, 0, 0},
        {34, &k.spi, 1, 0, 1},
        {34, &k.spi, 5, SNMP_ERR_WRONGVALUE, 99},
        {35, &k.dot1xInit, 2, 0, 0},
        {35, &k.dot1xInit, 1, 0, 1},
        {35, &k.dot1xInit, 0, SNMP_ERR_WRONGVALUE, 99},
    };
    for (const Row &row : rows) {
        *row.variable = 99;
        Reply r = set(V2, "private", {integer(E99(row.arc), row.written)});
        EXPECT_EQ(r.status, row.status) << row.arc << " " << row.written;
        EXPECT_EQ(*row.variable, row.stored) << row.arc << " " << row.written;
    }
    EXPECT_EQ(set(V2, "private", {octets(E99(36), "corp.example")}).status, 0);
    EXPECT_EQ(std::string(k.suffix, 14), std::string("$corp.example", 14));
}

TEST_F(Leaves, ErrorMapsPerVersion)
{
    struct Row {
        int arc; // 40 the data-manager map, 41 the configuration map
        uint32_t code;
        int v1, v2;
    };
    const Row rows[] = {
        {40, 0x3130002, 3, 8},   {40, 0x3130003, 2, 18},  {40, 0x3130005, 2, 18},  {40, 0x3130011, 3, 10},
        {40, 0x3130015, 3, 10},  {40, 0x313000a, 5, 5},   {41, 0x8000000b, 3, 10}, {41, 0x80000015, 3, 8},
        {41, 0x80000005, 2, 18}, {41, 0xa0000010, 2, 18}, {41, 0xa000000c, 5, 17}, {41, 0x12345678, 5, 5},
    };
    for (const Row &row : rows) {
        g_errCode = row.code;
        for (int step : {SNMP_STEP_TEST, SNMP_STEP_SET}) {
            g_errStep = step;
            for (int version : {V1, V2}) {
                Reply r = set(version, "private", {integer(E99(row.arc), 1)});
                int want = version == V1 ? row.v1 : row.v2;
                // a failed set step answers commitFailed after SNMPv1 (data-manager map) or the status
                if (step == SNMP_STEP_SET && version == V2 && row.arc == 40)
                    want = SNMP_ERR_COMMITFAILED;
                EXPECT_EQ(r.status, want) << std::hex << row.code << " step " << step << " v" << version;
                EXPECT_EQ(r.index, 1);
            }
        }
        // get: the names that do not exist are no such instance, the rest an error status
        Reply r = get(V2, "public", {nul(E99(row.arc))});
        bool noName = row.v2 == 18;
        ASSERT_EQ(r.vbs.size(), 1u);
        if (noName) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE) << std::hex << row.code;
        } else {
            EXPECT_EQ(r.status, row.v2) << std::hex << row.code;
        }
    }
}

TEST_F(Leaves, RawPortRules)
{
    Keys &k = g_keys;
    k.rawPorts[0] = 9100;
    k.rawPorts[1] = 9200;
    k.rawNum = 2;
    EXPECT_EQ(get(V2, "public", {nul(E99(25))}).vbs.at(0).number, 9200);
    EXPECT_EQ(set(V2, "private", {integer(E99(25), 2999)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V2, "private", {integer(E99(25), 9001)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(k.rawPorts[1], 9200u);
    // 0 for the first port moves the second into its place
    EXPECT_EQ(set(V2, "private", {integer(E99(24), 0)}).status, 0);
    EXPECT_EQ(k.rawNum, 1u);
    EXPECT_EQ(k.rawPorts[0], 9200u);
    EXPECT_EQ(get(V2, "public", {nul(E99(25))}).vbs.at(0).number, 0);
    EXPECT_EQ(set(V2, "private", {integer(E99(25), 3000)}).status, 0);
    EXPECT_EQ(k.rawNum, 2u);
    EXPECT_EQ(k.rawPorts[0], 9200u);
    EXPECT_EQ(k.rawPorts[1], 3000u);
}

TEST_F(Leaves, AccessListAndStackStateRules)
{
    Keys &k = g_keys;
    uint32_t entry[2] = {ipWord("10.0.0.0"), ipWord("255.0.0.0")};
    ASSERT_EQ(dmSetStruct(0x9001103Du, entry, 8, 0), 0);
    Reply r = get(V2, "public", {nul(E99(42)), nul(E99(43))});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ((uint32_t)r.vbs[0].number, ipWord("10.0.0.0"));
    EXPECT_EQ((uint32_t)r.vbs[1].number, ipWord("255.0.0.0"));
    // the stack state read as whether the manager may reach the card's services
    k.tcpState = 1;
    From inside;
    inside.address = "10.1.2.3";
    EXPECT_EQ(get(V2, "public", {nul(E99(37))}, inside).vbs.at(0).number, 1);
    EXPECT_EQ(get(V2, "public", {nul(E99(37))}).vbs.at(0).number, 2);
    k.tcpState = 0;
    EXPECT_EQ(get(V2, "public", {nul(E99(37))}).vbs.at(0).tag, SNMP_TAG_NO_SUCH_INSTANCE);
    k.tcpState = 1;
    // a direct write of one half leaves the other 0
    EXPECT_EQ(set(V2, "private", {ipaddr(E99(42), "192.168.1.0")}, inside).status, 0);
    ASSERT_EQ(dmGetStruct(0x9001103Du, entry, 8, 0), 8);
    EXPECT_EQ(entry[0], ipWord("192.168.1.0"));
    EXPECT_EQ(entry[1], 0u);
    const uint32_t none[2] = {0, 0};
    dmSetStruct(0x9001103Du, none, 8, 0);
}

TEST_F(Leaves, Dot1xRecordRules)
{
    Keys &k = g_keys;
    memset(k.dot1x, 0, sizeof k.dot1x);
    strcpy((char *)k.dot1x, "eapuser");
    uint32_t on = 1;
    memcpy(k.dot1x + 256, &on, 4);
    Reply r = get(V2, "public", {nul(E99(44)), nul(E99(45))});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].number, 1);
    EXPECT_EQ(r.vbs[1].text, "eapuser");
    EXPECT_EQ(set(V2, "private", {integer(E99(44), 3)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V2, "private", {integer(E99(44), 2)}).status, 0);
    memcpy(&on, k.dot1x + 256, 4);
    EXPECT_EQ(on, 0u);
    EXPECT_STREQ((const char *)k.dot1x, "eapuser");
    EXPECT_EQ(get(V2, "public", {nul(E99(44))}).vbs.at(0).number, 2);
    EXPECT_EQ(set(V2, "private", {octets(E99(45), "other")}).status, 0);
    EXPECT_STREQ((const char *)k.dot1x, "other");
    memcpy(&on, k.dot1x + 256, 4);
    EXPECT_EQ(on, 0u);
}

TEST_F(Leaves, PasswordLeavesNeverShowOrWriteIt)
{
    strcpy(g_keys.password, "secret");
    Reply r = get(V2, "public", {nul(E99(28)), nul(E99(29))});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].text, "");
    EXPECT_EQ(r.vbs[1].text, "SET");
    for (int version : {V1, V2}) {
        for (const char *wrong : {"secre", "secrets", "Secret", ""}) {
            r = set(version, "private", {octets(E99(28), wrong)});
            EXPECT_EQ(r.status, version == V1 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_INCONSISTENTNAME) << wrong;
        }
        EXPECT_EQ(set(version, "private", {octets(E99(28), "secret")}).status, 0);
    }
    EXPECT_STREQ(g_keys.password, "secret");
    g_keys.password[0] = 0;
    EXPECT_EQ(get(V2, "public", {nul(E99(29))}).vbs.at(0).text, "NOT_SET");
}

TEST_F(Leaves, FileTransferSwitchIsRecordedForItsFirstKey)
{
    Keys &k = g_keys;
    struct Row {
        int32_t written;
        int status;
        uint32_t stored;
    } const rows[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 0}, {4, SNMP_ERR_WRONGVALUE, 9}};
    for (const Row &row : rows) {
        k.ftp = 9;
        EXPECT_EQ(set(V2, "private", {integer(E99(39), row.written)}).status, row.status) << row.written;
        EXPECT_EQ(k.ftp, row.stored) << row.written;
    }
}

TEST_F(Leaves, AdministratorPasswordBecomesTheSetCommunity)
{
    strcpy(g_keys.password, "adminpw");
    EXPECT_EQ(set(V2, "private", {integer(E99(51), 1)}).status, 0);
    EXPECT_EQ(u32(cKeySnmpAdminPasswdAsSetCmnty), 1u);
    // the old community no longer writes; the password does
    EXPECT_EQ(set(V2, "private", {integer(E99(51), 0)}).answered, false);
    EXPECT_EQ(set(V2, "adminpw", {integer(E99(51), 0)}).status, 0);
    EXPECT_EQ(u32(cKeySnmpAdminPasswdAsSetCmnty), 0u);
    g_keys.password[0] = 0;
}

TEST_F(Leaves, FailingCommitAnswersGenErrAtIndexOne)
{
    g_keys.u = 0;
    g_failCommit = true;
    Reply r = set(V2, "private", {integer(E99(11), 7), integer(E99(11), 7)});
    g_failCommit = false;
    EXPECT_EQ(r.status, SNMP_ERR_GENERR);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(g_keys.u, 0u);
    // the session is gone: the next Set opens its own, and records its manager
    g_keys.configServer = 0;
    EXPECT_EQ(set(V2, "private", {integer(E99(11), 7)}).status, 0);
    EXPECT_EQ(g_keys.u, 7u);
    EXPECT_EQ(g_keys.configServer, ipWord("192.0.2.10"));
    // a manager over IPv6 leaves the IPv4 record alone
    From v6;
    v6.address = "2001:db8::5";
    EXPECT_EQ(set(V2, "private", {integer(E99(11), 8)}, v6).status, 0);
    EXPECT_EQ(g_keys.u, 8u);
    EXPECT_EQ(g_keys.configServer, ipWord("192.0.2.10"));
}

TEST_F(Leaves, BackgroundSetLandsASecondAfterItsReply)
{
    g_keys.bg = 0;
    zvkhostClockFreeze(1000, 0);
    Reply r = set(V2, "private", {integer(E99(50), 5)});
    EXPECT_EQ(r.status, 0);
    // the request and its var-binds are gone; the task waits on the held clock
    for (int i = 0; i < 200 && taskNameToId("snmpBgTask") == -1; i++)
        usleep(1000);
    ASSERT_NE(taskNameToId("snmpBgTask"), -1);
    usleep(50 * 1000);
    EXPECT_EQ(g_keys.bg, 0u);
    zvkhostClockAdvance(1, 0);
    for (int i = 0; i < 2000 && taskNameToId("snmpBgTask") != -1; i++)
        usleep(1000);
    EXPECT_EQ(taskNameToId("snmpBgTask"), -1);
    EXPECT_EQ(g_keys.bg, 5u);
    zvkhostClockRun();
}

TEST(LeafHelpers, ByteOrderAndAddresses)
{
    const uint8_t b[4] = {0x01, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(snmpSetByteOrder(b, 1), 1);
    EXPECT_EQ(snmpSetByteOrder(b + 1, 2), (int16_t)0xFF80);
    EXPECT_EQ(snmpSetByteOrder(b, 4), 0x7FFF8001);
    EXPECT_EQ(snmpSetByteOrder(b, 3), 0);
    EXPECT_EQ(snmpSetByteOrder(nullptr, 4), 0);
    std::vector<uint8_t> a = sockaddrOf("192.0.2.5", 161);
    EXPECT_EQ(snmpConvertIpToInt(a.data() + 2), ipWord("192.0.2.5"));
}

TEST(LeafHelpers, CopyVarBindList)
{
    agentUp();
    uint32_t held = snmpdMemoryInUse();
    SnmpVbList *src = VBList_Allocate(5);
    ASSERT_NE(src, nullptr);
    const SnmpArc n1[] = {1, 3, 6, 1, 2, 1, 1, 3, 0}, n2[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, n3[] = {1, 3, 9};
    const uint8_t ip[4] = {10, 0, 0, 1};
    ASSERT_EQ(VBL_Bind_Unsigned_Integer(src, 0, 9, n1, SNMP_TAG_TIMETICKS, 5), 0);
    ASSERT_EQ(VBL_Bind_Object_ID(src, 1, 11, n2, 3, n3), 0);
    ASSERT_EQ(VBL_Bind_String(src, 2, 3, n3, SNMP_TAG_OPAQUE, 2, (const uint8_t *)"ab"), 0);
    ASSERT_EQ(VBL_Bind_IP_Address(src, 3, 3, n3, ip), 0);
    ASSERT_EQ(VBL_Bind_Unsigned_Integer64(src, 4, 3, n3, 1ull << 40), 0);
    SnmpVbList *out = nullptr;
    ASSERT_EQ(copyVarBindList(&out, src, 0), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count, 3u);
    EXPECT_EQ(out->vbs[0].value.tag, SNMP_TAG_OPAQUE);
    EXPECT_EQ(memcmp(out->vbs[0].value.v.str.bytes, "ab", 2), 0);
    EXPECT_EQ(out->vbs[1].value.tag, SNMP_TAG_IPADDRESS);
    EXPECT_EQ(out->vbs[2].value.v.u64, 1ull << 40);
    VBList_Free(out);
    ASSERT_EQ(copyVarBindList(&out, src, 1), 1);
    EXPECT_EQ(out->count, 5u);
    EXPECT_EQ(out->vbs[1].value.v.oid.count, 3u);
    VBList_Free(out);
    // a type that is not copied empties the target
    src->vbs[3].value.tag = SNMP_TAG_NO_SUCH_OBJECT;
    EXPECT_EQ(copyVarBindList(&out, src, 0), 0);
    EXPECT_EQ(out, nullptr);
    src->vbs[3].value.tag = SNMP_TAG_IPADDRESS;
    VBList_Free(src);
    SnmpVbList *empty = VBList_Allocate(2);
    EXPECT_EQ(copyVarBindList(&out, empty, 0), 1);
    EXPECT_EQ(out->count, 0u);
    VBList_Free(out);
    VBList_Free(empty);
    EXPECT_EQ(snmpdMemoryInUse(), held);
}

} // namespace
