// The agent's in-process test side: bring-up, requests and replies.
#include "agentTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>

#include "berBytes.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "nmLib.h"
#include "selectLib.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"
#include "snmpEnt.h"
#include "snmpIo.h"
#include "snmpLeaf.h"
#include "tmAlarmLib.h"
#include "tmLib.h"
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "vxwDevice.h"

// ---- the agent's transport side in this binary: replies land in the caller's capture

namespace {
struct Capture {
    std::vector<uint8_t> reply;
    int kind = 1;
};
} // namespace

int (*g_ioWriteTap)(void *cookie, const uint8_t *bytes, int length, const void *destination);

int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *)
{
    if (g_ioWriteTap != nullptr)
        return g_ioWriteTap(cookie, bytes, length, destination);
    if (cookie == nullptr)
        return -1;
    Capture *c = (Capture *)cookie;
    c->reply.assign(bytes, bytes + length);
    snmpAbortTmSession(); // a reply leaves no session open behind it
    return length;
}

int snmpIoMain(void) { return 0; }
void snmpIoClose(void) {}

// ---- values

Vb nul(const std::string &name) { return Vb{name, SNMP_TAG_NULL, 0, ""}; }
Vb integer(const std::string &name, int32_t v) { return Vb{name, SNMP_TAG_INTEGER, v, ""}; }
Vb unsig(const std::string &name, uint8_t tag, uint32_t v) { return Vb{name, tag, v, ""}; }
Vb octets(const std::string &name, const std::string &v) { return Vb{name, SNMP_TAG_OCTET_STRING, 0, v}; }
Vb ipaddr(const std::string &name, const char *dotted) { return Vb{name, SNMP_TAG_IPADDRESS, ipWord(dotted), ""}; }

