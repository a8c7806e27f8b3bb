// The private MIB's security group (ENT.2.4.3.20) and its FIPS error table (.60.1): 802.1X,
// TLS, FIPS mode and IPP authentication settings tested in a session of their own and recorded
// in the agent's session; the card's public key and certificates read in chunks; secrets and
// the first SNMPv3 account sent in encrypted with the card's public key (RSA-OAEP), decrypted
// here, stored, and wiped. Reads of secrets answer only whether one is set.
#include <string.h>

#include <vector>

#include <openssl/crypto.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "privCfg.h"
#include "privMib.h"
#include "secCert.h"
#include "securityLib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "snmpV3.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

using priv::Access;
using priv::fail;
using priv::kErrOutOfRange;
using priv::kErrParamNotFound;
using priv::Leaf;
using priv::passed;
using priv::refuse;

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

constexpr uint8_t I = SNMP_KIND_INTEGER, S = SNMP_KIND_TEXT, B = SNMP_KIND_STRUCT, U = SNMP_KIND_UNICODE;
constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite, WO = Access::WriteOnly;

constexpr uint32_t kPublicKeyMax = 2048, kChunk = 512, kChunks = 32, kCipherMax = 1024;
constexpr uint32_t kAccountInstalled = 4;
constexpr uint32_t kMd5SecretMax = 130, kIppPasswordMax = 31, kUserMax = 32, kPhraseMin = 8, kPhraseMax = 255;

enum Rule : uint8_t {
    NONE,
    SERVER_AUTH, // also switches 802.1X on or off
    PUBLIC_KEY,
    MD5_SECRET, // encrypted in, "SET"/"NOT_SET" out
    CERT_LOADED,
    V3_USER, // encrypted pieces of the SNMPv3 account
    V3_AUTH,
    V3_PRIV,
    CERT_BUFF,
    CERT_INDEX,
    SSL_RESET,
    SUPPORTED,
    V3_SETTING, // refused while the account is installed
    CONTEXT_ID,
    CONTEXT_NAME,
    CA_INDEX,
    CA_BUFF,
    IPP_PASSWORD, // encrypted in, never read
};

const Leaf kNpSecurity[] = {
    {1, mirlKeyTmDot1xServerAuthentication, I, RW, 0, SERVER_AUTH},
    {2, mirlKeyTmDot1xMD5Identity, S, RW, 130},
    {3, mirlKeyTcpConfigDot1xRecord, B, RW, 260},
    {4, mirlKeySSLKeys, S, RO, 0, PUBLIC_KEY},
    {6, mirlKeyTmDot1xMD5Secret, S, RW, 0, MD5_SECRET},
    {11, mirlKeySSLCertificate, I, RO, 0, CERT_LOADED},
    {12, mirlKeyTLSTrustedCACertificate, I, RO, 0, CERT_LOADED},
    {13, 0, S, WO, 0, V3_USER},
    {14, 0, S, WO, 0, V3_AUTH},
    {15, 0, S, WO, 0, V3_PRIV},
    {17, cKeyDot1xTunnelAuthBits, I, RW, 0},
    {18, cKeyDot1xIdentityCleartext, S, RW, 130},
    {19, mirlKeyTcpConfigDot1xRecord, I, RW, 0},
    {20, mirlKeySSLEncryptStrength, I, RW, 0},
    {21, mirlKeySSLCertificate, S, RO, 0, CERT_BUFF},
    {22, 0, I, RW, 0, CERT_INDEX},
    {23, mirlKeyVoraWebSSLState, I, RW, 0},
    {24, 0, I, RW, 0, SSL_RESET},
    {27, 0, I, RO, 0, SUPPORTED},
    {40, mirlKeySSLEncryptStrength, I, RW, 0},
    {44, cKeySnmpV3AuthAlgorithm, I, RW, 0, V3_SETTING},
    {45, cKeySnmpV3PrivAlgorithm, I, RW, 0, V3_SETTING},
    {46, cKeySnmpV3PassPhrase, I, RW, 0, V3_SETTING},
    {47, 0, S, RO, 0, CONTEXT_ID},
    {48, 0, S, RO, 0, CONTEXT_NAME},
    {49, 0, I, RW, 0, CA_INDEX},
    {50, mirlKeyTLSTrustedCACertificate, S, RO, 0, CA_BUFF},
    {57, cKeyDot1xMgrFailSafe, I, RW, 0},
    {58, mirlKeySSLProtocolType, I, RW, 0},
    {59, mirlKeyFipsMode, I, RW, 0},
    {61, cKeyIppAuth, I, RW, 0},
    {62, cKeyIppAuthUsername, S, RW, 32},
    {63, cKeyIppAuthPassword, S, WO, 0, IPP_PASSWORD},
};

