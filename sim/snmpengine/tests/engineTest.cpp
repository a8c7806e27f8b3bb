// The engine in process: requests through snmpdPktProcess against the test MIB, replies
// caught at snmpIoWrite; the builders and the trap sender; the tasks. Every test ends with
// the engine's memory where it started; the binary ends with the card's heap as it began.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "memLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

#include "berBytes.h"
#include "engineUp.h"
#include "snmpV3Internal.h"
#include "testMib.h"

// ---- the agent's side of this binary

namespace {

// Its address is the cookie that send() and sendV3() hand to snmpdPktProcess. snmpIoWrite gets the
// same pointer back and appends the reply here, so each call collects its own replies, even with
// several tasks in the engine at once.
struct Capture {
    std::vector<std::vector<uint8_t>> replies;
};

struct SentTrap {
    // The int the cookie pointed at when the message was written; the trap tests compare it with
    // the first argument of snmpdTrapSend.
    int kind;
    std::vector<uint8_t> bytes;
    // Room for the longest address snmpIoWrite copies. A 16-byte address leaves the last 12 bytes
    // zero.
    uint8_t destination[28];
};

// Guards g_traps while snmpIoWrite appends to it and while the inform test clears or copies it.
std::mutex g_sentLock;
std::vector<SentTrap> g_traps;
// It also decides how snmpIoWrite casts its cookie, so a test that sets it must clear it again:
// with it left on, a later send() would have its Capture read as an int.
bool g_trapMode; // snmpIoWrite's cookie is a transport kind
// Any value but 0 makes every write fail, which the trap test uses to see that a failed send is
// not counted.
int g_failWrites;
// Made empty by EngineEnvironment, so snmpIoMain blocks on it until the task test gives it once.
SEM_ID g_mainGo;
// Counted with atomic adds because the calls can come from a task other than the one running the
// test; the task test polls g_mainCalls while it waits.
int g_mainCalls, g_closeCalls;

} // namespace

// Stands in for the agent's transport. The result tells the engine how the send went: the full
// length for success, -1 for failure. In normal mode the bytes go to the caller's Capture, in trap
// mode to the shared list.
int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *)
{
    if (cookie == nullptr || g_failWrites)
        return -1;
    if (g_trapMode) {
        SentTrap t = {*(int *)cookie, std::vector<uint8_t>(bytes, bytes + length), {}};
        // Byte 1 of the address is its family. Family 28 has 28 bytes and the others used here
        // have 16, as sockaddr4 builds them; copying 28 bytes for the others would read past the
        // end of the caller's address.
        memcpy(t.destination, destination, ((const uint8_t *)destination)[1] == 28 ? 28 : 16);
        // The message is copied before the lock is taken, so the lock covers only the append.
        std::lock_guard<std::mutex> lock(g_sentLock);
        g_traps.push_back(t);
        return length;
    }
    ((Capture *)cookie)->replies.emplace_back(bytes, bytes + length);
    return length;
}

// Plays the receive loop: it stays inside until g_mainGo is given and then returns, which the
// engine sees as the loop having ended. Without a give it blocks forever, the state the second
// half of the task test needs for a shutdown in mid-loop.
int snmpIoMain(void)
{
    // Counted before blocking, so a test that sees the new count knows the task has got as far as
    // the loop.
    __atomic_fetch_add(&g_mainCalls, 1, __ATOMIC_SEQ_CST);
    semTake(g_mainGo, -1);
    return 0;
}

void snmpIoClose(void) { __atomic_fetch_add(&g_closeCalls, 1, __ATOMIC_SEQ_CST); }

namespace {

// ---- requests and replies

std::vector<SnmpArc> oid(const std::string &text)
{
    // A leading "T" is shorthand for the root of the test MIB: "T.1.3.0" becomes "1.3.6.1.3.77"
    // followed by ".1.3.0". Other texts are used as they are.
    std::string t = text.rfind("T", 0) == 0 ? "1.3.6.1.3.77" + text.substr(1) : text;
    SnmpArc arcs[SNMP_MAX_OID_ARCS];
    int n = snmpOidStrToArray(t.c_str(), arcs, SNMP_MAX_OID_ARCS);
    // A text the parser refuses becomes an empty vector, so callers then pass a count of 0 rather
    // than unset arcs.
    return n < 0 ? std::vector<SnmpArc>() : std::vector<SnmpArc>(arcs, arcs + n);
}

// The reverse of oid(): it writes the arcs with dots between them and puts the "T" back, so that
// expected values can be written in the short form.
std::string oidText(uint32_t count, const SnmpArc *arcs)
{
    std::string s;
    for (uint32_t i = 0; i < count; i++)
        s += (i ? "." : "") + std::to_string(arcs[i]);
    // The spelled-out prefix is 12 characters long, so "1.3.6.1.3.77.9.1" keeps ".9.1" and becomes
    // "T.9.1".
    if (s.rfind("1.3.6.1.3.77", 0) == 0)
        s = "T" + s.substr(12);
    return s;
}

// One var-bind to be put in a request. The tag decides which member request() reads: number for
// INTEGER and Gauge32, text for OCTET STRING, neither for the rest.
struct Bind {
    std::string name;
    uint8_t tag = SNMP_TAG_NULL;
    int64_t number = 0;
    std::string text;
};

Bind null(const std::string &name) { return Bind{name, SNMP_TAG_NULL, 0, ""}; }
Bind integer(const std::string &name, int32_t v) { return Bind{name, SNMP_TAG_INTEGER, v, ""}; }
Bind octets(const std::string &name, const std::string &v) { return Bind{name, SNMP_TAG_OCTET_STRING, 0, v}; }

// Builds a message with the engine's own builders and returns a copy of its encoding. The
// arguments a and b go last into SNMP_Create_Request2; the GetBulk tests pass the non-repeaters
// and the repetitions there, the others leave them 0. Since it uses the engine's encoder,
// malformed messages are made by altering the result or are written out as bytes.
std::vector<uint8_t> request(int version, int pdu, const char *community, int32_t id, const std::vector<Bind> &binds,
                             int32_t a = 0, int32_t b = 0)
{
    // The number of var-binds is fixed here; the loop below then fills each place by its index.
    SnmpPkt *pkt = SNMP_Create_Request2(pdu, version, (int)strlen(community), (const uint8_t *)community, id,
                                        (int)binds.size(), a, b);
    // EXPECT and an explicit return are used because the ASSERT macros of GoogleTest only work in
    // functions that return void.
    EXPECT_NE(pkt, nullptr);
    if (pkt == nullptr)
        return {};
    for (size_t i = 0; i < binds.size(); i++) {
        std::vector<SnmpArc> n = oid(binds[i].name);
        int rc;
        switch (binds[i].tag) {
        case SNMP_TAG_INTEGER:
            rc = SNMP_Bind_Integer(pkt, (int)i, (int)n.size(), n.data(), (int32_t)binds[i].number);
            break;
        case SNMP_TAG_OCTET_STRING:
            rc = SNMP_Bind_String(pkt, (int)i, (int)n.size(), n.data(), SNMP_TAG_OCTET_STRING,
                                  (uint32_t)binds[i].text.size(), (const uint8_t *)binds[i].text.data());
            break;
        case SNMP_TAG_GAUGE32:
            rc = SNMP_Bind_Unsigned_Integer(pkt, (int)i, (int)n.size(), n.data(), SNMP_TAG_GAUGE32,
                                            (uint32_t)binds[i].number);
            break;
        // Any tag without a case of its own is sent as NULL, the form Get and GetNext requests
        // need.
        default: rc = SNMP_Bind_Null(pkt, (int)i, (int)n.size(), n.data()); break;
        }
        EXPECT_EQ(rc, 0) << binds[i].name;
    }
    // An empty buffer leaves it to the encoder to provide the memory, which is why EBufferClean
    // has to follow. The builder test shows the other way, with a buffer owned by the caller.
    SnmpEBuffer eb = {};
    EXPECT_EQ(SNMP_Encode_Packet(pkt, &eb), 0);
    // Copied out before the two releases below. Both are needed: a packet or buffer left over
    // would show up in the block counts that the fixture compares at the end of the test.
    std::vector<uint8_t> bytes(eb.start, eb.start + eb.length);
    EBufferClean(&eb);
    SNMP_Free(pkt);
    return bytes;
}

// Turns a decoded value into type and value in one string, so a test compares both at once:
// Gauge32 7 and INTEGER 7 do not match.
std::string valueText(const SnmpValue &v)
{
    char b[64];
    switch (v.tag) {
    case SNMP_TAG_INTEGER: return "INTEGER " + std::to_string(v.v.i32);
    case SNMP_TAG_COUNTER32: return "Counter32 " + std::to_string(v.v.u32);
    case SNMP_TAG_GAUGE32: return "Gauge32 " + std::to_string(v.v.u32);
    case SNMP_TAG_TIMETICKS: return "Timeticks " + std::to_string(v.v.u32);
    case SNMP_TAG_UINTEGER32: return "UInteger32 " + std::to_string(v.v.u32);
    case SNMP_TAG_COUNTER64: return "Counter64 " + std::to_string(v.v.u64);
    case SNMP_TAG_OCTET_STRING:
        // Long strings are shown by length only, which keeps failure messages readable with values
        // of a thousand bytes and more. A string of exactly 40 bytes is still written out.
        if (v.v.str.length > 40)
            return "STRING of " + std::to_string(v.v.str.length);
        return "STRING " + std::string((const char *)v.v.str.bytes, v.v.str.length);
    case SNMP_TAG_IPADDRESS:
        snprintf(b, sizeof b, "IpAddress %u.%u.%u.%u", v.v.ip[0], v.v.ip[1], v.v.ip[2], v.v.ip[3]);
        return b;
    case SNMP_TAG_OBJECT_ID: return "OID " + oidText(v.v.oid.count, v.v.oid.arcs);
    case SNMP_TAG_NULL: return "NULL";
    case SNMP_TAG_NO_SUCH_OBJECT: return "noSuchObject";
    case SNMP_TAG_NO_SUCH_INSTANCE: return "noSuchInstance";
    case SNMP_TAG_END_OF_MIB_VIEW: return "endOfMibView";
    default: snprintf(b, sizeof b, "tag %02x", v.tag); return b;
    }
}

// What a test looks at after a request, copied out of the packet so that it outlives it. Without a
// reply only replies and rc are set, and the fields that start at -1 keep that value, so a missing
// reply cannot pass for status 0.
struct Reply {
    int replies = 0; // replies sent
    int rc = 0;
    int version = -1, pdu = -1, status = -1, index = -1;
    int32_t id = 0;
    // Length of the encoded reply in bytes, compared with the limit that goes with the sender's
    // address family.
    size_t size = 0;
    std::vector<std::string> vbs; // "name = value"
};

// Builds a socket address byte by byte: length, family, port in network order, then the IPv4
// address. Port bytes 0x13 0x88 give 0x1388 = 5000 and the last four give 127.0.0.1. The family
// argument changes the length and byte 1 only; the engine picks its reply limit by the sender's
// family.
std::vector<uint8_t> sockaddr4(uint8_t family = 2)
{
    std::vector<uint8_t> a(family == 28 ? 28 : 16, 0);
    a[0] = (uint8_t)a.size();
    a[1] = family;
    a[2] = 0x13;
    a[3] = 0x88;
    a[4] = 127;
    a[7] = 1;
    return a;
}

// Decodes an SNMPv1 or SNMPv2c message and renders each var-bind as "name = value". The strings
// are copies, so the packet can be cleared before returning; skipping that would leave its blocks
// allocated.
Reply parse(const std::vector<uint8_t> &bytes)
{
    Reply r;
    SnmpPkt pkt = {};
    EXPECT_EQ(snmpMsgDecode(bytes.data(), (uint32_t)bytes.size(), &pkt), SNMP_DECODE_OK);
    r.version = pkt.version;
    r.pdu = pkt.pduType;
    r.status = pkt.errorStatus;
    r.index = pkt.errorIndex;
    r.id = pkt.requestId;
    r.size = bytes.size();
    for (uint32_t i = 0; i < pkt.vbl.count; i++)
        r.vbs.push_back(oidText(pkt.vbl.vbs[i].name.count, pkt.vbl.vbs[i].name.arcs) + " = " +
                        valueText(pkt.vbl.vbs[i].value));
    snmpPktClear(&pkt);
    return r;
}

// Runs one request through the engine in the caller's task. The replies are in cap by the time
// snmpdPktProcess returns, because snmpIoWrite is called from within it. It needs g_trapMode off.
Reply send(const std::vector<uint8_t> &bytes, uint8_t family = 2)
{
    Capture cap;
    std::vector<uint8_t> sender = sockaddr4(family), local = sockaddr4(2);
    int rc = snmpdPktProcess((int)bytes.size(), bytes.data(), sender.data(), local.data(), &cap);
    Reply r;
    // The last reply is the one parsed; the count set below lets a test notice none or more than
    // one.
    if (!cap.replies.empty())
        r = parse(cap.replies.back());
    r.replies = (int)cap.replies.size();
    r.rc = rc;
    return r;
}

// Sends a Get with one NULL var-bind for each name. Its request id is 77, GetNext uses 78 and Set
// 79, so a reply can be told by its id; the Get test checks for 77.
Reply get(int version, const std::vector<std::string> &names, const char *community = "public")
{
    std::vector<Bind> binds;
    for (const std::string &n : names)
        binds.push_back(null(n));
    return send(request(version, SNMP_PDU_GET, community, 77, binds));
}

Reply next(int version, const std::vector<std::string> &names)
{
    std::vector<Bind> binds;
    for (const std::string &n : names)
        binds.push_back(null(n));
    return send(request(version, SNMP_PDU_GETNEXT, "public", 78, binds));
}

// Uses the community "private" by default, since the engine refuses a Set under "public", as the
// test of dropped messages shows.
Reply set(int version, const std::vector<Bind> &binds, const char *community = "private")
{
    return send(request(version, SNMP_PDU_SET, community, 79, binds));
}

// Number of blocks, not bytes, allocated in the system memory partition. Comparing it before and
// after a test finds a leaked block whatever its size.
uint32_t heapBlocks()
{
    MemPartStats stats = {};
    memPartInfoGet(memSysPartId, &stats);
    return stats.curBlocksAllocated;
}

// Brings the platform up and registers the test MIB; at the end removes it and finds every
// block of the engine freed.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The platform has to be up first: the semaphore and the registration below both depend on
        // it.
        engineTestPlatformUp();
        g_mainGo = semBCreate(0, 0);
        ASSERT_EQ(testMibRegister(), 0);
    }
    void TearDown() override
    {
        // The leaves must be gone before the count is taken, since the nodes and leaves of the
        // tree are engine memory too.
        testMibRemove();
        EXPECT_EQ(snmpdMemoryInUse(), 0u);
    }
};
// Initialising this global registers the environment before main runs the tests. GoogleTest takes
// ownership of the object and deletes it, so nothing here may free it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Each test ends with the engine's blocks and the card's heap as they were (tests that
// spawn tasks leave the task library's own blocks: they check the engine's alone).
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The MIB is put back before the two counts are taken, so anything the reset frees or
        // allocates does not count as the test's own.
        testMibReset();
        // With this on, the last leaf, T.5, answers 100. The walk and GetBulk tests rely on it to
        // end at a known place after T.4.0.
        testMibSetBusy(true);
        memoryStart_ = snmpdMemoryInUse();
        heapStart_ = heapBlocks();
    }
    // A derived fixture must undo its own setup before calling this, or its rows and buffers are
    // counted as leaks.
    void TearDown() override
    {
        EXPECT_EQ(snmpdMemoryInUse(), memoryStart_) << "engine blocks";
        if (!spawnsTasks_) {
            EXPECT_EQ(heapBlocks(), heapStart_) << "blocks of the card's heap";
        }
    }
    uint32_t memoryStart_ = 0, heapStart_ = 0;
    // A test sets this in its body before it spawns a task; the heap count is then skipped while
    // the engine's own count is still checked.
    bool spawnsTasks_ = false;
};