namespace {

std::vector<SnmpArc> oidOf(const std::string &text)
{
    std::string t = text;
    if (t.rfind("E", 0) == 0)
        t = "1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE) + t.substr(1);
    SnmpArc arcs[SNMP_MAX_OID_ARCS];
    int n = snmpOidStrToArray(t.c_str(), arcs, SNMP_MAX_OID_ARCS);
    EXPECT_GT(n, 0) << text;
    return n < 0 ? std::vector<SnmpArc>() : std::vector<SnmpArc>(arcs, arcs + n);
}

std::string oidName(const std::vector<uint32_t> &arcs)
{
    std::string s;
    for (size_t i = 0; i < arcs.size(); i++)
        s += (i ? "." : "") + std::to_string(arcs[i]);
    std::string ent = "1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE);
    if (s.rfind(ent, 0) == 0)
        s = "E" + s.substr(ent.size());
    return s;
}

// A bounded reader of the reply's BER.
struct Ber {
    const uint8_t *p;
    const uint8_t *end;
    bool ok = true;
    bool tlv(uint8_t *tag, const uint8_t **body, uint32_t *length)
    {
        if (!ok || end - p < 2)
            return ok = false;
        *tag = *p++;
        uint32_t n = *p++;
        if (n & 0x80) {
            int bytes = n & 0x7F;
            if (bytes < 1 || bytes > 4 || end - p < bytes)
                return ok = false;
            n = 0;
            while (bytes--)
                n = n << 8 | *p++;
        }
        if ((uint32_t)(end - p) < n)
            return ok = false;
        *body = p;
        *length = n;
        p += n;
        return true;
    }
};

int64_t number(const uint8_t *b, uint32_t n, bool isSigned)
{
    int64_t v = n > 0 && isSigned && (b[0] & 0x80) ? -1 : 0;
    for (uint32_t i = 0; i < n; i++)
        v = (int64_t)((uint64_t)v << 8) | b[i];
    return v;
}

Reply decode(const std::vector<uint8_t> &bytes)
{
    Reply r;
    Ber top{bytes.data(), bytes.data() + bytes.size()};
    uint8_t tag;
    const uint8_t *body;
    uint32_t n;
    if (!top.tlv(&tag, &body, &n) || tag != 0x30)
        return r;
    Ber msg{body, body + n};
    msg.tlv(&tag, &body, &n); // version
    if (n == 1 && body[0] == SNMP_VERSION_3) {
        msg.tlv(&tag, &body, &n); // header
        msg.tlv(&tag, &body, &n); // security parameters
        if (!msg.tlv(&tag, &body, &n) || tag != 0x30) // the scoped PDU, in plain text
            return r;
        msg = Ber{body, body + n};
        msg.tlv(&tag, &body, &n); // context engine ID
    }
    msg.tlv(&tag, &body, &n); // community, or the context name
    if (!msg.tlv(&tag, &body, &n) || tag != 0xA2)
        return r;
    Ber pdu{body, body + n};
    pdu.tlv(&tag, &body, &n);
    pdu.tlv(&tag, &body, &n);
    r.status = (int32_t)number(body, n, true);
    pdu.tlv(&tag, &body, &n);
    r.index = (int32_t)number(body, n, true);
    if (!pdu.tlv(&tag, &body, &n) || tag != 0x30)
        return r;
    Ber list{body, body + n};
    while (list.ok && list.p < list.end) {
        if (!list.tlv(&tag, &body, &n))
            break;
        Ber vb{body, body + n};
        const uint8_t *ob;
        uint32_t on;
        vb.tlv(&tag, &ob, &on);
        std::vector<uint32_t> arcs;
        if (on > 0) {
            arcs.push_back(ob[0] / 40);
            arcs.push_back(ob[0] % 40);
            uint32_t a = 0;
            for (uint32_t i = 1; i < on; i++) {
                a = a << 7 | (ob[i] & 0x7F);
                if (!(ob[i] & 0x80)) {
                    arcs.push_back(a);
                    a = 0;
                }
            }
        }
        Vb v;
        v.name = oidName(arcs);
        vb.tlv(&v.tag, &ob, &on);
        switch (v.tag) {
        case SNMP_TAG_INTEGER: v.number = number(ob, on, true); break;
        case SNMP_TAG_OCTET_STRING: v.text.assign((const char *)ob, on); break;
        case SNMP_TAG_OBJECT_ID: {
            std::vector<uint32_t> value;
            if (on > 0) {
                value.push_back(ob[0] / 40);
                value.push_back(ob[0] % 40);
                uint32_t a = 0;
                for (uint32_t i = 1; i < on; i++) {
                    a = a << 7 | (ob[i] & 0x7F);
                    if (!(ob[i] & 0x80)) {
                        value.push_back(a);
                        a = 0;
                    }
                }
            }
            v.text = oidName(value);
            break;
        }
        case SNMP_TAG_IPADDRESS: {
            uint32_t w = 0;
            memcpy(&w, ob, on == 4 ? 4 : 0);
            v.number = w;
            break;
        }
        case SNMP_TAG_COUNTER32:
        case SNMP_TAG_GAUGE32:
        case SNMP_TAG_TIMETICKS: v.number = number(ob, on, false); break;
        default: break;
        }
        r.vbs.push_back(v);
    }
    r.answered = top.ok && msg.ok && pdu.ok;
    return r;
}

// (for GetBulk: the non-repeaters and the max-repetitions)
std::vector<uint8_t> encode(int version, int pdu, const char *community, const std::vector<Vb> &vbs,
                            int32_t nonRepeaters = 0, int32_t maxRepetitions = 0)
{
    SnmpPkt *pkt = SNMP_Create_Request2(pdu, version, (int)strlen(community), (const uint8_t *)community, 77,
                                        (int)vbs.size(), nonRepeaters, maxRepetitions);
    EXPECT_NE(pkt, nullptr);
    if (pkt == nullptr)
        return {};
    for (size_t i = 0; i < vbs.size(); i++) {
        std::vector<SnmpArc> n = oidOf(vbs[i].name);
        int c = (int)n.size(), rc;
        switch (vbs[i].tag) {
        case SNMP_TAG_INTEGER: rc = SNMP_Bind_Integer(pkt, (int)i, c, n.data(), (int32_t)vbs[i].number); break;
        case SNMP_TAG_OCTET_STRING:
            rc = SNMP_Bind_String(pkt, (int)i, c, n.data(), SNMP_TAG_OCTET_STRING, (uint32_t)vbs[i].text.size(),
                                  (const uint8_t *)vbs[i].text.data());
            break;
        case SNMP_TAG_IPADDRESS: {
            uint32_t w = (uint32_t)vbs[i].number;
            rc = SNMP_Bind_IP_Address(pkt, (int)i, c, n.data(), (const uint8_t *)&w);
            break;
        }
        case SNMP_TAG_COUNTER32:
        case SNMP_TAG_GAUGE32:
        case SNMP_TAG_TIMETICKS:
            rc = SNMP_Bind_Unsigned_Integer(pkt, (int)i, c, n.data(), vbs[i].tag, (uint32_t)vbs[i].number);
            break;
        default: rc = SNMP_Bind_Null(pkt, (int)i, c, n.data()); break;
        }
        EXPECT_EQ(rc, 0) << vbs[i].name;
    }
    SnmpEBuffer eb = {};
    EXPECT_EQ(SNMP_Encode_Packet(pkt, &eb), 0);
    std::vector<uint8_t> bytes(eb.start, eb.start + eb.length);
    EBufferClean(&eb);
    SNMP_Free(pkt);
    return bytes;
}

} // namespace

