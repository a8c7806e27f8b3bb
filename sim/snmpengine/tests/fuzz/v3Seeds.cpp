// SNMPv3 state of the fuzz target and the seeds of its corpus.
#include "v3Seeds.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "snmpV3Internal.h"

namespace {

const uint8_t kEngineId[12] = {0x00, 0x00, 0x7e, 0xd9, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};

SnmpV3Name nameOf(const char *text)
{
    SnmpV3Name n = {};
    n.length = (uint8_t)strlen(text);
    memcpy(n.text, text, n.length);
    return n;
}

SnmpUsmUser userOf(const char *name, int auth, int priv)
{
    SnmpUsmUser u = {};
    memcpy(u.engineId, kEngineId, sizeof kEngineId);
    u.engineIdLength = sizeof kEngineId;
    u.name = nameOf(name);
    u.authProtocol = auth;
    u.authKeyLength = auth == SNMP_USM_AUTH_SHA ? 20 : 16;
    memset(u.authKey, 0x5A, sizeof u.authKey);
    u.privProtocol = priv;
    u.privKeyLength = 16;
    memset(u.privKey, 0xA5, sizeof u.privKey);
    u.storage = SNMP_STORAGE_PERMANENT;
    u.status = SNMP_ROW_ACTIVE;
    return u;
}

} // namespace

int v3SeedsEngineUp(void)
{
    if (snmpdV3EngineSet(kEngineId, sizeof kEngineId, 1, 0) != 0 || snmpdV3ContextAdd("ctx") != 0)
        return -1;
    SnmpUsmUser sha = userOf("fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES);
    SnmpUsmUser md5 = userOf("fuzzdes", SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES);
    SnmpVacmGroup g1 = {SNMP_SEC_MODEL_USM, nameOf("fuzz"), nameOf("all"), SNMP_STORAGE_PERMANENT, SNMP_ROW_ACTIVE};
    SnmpVacmGroup g2 = {SNMP_SEC_MODEL_USM, nameOf("fuzzdes"), nameOf("all"), SNMP_STORAGE_PERMANENT, SNMP_ROW_ACTIVE};
    SnmpVacmAccess a = {};
    a.groupName = nameOf("all");
    a.model = SNMP_SEC_MODEL_USM;
    a.level = SNMP_SEC_LEVEL_NOAUTH;
    a.contextMatch = 2;
    a.readView = a.writeView = a.notifyView = nameOf("everything");
    a.storage = SNMP_STORAGE_PERMANENT;
    a.status = SNMP_ROW_ACTIVE;
    SnmpVacmView v = {};
    v.viewName = nameOf("everything");
    v.subtree.count = 1;
    v.subtree.arcs[0] = 1;
    v.type = 1;
    v.storage = SNMP_STORAGE_PERMANENT;
    v.status = SNMP_ROW_ACTIVE;
    SnmpVacmView cut = v; // a masked-out family inside it
    cut.subtree.count = 3;
    cut.subtree.arcs[1] = 3;
    cut.subtree.arcs[2] = 9;
    cut.type = 2;
    if (snmpdV3RowAdd(SNMP_V3_USER, &sha) != 0 || snmpdV3RowAdd(SNMP_V3_USER, &md5) != 0 ||
        snmpdV3RowAdd(SNMP_V3_GROUP, &g1) != 0 || snmpdV3RowAdd(SNMP_V3_GROUP, &g2) != 0 ||
        snmpdV3RowAdd(SNMP_V3_ACCESS, &a) != 0 || snmpdV3RowAdd(SNMP_V3_VIEW, &v) != 0 ||
        snmpdV3RowAdd(SNMP_V3_VIEW, &cut) != 0)
        return -1;
    return 0;
}

int v3SeedsWrite(const char *folder)
{
    struct Seed {
        const char *file;
        const char *user;
        int auth, priv, level, pdu;
        const char *context;
        bool corrupt; // one byte of the digest flipped
    } const seeds[] = {
        {"v3-get-authpriv-aes", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 3, SNMP_PDU_GET, "ctx", false},
        {"v3-next-authpriv-des", "fuzzdes", SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, 3, SNMP_PDU_GETNEXT, "ctx", false},
        {"v3-bulk-authnopriv", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 2, SNMP_PDU_GETBULK, "ctx", false},
        {"v3-set-authpriv", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 3, SNMP_PDU_SET, "ctx", false},
        {"v3-get-noauth", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 1, SNMP_PDU_GET, "ctx", false},
        {"v3-get-other-context", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 2, SNMP_PDU_GET, "other", false},
        {"v3-get-wrong-digest", "fuzz", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 3, SNMP_PDU_GET, "ctx", true},
        {"v3-get-unknown-user", "nobody", SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, 1, SNMP_PDU_GET, "ctx", false},
    };
    static const SnmpArc kSys[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    int written = 0;
    for (const Seed &s : seeds) {
        SnmpV3Msg m = {};
        m.msgId = 4242;
        m.level = s.level;
        m.reportable = true;
        m.user = userOf(s.user, s.auth, s.priv);
        memcpy(m.contextEngineId, kEngineId, sizeof kEngineId);
        m.contextEngineIdLength = sizeof kEngineId;
        m.contextName = nameOf(s.context);
        SnmpPkt *pkt = SNMP_Create_Request2(s.pdu, SNMP_VERSION_2C, 0, nullptr, 77, 1,
                                            s.pdu == SNMP_PDU_GETBULK ? 0 : 0, s.pdu == SNMP_PDU_GETBULK ? 5 : 0);
        if (pkt == nullptr)
            return -1;
        int bound = s.pdu == SNMP_PDU_SET ? SNMP_Bind_Integer(pkt, 0, 9, kSys, 7) : SNMP_Bind_Null(pkt, 0, 9, kSys);
        pkt->version = SNMP_VERSION_3;
        pkt->v3 = &m;
        uint8_t out[2048];
        out[0] = 0;
        uint32_t n = bound == 0 ? snmpV3Encode(pkt, out + 1, sizeof out - 1) : 0;
        pkt->v3 = nullptr;
        SNMP_Free(pkt);
        if (n == 0) {
            fprintf(stderr, "%s: bound %d\n", s.file, bound);
            return -1;
        }
        if (s.corrupt)
            out[n / 2] ^= 0x01;
        std::string path = std::string(folder) + "/" + s.file;
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(out, 1, n + 1, f) != n + 1)
            return -1;
        fclose(f);
        written++;
    }
    return written;
}