constexpr int V1 = SNMP_VERSION_1;
constexpr int V2 = SNMP_VERSION_2C;

// ---- Get

TEST_F(Engine, GetAnswersEachVersionsWay)
{
    struct Case {
        int version;
        std::vector<std::string> names;
        // The index is the position of the failing var-bind counted from 1; 0 means no single
        // var-bind is to blame.
        int status, index;
        std::vector<std::string> vbs; // checked when status is 0
    };
    // SNMPv2c answers each var-bind by itself: status stays 0 and the exception stands in the
    // value. T.1.1.1 is noSuchInstance because the leaf T.1.1 exists, T.1 is noSuchObject because
    // it is no leaf. SNMPv1 has no such values, so one bad name fails the whole request with
    // noSuchName and its position, as 2 for T.1.5.0 behind T.1.1.0.
    const Case cases[] = {
        {V2,
         {"T.1.1.0", "T.1.2.0", "T.1.3.0", "T.1.9.0", "T.1.10.0", "T.1.11.0", "T.1.14.0"},
         0,
         0,
         {"T.1.1.0 = STRING engine test agent", "T.1.2.0 = Counter32 4294967295", "T.1.3.0 = INTEGER -5",
          "T.1.9.0 = IpAddress 192.0.2.7", "T.1.10.0 = OID T.99", "T.1.11.0 = Timeticks 4242",
          "T.1.14.0 = UInteger32 4000000000"}},
        {V2, {"T.2.1.2.5", "T.2.1.3.2"}, 0, 0, {"T.2.1.2.5 = STRING fifth", "T.2.1.3.2 = Gauge32 200"}},
        {V2, {"T.3.3.1.0", "T.3.2.0"}, 0, 0, {"T.3.3.1.0 = Counter32 31", "T.3.2.0 = STRING proxy"}},
        {V2, {"T.1.13.0"}, 0, 0, {"T.1.13.0 = Counter64 4294967297"}},
        {V2,
         {"T.1.5.0", "T.1.99.0", "T.1.1.1", "T.2.1.1.3", "T.1"},
         0,
         0,
         {"T.1.5.0 = noSuchObject", "T.1.99.0 = noSuchObject", "T.1.1.1 = noSuchInstance", "T.2.1.1.3 = noSuchInstance",
          "T.1 = noSuchObject"}},
        {V1, {"T.1.1.0", "T.1.3.0"}, 0, 0, {"T.1.1.0 = STRING engine test agent", "T.1.3.0 = INTEGER -5"}},
        {V1, {"T.1.1.0", "T.1.5.0"}, SNMP_ERR_NOSUCHNAME, 2, {}}, // write-only
        {V1, {"T.1.1.1"}, SNMP_ERR_NOSUCHNAME, 1, {}},
        {V1, {"T.1.1.0", "T.1.13.0"}, SNMP_ERR_NOSUCHNAME, 2, {}}, // no Counter64 in SNMPv1
        {V2, {"T.1.1.0", "T.5.0"}, 100, 2, {}}, // passes unchanged
        {V1, {"T.5.0"}, 100, 1, {}},
    };
    for (const Case &c : cases) {
        Reply r = get(c.version, c.names);
        // ASSERT and not EXPECT: without a reply the fields below would all be defaults and the
        // failures that follow would only add noise.
        ASSERT_EQ(r.replies, 1) << c.names[0];
        EXPECT_EQ(r.pdu, SNMP_PDU_RESPONSE);
        EXPECT_EQ(r.id, 77);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.status, c.status) << c.names[0];
        EXPECT_EQ(r.index, c.index) << c.names[0];
        if (c.status == 0) {
            EXPECT_EQ(r.vbs, c.vbs);
        } else {
            // an error reply carries the request's var-binds
            ASSERT_EQ(r.vbs.size(), c.names.size());
            EXPECT_EQ(r.vbs[0], c.names[0] + " = NULL");
        }
    }
}

// ---- GetNext

TEST_F(Engine, GetNextWalksAcrossLeaves)
{
    struct Case {
        int version;
        std::string asked;
        int status;
        std::string answer;
    };
    // Each case is one step of a walk. The name asked need not exist: "1.3" and "T" lie above the
    // MIB and lead to its first instance. The table goes column by column, so after T.2.1.1.5, the
    // last row of column 1, comes T.2.1.2.1. Past the end SNMPv2c repeats the asked name with
    // endOfMibView, while SNMPv1 answers noSuchName.
    const Case cases[] = {
        {V2, "1.3", 0, "T.1.1.0 = STRING engine test agent"},
        {V2, "T", 0, "T.1.1.0 = STRING engine test agent"},
        {V2, "T.1.1", 0, "T.1.1.0 = STRING engine test agent"},
        {V2, "T.1.1.0", 0, "T.1.2.0 = Counter32 4294967295"},
        {V2, "T.1.4.0", 0, "T.1.6.0 = INTEGER 0"}, // the write-only leaf is passed over
        {V2, "T.1.12.0", 0, "T.1.13.0 = Counter64 4294967297"},
        {V1, "T.1.12.0", 0, "T.1.14.0 = UInteger32 4000000000"}, // SNMPv1 passes over Counter64
        {V2, "T.1.15.0", 0, "T.2.1.1.1 = INTEGER 1"},
        {V2, "T.2.1.1.2", 0, "T.2.1.1.5 = INTEGER 5"},
        {V2, "T.2.1.1.5", 0, "T.2.1.2.1 = STRING first"},
        {V2, "T.2.1.2.4294967295", 0, "T.2.1.3.1 = Gauge32 100"},
        {V2, "T.2.1.3.5", 0, "T.3.1.0 = INTEGER 11"},
        {V2, "T.3.2.0", 0, "T.3.3.1.0 = Counter32 31"},
        {V2, "T.3.4.0", 0, "T.4.0 = INTEGER 4"}, // the device starts over: not above, skipped
        {V2, "T.4.0", 100, ""},
        {V2, "T.5.0", 0, "T.5.0 = endOfMibView"},
        {V2, "T.9", 0, "T.9 = endOfMibView"},
        {V1, "T.5.0", SNMP_ERR_NOSUCHNAME, ""},
    };
    for (const Case &c : cases) {
        Reply r = next(c.version, {c.asked});
        ASSERT_EQ(r.replies, 1) << c.asked;
        EXPECT_EQ(r.status, c.status) << c.asked;
        if (c.status == 0) {
            ASSERT_EQ(r.vbs.size(), 1u) << c.asked;
            EXPECT_EQ(r.vbs[0], c.answer) << c.asked;
        } else {
            // The request has a single var-bind, so a failure can only be at position 1, and the
            // name comes back with its NULL.
            EXPECT_EQ(r.index, 1) << c.asked;
            EXPECT_EQ(r.vbs, std::vector<std::string>{c.asked + " = NULL"});
        }
    }
}

TEST_F(Engine, AWalkVisitsEveryReadableInstanceOnceInOrder)
{
    std::vector<std::string> seen;
    std::string at = "T";
    // The bound only keeps a GetNext that stops advancing from looping forever: 28 instances are
    // expected and the 29th request ends the walk.
    for (int i = 0; i < 100; i++) {
        Reply r = next(V2, {at});
        ASSERT_EQ(r.replies, 1);
        if (r.status != 0) {
            EXPECT_EQ(r.status, 100); // the last leaf answers 100
            EXPECT_EQ(at, "T.4.0");
            break;
        }
        // The reply text is "name = value", so everything up to the first space is the name to ask
        // for next.
        std::string name = r.vbs[0].substr(0, r.vbs[0].find(' '));
        seen.push_back(name);
        at = name;
    }
    // T.1.5.0 is missing because it is write-only, and T.5.0 because its leaf answers 100 in place
    // of a value. The rows of the table are 1, 2 and 5, so gaps in the index are walked over as
    // well.
    const std::vector<std::string> expected = {
        "T.1.1.0",   "T.1.2.0",   "T.1.3.0",   "T.1.4.0",   "T.1.6.0",   "T.1.7.0",   "T.1.8.0",
        "T.1.9.0",   "T.1.10.0",  "T.1.11.0",  "T.1.12.0",  "T.1.13.0",  "T.1.14.0",  "T.1.15.0",
        "T.2.1.1.1", "T.2.1.1.2", "T.2.1.1.5", "T.2.1.2.1", "T.2.1.2.2", "T.2.1.2.5", "T.2.1.3.1",
        "T.2.1.3.2", "T.2.1.3.5", "T.3.1.0",   "T.3.2.0",   "T.3.3.1.0", "T.3.4.0",   "T.4.0"};
    EXPECT_EQ(seen, expected);
}