// ---- the security services (replaceable by tests)

int oaepDecrypt(uint32_t item, const unsigned char *in, int inLength, unsigned char *out, int outMax)
{
    return secUtils_rsaPrivKeyDecryptOaep(item, in, inLength, out, outMax);
}

const SnmpPrivSecurity kCardServices = {secUtils_getPublicKey, secUtils_getRSAModulusSize, oaepDecrypt,
                                        secUtils_verifyItemExists, secUtils_securityReset};
const SnmpPrivSecurity *g_services = &kCardServices;

// ---- the group's card-wide state, under one lock

SEM_ID g_lock;

class Held {
public:
    Held()
    {
        if (g_lock == nullptr) {
            taskLock();
            if (g_lock == nullptr)
                g_lock = semMCreate(0);
            taskUnlock();
        }
        semTake(g_lock, -1);
    }
    ~Held() { semGive(g_lock); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

uint32_t g_chunkIndex = 1, g_caChunkIndex = 1;

// The SNMPv3 account pieces of one manager (its address), until all three have come.
struct Pending {
    bool used;
    uint8_t from[sizeof(((SnmpPkt *)nullptr)->sender)];
    uint32_t age;
    uint8_t marks; // 1 user name, 2 authentication, 4 privacy
    char user[kUserMax + 1];
    char auth[kPhraseMax + 1];
    char priv[kPhraseMax + 1];
};
constexpr int kPendingManagers = 4;
Pending g_pending[kPendingManagers];
uint32_t g_pendingAge;

void wipe(Pending &p) { OPENSSL_cleanse(&p, sizeof p); }

// The manager's address without its port: the pieces of two requests from one manager meet.
void managerKey(const SnmpPkt *pkt, uint8_t *key)
{
    memcpy(key, pkt->sender, sizeof pkt->sender);
    key[2] = key[3] = 0;
}

// The manager's entry; a new one takes a free entry or the oldest, which is wiped.
Pending &pendingOf(const SnmpPkt *pkt)
{
    uint8_t key[sizeof pkt->sender];
    managerKey(pkt, key);
    Pending *oldest = &g_pending[0];
    for (Pending &p : g_pending) {
        if (p.used && memcmp(p.from, key, sizeof key) == 0)
            return p;
        if (!oldest->used)
            continue;
        if (!p.used || p.age < oldest->age)
            oldest = &p;
    }
    wipe(*oldest);
    oldest->used = true;
    memcpy(oldest->from, key, sizeof key);
    oldest->age = ++g_pendingAge;
    return *oldest;
}

// ---- encrypted values

bool accountLocked()
{
    uint32_t state = 0;
    return dmGetUint32(cKeySnmpV3AccountState, &state, 0) < 0 || state == kAccountInstalled;
}

// The plain value's allowed lengths for the leaf.
bool plainFits(const Leaf &l, const uint8_t *plain, uint32_t n)
{
    bool text = memchr(plain, 0, n) == nullptr;
    switch (l.rule) {
    case MD5_SECRET: return n <= kMd5SecretMax && text;
    case IPP_PASSWORD: return n <= kIppPasswordMax && text;
    case V3_USER: return n >= 1 && n <= kUserMax && text;
    case V3_AUTH:
    case V3_PRIV: {
        uint32_t phrases = dmGetUint32Or(cKeySnmpV3PassPhrase, 0, 0);
        // the account takes texts: a key with a zero byte would be cut short
        if (!text)
            return false;
        if (phrases == 1)
            return n >= kPhraseMin && n <= kPhraseMax;
        if (l.rule == V3_PRIV) {
            uint32_t alg = dmGetUint32Or(cKeySnmpV3PrivAlgorithm, 0, 0);
            return n == 16 && (alg == 2 || alg == 3);
        }
        uint32_t alg = dmGetUint32Or(cKeySnmpV3AuthAlgorithm, 0, 0);
        return (alg == 2 && n == 16) || (alg == 3 && n == 20);
    }
    default: return false;
    }
}

// The out-of-range answer of the leaf's test: the session's for the IPP password, else the
// data manager's.
int outOfRange(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.rule == IPP_PASSWORD)
        return refuse(SNMP_STEP_TEST, pkt, vb, kErrOutOfRange);
    errnoSet(S_dm_BAD_VALUE);
    snmpSendDmError(pkt, vb, SNMP_STEP_TEST);
    return -1;
}

// The var-bind's cipher text decrypted into plain (kCipherMax bytes): its length, 0 for an
// empty value, or -1 when it is refused. The caller wipes plain on every path.
int decrypted(const SnmpVb *vb, uint8_t *plain)
{
    uint32_t n = vb->value.v.str.length;
    if (n == 0)
        return 0;
    int size = g_services->modulusSize(mirlKeySSLKeys);
    if (size <= 0 || (uint32_t)size != n || n > kCipherMax)
        return -1;
    return g_services->decrypt(mirlKeySSLKeys, vb->value.v.str.bytes, (int)n, plain, (int)kCipherMax);
}

// Test: the cipher text's length, its decryption and the plain value's length.
int testSecret(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    if (l.rule >= V3_USER && l.rule <= V3_PRIV && accountLocked()) {
        priv::noSuchKey(SNMP_STEP_TEST, pkt, vb);
        return -1;
    }
    uint8_t plain[kCipherMax];
    int n = decrypted(vb, plain);
    bool empty = n == 0 && (l.rule == MD5_SECRET || l.rule == IPP_PASSWORD);
    bool ok = empty || (n > 0 && plainFits(l, plain, (uint32_t)n));
    if (n == 0 && !empty)
        ok = false;
    OPENSSL_cleanse(plain, sizeof plain);
    return ok ? passed(SNMP_STEP_TEST, pkt, vb) : outOfRange(pkt, vb, l);
}

int recordValue(void *session, uint32_t key, uint32_t type, const void *value, uint32_t length)
{
    tmSessionObject_t o = {key, type, (void *)value, length, 0, 0, 0};
    return tmSet(session, &o);
}

// A piece of the SNMPv3 account for this manager; the account is made once all three came.
int accountPiece(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, const uint8_t *plain, uint32_t n)
{
    Held held;
    Pending &p = pendingOf(pkt);
    if (p.marks == 7)
        p.marks = 0;
    char *to = l.rule == V3_USER ? p.user : l.rule == V3_AUTH ? p.auth : p.priv;
    uint32_t size = l.rule == V3_USER ? sizeof p.user : sizeof p.auth;
    OPENSSL_cleanse(to, size);
    memcpy(to, plain, n < size ? n : size - 1);
    p.marks |= l.rule == V3_USER ? 1 : l.rule == V3_AUTH ? 2 : 4;
    p.age = ++g_pendingAge;
    if (p.marks != 7)
        return passed(SNMP_STEP_SET, pkt, vb);
    int r = snmpV3SetAccount(p.user, p.auth, p.priv);
    wipe(p);
    if (r != 0) {
        lmcReport(&kLog, 2, __LINE__, "SNMPv3 account from the security group not installed");
        return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_COMMITFAILED);
    }
    return passed(SNMP_STEP_SET, pkt, vb);
}