std::vector<uint8_t> sockaddrOf(const std::string &address, uint16_t port)
{
    if (address.find(':') != std::string::npos) {
        std::vector<uint8_t> a(28, 0);
        a[0] = 28;
        a[1] = 28;
        a[2] = (uint8_t)(port >> 8);
        a[3] = (uint8_t)port;
        inet_pton(AF_INET6, address.c_str(), &a[8]);
        return a;
    }
    std::vector<uint8_t> a(16, 0);
    a[0] = 16;
    a[1] = 2;
    a[2] = (uint8_t)(port >> 8);
    a[3] = (uint8_t)port;
    inet_pton(AF_INET, address.c_str(), &a[4]);
    return a;
}

std::string Reply::show(size_t i) const
{
    if (i >= vbs.size())
        return "<none>";
    const Vb &v = vbs[i];
    std::string value = v.tag == SNMP_TAG_OCTET_STRING ? "\"" + v.text + "\"" : std::to_string(v.number);
    char tag[8];
    snprintf(tag, sizeof tag, "%02x", v.tag);
    return v.name + " = " + tag + ":" + value;
}

std::vector<Vb> walkBelow(const std::string &from, const std::string &stop)
{
    const std::string below = (stop.empty() ? from : stop) + ".";
    std::vector<Vb> seen;
    std::string name = from;
    for (int i = 0; i < 400; i++) {
        Reply r = ask(SNMP_VERSION_2C, SNMP_PDU_GETNEXT, "public", {nul(name)});
        if (r.vbs.size() != 1 || r.vbs[0].name.compare(0, below.size(), below) != 0)
            break;
        seen.push_back(r.vbs[0]);
        name = r.vbs[0].name;
    }
    return seen;
}

Reply ask(int version, int pdu, const char *community, const std::vector<Vb> &vbs, const From &from)
{
    return deliver(encode(version, pdu, community, vbs), from);
}