TEST_F(Engine, ANextRoutineThatDoesNotAdvanceIsLoggedAndPassedOver)
{
    testMibTableRepeats(true);
    // The message looked for below is expected at log level 2. The level goes back to 1
    // afterwards, since it is shared by all tests.
    snmpdLogLevelSet(2);
    testing::internal::CaptureStdout();
    Reply r = next(V2, {"T.2.1.1.2"});
    // The capture, the log level and the table are all put back before the first ASSERT, because a
    // failing ASSERT leaves the test at once and would carry them into the next one.
    std::string log = testing::internal::GetCapturedStdout();
    snmpdLogLevelSet(1);
    testMibTableRepeats(false);
    ASSERT_EQ(r.vbs.size(), 1u);
    // the column's walker answered row 2 again: the walk goes on with the next column
    EXPECT_EQ(r.vbs[0], "T.2.1.2.1 = STRING first");
    EXPECT_NE(log.find("not above the one asked"), std::string::npos) << log;
}

TEST_F(Engine, GroupedVarBindsAreServedByOneCall)
{
    // three scalars and two cells of one row: the grouped routines answer each of them
    Reply r = get(V2, {"T.1.3.0", "T.2.1.2.2", "T.1.4.0", "T.2.1.3.2", "T.1.12.0"});
    // Scalars and table cells alternate in the request. However the engine groups them, the
    // answers must come back in the order they were asked.
    EXPECT_EQ(r.vbs,
              (std::vector<std::string>{"T.1.3.0 = INTEGER -5", "T.2.1.2.2 = STRING second", "T.1.4.0 = STRING bench",
                                        "T.2.1.3.2 = Gauge32 200", "T.1.12.0 = Gauge32 7"}));
    // One step of a table walk over three columns: every name moves from row 1 to row 2 of its own
    // column.
    r = next(V2, {"T.2.1.1.1", "T.2.1.2.1", "T.2.1.3.1"});
    EXPECT_EQ(r.vbs, (std::vector<std::string>{"T.2.1.1.2 = INTEGER 2", "T.2.1.2.2 = STRING second",
                                               "T.2.1.3.2 = Gauge32 200"}));
}

// ---- GetBulk

TEST_F(Engine, GetBulkRepeatsAndStops)
{
    struct Case {
        int nonRep, maxRep;
        std::vector<std::string> names;
        std::vector<std::string> answer; // names only
    };
    // Non-repeaters get one GetNext each, the rest are repeated and answered round by round. With
    // 1 and 3, T.1.1.0 gives T.1.2.0 once and T.2.1.1 gives rows 1, 2 and 5: 1 + 3 = 4 var-binds.
    // With 0 and 2 over two columns the order is row 1 of both, then row 2 of both. With 5 and 10
    // the only name counts as a non-repeater, so nothing is left to repeat.
    const Case cases[] = {
        {1, 3, {"T.1.1.0", "T.2.1.1"}, {"T.1.2.0", "T.2.1.1.1", "T.2.1.1.2", "T.2.1.1.5"}},
        {0, 2, {"T.2.1.1", "T.2.1.2"}, {"T.2.1.1.1", "T.2.1.2.1", "T.2.1.1.2", "T.2.1.2.2"}},
        {-3, -3, {"T.1.1.0"}, {}}, // negative counts are 0
        {5, 10, {"T.1.1.0"}, {"T.1.2.0"}}, // more non-repeaters than var-binds
        {0, 0, {"T.1.1.0"}, {}},
        // the walk ends at the end of the view and stops there
        {0, 50, {"T.4"}, {"T.4.0", "T.5.0"}},
    };
    for (const Case &c : cases) {
        std::vector<Bind> binds;
        for (const std::string &n : c.names)
            binds.push_back(null(n));
        Reply r = send(request(V2, SNMP_PDU_GETBULK, "public", 5, binds, c.nonRep, c.maxRep));
        ASSERT_EQ(r.replies, 1);
        // The value 50 marks the one case that runs into the leaf answering 100. Its status is
        // checked and its list of names is not compared.
        if (c.maxRep == 50) {
            // busy answers 100 for the whole request
            EXPECT_EQ(r.status, 100);
            continue;
        }
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> names;
        for (const std::string &v : r.vbs)
            names.push_back(v.substr(0, v.find(' ')));
        EXPECT_EQ(names, c.answer);
    }
    // after the last leaf every repetition is endOfMibView and the reply stops after one
    Reply r = send(request(V2, SNMP_PDU_GETBULK, "public", 5, {null("T.5.0"), null("T.6")}, 0, 20));
    // Twenty rounds were asked for, but once all names in a round are at the end further rounds
    // would say the same, so 2 var-binds come back and not 40.
    EXPECT_EQ(r.vbs, (std::vector<std::string>{"T.5.0 = endOfMibView", "T.6 = endOfMibView"}));
}

TEST_F(Engine, GetBulkIsCutToTheSendersLimit)
{
    // from the failing scalar on: big (1300 bytes) and 21 more without reaching the busy leaf
    testMibSetBigLength(1300);
    // In the order of the walk, 22 steps after T.1.6.0 run from the big string T.1.7.0 to T.3.4.0,
    // one short of T.4.0. A leaf added in that range shifts the end, so this count must be adapted
    // with it.
    std::vector<uint8_t> bulk = request(V2, SNMP_PDU_GETBULK, "public", 6, {null("T.1.6.0")}, 0, 22);
    // The same request is sent twice and only the sender's family differs, so a difference between
    // the replies comes from the size limit alone.
    Reply link = send(bulk, 18); // a transport with the 8192-byte limit
    Reply ip = send(bulk, 2); // IPv4: 1447
    ASSERT_EQ(link.status, 0);
    ASSERT_EQ(ip.status, 0);
    EXPECT_EQ(link.vbs.size(), 22u);
    EXPECT_GT(link.size, 1447u);
    EXPECT_LE(ip.size, 1447u);
    // Must hold before the comparison below, which takes that many elements from the longer reply.
    // It also proves that something was cut.
    ASSERT_LT(ip.vbs.size(), link.vbs.size());
    // Guards against a reply cut down to the big string and little else: the small values that
    // still fit have to be there.
    EXPECT_GT(ip.vbs.size(), 5u);
    // what was kept is the beginning of the whole answer
    EXPECT_EQ(ip.vbs, std::vector<std::string>(link.vbs.begin(), link.vbs.begin() + (long)ip.vbs.size()));
}

// ---- tooBig

TEST_F(Engine, RepliesOverTheSendersLimitAreTooBig)
{
    struct Case {
        uint8_t family;
        int32_t bigLength;
        int version;
        bool tooBig;
    };
    // With 50 bytes of overhead, family 2 ends at 1397 + 50 = 1447, family 23 at 1448, family 16
    // at 586, family 11 at 1490 and family 18 at 8192. One byte more turns the reply into tooBig.
    const Case cases[] = {
        // a reply carries the string and 50 bytes around it
        {2, 1397, V2, false}, {2, 1398, V2, true},  {28, 1398, V2, true},  {23, 1398, V2, false},
        {23, 1399, V2, true}, {16, 536, V1, false}, {16, 537, V2, true},   {11, 1440, V2, false},
        {11, 1441, V2, true}, {2, 1398, V1, true},  {18, 8142, V2, false}, {18, 8143, V2, true},
    };
    for (const Case &c : cases) {
        testMibSetBigLength(c.bigLength);
        // The overhead of 50 bytes holds for this community, this request id and this one name.
        // Changing any of them to a longer one moves every length in the table.
        Reply r = send(request(c.version, SNMP_PDU_GET, "public", 9, {null("T.1.7.0")}), c.family);
        ASSERT_EQ(r.replies, 1) << (int)c.family << " " << c.bigLength;
        if (!c.tooBig) {
            EXPECT_EQ(r.status, 0) << (int)c.family << " " << c.bigLength;
            continue;
        }
        EXPECT_EQ(r.status, SNMP_ERR_TOOBIG) << (int)c.family << " " << c.bigLength;
        // The error is about the message as a whole, so no var-bind is named.
        EXPECT_EQ(r.index, 0);
        // SNMPv2c sends no var-binds, SNMPv1 the request's
        EXPECT_EQ(r.vbs.size(), c.version == V1 ? 1u : 0u);
    }
}

// ---- Set

TEST_F(Engine, SetChecksAndWrites)
{
    struct Case {
        int version;
        std::vector<Bind> binds;
        int status, index;
        // The number and name are compared after failed requests too: -5 and "bench" are the
        // values after a reset, so they show that nothing was written.
        int32_t number; // afterwards
        const char *name;
        // The hook runs once for a successful request and not once per var-bind: the first case
        // writes two and expects 1. A refused request expects 0.
        uint32_t hookCalls; // afterwards, from 0
    };
    // The cases come in pairs where the versions differ. SNMPv1 has fewer codes: notWritable and
    // noCreation become noSuchName, while wrongType, wrongLength and wrongValue become badValue.
    // T.1.77.0 has no leaf and is notWritable; T.1.3.1 has a leaf but no such instance and is
    // noCreation.
    const Case cases[] = {
        {V2, {integer("T.1.3.0", 42), octets("T.1.4.0", "lab-3")}, 0, 0, 42, "lab-3", 1},
        {V1, {integer("T.1.3.0", 43)}, 0, 0, 43, "bench", 1},
        {V2, {integer("T.1.5.0", 9)}, 0, 0, -5, "bench", 1}, // write-only
        {V2, {integer("T.1.1.0", 1)}, SNMP_ERR_NOTWRITABLE, 1, -5, "bench", 0},
        {V1, {integer("T.1.3.0", 1), integer("T.1.1.0", 1)}, SNMP_ERR_NOSUCHNAME, 2, -5, "bench", 0},
        {V2, {octets("T.1.3.0", "x")}, SNMP_ERR_WRONGTYPE, 1, -5, "bench", 0},
        {V1, {octets("T.1.3.0", "x")}, SNMP_ERR_BADVALUE, 1, -5, "bench", 0},
        {V2, {octets("T.1.4.0", std::string(40, 'n'))}, SNMP_ERR_WRONGLENGTH, 1, -5, "bench", 0},
        {V1, {octets("T.1.4.0", std::string(40, 'n'))}, SNMP_ERR_BADVALUE, 1, -5, "bench", 0},
        {V2, {integer("T.1.77.0", 1)}, SNMP_ERR_NOTWRITABLE, 1, -5, "bench", 0},
        {V1, {integer("T.1.77.0", 1)}, SNMP_ERR_NOSUCHNAME, 1, -5, "bench", 0},
        {V2, {integer("T.1.3.1", 1)}, SNMP_ERR_NOCREATION, 1, -5, "bench", 0},
        {V1, {integer("T.1.3.1", 1)}, SNMP_ERR_NOSUCHNAME, 1, -5, "bench", 0},
        {V2, {integer("T.1.8.0", 9000)}, SNMP_ERR_WRONGVALUE, 1, -5, "bench", 0},
        {V1, {integer("T.1.8.0", 9000)}, SNMP_ERR_BADVALUE, 1, -5, "bench", 0},
        // the subtree leaf takes any type; its routine judges
        {V2, {integer("T.3.1.0", 99), octets("T.3.2.0", "abc")}, 0, 0, -5, "bench", 1},
        {V2, {octets("T.3.1.0", "abc")}, SNMP_ERR_BADVALUE, 1, -5, "bench", 0},
        {V2, {octets("T.2.1.2.2", "row two")}, 0, 0, -5, "bench", 1},
        {V2, {octets("T.2.1.2.3", "row three")}, SNMP_ERR_NOCREATION, 1, -5, "bench", 0},
    };
    for (const Case &c : cases) {
        // Each case starts from the same values and from a hook count of 0, otherwise the expected
        // numbers would depend on the order of the table.
        testMibReset();
        Reply r = set(c.version, c.binds);
        ASSERT_EQ(r.replies, 1) << c.binds[0].name;
        EXPECT_EQ(r.status, c.status) << c.binds[0].name;
        EXPECT_EQ(r.index, c.index) << c.binds[0].name;
        EXPECT_EQ(r.vbs.size(), c.binds.size());
        EXPECT_EQ(testMibNumber(), c.number) << c.binds[0].name;
        EXPECT_EQ(testMibName(), c.name) << c.binds[0].name;
        EXPECT_EQ(testMibHookCalls(), c.hookCalls) << c.binds[0].name;
    }
    // Two values the table above does not read back, in the subtree leaf and in the table, are
    // checked here after one request that writes both.
    testMibReset();
    set(V2, {integer("T.3.1.0", 99), octets("T.2.1.2.2", "row two")});
    EXPECT_EQ(testMibProxyInteger(), 99);
    EXPECT_EQ(testMibLabel(2), "row two");
}