// Set: the plain value into its key (in the session) or the account; wiped on every path.
int setSecret(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, void *session)
{
    uint8_t plain[kCipherMax + 1] = {};
    int n = decrypted(vb, plain);
    int r;
    if (n < 0 || (uint32_t)n > kCipherMax) {
        r = fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_COMMITFAILED);
    } else if (l.rule >= V3_USER && l.rule <= V3_PRIV) {
        r = accountPiece(pkt, vb, l, plain, (uint32_t)n);
    } else if (session == nullptr) {
        r = fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_COMMITFAILED);
    } else if (l.rule == MD5_SECRET) {
        // an empty secret is all zero bytes
        int s = recordValue(session, mirlKeyTmDot1xMD5Secret, 3, plain, n == 0 ? kMd5SecretMax : (uint32_t)n + 1);
        r = s == 0 ? passed(SNMP_STEP_SET, pkt, vb) : refuse(SNMP_STEP_SET, pkt, vb, (uint32_t)s);
    } else {
        // an empty password is 31 zero bytes and the terminator
        int s = recordValue(session, cKeyIppAuthPassword, 1, plain, n == 0 ? kIppPasswordMax + 1 : (uint32_t)n + 1);
        if (s != 0)
            lmcReport(&kLog, 2, __LINE__, "IPP password from the security group not recorded");
        r = s == 0 ? passed(SNMP_STEP_SET, pkt, vb) : refuse(SNMP_STEP_SET, pkt, vb, (uint32_t)s);
    }
    OPENSSL_cleanse(plain, sizeof plain);
    return r;
}