namespace {

using berBytes::Bytes;
using berBytes::cat;
using berBytes::tlv;

Bytes small(int32_t v) { return tlv(0x02, {(uint8_t)v}); } // 0 to 127

using berBytes::v3Name;

// The user kV3User (noAuthNoPriv) in a group that reads and writes the whole tree in the
// context kV3Context; made again when a test's reset took it away.
const char kV3User[] = "tester", kV3Context[] = "tests";

Bytes v3EngineAndUser()
{
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    int n = snmpdV3EngineIdGet(id, sizeof id);
    if (n < 0) {
        static const uint8_t mine[] = {0x80, 0x00, 0x1f, 0x88, 0x04, 't', 'e', 's', 't'};
        EXPECT_EQ(snmpdV3EngineSet(mine, sizeof mine, 1, 0), 0);
        n = snmpdV3EngineIdGet(id, sizeof id);
    }
    EXPECT_GT(n, 0);
    Bytes engine(id, id + (n > 0 ? n : 0));
    SnmpUsmUser user = {};
    user.engineIdLength = (uint8_t)engine.size();
    memcpy(user.engineId, engine.data(), engine.size());
    user.name = v3Name(kV3User);
    user.authProtocol = SNMP_USM_AUTH_NONE;
    user.privProtocol = SNMP_USM_PRIV_NONE;
    user.storage = SNMP_STORAGE_VOLATILE;
    user.status = SNMP_ROW_ACTIVE;
    SnmpVacmGroup group = {SNMP_SEC_MODEL_USM, v3Name(kV3User), v3Name("testers"), SNMP_STORAGE_VOLATILE,
                           SNMP_ROW_ACTIVE};
    SnmpVacmAccess access = {};
    access.groupName = v3Name("testers");
    access.model = SNMP_SEC_MODEL_USM;
    access.level = SNMP_SEC_LEVEL_NOAUTH;
    access.contextMatch = 1;
    access.contextPrefix = v3Name(kV3Context);
    access.readView = access.writeView = v3Name("all");
    access.storage = SNMP_STORAGE_VOLATILE;
    access.status = SNMP_ROW_ACTIVE;
    SnmpVacmView view = {};
    view.viewName = v3Name("all");
    view.subtree.count = 1;
    view.subtree.arcs[0] = 1;
    view.type = 1;
    view.storage = SNMP_STORAGE_VOLATILE;
    view.status = SNMP_ROW_ACTIVE;
    // already there after the first request: SNMP_V3_EEXIST
    snmpdV3ContextAdd(kV3Context);
    snmpdV3RowAdd(SNMP_V3_USER, &user);
    snmpdV3RowAdd(SNMP_V3_GROUP, &group);
    snmpdV3RowAdd(SNMP_V3_ACCESS, &access);
    snmpdV3RowAdd(SNMP_V3_VIEW, &view);
    return engine;
}

} // namespace

Reply askV3(int pdu, const std::vector<Vb> &vbs, const From &from)
{
    Bytes engine = v3EngineAndUser();
    // the PDU of the same request in a SNMPv2c message: its last element
    Bytes v2 = encode(SNMP_VERSION_2C, pdu, "", vbs);
    Ber top{v2.data(), v2.data() + v2.size()};
    uint8_t tag;
    const uint8_t *body = nullptr;
    uint32_t n = 0;
    top.tlv(&tag, &body, &n);
    Ber msg{body, body + n};
    const uint8_t *start = body;
    while (msg.ok && msg.p < msg.end) {
        start = msg.p;
        msg.tlv(&tag, &body, &n);
    }
    Bytes pduBytes(start, body + n);
    Bytes user(kV3User, kV3User + strlen(kV3User));
    Bytes sec = tlv(0x30, cat({tlv(0x04, engine), small(1), small(0), tlv(0x04, user), tlv(0x04, {}), tlv(0x04, {})}));
    Bytes head = cat({small(100), tlv(0x02, {0x05, 0xDC}), tlv(0x04, {0x04}), small(SNMP_SEC_MODEL_USM)});
    Bytes scoped = cat({tlv(0x04, engine), tlv(0x04, Bytes(kV3Context, kV3Context + strlen(kV3Context))), pduBytes});
    Bytes body3 = cat({small(SNMP_VERSION_3), tlv(0x30, head), tlv(0x04, sec), tlv(0x30, scoped)});
    return deliver(tlv(0x30, body3), from);
}

Reply bulk(int32_t nonRepeaters, int32_t maxRepetitions, const std::vector<Vb> &vbs)
{
    return deliver(encode(SNMP_VERSION_2C, SNMP_PDU_GETBULK, "public", vbs, nonRepeaters, maxRepetitions), From());
}

Reply deliver(const std::vector<uint8_t> &bytes, const From &from)
{
    std::vector<uint8_t> sender = sockaddrOf(from.address, from.port);
    bool v6 = from.address.find(':') != std::string::npos;
    std::vector<uint8_t> local = sockaddrOf(v6 ? "::" : "192.0.2.1", from.localPort);
    Capture c;
    c.kind = v6 ? 5 : 1;
    snmpdPktProcess((int)bytes.size(), bytes.data(), sender.data(), local.data(), &c);
    if (c.reply.empty())
        return Reply();
    return decode(c.reply);
}