TEST_F(Engine, ASetFailingAtItsThirdVarBindUndoesTheFirstTwoAndSkipsTheHook)
{
    for (int version : {V2, V1}) {
        testMibReset();
        // the table's cell, then the scalar and the failing scalar (served by one call)
        Reply r = set(version, {octets("T.2.1.2.1", "changed"), integer("T.1.3.0", 42), integer("T.1.6.0", 1)});
        ASSERT_EQ(r.replies, 1);
        // Here the checks pass and the write itself fails, which SNMPv2c calls commitFailed.
        // SNMPv1 has no such code and gets genErr.
        EXPECT_EQ(r.status, version == V2 ? SNMP_ERR_COMMITFAILED : SNMP_ERR_GENERR);
        // The position is that of the var-bind in the request, although the failing scalar was
        // served in a call together with the second one.
        EXPECT_EQ(r.index, 3);
        // The first two writes may already have happened when the third fails, so the old values
        // here prove the undo and not just an early refusal.
        EXPECT_EQ(testMibNumber(), -5);
        EXPECT_EQ(testMibLabel(1), "first");
        EXPECT_EQ(testMibHookCalls(), 0u);
    }
}

// ---- messages that get no reply

TEST_F(Engine, DroppedMessagesAreCountedAndUnanswered)
{
    std::vector<uint8_t> getPublic = request(V2, SNMP_PDU_GET, "public", 1, {null("T.1.1.0")});
    // One byte short, so the length in the outermost header claims more than was received.
    std::vector<uint8_t> cut(getPublic.begin(), getPublic.end() - 1);
    std::vector<uint8_t> v3 = {0x30, 0x0b, 0x02, 0x01, 0x03, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00};
    std::vector<uint8_t> v5 = v3;
    // Byte 4 holds the version number. Only that byte differs from the message above, yet it has
    // to end in another counter.
    v5[4] = 5;
    // The string alone, with 2100 bytes, is longer than the 2048 the engine takes. The message is
    // well formed otherwise, so the size is the only ground for dropping it.
    std::vector<uint8_t> huge = request(V2, SNMP_PDU_SET, "private", 1, {octets("T.1.4.0", std::string(2100, 'h'))});
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        // Points into the live statistics, so the value is read again after the request.
        uint32_t *counter;
    };
    const Case cases[] = {
        {"cut short", cut, &snmpStats.snmpInASNParseErrs},
        {"SNMPv3 without its header", v3, &snmpStats.snmpInASNParseErrs},
        {"version 5", v5, &snmpStats.snmpInBadVersions},
        {"over 2048 bytes", huge, &snmpStats.snmpInASNParseErrs},
        {"unknown community", request(V2, SNMP_PDU_GET, "guess", 1, {null("T.1.1.0")}),
         &snmpStats.snmpInBadCommunityNames},
        {"set with the read community", request(V2, SNMP_PDU_SET, "public", 1, {integer("T.1.3.0", 1)}),
         &snmpStats.snmpInBadCommunityNames},
        {"a trap to the agent", request(V2, SNMP_PDU_TRAP2, "public", 1, {null("T.1.1.0")}),
         &snmpStats.snmpInBadCommunityNames},
    };
    for (const Case &c : cases) {
        // Read just before each message, because several cases share a counter and leave it raised
        // for the next one.
        uint32_t before = *c.counter, inPkts = snmpStats.snmpInPkts;
        Reply r = send(c.bytes);
        EXPECT_EQ(r.replies, 0) << c.what;
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(*c.counter, before + 1) << c.what;
        // A message counts as received even when it is dropped.
        EXPECT_EQ(snmpStats.snmpInPkts, inPkts + 1) << c.what;
    }
    // The Set under the read community must not have reached the MIB.
    EXPECT_EQ(testMibNumber(), -5);
    // a good request still works
    EXPECT_EQ(send(getPublic).replies, 1);
}

TEST_F(Engine, CountersFollowTheTraffic)
{
    // A copy of the whole structure. The counters run on through all tests and are not reset, so
    // only differences can be compared.
    SnmpStats before = snmpStats;
    get(V2, {"T.1.1.0", "T.1.2.0"});
    next(V2, {"T.1.1.0"});
    set(V2, {integer("T.1.3.0", 1)});
    get(V1, {"T.1.5.0"});
    EXPECT_EQ(snmpStats.snmpInGetRequests - before.snmpInGetRequests, 2u);
    EXPECT_EQ(snmpStats.snmpInGetNexts - before.snmpInGetNexts, 1u);
    EXPECT_EQ(snmpStats.snmpInSetRequests - before.snmpInSetRequests, 1u);
    // Two names from the first Get and one from the GetNext. The SNMPv1 Get that failed adds
    // nothing here, though it does count as a Get request.
    EXPECT_EQ(snmpStats.snmpInTotalReqVars - before.snmpInTotalReqVars, 3u);
    EXPECT_EQ(snmpStats.snmpInTotalSetVars - before.snmpInTotalSetVars, 1u);
    // All four requests count as answered, the failed one included.
    EXPECT_EQ(snmpStats.snmpOutGetResponses - before.snmpOutGetResponses, 4u);
    EXPECT_EQ(snmpStats.snmpOutPkts - before.snmpOutPkts, 4u);
    EXPECT_EQ(snmpStats.snmpOutNoSuchNames - before.snmpOutNoSuchNames, 1u);
}

int32_t g_informIds[4];
int g_informCount;
void informReply(int32_t id)
{
    // Takes the first four ids only, so that an unexpected extra call cannot write past the array.
    if (g_informCount < 4)
        g_informIds[g_informCount++] = id;
}

TEST_F(Engine, AResponseGoesToTheInformReplyRoutine)
{
    std::vector<uint8_t> response = request(V2, SNMP_PDU_RESPONSE, "public", 4242, {null("T.1.1.0")});
    g_informCount = 0;
    // With no routine installed a Response is still accepted: the result is 0 and nothing is sent
    // back.
    Reply r = send(response); // nothing installed yet
    EXPECT_EQ(r.replies, 0);
    EXPECT_EQ(r.rc, 0);
    snmpdInformReplyInstall(informReply);
    uint32_t before = snmpStats.snmpInGetResponses;
    r = send(response);
    // Taken out before the assertions, so that a failure cannot leave the routine installed for
    // later tests.
    snmpdInformReplyInstall(nullptr);
    EXPECT_EQ(r.replies, 0);
    ASSERT_EQ(g_informCount, 1);
    EXPECT_EQ(g_informIds[0], 4242);
    EXPECT_EQ(snmpStats.snmpInGetResponses, before + 1);
}

// ---- four workers at once

struct WorkerRun {
    // One record per task. It lives on the stack of the test, which waits for every worker before
    // it returns.
    int worker;
    int failures;
    // Given once, when the worker has finished its loop and will not touch the record again.
    SEM_ID done;
};

// Each round is a write and a read back, or a GetBulk, with the outcome only counted. The test's
// own task makes the assertions after the semaphore is taken.
int workerEntry(int arg, int, int, int, int, int, int, int, int, int)
{
    // The address travels through an int argument of taskSpawn, so this needs a platform where a
    // pointer fits in an int.
    WorkerRun *run = (WorkerRun *)arg;
    // The rows the test table has; a Set on another one, such as 3, would be refused with
    // noCreation.
    static const char *rows[] = {"1", "2", "5"};
    for (int i = 0; i < 150; i++) {
        std::string label = "w" + std::to_string(run->worker) + "-" + std::to_string(i);
        if (run->worker < 3) {
            // each of three workers owns one row
            std::string name = std::string("T.2.1.2.") + rows[run->worker];
            Reply s = set(V2, {octets(name, label)});
            Reply g = get(V2, {name});
            // No other worker writes this row, so the Get has to return exactly the label just
            // set. Anything else means that requests in different tasks got mixed up.
            if (s.status != 0 || g.vbs.size() != 1 || g.vbs[0] != name + " = STRING " + label)
                run->failures++;
        } else {
            // The round number is the request id, and checking it in the reply shows that the
            // worker got its own answer. From T.1.1.0 ten steps stay inside the readable scalars,
            // so ten var-binds are due whatever the others write.
            Reply b = send(request(V2, SNMP_PDU_GETBULK, "public", i, {null("T.1.1.0")}, 0, 10));
            if (b.status != 0 || b.vbs.size() != 10 || b.id != i)
                run->failures++;
        }
    }
    // The last use of run: the test deletes the semaphore once it has taken it.
    semGive(run->done);
    return 0;
}