// ---- reads

int answerBytes(int step, SnmpPkt *pkt, SnmpVb *vb, const uint8_t *bytes, uint32_t n)
{
    if (snmpProcessConstStrLeaf(step, pkt, vb, (const char *)bytes, n, SNMP_KIND_STRUCT, 0) != 0)
        return -1;
    return 0;
}

int publicKey(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    uint8_t key[kPublicKeyMax];
    int n = g_services->publicKey(mirlKeySSLKeys, key, (int)sizeof key);
    if (n <= 0)
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    return answerBytes(step, pkt, vb, key, (uint32_t)n);
}

int certLoaded(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    int there = g_services->itemExists(l.key, SEC_ITEM_MAX);
    if (there < 0)
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    priv::serveConst(step, pkt, vb, there == 1 ? 1 : 2);
    return 0;
}

// The certificate item's stored length: 0 when empty, -1 when it cannot be read.
int itemLength(uint32_t key)
{
    uint32_t n = 0;
    if (dmGetLength(key, &n, 0) != 0 || n > SEC_ITEM_MAX)
        return -1;
    return n <= 1 ? 0 : (int)n; // an emptied item holds one zero byte
}

// Chunk index of the item: the card's certificate as a 512-byte field slice (zero-filled past
// the certificate), the CA certificate cut at its end.
int certChunk(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    uint32_t index;
    {
        Held held;
        index = l.rule == CERT_BUFF ? g_chunkIndex : g_caChunkIndex;
    }
    int length = itemLength(l.key);
    if (l.rule == CA_BUFF && length <= 0)
        return fail(step, pkt, vb, length < 0 ? SNMP_ERR_GENERR : SNMP_ERR_BADVALUE);
    if (length < 0)
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    std::vector<uint8_t> item((size_t)length + 1, 0);
    if (length > 0 && dmGetUniCode(l.key, item.data(), (uint32_t)length, 0) < 0)
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    uint32_t start = (index - 1) * kChunk;
    uint8_t chunk[kChunk] = {};
    uint32_t n = kChunk;
    if (start + n > SEC_ITEM_MAX)
        n = SEC_ITEM_MAX - start;
    if (l.rule == CA_BUFF)
        n = start >= (uint32_t)length ? 0 : ((uint32_t)length - start < kChunk ? (uint32_t)length - start : kChunk);
    if (start < (uint32_t)length)
        memcpy(chunk, item.data() + start, (uint32_t)length - start < n ? (uint32_t)length - start : n);
    return answerBytes(step, pkt, vb, chunk, n);
}

// ---- the index leaves: written at once (not in the session), the old index back on undo

int chunkIndex(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    uint32_t *index = l.rule == CERT_INDEX ? &g_chunkIndex : &g_caChunkIndex;
    switch (step) {
    case SNMP_STEP_GET:
    case SNMP_STEP_NEXT: {
        uint32_t v;
        {
            Held held;
            v = *index;
        }
        priv::serveConst(step, pkt, vb, (int32_t)v);
        return 0;
    }
    case SNMP_STEP_TEST: {
        uint32_t v = priv::vbWord(vb);
        bool ok = v >= 1 && v <= kChunks;
        if (ok && l.rule == CA_INDEX) {
            int length = itemLength(mirlKeyTLSTrustedCACertificate);
            ok = length > 0 && (v - 1) * kChunk < (uint32_t)length;
        }
        if (!ok)
            return fail(step, pkt, vb, SNMP_ERR_WRONGVALUE);
        if (snmpAllocatePrivate(step, vb, SNMP_KIND_INTEGER, 4) != 0)
            return fail(step, pkt, vb, SNMP_ERR_GENERR);
        return passed(step, pkt, vb);
    }
    case SNMP_STEP_SET: {
        Held held;
        if (vb->priv != nullptr)
            memcpy(vb->priv, index, 4);
        *index = priv::vbWord(vb);
        return passed(step, pkt, vb);
    }
    default: {
        Held held;
        if (vb->priv != nullptr)
            memcpy(index, vb->priv, 4);
        return passed(step, pkt, vb);
    }
    }
}

// ---- the value routine

int npSecurity_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, void *session)
{
    bool reading = step == SNMP_STEP_GET || step == SNMP_STEP_NEXT;
    switch (l.rule) {
    case PUBLIC_KEY: return publicKey(step, pkt, vb);
    case CERT_LOADED: return certLoaded(step, pkt, vb, l);
    case CERT_BUFF:
    case CA_BUFF: return certChunk(step, pkt, vb, l);
    case CERT_INDEX:
    case CA_INDEX: return chunkIndex(step, pkt, vb, l);
    case SUPPORTED: priv::serveConst(step, pkt, vb, 18); return 0;
    case CONTEXT_NAME: return answerBytes(step, pkt, vb, (const uint8_t *)"Netvora", 7);
    case CONTEXT_ID: {
        uint8_t id[12];
        if (getLocalEngineId(id, sizeof id) != 12)
            return fail(step, pkt, vb, SNMP_ERR_GENERR);
        return answerBytes(step, pkt, vb, id, sizeof id);
    }
    case SSL_RESET:
        if (reading) {
            priv::serveConst(step, pkt, vb, 0);
            return 0;
        }
        if (step == SNMP_STEP_SET && (session == nullptr || g_services->reset(session) != 0))
            return fail(step, pkt, vb, SNMP_ERR_COMMITFAILED);
        return passed(step, pkt, vb);
    case MD5_SECRET:
        if (reading) {
            uint8_t secret[kMd5SecretMax] = {};
            int r = dmGetUniCode(l.key, secret, sizeof secret, 0);
            bool set = r >= 0 && (secret[0] != 0 || secret[1] != 0);
            OPENSSL_cleanse(secret, sizeof secret);
            if (r < 0) {
                snmpSendDmError(pkt, vb, step);
                return -1;
            }
            return priv::answerText(pkt, vb, set ? "SET" : "NOT_SET");
        }
        [[fallthrough]];
    case V3_USER:
    case V3_AUTH:
    case V3_PRIV:
    case IPP_PASSWORD:
        if (step == SNMP_STEP_GET) {
            getproc_good(pkt, vb); // never read: the engine reads no write-only leaf
            return 0;
        }
        if (step == SNMP_STEP_NEXT) {
            nextproc_no_next(pkt, vb);
            return 0;
        }
        if (step == SNMP_STEP_TEST)
            return testSecret(pkt, vb, l);
        if (step == SNMP_STEP_SET)
            return setSecret(pkt, vb, l, session);
        return passed(step, pkt, vb);
    case V3_SETTING:
        if ((step == SNMP_STEP_TEST || step == SNMP_STEP_SET) && accountLocked()) {
            priv::noSuchKey(step, pkt, vb);
            return -1;
        }
        break;
    default: break;
    }
    if (step == SNMP_STEP_UNDO)
        return passed(step, pkt, vb);
    int r = priv::serveLeaf(step, pkt, vb, l.key, l.kind, l.size, session, SNMP_MODE_SESSION, priv::sessionUndo, 0);
    if (r != 0)
        return -1;
    if (step == SNMP_STEP_SET && l.rule == SERVER_AUTH) {
        uint32_t on = priv::vbWord(vb) != 0 ? 1 : 0;
        int s = recordValue(session, cKeyDot1xMgrEnabled, 0, &on, 4);
        if (s != 0)
            return refuse(step, pkt, vb, (uint32_t)s);
    }
    return reading ? 0 : passed(step, pkt, vb);
}