TEST_F(Engine, FourTasksRunRequestsAtOnce)
{
    // Set before the first spawn, so the heap check is off even if a spawn fails and the test ends
    // early.
    spawnsTasks_ = true;
    WorkerRun runs[4];
    for (int w = 0; w < 4; w++) {
        runs[w] = {w, 0, semBCreate(0, 0)};
        char name[16];
        snprintf(name, sizeof name, "snmpw%d", w);
        ASSERT_NE(taskSpawn(name, 70, 0, 14000, workerEntry, (int)&runs[w], 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    }
    for (int w = 0; w < 4; w++) {
        // The limit is in ticks, so a worker that hangs fails the test rather than blocking the
        // whole binary.
        EXPECT_EQ(semTake(runs[w].done, 60 * 100), 0);
        semDelete(runs[w].done);
        EXPECT_EQ(runs[w].failures, 0) << "worker " << w;
    }
    // The workers' deletions end before the next test counts the heap: their names go, and then
    // their blocks, so the count stays put from then on.
    for (int w = 0; w < 4; w++) {
        char name[16];
        snprintf(name, sizeof name, "snmpw%d", w);
        // A name that can no longer be found gives -1. The bound of 500 ticks turns a task that
        // does not end into a failure below.
        for (int i = 0; i < 500 && taskNameToId(name) != -1; i++)
            taskDelay(1);
        EXPECT_EQ(taskNameToId(name), -1) << name;
    }
    // Waits until the number of blocks stops moving. Any change becomes the new reference and
    // starts the quiet period again.
    for (uint32_t last = heapBlocks(), still = 0; still < 5; still++) {
        taskDelay(1);
        if (heapBlocks() != last) {
            last = heapBlocks();
            still = 0;
        }
    }
}

// ---- the tree

void anyRoutine(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { getproc_good(pkt, vb); }

TEST(Tree, RegistrationKeepsLeavesApart)
{
    // A plain read-only INTEGER leaf, valid as it stands; the two copies below each break one rule
    // of registration.
    SnmpMibLeaf ro = {};
    ro.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    ro.get = anyRoutine;
    // Made writable without getting any routine besides get, which the tree refuses.
    SnmpMibLeaf rwWithoutTest = ro;
    rwWithoutTest.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_INTEGER;
    SnmpMibLeaf noLeafBit = ro;
    noLeafBit.type = SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
    struct Case {
        const char *oid;
        const SnmpMibLeaf *leaf;
        int rc;
    };
    // A leaf can have neither another leaf below it nor one above it: T.1.1.7 lies inside T.1.1,
    // and T.2 already has the table's columns under it. The first arc of an object identifier is
    // 0, 1 or 2, so "3.1" is invalid, and so is a single arc.
    const Case cases[] = {
        {"T.1.1", &ro, SNMP_TREE_EEXIST}, // taken
        {"T.1.1.7", &ro, SNMP_TREE_EEXIST}, // inside a leaf
        {"T.2", &ro, SNMP_TREE_EEXIST}, // leaves below
        {"T.2.1.9", &rwWithoutTest, SNMP_TREE_EINVAL},
        {"T.2.1.9", &noLeafBit, SNMP_TREE_EINVAL},
        {"3.1", &ro, SNMP_TREE_EINVAL}, // no such first arc
        {"1", &ro, SNMP_TREE_EINVAL},
    };
    uint32_t memory = snmpdMemoryInUse();
    for (const Case &c : cases) {
        std::vector<SnmpArc> a = oid(c.oid);
        EXPECT_EQ(snmpdLeafAdd((int)a.size(), a.data(), c.leaf), c.rc) << c.oid;
    }
    // A refused registration must not leave behind nodes made on the way down.
    EXPECT_EQ(snmpdMemoryInUse(), memory);
    // Next to the test MIB and not inside it, so intermediate nodes have to be created. Removing
    // the leaf must take them away again.
    std::vector<SnmpArc> fresh = oid("1.3.6.1.3.78.1.2.3");
    EXPECT_EQ(snmpdLeafAdd((int)fresh.size(), fresh.data(), &ro), 0);
    EXPECT_EQ(snmpdLeafRemove((int)fresh.size(), fresh.data()), 0);
    EXPECT_EQ(snmpdLeafRemove((int)fresh.size(), fresh.data()), SNMP_TREE_ENOENT);
    // A node on the way to the columns, not a leaf itself, so there is nothing to remove under
    // that name.
    std::vector<SnmpArc> node = oid("T.2.1");
    EXPECT_EQ(snmpdLeafRemove((int)node.size(), node.data()), SNMP_TREE_ENOENT);
    EXPECT_EQ(snmpdMemoryInUse(), memory); // the nodes made for it are gone again
}

// ---- builders and the trap sender

class Traps : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        // From here on snmpIoWrite reads its cookie as a transport kind, so tests of this fixture
        // look in g_traps and do not use send().
        g_trapMode = true;
        g_traps.clear();
    }
    void TearDown() override
    {
        // Both switches are shared by the whole binary and are put back even after a failed test,
        // since TearDown still runs then.
        g_trapMode = false;
        g_failWrites = 0;
        Engine::TearDown();
    }
};

struct TrapCookie {
    // How often the bind routine was called.
    int binds;
};

// Eight arcs, T.9.1 in the short form; the calls pass the 8 separately.
const SnmpArc kEnterprise[] = {1, 3, 6, 1, 3, 77, 9, 1};

// The routine snmpdTrapSend calls to fill the var-binds. It fills places 0 and 1, so the trap must
// be sent with a count of 2. A result other than 0 stops the trap, as the failing routine in a
// later test shows.
int trapBinds(SnmpPkt *pkt, void *cookie)
{
    TrapCookie *c = (TrapCookie *)cookie;
    c->binds++;
    std::vector<SnmpArc> a = oid("T.1.3.0"), b = oid("T.1.4.0");
    if (SNMP_Bind_Integer(pkt, 0, (int)a.size(), a.data(), 42) != 0)
        return -7;
    return SNMP_Bind_String(pkt, 1, (int)b.size(), b.data(), SNMP_TAG_OCTET_STRING, 5, (const uint8_t *)"hello");
}

TEST_F(Traps, AnSnmpV1TrapCarriesEveryField)
{
    std::vector<uint8_t> dest = sockaddr4(2);
    const void *dests[] = {dest.data()};
    const uint8_t agent[4] = {192, 0, 2, 9};
    TrapCookie cookie = {0};
    uint32_t outTraps = snmpStats.snmpOutTraps;
    // The uptime is read before and after the send. The trap's time stamp must lie between the
    // two, since the clock may advance in the meantime.
    uint32_t before = snmpdUpTime();
    // The arguments follow the fields checked below: kind 6, one destination, version 0 for
    // SNMPv1, a 6-byte community, the enterprise, the agent's address, generic 6, specific 17 and
    // 2 var-binds. The result is the number of destinations reached, so 1 is success here and 0
    // would not be.
    int rc = snmpdTrapSend(6, 1, dests, nullptr, 0, 6, (const uint8_t *)"public", kEnterprise, 8, agent, 6, 17, 2,
                           trapBinds, &cookie, nullptr);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(cookie.binds, 1);
    EXPECT_EQ(snmpStats.snmpOutTraps, outTraps + 1);
    ASSERT_EQ(g_traps.size(), 1u);
    EXPECT_EQ(g_traps[0].kind, 6);
    EXPECT_EQ(memcmp(g_traps[0].destination, dest.data(), 16), 0);
    SnmpPkt pkt = {};
    ASSERT_EQ(snmpMsgDecode(g_traps[0].bytes.data(), (uint32_t)g_traps[0].bytes.size(), &pkt), SNMP_DECODE_OK);
    EXPECT_EQ(pkt.version, V1);
    EXPECT_EQ(pkt.pduType, SNMP_PDU_TRAP);
    EXPECT_EQ(std::string((char *)pkt.community), "public");
    EXPECT_EQ(oidText(pkt.enterprise.count, pkt.enterprise.arcs), "T.9.1");
    EXPECT_EQ(memcmp(pkt.agentAddress, agent, 4), 0);
    EXPECT_EQ(pkt.genericTrap, 6);
    EXPECT_EQ(pkt.specificTrap, 17);
    EXPECT_GE(pkt.timeStamp, before);
    EXPECT_LE(pkt.timeStamp, snmpdUpTime());
    ASSERT_EQ(pkt.vbl.count, 2u);
    EXPECT_EQ(valueText(pkt.vbl.vbs[0].value), "INTEGER 42");
    EXPECT_EQ(valueText(pkt.vbl.vbs[1].value), "STRING hello");
    snmpPktClear(&pkt);
}

TEST_F(Traps, SnmpV2FormsOfATrap)
{
    std::vector<uint8_t> dest = sockaddr4(2);
    const void *dests[] = {dest.data(), dest.data()};
    const uint8_t agent[4] = {192, 0, 2, 9};
    struct Case {
        int version, generic, specific;
        int pdu;
        const char *trapOid;
    };
    // Version 1 sends an SNMPv2c trap and version 3 an inform. Generic 6 builds the trap's
    // identifier from the enterprise, a 0 and the specific number: T.9.1.0.17. Other generic
    // numbers map to the standard traps with one added to the last arc, so 0 ends in 1 and 3 ends
    // in 4.
    const Case cases[] = {
        {1, 6, 17, SNMP_PDU_TRAP2, "OID T.9.1.0.17"},
        {3, 0, 0, SNMP_PDU_INFORM, "OID 1.3.6.1.6.3.1.1.5.1"},
        {1, 3, 0, SNMP_PDU_TRAP2, "OID 1.3.6.1.6.3.1.1.5.4"},
    };
    for (const Case &c : cases) {
        g_traps.clear();
        TrapCookie cookie = {0};
        EXPECT_EQ(snmpdTrapSend(7, 2, dests, nullptr, c.version, 6, (const uint8_t *)"public", kEnterprise, 8, agent,
                                c.generic, c.specific, 2, trapBinds, &cookie, nullptr),
                  2);
        // One message for each destination, although both entries point at the same address.
        ASSERT_EQ(g_traps.size(), 2u);
        Reply r = parse(g_traps[0].bytes);
        EXPECT_EQ(r.version, V2);
        EXPECT_EQ(r.pdu, c.pdu);
        // The caller's two var-binds stand between those the engine adds: uptime and trap
        // identifier in front, the enterprise at the end.
        ASSERT_EQ(r.vbs.size(), 5u);
        // The uptime's value changes from run to run, so only its name and the start of its type
        // are compared: 17 + 3 + 5 = 25 characters.
        EXPECT_EQ(r.vbs[0].substr(0, 25), "1.3.6.1.2.1.1.3.0 = Timet");
        EXPECT_EQ(r.vbs[1], std::string("1.3.6.1.6.3.1.1.4.1.0 = ") + c.trapOid);
        EXPECT_EQ(r.vbs[2], "T.1.3.0 = INTEGER 42");
        EXPECT_EQ(r.vbs[3], "T.1.4.0 = STRING hello");
        EXPECT_EQ(r.vbs[4], "1.3.6.1.6.3.1.1.4.3.0 = OID T.9.1");
    }
}

TEST_F(Traps, RefusedVersionsFailedBindsAndFailedSends)
{
    std::vector<uint8_t> dest = sockaddr4(2);
    const void *dests[] = {dest.data()};
    TrapCookie cookie = {0};
    snmpdLogLevelSet(1);
    testing::internal::CaptureStdout();
    // Version 2 is the one number between 0 and 3 that the sender refuses; it logs that and gives
    // -1.
    EXPECT_EQ(snmpdTrapSend(6, 1, dests, nullptr, 2, 6, (const uint8_t *)"public", kEnterprise, 8, nullptr, 6, 1, 0,
                            nullptr, nullptr, nullptr),
              -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Invalid SNMP version for trap creation"), std::string::npos) << log;
    // a bind routine that fails: nothing is sent
    auto failing = [](SnmpPkt *, void *) { return -3; };
    EXPECT_EQ(snmpdTrapSend(6, 1, dests, nullptr, 0, 6, (const uint8_t *)"public", kEnterprise, 8, nullptr, 6, 1, 1,
                            failing, &cookie, nullptr),
              -1);
    // a var-bind left unbound: nothing is sent
    auto partial = [](SnmpPkt *pkt, void *) {
        std::vector<SnmpArc> a = oid("T.1.3.0");
        return SNMP_Bind_Integer(pkt, 0, (int)a.size(), a.data(), 1);
    };
    // The count says 2 but the routine fills only place 0. The routine itself reports success, so
    // the sender has to notice the empty place on its own.
    EXPECT_EQ(snmpdTrapSend(6, 1, dests, nullptr, 0, 6, (const uint8_t *)"public", kEnterprise, 8, nullptr, 6, 1, 2,
                            partial, &cookie, nullptr),
              -1);
    // Looked at after all three refusals, since the list was empty when the test began.
    EXPECT_TRUE(g_traps.empty());
    // a send that fails is not a success and counts nothing
    g_failWrites = 1;
    uint32_t outTraps = snmpStats.snmpOutTraps;
    // The only destination fails because snmpIoWrite returns -1, and the result is then -1 and not
    // a count of 0.
    EXPECT_EQ(snmpdTrapSend(6, 1, dests, nullptr, 0, 6, (const uint8_t *)"public", kEnterprise, 8, nullptr, 6, 1, 0,
                            nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(snmpStats.snmpOutTraps, outTraps);
}

TEST_F(Traps, BuildersAndVarBindLists)
{
    // the caller's encode buffer, too small and then big enough
    SnmpPkt *pkt = SNMP_Create_Request2(SNMP_PDU_INFORM, V2, 6, (const uint8_t *)"public", 99, 1, 0, 0);
    ASSERT_NE(pkt, nullptr);
    std::vector<SnmpArc> a = oid("T.1.2.0");
    // The first two binds are refused, one for its tag and one for index 1 in a packet with a
    // single place. The third then succeeds, so a refusal does not spoil the packet.
    EXPECT_EQ(SNMP_Bind_Unsigned_Integer(pkt, 0, (int)a.size(), a.data(), SNMP_TAG_INTEGER, 1), -1); // not unsigned
    EXPECT_EQ(SNMP_Bind_Unsigned_Integer(pkt, 1, (int)a.size(), a.data(), SNMP_TAG_COUNTER32, 1), -1); // no place
    EXPECT_EQ(SNMP_Bind_Unsigned_Integer(pkt, 0, (int)a.size(), a.data(), SNMP_TAG_COUNTER32, 0xFFFFFFFFu), 0);
    uint8_t small[10], room[64];
    // A buffer that already has a start and a size is used as it is. The encoder does not replace
    // it when it is too small, it fails.
    SnmpEBuffer eb = {small, sizeof small, 0, 0};
    EXPECT_EQ(SNMP_Encode_Packet(pkt, &eb), -1);
    // The same packet is encoded again, so the failed attempt must have left it whole.
    eb = {room, sizeof room, 0, 0};
    ASSERT_EQ(SNMP_Encode_Packet(pkt, &eb), 0);
    Reply r = parse(std::vector<uint8_t>(room, room + eb.length));
    EXPECT_EQ(r.pdu, SNMP_PDU_INFORM);
    EXPECT_EQ(r.id, 99);
    EXPECT_EQ(r.vbs, std::vector<std::string>{"T.1.2.0 = Counter32 4294967295"});
    EBufferClean(&eb); // not the engine's: left alone
    SNMP_Free(pkt);
    // The SNMPv1 trap PDU does not exist in SNMPv2c, and GetBulk does not exist in SNMPv1.
    EXPECT_EQ(SNMP_Create_Request2(SNMP_PDU_TRAP, V2, 0, nullptr, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(SNMP_Create_Request2(SNMP_PDU_GETBULK, V1, 0, nullptr, 1, 0, 0, 0), nullptr);

    // Places 0 to 5, so the bind at index 6 further down has to fail.
    SnmpVbList *list = VBList_Allocate(6);
    ASSERT_NE(list, nullptr);
    SnmpArc value[] = {1, 3, 6, 1, 3, 77, 1};
    const uint8_t ip[4] = {10, 0, 0, 1};
    EXPECT_EQ(VBL_Bind_Integer(list, 0, (int)a.size(), a.data(), -1), 0);
    EXPECT_EQ(VBL_Bind_Unsigned_Integer(list, 1, (int)a.size(), a.data(), SNMP_TAG_TIMETICKS, 5), 0);
    EXPECT_EQ(VBL_Bind_Object_ID(list, 2, (int)a.size(), a.data(), 7, value), 0);
    EXPECT_EQ(VBL_Bind_String(list, 3, (int)a.size(), a.data(), SNMP_TAG_OPAQUE, 2, (const uint8_t *)"ab"), 0);
    EXPECT_EQ(VBL_Bind_IP_Address(list, 4, (int)a.size(), a.data(), ip), 0);
    // A value above 32 bits, so that a cut to uint32_t on the way would be seen.
    EXPECT_EQ(VBL_Bind_Unsigned_Integer64(list, 5, (int)a.size(), a.data(), 1ull << 40), 0);
    EXPECT_EQ(VBL_Bind_Null(list, 6, (int)a.size(), a.data()), -1);
    const SnmpArc badOid[] = {3, 1};
    // Identifiers starting with 3 are invalid. The target place is already filled, so this also
    // shows that a refused bind does not clear what was there.
    EXPECT_EQ(VBL_Bind_Object_ID(list, 2, (int)a.size(), a.data(), 2, badOid), -1);
    EXPECT_EQ(list->vbs[2].value.tag, SNMP_TAG_OBJECT_ID); // the earlier bind stays
    EXPECT_EQ(list->vbs[5].value.v.u64, 1ull << 40);
    VBList_Free(list);
}

// ---- tasks

int g_timerRuns;
// Adds one to the int its argument points at; all timers of the test share a counter, so the total
// shows how many have run.
void timerRoutine(void *arg) { __atomic_fetch_add((int *)arg, 1, __ATOMIC_SEQ_CST); }

TEST(Tasks, StartRunTimersAndShutdown)
{
    uint32_t memory = snmpdMemoryInUse();
    g_mainCalls = g_closeCalls = 0;
    // No timer is accepted before snmpdInit has run.
    EXPECT_EQ(snmpdTimerStart(1, timerRoutine, &g_timerRuns), -1); // not started
    ASSERT_EQ(snmpdInit(), 0);
    EXPECT_EQ(snmpdInit(), -1); // already running
    // The engine runs in two tasks found by name, one for the receive loop and one for the timers.
    int snmpd = taskNameToId("tSnmpd"), timer = taskNameToId("tSnmpTmr");
    ASSERT_NE(snmpd, -1);
    ASSERT_NE(timer, -1);
    int priority = 0;
    EXPECT_EQ(taskPriorityGet(snmpd, &priority), 0);
    EXPECT_EQ(priority, 69);
    for (int i = 0; i < 500 && __atomic_load_n(&g_mainCalls, __ATOMIC_SEQ_CST) == 0; i++)
        taskDelay(1);
    EXPECT_EQ(g_mainCalls, 1);

    g_timerRuns = 0;
    // Long enough not to run during the test. It is still pending at shutdown, which has to free
    // it.
    int late = snmpdTimerStart(10000, timerRoutine, &g_timerRuns);
    EXPECT_GT(late, 0);
    EXPECT_GT(snmpdTimerStart(2, timerRoutine, &g_timerRuns), 0);
    EXPECT_GT(snmpdTimerStart(1, timerRoutine, &g_timerRuns), 0);
    // An id above 0 names the timer for the cancel. Cancelling it a second time gives -1, because
    // the id is no longer known.
    int cancelled = snmpdTimerStart(3, timerRoutine, &g_timerRuns);
    EXPECT_EQ(snmpdTimerCancel(cancelled), 0);
    EXPECT_EQ(snmpdTimerCancel(cancelled), -1);
    for (int i = 0; i < 500 && __atomic_load_n(&g_timerRuns, __ATOMIC_SEQ_CST) < 2; i++)
        taskDelay(1);
    // Some extra ticks after the two short timers, so that a timer that should not run has time to
    // show itself.
    taskDelay(5);
    EXPECT_EQ(g_timerRuns, 2); // the cancelled and the late one did not run

    // the receive loop ends: its task ends and the agent's sockets are closed
    semGive(g_mainGo);
    for (int i = 0; i < 500 && taskNameToId("tSnmpd") != -1; i++)
        taskDelay(1);
    EXPECT_EQ(taskNameToId("tSnmpd"), -1);
    EXPECT_EQ(g_closeCalls, 1);
    // The receive task is already gone by now. Shutdown must still succeed, end the timer task and
    // not close the sockets a second time, which the unchanged count below confirms.
    EXPECT_EQ(snmpdShutdown(), 0);
    for (int i = 0; i < 500 && taskNameToId("tSnmpTmr") != -1; i++)
        taskDelay(1);
    EXPECT_EQ(taskNameToId("tSnmpTmr"), -1);
    EXPECT_EQ(g_closeCalls, 1);
    EXPECT_EQ(snmpdMemoryInUse(), memory); // the late timer was freed

    // started again and shut down while the loop still runs: deleting closes the sockets
    ASSERT_EQ(snmpdInit(), 0);
    // The counter was not set back, so the second start shows as 2. The loop blocks again because
    // its single give was used up by the first run.
    for (int i = 0; i < 500 && __atomic_load_n(&g_mainCalls, __ATOMIC_SEQ_CST) < 2; i++)
        taskDelay(1);
    EXPECT_EQ(snmpdShutdown(), 0);
    // Looked up without waiting, unlike after the first run: when shutdown returns, the receive
    // task has already been deleted.
    EXPECT_EQ(taskNameToId("tSnmpd"), -1);
    EXPECT_EQ(g_closeCalls, 2);
}

} // namespace

// ---- SNMPv3 messages built here byte by byte: the header's and USM's limits, Reports, VACM

namespace {

using berBytes::Bytes;
using berBytes::cat;
using berBytes::tlv;

// A BER INTEGER in its shortest form: four big-endian bytes, less the leading ones that only
// repeat the sign. 1500 is 00 00 05 DC and becomes 05 DC; -1 becomes a single FF.
Bytes integer32(int32_t v)
{
    Bytes c;
    for (int i = 3; i >= 0; i--)
        c.push_back((uint8_t)(v >> (8 * i)));
    // A leading 00 may go only if the next byte has its top bit clear, else the number would turn
    // negative: 200 stays 00 C8. For a leading FF the rule is the other way round, and one byte is
    // left in any case.
    while (c.size() > 1 && ((c[0] == 0 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))
        c.erase(c.begin());
    return tlv(0x02, c);
}
// These take one argument and return encoded bytes; the octets with a name and a value further up
// makes a Bind.
Bytes octets(const std::string &s) { return tlv(0x04, Bytes(s.begin(), s.end())); }
Bytes octets(const Bytes &b) { return tlv(0x04, b); }

// The ID V3Engine gives this engine. V3Msg uses it by default, so a message is addressed to this
// engine unless a test changes it.
const Bytes kV3Engine = {0x80, 0x00, 0x1f, 0x88, 0x04, 't', 'e', 's', 't'};
// The fixture stores these in the user's row and build() signs with the first, so both sides hold
// the same secret.
const Bytes kShaKey(20, 0x11), kAesKey(16, 0x22);

// The defaults make a valid signed Get of T.1.1.0 by the fixture's user. A test changes only what
// it is about, so the rest of the message gives no other ground for refusal.
struct V3Msg {
    int32_t maxSize = 1500;
    // Bit 0x01 is authentication, 0x02 privacy and 0x04 reportable, meaning the sender wants a
    // Report when the message is refused.
    uint8_t flags = 0x05; // authNoPriv, reportable
    int32_t model = 3;
    Bytes engineId = kV3Engine;
    // The boots must equal the 7 the fixture sets for this engine, or the message falls outside
    // the time window.
    int32_t boots = 7, timeDelta = 0;
    std::string user = "v3user";
    // Twelve bytes is the length of an HMAC-96 digest. Any other length is sent as zeros and not
    // signed.
    size_t authLength = 12, privLength = 0;
    Bytes contextEngine = kV3Engine;
    std::string context = "ctx";
    // The tag of the PDU: 0xA0 is Get, 0xA2 Response, 0xA3 Set and 0xA8 Report.
    uint8_t pdu = 0xA0;
    std::string name = "T.1.1.0";
    // If false the digest stays twelve zero bytes, which gives a message of the right form with a
    // wrong digest.
    bool sign = true;
    int32_t msgId = 4711, requestId = 77;
    int32_t time = -1; // the authoritative time; -1: this engine's now and timeDelta
};

// Puts the message together from the inside out, since each BER length must be known before its
// header can be written. The digest comes last because it covers all the other bytes. The scoped
// PDU is left in plain text even when the flags ask for privacy.
Bytes build(const V3Msg &m)
{
    std::vector<SnmpArc> arcs = oid(m.name);
    uint8_t encoded[700];
    BerWriter w = {encoded, encoded + sizeof encoded, true};
    berWriteOid(&w, SNMP_TAG_OBJECT_ID, (uint32_t)arcs.size(), arcs.data());
    Bytes name(encoded, w.p);
    Bytes pdu =
        tlv(m.pdu,
            cat({integer32(m.requestId), integer32(0), integer32(0), tlv(0x30, tlv(0x30, cat({name, {0x05, 0x00}})))}));
    Bytes scoped = tlv(0x30, cat({octets(m.contextEngine), octets(m.context), pdu}));
    // An explicit time wins; it is used for messages that claim to come from another engine with
    // its own clock. Otherwise the time is this engine's, moved by timeDelta: 151 puts the message
    // one second past the 150-second window.
    uint32_t now = m.time >= 0 ? (uint32_t)m.time : snmpdV3EngineTime() + (uint32_t)m.timeDelta;
    Bytes sec = tlv(0x30, cat({octets(m.engineId), integer32(m.boots), integer32((int32_t)now), octets(m.user),
                               octets(Bytes(m.authLength, 0)), octets(Bytes(m.privLength, 0x33))}));
    Bytes head = tlv(0x30, cat({integer32(m.msgId), integer32(m.maxSize), octets(Bytes{m.flags}), integer32(m.model)}));
    Bytes msg = tlv(0x30, cat({integer32(3), head, octets(sec), scoped}));
    if (m.sign && m.authLength == 12) {
        // the digest's place: the 12 zero bytes after "04 0c"
        for (size_t i = 0; i + 14 <= msg.size(); i++)
            if (msg[i] == 0x04 && msg[i + 1] == 12 &&
                Bytes(msg.begin() + i + 2, msg.begin() + i + 14) == Bytes(12, 0)) {
                uint8_t d[12];
                // Computed while the digest's bytes are still zero, as the receiver does it, and
                // copied in only afterwards.
                v3Hmac96(SNMP_USM_AUTH_SHA, kShaKey.data(), 20, msg.data(), (uint32_t)msg.size(), d);
                memcpy(msg.data() + i + 2, d, 12);
                break;
            }
    }
    return msg;
}

// The plain-text PDU of an SNMPv3 reply (Reports and authNoPriv Responses).
Reply parseV3(const Bytes &bytes)
{
    Reply r;
    // Each berEnter opens one level and moves the outer reader past it, so the order of the calls
    // is the order of the fields in the message.
    BerReader all = {bytes.data(), bytes.data() + bytes.size()}, msg, head, sec, scoped, skip;
    uint8_t tag;
    uint32_t len;
    // The version is not opened: its header is read here and its content is skipped below. Any
    // step that fails returns an empty Reply, whose pdu of -1 matches no expectation.
    if (berEnter(&all, 0x30, &msg) != 0 || berReadHeader(&msg, &tag, &len) != 0)
        return r;
    msg.p += len; // version
    // The two octet strings passed over in the scoped PDU are the context engine ID and the
    // context name. After them the reader stands at the PDU itself.
    if (berEnter(&msg, 0x30, &head) != 0 || berEnter(&msg, 0x04, &sec) != 0 || berEnter(&msg, 0x30, &scoped) != 0 ||
        berEnter(&scoped, 0x04, &skip) != 0 || berEnter(&scoped, 0x04, &skip) != 0)
        return r;
    SnmpPkt pkt = {};
    // Only the PDU is decoded here, not the message around it, so the version is filled in by hand
    // first.
    pkt.version = SNMP_VERSION_3;
    if (snmpPduDecode(&scoped, &pkt) == SNMP_DECODE_OK) {
        r.version = 3;
        r.pdu = pkt.pduType;
        r.status = pkt.errorStatus;
        r.id = pkt.requestId;
        for (uint32_t i = 0; i < pkt.vbl.count; i++)
            r.vbs.push_back(oidText(pkt.vbl.vbs[i].name.count, pkt.vbl.vbs[i].name.arcs) + " = " +
                            valueText(pkt.vbl.vbs[i].value));
    }
    snmpPktClear(&pkt);
    return r;
}

// The counterpart of send() for SNMPv3: the same path through the engine, but the reply is opened
// with parseV3. The error index and the size are not filled in.
Reply sendV3(const Bytes &bytes)
{
    Capture cap;
    std::vector<uint8_t> sender = sockaddr4(2), local = sockaddr4(2);
    int rc = snmpdPktProcess((int)bytes.size(), bytes.data(), sender.data(), local.data(), &cap);
    Reply r;
    if (!cap.replies.empty())
        r = parseV3(cap.replies.back());
    r.replies = (int)cap.replies.size();
    r.rc = rc;
    return r;
}

using berBytes::v3Name;

// Sets up one user and the rows that lead from it to a view: the user belongs to group g, g has an
// access entry for context ctx at the authenticated level, and that entry names the read view
// "test", which covers T.1. A request has to pass every link of this chain.
class V3Engine : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        ASSERT_EQ(snmpdV3EngineSet(kV3Engine.data(), (int)kV3Engine.size(), 7, 1000), 0);
        snmpdV3ContextAdd("ctx");
        user_ = {};
        memcpy(user_.engineId, kV3Engine.data(), kV3Engine.size());
        user_.engineIdLength = (uint8_t)kV3Engine.size();
        user_.name = v3Name("v3user");
        user_.authProtocol = SNMP_USM_AUTH_SHA;
        user_.authKeyLength = 20;
        memcpy(user_.authKey, kShaKey.data(), 20);
        user_.privProtocol = SNMP_USM_PRIV_AES;
        user_.privKeyLength = 16;
        memcpy(user_.privKey, kAesKey.data(), 16);
        user_.storage = SNMP_STORAGE_VOLATILE;
        user_.status = SNMP_ROW_ACTIVE;
        group_ = {SNMP_SEC_MODEL_USM, v3Name("v3user"), v3Name("g"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
        access_ = {};
        access_.groupName = v3Name("g");
        access_.model = SNMP_SEC_MODEL_USM;
        // The least level this entry accepts; a request without authentication finds no access
        // through it.
        access_.level = SNMP_SEC_LEVEL_AUTH;
        access_.contextMatch = 1;
        access_.contextPrefix = v3Name("ctx");
        // The only view that is named. The write view stays empty, so a Set is refused.
        access_.readView = v3Name("test");
        access_.storage = SNMP_STORAGE_VOLATILE;
        access_.status = SNMP_ROW_ACTIVE;
        view_ = {};
        view_.viewName = v3Name("test");
        std::vector<SnmpArc> t = oid("T.1");
        view_.subtree.count = (uint32_t)t.size();
        memcpy(view_.subtree.arcs, t.data(), t.size() * sizeof(SnmpArc));
        view_.type = 1;
        view_.storage = SNMP_STORAGE_VOLATILE;
        view_.status = SNMP_ROW_ACTIVE;
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &user_), 0);
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_GROUP, &group_), 0);
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_ACCESS, &access_), 0);
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_VIEW, &view_), 0);
    }
    void TearDown() override
    {
        // The rows take engine memory, so they must go before Engine::TearDown compares the
        // counts.
        snmpdV3RowRemove(SNMP_V3_USER, &user_);
        snmpdV3RowRemove(SNMP_V3_GROUP, &group_);
        snmpdV3RowRemove(SNMP_V3_ACCESS, &access_);
        snmpdV3RowRemove(SNMP_V3_VIEW, &view_);
        Engine::TearDown();
    }
    // Kept as members because TearDown needs them to name the rows to remove, and the inform test
    // copies user_ for the receiver's engine.
    SnmpUsmUser user_;
    SnmpVacmGroup group_;
    SnmpVacmAccess access_;
    SnmpVacmView view_;
};

TEST_F(V3Engine, OutsideInputIsCountedAndDropped)
{
    struct Case {
        const char *what;
        V3Msg m;
        uint32_t *counter;
    };
    // Each of these breaks a single rule of an otherwise valid message.
    V3Msg small, privOnly, model, shortId, longUser, quiet;
    // One below 484, the least message size an SNMPv3 engine may announce.
    small.maxSize = 483;
    privOnly.flags = 0x06;
    model.model = 2;
    // Engine IDs have 5 to 32 bytes, and user names at most 32, so the 33 characters below are one
    // too many.
    shortId.engineId = {1, 2, 3, 4};
    longUser.user = std::string(33, 'u');
    quiet.user = "nobody";
    // The same unknown user with the reportable bit set gets a Report in the next test. Here the
    // bit is off, so the error may only be counted.
    quiet.flags = 0x01; // not reportable
    const Case cases[] = {
        {"msgMaxSize below 484", small, &snmpStats.snmpInASNParseErrs},
        {"privacy without authentication", privOnly, &snmpStats.snmpInvalidMsgs},
        {"another security model", model, &snmpV3Stats.snmpUnknownSecurityModels},
        {"a 4-byte engine ID", shortId, &snmpStats.snmpInASNParseErrs},
        {"a 33-byte user name", longUser, &snmpStats.snmpInASNParseErrs},
        {"an unknown user, not reportable", quiet, &snmpV3Stats.usmStatsUnknownUserNames},
    };
    for (const Case &c : cases) {
        uint32_t before = *c.counter;
        Reply r = sendV3(build(c.m));
        EXPECT_EQ(r.replies, 0) << c.what;
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_EQ(*c.counter, before + 1) << c.what;
    }
}