constexpr SnmpArc kNpSecurityOid[] = {2, 4, 3, 20};
const priv::SessionGroup kNpSecurityGroup = {
    kNpSecurityOid,   4, kNpSecurity, sizeof kNpSecurity / sizeof kNpSecurity[0],
    npSecurity_value, 0, true,        SNMP_ERR_COMMITFAILED};

// ---- the FIPS error table, ENT.2.4.3.20.60.1: one row

enum { FIPS_IF_INDEX = 1, FIPS_ERROR_CODE = 2 };

void fipsAnswer(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    if (vb->lastMatch == FIPS_IF_INDEX) {
        priv::serveConst(step, pkt, vb, 1);
        return;
    }
    if (priv::serveLeaf(step, pkt, vb, mirlKeyFipsValidationErrCode, I, 0, nullptr, SNMP_MODE_DIRECT, nullptr, 0) != 0)
        return;
}

void npSecurityOpenSSLFIPSErrorTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::rowOneGetWith(tcount, tlist, pkt, vb, fipsAnswer);
}

void npSecurityOpenSSLFIPSErrorTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::rowOneNextWith(tcount, tlist, pkt, vb, fipsAnswer);
}

int npSecurityOpenSSLFIPSErrorTable_init()
{
    static const SnmpArc kTable[] = {2, 4, 3, 20, 60, 1};
    int r = 0;
    for (SnmpArc column : {FIPS_IF_INDEX, FIPS_ERROR_CODE}) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_INTEGER;
        leaf.get = npSecurityOpenSSLFIPSErrorTable_get;
        leaf.next = npSecurityOpenSSLFIPSErrorTable_next;
        r |= priv::addLeaf(kTable, 6, column, leaf);
    }
    return r;
}

} // namespace

void snmpPrivSecuritySet(const SnmpPrivSecurity *services)
{
    g_services = services != nullptr ? services : &kCardServices;
}

void snmpPrivSecurityReset(void)
{
    Held held;
    g_chunkIndex = g_caChunkIndex = 1;
    for (Pending &p : g_pending)
        wipe(p);
}

int snmpPrivSecurityInit(void)
{
    int r = priv::registerSessionGroup(kNpSecurityGroup);
    r |= npSecurityOpenSSLFIPSErrorTable_init();
    return r != 0 ? -1 : 0;
}