TEST_F(V3Engine, ReportsOfUsmAndTheContexts)
{
    struct Case {
        const char *what;
        V3Msg m;
        uint32_t *counter;
        const char *oid;
    };
    V3Msg discovery, unknown, shortDigest, badDigest, late, noPriv, context, otherEngine;
    // What a manager sends first when it does not know the engine yet: no engine ID, no user and
    // no digest, only the wish for a Report.
    discovery.engineId = {};
    discovery.user = "";
    discovery.flags = 0x04;
    discovery.authLength = 0;
    unknown.user = "nobody";
    // The length is wrong before any digest can be compared, and it goes to the same counter as a
    // wrong digest.
    shortDigest.authLength = 11;
    badDigest.sign = false;
    late.timeDelta = 151;
    // Authentication, privacy and reportable. The message is signed correctly, so it gets past the
    // digest and fails at the privacy parameters.
    noPriv.flags = 0x07;
    noPriv.privLength = 7; // the privacy parameters are 8 bytes
    context.context = "nope";
    otherEngine.contextEngine = {0x80, 0, 0, 0, 9};
    const Case cases[] = {
        {"discovery", discovery, &snmpV3Stats.usmStatsUnknownEngineIDs, "1.3.6.1.6.3.15.1.1.4.0"},
        {"unknown user", unknown, &snmpV3Stats.usmStatsUnknownUserNames, "1.3.6.1.6.3.15.1.1.3.0"},
        {"11-byte digest", shortDigest, &snmpV3Stats.usmStatsWrongDigests, "1.3.6.1.6.3.15.1.1.5.0"},
        {"wrong digest", badDigest, &snmpV3Stats.usmStatsWrongDigests, "1.3.6.1.6.3.15.1.1.5.0"},
        {"151 s late", late, &snmpV3Stats.usmStatsNotInTimeWindows, "1.3.6.1.6.3.15.1.1.2.0"},
        {"7-byte salt", noPriv, &snmpV3Stats.usmStatsDecryptionErrors, "1.3.6.1.6.3.15.1.1.6.0"},
        {"unknown context", context, &snmpV3Stats.snmpUnknownContexts, "1.3.6.1.6.3.12.1.5.0"},
        {"another context engine", otherEngine, &snmpV3Stats.snmpUnknownPDUHandlers, "1.3.6.1.6.3.11.2.1.3.0"},
    };
    for (const Case &c : cases) {
        uint32_t before = *c.counter;
        Reply r = sendV3(build(c.m));
        ASSERT_EQ(r.replies, 1) << c.what;
        EXPECT_EQ(r.pdu, SNMP_PDU_REPORT) << c.what;
        ASSERT_EQ(r.vbs.size(), 1u) << c.what;
        // The Report carries the counter after it was raised, so the value sent is one above what
        // was read before.
        EXPECT_EQ(r.vbs[0], std::string(c.oid) + " = Counter32 " + std::to_string(before + 1)) << c.what;
        EXPECT_EQ(*c.counter, before + 1) << c.what;
    }
}

TEST_F(V3Engine, AccessFollowsTheViewAndTheLevel)
{
    V3Msg get;
    Reply r = sendV3(build(get));
    ASSERT_EQ(r.replies, 1);
    EXPECT_EQ(r.pdu, SNMP_PDU_RESPONSE);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0], "T.1.1.0 = STRING engine test agent");
    V3Msg outside;
    // Not below T.1, so it lies outside the user's view. The answer looks just like that for a
    // name that does not exist.
    outside.name = "1.3.6.1.2.1.1.3.0";
    r = sendV3(build(outside));
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0], "1.3.6.1.2.1.1.3.0 = noSuchObject");
    V3Msg below; // noAuthNoPriv is below the entry's authNoPriv
    // Reportable only: the user's name is sent but nothing proves it, so the digest is left out
    // too.
    below.flags = 0x04;
    below.authLength = 0;
    r = sendV3(build(below));
    EXPECT_EQ(r.status, SNMP_ERR_AUTHORIZATIONERROR);
    V3Msg set; // the entry has no write view
    // The var-bind still carries NULL, which does not matter here, because access is refused
    // before the value counts.
    set.pdu = 0xA3;
    r = sendV3(build(set));
    EXPECT_EQ(r.status, SNMP_ERR_AUTHORIZATIONERROR);
}

// ---- informs: this engine non-authoritative

// The msgID, authoritative engine ID and request id of an SNMPv3 message this engine sent
// (plain-text scoped PDU).
struct Sent {
    int32_t msgId = -1, requestId = -1;
    Bytes engineId;
    int pdu = -1;
};
// Like parseV3, but it also opens the header and the security parameters, because the inform test
// must echo the msgID and compare the engine ID. If a step fails, pdu stays -1.
Sent sentOf(const Bytes &bytes)
{
    Sent s;
    BerReader all = {bytes.data(), bytes.data() + bytes.size()}, msg, head, secOuter, sec, id, scoped, skip, c;
    uint8_t tag;
    uint32_t len;
    if (berEnter(&all, 0x30, &msg) != 0 || berReadHeader(&msg, &tag, &len) != 0)
        return s;
    msg.p += len;
    // The msgID is the first field of the header and the authoritative engine ID the first of the
    // security parameters, so one step into each is enough.
    if (berEnter(&msg, 0x30, &head) != 0 || berEnter(&head, SNMP_TAG_INTEGER, &c) != 0 ||
        berDecodeInt32(c.p, (uint32_t)(c.end - c.p), &s.msgId) != 0 || berEnter(&msg, 0x04, &secOuter) != 0 ||
        berEnter(&secOuter, 0x30, &sec) != 0 || berEnter(&sec, 0x04, &id) != 0 || berEnter(&msg, 0x30, &scoped) != 0 ||
        berEnter(&scoped, 0x04, &skip) != 0 || berEnter(&scoped, 0x04, &skip) != 0)
        return s;
    s.engineId.assign(id.p, id.end);
    SnmpPkt pkt = {};
    pkt.version = SNMP_VERSION_3;
    if (snmpPduDecode(&scoped, &pkt) == SNMP_DECODE_OK) {
        s.pdu = pkt.pduType;
        s.requestId = pkt.requestId;
    }
    snmpPktClear(&pkt);
    return s;
}

// The inform's receiver (127.0.0.1 port 5000) is discovered by a Report, then the inform is
// kept until the Response with its msgID and request id comes back from that address and port
// under the user's keys for the receiver's engine ID; other answers change nothing.
TEST_F(V3Engine, AnInformIsDiscoveredThenMatchedByMsgIdRequestIdAndAddress)
{
    const Bytes peer = {0x80, 0x00, 0x1f, 0x88, 0x04, 'p', 'e', 'e', 'r'};
    // The same user and keys under the receiver's engine ID. Since the keys are equal, build() can
    // sign the receiver's messages with the key it has.
    SnmpUsmUser remote = user_;
    memcpy(remote.engineId, peer.data(), peer.size());
    remote.engineIdLength = (uint8_t)peer.size();
    ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &remote), 0);
    SnmpTargetParams params = {
        v3Name("pi"),   3, SNMP_SEC_MODEL_USM, v3Name("v3user"), SNMP_SEC_LEVEL_AUTH, SNMP_STORAGE_VOLATILE,
        SNMP_ROW_ACTIVE};
    SnmpTargetAddr target = {};
    target.name = v3Name("ti");
    target.domain = 1;
    target.addressLength = 6;
    // The address bytes followed by the port, 0x1388 = 5000, which is the sender that sockaddr4
    // builds.
    const uint8_t address[6] = {127, 0, 0, 1, 0x13, 0x88};
    memcpy(target.address, address, 6);
    target.timeout = 100;
    target.tagListLength = 3;
    // The rows are linked by text: the notify row's tag "inf" selects this target, and the target
    // names the parameters "pi", which name the user and the level. A mismatch in any of them
    // leaves the inform without a receiver.
    memcpy(target.tagList, "inf", 3);
    target.params = v3Name("pi");
    target.storage = SNMP_STORAGE_VOLATILE;
    target.status = SNMP_ROW_ACTIVE;
    SnmpNotify notify = {v3Name("inf"), 3, {'i', 'n', 'f'}, 2, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_TARGET_PARAMS, &params), 0);
    ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_TARGET_ADDR, &target), 0);
    ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_NOTIFY, &notify), 0);
    // This fixture is not Traps, so the mode is switched on here and has to be switched off again
    // at the end.
    g_trapMode = true;
    {
        std::lock_guard<std::mutex> lock(g_sentLock);
        g_traps.clear();
    }
    // Returns a copy made under the lock, so the test works on a list that cannot change while it
    // is read.
    auto sent = [] {
        std::lock_guard<std::mutex> lock(g_sentLock);
        return g_traps;
    };
    const SnmpArc trapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
    EXPECT_EQ(SNMP_Send_Notify("inf", trapOid, 10, 0, nullptr, nullptr, nullptr), 1);
    // The inform counts as pending although only the discovery message has gone out so far.
    EXPECT_EQ(SNMP_Inform_Pending(), 1);
    std::vector<SentTrap> first = sent();
    ASSERT_EQ(first.size(), 1u);
    Sent probe = sentOf(first[0].bytes);
    EXPECT_EQ(probe.pdu, SNMP_PDU_GET); // noAuthNoPriv, no engine ID
    EXPECT_TRUE(probe.engineId.empty());
    Bytes to = sockaddr4(2);
    // The first eight bytes are length, family, port and IPv4 address, the part that says where
    // the message went.
    EXPECT_EQ(Bytes(first[0].destination, first[0].destination + 8), Bytes(to.begin(), to.begin() + 8));

    // Plays the receiver's side. Only the low byte of the port varies: 0x88 gives port 5000, the
    // inform's target, and 0x89 gives 5001.
    auto answer = [](const Bytes &m, uint8_t port) {
        Capture cap;
        std::vector<uint8_t> from = sockaddr4(2), local = sockaddr4(2);
        from[3] = port;
        return snmpdPktProcess((int)m.size(), m.data(), from.data(), local.data(), &cap);
    };
    // The receiver's answer to the discovery: not authenticated, with its engine ID and its clock
    // at boots 3, time 500. It is tied to the probe by the msgID.
    V3Msg report;
    report.flags = 0x00;
    report.engineId = peer;
    report.boots = 3;
    report.time = 500;
    report.user = "";
    report.authLength = 0;
    report.contextEngine = peer;
    report.context = "";
    report.pdu = 0xA8;
    report.name = "1.3.6.1.6.3.15.1.1.4.0";
    report.msgId = probe.msgId;
    report.requestId = probe.requestId;
    // from another port: not this inform's answer
    answer(build(report), 0x89);
    // Nothing new was sent, so the Report from the wrong port was not taken as the answer.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(answer(build(report), 0x88), 0);
    ASSERT_EQ(sent().size(), 2u);
    Sent first_ = sentOf(sent().at(1).bytes);
    EXPECT_EQ(first_.pdu, SNMP_PDU_INFORM);
    EXPECT_EQ(first_.engineId, peer);
    // The inform is a message of its own and must not reuse the msgID of the probe, or a late
    // answer to the probe could be taken for its own.
    EXPECT_NE(first_.msgId, probe.msgId);

    // the receiver's clock has gone on: its authenticated Report sets it, the inform goes again
    // at once under a new msgID, once
    V3Msg late;
    late.flags = 0x01;
    late.engineId = peer;
    late.boots = 3;
    // 400 seconds past the 500 learned first. This Report is signed, so its time can be taken
    // over.
    late.time = 900;
    late.contextEngine = peer;
    late.context = "";
    late.pdu = 0xA8;
    late.name = "1.3.6.1.6.3.15.1.1.2.0";
    late.msgId = first_.msgId;
    late.requestId = first_.requestId;
    EXPECT_EQ(answer(build(late), 0x88), 0);
    ASSERT_EQ(sent().size(), 3u);
    Sent inform = sentOf(sent().at(2).bytes);
    // The request id stays while the msgID changes: it is still the same inform, sent in a new
    // message.
    EXPECT_EQ(inform.requestId, first_.requestId);
    EXPECT_NE(inform.msgId, first_.msgId);
    // The same Report again, now for the repeated message. It must not cause another send, else
    // two engines that disagree about the time would go on forever.
    late.msgId = inform.msgId;
    answer(build(late), 0x88);
    EXPECT_EQ(sent().size(), 3u);

    V3Msg response;
    response.flags = 0x01; // authNoPriv, a Response is not reportable
    response.engineId = peer;
    response.boots = 3;
    // One second after the 900 learned from the Report, so inside the window.
    response.time = 901;
    response.contextEngine = kV3Engine;
    response.context = "";
    response.pdu = 0xA2;
    response.msgId = inform.msgId;
    response.requestId = inform.requestId;
    uint32_t wrongDigests = snmpV3Stats.usmStatsWrongDigests;
    struct Case {
        const char *what;
        V3Msg m;
        uint8_t port;
    };
    // Three copies of the right answer with one thing changed in each. The fourth refused case
    // keeps the message and changes the port.
    V3Msg otherId = response, otherMsg = response, unsigned_ = response;
    otherId.requestId = inform.requestId + 1;
    otherMsg.msgId = inform.msgId + 1;
    unsigned_.sign = false;
    const Case refused[] = {{"another request id", otherId, 0x88},
                            {"another msgID", otherMsg, 0x88},
                            {"another port", response, 0x89},
                            {"a wrong digest", unsigned_, 0x88}};
    for (const Case &c : refused) {
        answer(build(c.m), c.port);
        // The inform must still be waiting after each wrong answer; if one were accepted, the
        // right one at the end would have nothing left to complete.
        EXPECT_EQ(SNMP_Inform_Pending(), 1) << c.what;
    }
    // Raised once over the four cases, so only the unsigned message was refused for its digest.
    EXPECT_EQ(snmpV3Stats.usmStatsWrongDigests, wrongDigests + 1);
    // an answer older than the window of the receiver's clock as learned
    V3Msg stale = response;
    // 200 seconds behind the 900 the receiver reported, which is more than the 150 allowed.
    stale.time = 700;
    uint32_t notInTime = snmpV3Stats.usmStatsNotInTimeWindows;
    answer(build(stale), 0x88);
    EXPECT_EQ(SNMP_Inform_Pending(), 1);
    EXPECT_EQ(snmpV3Stats.usmStatsNotInTimeWindows, notInTime + 1);
    // The same message that was refused from the other port now completes the inform, so the
    // refusals above left it intact.
    EXPECT_EQ(answer(build(response), 0x88), 0);
    EXPECT_EQ(SNMP_Inform_Pending(), 0);
    EXPECT_EQ(sent().size(), 3u);
    g_trapMode = false;
    // The fixture removes only its own four rows, so the ones added here have to go before
    // TearDown counts the engine's blocks.
    snmpdV3RowRemove(SNMP_V3_NOTIFY, &notify);
    snmpdV3RowRemove(SNMP_V3_TARGET_ADDR, &target);
    snmpdV3RowRemove(SNMP_V3_TARGET_PARAMS, &params);
    snmpdV3RowRemove(SNMP_V3_USER, &remote);
}

} // namespace
