// Leaves backed by the configuration store: read, convert, answer, validate and write one
// var-bind's key, in the agent's configuration session or straight into the data manager.
#include "snmpLeaf.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvUtilLib.h"
#include "qvUtilLine.h"
#include "snmpAgentShared.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslBytes.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys09.h"

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

void *pSnmpTmContext;
int snmpTmSessionInUse;
int snmpTmTaskId;

namespace {

constexpr uint32_t kErrParamNotFound = 0x80000005u;
constexpr uint32_t kErrOutOfRange = 0x8000000bu;
constexpr uint32_t kErrInvalidLength = 0x80000015u;
constexpr uint32_t kErrInvalidIndex = 0xa0000010u;
constexpr uint32_t kErrAutoConfiged = 0xa000000cu;

constexpr uint32_t kDot1xRecordSize = 260;
constexpr uint32_t kDot1xTextSize = 256;
constexpr int kLeafArcRawPort2 = 25;
constexpr int kLeafArcPasswordCheck = 28;
constexpr int kLeafArcPasswordSet = 29;

bool isDmCode(uint32_t code) { return (code & 0xFFFF0000u) == 0x03130000u; }

bool v1(const SnmpPkt *pkt) { return pkt->version == SNMP_VERSION_1; }

uint32_t dmErrno()
{
    int e = errnoGet();
    return e == 0 ? (uint32_t)S_dm_GET_ERROR : (uint32_t)e;
}

// A data-manager validator that does not exist lets the value pass.
uint32_t validated(int result)
{
    if (result == 0)
        return 0;
    uint32_t e = dmErrno();
    return e == (uint32_t)S_dm_NO_VALIDATE ? 0 : e;
}

uint32_t vbUnsigned(const SnmpVb *vb)
{
    switch (vb->value.tag) {
    case SNMP_TAG_INTEGER: return (uint32_t)vb->value.v.i32;
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32: return vb->value.v.u32;
    default: return 0;
    }
}

uint32_t senderIpv4(const SnmpPkt *pkt)
{
    return pkt->sender[1] == RTOS_AF_INET ? snmpConvertIpToInt(pkt->sender + 2) : 0;
}

// 1 when the request's sender passes the host access list.
bool senderAdmitted(const SnmpPkt *pkt)
{
    struct rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    memcpy(&a, pkt->sender, pkt->sender[1] == RTOS_AF_INET6 ? 28 : 16);
    return validateIpHost(a) != 0;
}

// Reads a 32-bit value through the session when one is given (what it recorded), else from the
// data manager. 0, or a failure code.
uint32_t readU32(void *session, uint32_t key, uint32_t *out, uint32_t index)
{
    if (session != nullptr) {
        tmSessionObject_t o = {key, 0, out, 4, index != 0, index, 0};
        int r = tmGet(session, &o);
        return r < 0 ? (uint32_t)r : 0;
    }
    return dmGetUint32(key, out, index) < 0 ? dmErrno() : 0;
}

uint32_t readStruct(void *session, uint32_t key, void *out, uint32_t size, uint32_t index)
{
    if (session != nullptr) {
        tmSessionObject_t o = {key, 2, out, size, index != 0, index, 0};
        int r = tmGet(session, &o);
        return r < 0 ? (uint32_t)r : 0;
    }
    return dmGetStruct(key, out, size, index) < 0 ? dmErrno() : 0;
}

uint32_t record(void *session, uint32_t key, uint32_t type, void *value, uint32_t length, uint32_t extra)
{
    tmSessionObject_t o = {key, type, value, length, extra != 0, extra, 0};
    return (uint32_t)tmSet(session, &o);
}

// Byte-for-byte equality that takes the same time wherever the texts differ.
bool sameBytes(const uint8_t *a, const uint8_t *b, uint32_t length)
{
    uint8_t diff = 0;
    for (uint32_t i = 0; i < length; i++)
        diff |= (uint8_t)(a[i] ^ b[i]);
    return diff == 0;
}

// Answers a failure code from one of the write routines: data-manager codes through the
// data-manager map, configuration codes through the configuration map.
void answerFailure(SnmpPkt *pkt, SnmpVb *vb, int step, int mode, uint32_t code)
{
    if (isDmCode(code)) {
        errnoSet((int)code);
        snmpSendDmError(pkt, vb, step);
    } else if (mode == SNMP_MODE_SESSION || (code & 0x80000000u) != 0) {
        snmpSendTcpTransError(pkt, vb, step, code);
    } else {
        snmpSendDmError(pkt, vb, step);
    }
}

uint32_t badParam()
{
    errnoSet(S_dm_BAD_PARAM);
    return (uint32_t)S_dm_BAD_PARAM;
}

// ---- writes of texts, structures and Unicode

uint32_t setBytes(int step, void *session, uint32_t key, const uint8_t *value, uint32_t length, int mode,
                  uint32_t extra, int kind)
{
    uint32_t type = kind == SNMP_KIND_TEXT ? 1 : kind == SNMP_KIND_STRUCT ? 2 : 3;
    if (mode == SNMP_MODE_SESSION) {
        if (step == SNMP_STEP_UNDO)
            return 0;
        return record(session, key, type, (void *)value, length, extra);
    }
    if (mode != SNMP_MODE_DIRECT)
        return badParam();
    if (step == SNMP_STEP_TEST) {
        uint32_t r = 0;
        if (kind == SNMP_KIND_TEXT)
            r = validated(dmValidateString(key, (const char *)value));
        else if (kind == SNMP_KIND_STRUCT)
            r = validated(dmValidateStruct(key, value));
        else
            r = validated(dmValidateUniCode(key, value, length, extra));
        if (r != 0)
            return r;
        int max = dmKeyMaxSize(key);
        if (kind == SNMP_KIND_TEXT && max > 0 && strlen((const char *)value) >= (uint32_t)max)
            return (uint32_t)S_dm_BAD_VALUE;
        if (kind == SNMP_KIND_UNICODE && max > 0 && length > (uint32_t)max)
            return (uint32_t)S_dm_BAD_VALUE;
        return 0;
    }
    int r;
    if (kind == SNMP_KIND_TEXT)
        r = dmSetString(key, (const char *)value, extra);
    else if (kind == SNMP_KIND_STRUCT)
        r = dmSetStruct(key, value, length, extra);
    else
        r = dmSetUniCode(key, value, length, extra);
    return r < 0 ? dmErrno() : 0;
}

} // namespace

extern "C" {

uint32_t snmpConvertIpToInt(const uint8_t *bytes)
{
    uint32_t word;
    memcpy(&word, bytes + 2, 4);
    return word;
}

int32_t snmpSetByteOrder(const uint8_t *bytes, int size)
{
    if (bytes == nullptr)
        return 0;
    switch (size) {
    case 1: return bytes[0];
    case 2: return (int16_t)getLe16(bytes);
    case 4: return (int32_t)getLe32(bytes);
    default: return 0;
    }
}

int setStringValues(int step, void *session, uint32_t key, const char *value, uint32_t length, int mode, uint32_t extra)
{
    return (int)setBytes(step, session, key, (const uint8_t *)value, length, mode, extra, SNMP_KIND_TEXT);
}

int setStructValues(int step, void *session, uint32_t key, const void *value, uint32_t length, int mode, uint32_t extra)
{
    return (int)setBytes(step, session, key, (const uint8_t *)value, length, mode, extra, SNMP_KIND_STRUCT);
}

int setUniCodeValues(int step, void *session, uint32_t key, const uint8_t *value, uint32_t length, int mode,
                     uint32_t extra)
{
    return (int)setBytes(step, session, key, value, length, mode, extra, SNMP_KIND_UNICODE);
}

// ---- error answers

void snmpSendDmError(SnmpPkt *pkt, SnmpVb *vb, int step)
{
    uint32_t e = (uint32_t)errnoGet();
    int status;
    bool noName = false;
    switch (e) {
    case S_dm_BAD_LEN: status = v1(pkt) ? SNMP_ERR_BADVALUE : SNMP_ERR_WRONGLENGTH; break;
    case S_dm_BAD_INDEX:
    case S_dm_NO_KEY:
        status = v1(pkt) ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_INCONSISTENTNAME;
        noName = true;
        break;
    case S_dm_VALIDATE_ERROR:
    case S_dm_BAD_VALUE: status = v1(pkt) ? SNMP_ERR_BADVALUE : SNMP_ERR_WRONGVALUE; break;
    default: status = SNMP_ERR_GENERR; break;
    }
    switch (step) {
    case SNMP_STEP_GET:
        if (noName)
            getproc_nosuchins(pkt, vb);
        else
            getproc_error(pkt, vb, status);
        break;
    case SNMP_STEP_NEXT: nextproc_no_next(pkt, vb); break;
    case SNMP_STEP_TEST: testproc_error(pkt, vb, status); break;
    case SNMP_STEP_SET: setproc_error(pkt, vb, v1(pkt) ? status : SNMP_ERR_COMMITFAILED); break;
    case SNMP_STEP_UNDO: undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED); break;
    default: getproc_error(pkt, vb, SNMP_ERR_GENERR); break;
    }
}

void snmpSendTcpTransError(SnmpPkt *pkt, SnmpVb *vb, int step, uint32_t code)
{
    int status;
    switch (code) {
    case kErrOutOfRange: status = v1(pkt) ? SNMP_ERR_BADVALUE : SNMP_ERR_WRONGVALUE; break;
    case kErrInvalidLength: status = v1(pkt) ? SNMP_ERR_BADVALUE : SNMP_ERR_WRONGLENGTH; break;
    case kErrParamNotFound:
    case kErrInvalidIndex: status = v1(pkt) ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_INCONSISTENTNAME; break;
    case kErrAutoConfiged: status = v1(pkt) ? SNMP_ERR_GENERR : SNMP_ERR_NOTWRITABLE; break;
    default: status = SNMP_ERR_GENERR; break;
    }
    switch (step) {
    case SNMP_STEP_GET:
        if (status == SNMP_ERR_NOSUCHNAME || status == SNMP_ERR_INCONSISTENTNAME)
            getproc_nosuchins(pkt, vb);
        else
            getproc_error(pkt, vb, status);
        break;
    case SNMP_STEP_NEXT: nextproc_no_next(pkt, vb); break;
    case SNMP_STEP_TEST: testproc_error(pkt, vb, status); break;
    case SNMP_STEP_SET: setproc_error(pkt, vb, status); break;
    case SNMP_STEP_UNDO: undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED); break;
    default: getproc_error(pkt, vb, SNMP_ERR_GENERR); break;
    }
}

// ---- private areas and the session

int snmpAllocatePrivate(int step, SnmpVb *vb, int kind, uint32_t size)
{
    if (step != SNMP_STEP_TEST || vb == nullptr)
        return 0;
    uint32_t bytes;
    if (kind >= SNMP_KIND_INTEGER && kind <= SNMP_KIND_IPADDRESS)
        bytes = 4;
    else if (kind >= SNMP_KIND_TEXT && kind <= SNMP_KIND_UNICODE)
        bytes = size;
    else
        return 0;
    if (vb->priv != nullptr && vb->privRelease != nullptr)
        vb->privRelease(vb);
    vb->priv = snmpdMemoryAlloc(bytes == 0 ? 1 : bytes);
    if (vb->priv == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "npCfgAllocatePrivate: failed to allocate memory for vbp->vb_priv");
        return -1;
    }
    memset(vb->priv, 0, bytes == 0 ? 1 : bytes);
    vb->privRelease = snmpVbPrivFree;
    return 0;
}

int snmpStartTmSession(void)
{
    int self = taskIdSelf();
    if (__atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) && snmpTmTaskId == self)
        return 0;
    int error = 0;
    void *session = tmOpenSession(eCfgSnmp | eCfgReadWrite, &error);
    if (session == nullptr)
        return -1;
    if (error != 0) {
        tmAbort(session);
        return -1;
    }
    pSnmpTmContext = session;
    snmpTmTaskId = self;
    __atomic_store_n(&snmpTmSessionInUse, 1, __ATOMIC_RELEASE);
    return 0;
}

int snmpAbortTmSession(void)
{
    if (!__atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) || snmpTmTaskId != taskIdSelf())
        return 0;
    void *session = pSnmpTmContext;
    __atomic_store_n(&snmpTmSessionInUse, 0, __ATOMIC_RELEASE);
    pSnmpTmContext = nullptr;
    snmpTmTaskId = 0;
    int r = tmAbort(session);
    return r < -1 ? -1 : r;
}

// ---- reading

int getVal(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *value, void *oldValue, uint32_t *length,
           int special, uint32_t extra)
{
    if (kind < SNMP_KIND_INTEGER || kind > SNMP_KIND_UNICODE) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    void *out;
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        out = value;
    else if (step == SNMP_STEP_TEST)
        out = oldValue;
    else
        return 0;
    if (out == nullptr) {
        errnoSet(S_dm_BAD_PTR);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    uint32_t capacity = length != nullptr ? *length : 0;
    int r = 0;
    if (kind <= SNMP_KIND_TIMETICKS) {
        uint32_t *word = (uint32_t *)out;
        if (special == SNMP_SPECIAL_CRC_PARSING) {
            *word = (uint32_t)bpGetBackchannelCrcParsing();
        } else if (key == mirlKeyp9100RawPort && vb->lastMatch == kLeafArcRawPort2) {
            uint32_t count = 0;
            r = dmGetUint32(mirlKeyp9100RawPortIndex, &count, 0);
            if (r >= 0) {
                if (count < 2)
                    *word = 0;
                else
                    r = dmGetUint32(key, word, 1);
            }
        } else if (key == mirlKeyTcpConfigDot1xRecord) {
            uint8_t rec[kDot1xRecordSize];
            r = dmGetStruct(key, rec, sizeof rec, extra);
            if (r >= 0) {
                uint32_t on;
                memcpy(&on, rec + kDot1xTextSize, 4);
                *word = on == 1 ? 1 : 2;
            }
        } else if (key == cKeySnmpV3AuthAlgorithm) {
            *word = snmpV3AuthAlgorithm;
        } else if (key == cKeySnmpV3PrivAlgorithm) {
            *word = snmpV3PrivAlgorithm;
        } else if (key == cKeySnmpV3PassPhrase) {
            *word = snmpV3PassPhrase;
        } else {
            r = dmGetUint32(key, word, extra);
        }
    } else if (kind == SNMP_KIND_IPADDRESS) {
        uint32_t *word = (uint32_t *)out;
        if (key == cKeySnmpAclAddress || key == cKeySnmpAclMask) {
            SnmpAccessEntry e;
            r = dmGetStruct(kSnmpHostAccessList, &e, sizeof e, extra);
            if (r >= 0)
                *word = key == cKeySnmpAclAddress ? e.address : e.mask;
        } else {
            r = dmGetIpAddr(key, word, extra);
        }
    } else {
        uint8_t *bytes = (uint8_t *)out;
        if (capacity == 0) {
            errnoSet(S_dm_BAD_LEN);
            r = -1;
        } else if (step == SNMP_STEP_TEST && (key == mirlKeySnmpSetCommunity || key == mirlKeySnmpGetCommunity)) {
            r = snmpCommunityTextGet(key, (char *)bytes, capacity);
            if (r == 0)
                *length = (uint32_t)strlen((const char *)bytes) + 1;
        } else if (step == SNMP_STEP_TEST && key == cKeyNovellSecret3B) {
            bytes[0] = 0; // a secret is never kept
            *length = 1;
        } else if (key == mirlKeyTcpConfigDot1xRecord && kind == SNMP_KIND_STRUCT) {
            uint8_t rec[kDot1xRecordSize];
            r = dmGetStruct(key, rec, sizeof rec, extra);
            if (r >= 0) {
                uint32_t n = (uint32_t)strnlen((const char *)rec, kDot1xTextSize);
                if (n > capacity)
                    n = capacity;
                memcpy(bytes, rec, n);
                *length = n;
            }
        } else {
            memset(bytes, 0, capacity);
            if (kind == SNMP_KIND_TEXT)
                r = dmGetString(key, (char *)bytes, capacity, extra);
            else if (kind == SNMP_KIND_STRUCT)
                r = dmGetStruct(key, bytes, capacity, extra);
            else
                r = dmGetUniCode(key, bytes, capacity, extra);
            if (r >= 0) {
                if (kind == SNMP_KIND_TEXT) {
                    bytes[capacity - 1] = 0;
                    *length = (uint32_t)strlen((const char *)bytes) + 1;
                } else {
                    *length = (uint32_t)r;
                }
                r = 0;
            }
        }
    }
    if (r < 0) {
        if (errnoGet() == 0)
            errnoSet(S_dm_GET_ERROR);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    return 0;
}

// ---- answering get and next

int handleGetOrNext(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *value, uint32_t length,
                    int special, uint32_t)
{
    if (kind >= SNMP_KIND_INTEGER && kind <= SNMP_KIND_IPADDRESS) {
        uint32_t v = *(uint32_t *)value;
        if (key == cKeyTcpAppFTPCtrl || key == mirlKeyTcpConfigFtpPrinting2) {
            uint32_t first = 0;
            if (dmGetUint32(cKeyTcpAppFTPCtrl, &first, 0) >= 0 && first <= 1)
                v = first;
            else if (special == SNMP_SPECIAL_CRC_PARSING)
                v = (uint32_t)bpGetBackchannelCrcParsing();
        } else if (key == cKeyBpType) {
            uint32_t detail = 0;
            switch (v) {
            case 1: v = 2; break;
            case 2: v = dmGetUint32(cKeyBpTypeClass, &detail, 0) >= 0 ? detail : 0; break;
            case 3: v = 10; break;
            case 4: v = 11; break;
            case 5: v = 13; break;
            case 6: v = 12; break;
            default: v = 1; break;
            }
        } else if (key == mirlKeyVoraWebSPIEnable || key == cKeyDot1xSuppInitialize) {
            if (v == 0)
                v = 2;
        } else if (key == cKeyTcpStatLastReconfig) {
            uint32_t rate = (uint32_t)sysClkRateGet();
            v = rate == 0 ? 0 : (uint32_t)((uint64_t)(tickGet() - v) * 100u / rate);
        } else if (key == cKeySuTCPState) {
            if (v == 0) {
                errnoSet(S_dm_NO_KEY);
                snmpSendDmError(pkt, vb, step);
                return -1;
            }
            v = senderAdmitted(pkt) ? 1 : 2;
        } else if (key == mirlKeyTcpConfigSyslogFacility) {
            v *= 8;
        } else if (key == mirlKeyTcpConfigMethod) {
            switch (v) {
            case 0x8000: v = 3; break;
            case 8: v = 4; break;
            case 0x10: v = 5; break;
            case 0x80: v = 10; break;
            case 0x20: v = 7; break;
            case 0x40: v = 8; break;
            case 1: v = 6; break;
            case 4: v = 9; break;
            default: break;
            }
        } else if (key == mirlKeySSLEncryptStrength) {
            v += 1;
        } else if (special == SNMP_SPECIAL_CRC_PARSING) {
            v = (uint32_t)bpGetBackchannelCrcParsing();
        }
        switch (kind) {
        case SNMP_KIND_INTEGER: getproc_got_int32(pkt, vb, (int32_t)v); break;
        case SNMP_KIND_COUNTER: getproc_got_uint32(pkt, vb, v, SNMP_TAG_COUNTER32); break;
        case SNMP_KIND_TIMETICKS: getproc_got_uint32(pkt, vb, v, SNMP_TAG_TIMETICKS); break;
        default: getproc_got_ip_address(pkt, vb, v); break;
        }
        return 0;
    }
    if (kind < SNMP_KIND_TEXT || kind > SNMP_KIND_UNICODE) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    const uint8_t *bytes = (const uint8_t *)value;
    uint32_t n = kind == SNMP_KIND_TEXT ? (uint32_t)strnlen((const char *)bytes, length) : length;
    static const char kSet[] = "SET", kNotSet[] = "NOT_SET";
    if (key == mirlKeySnmpSetCommunity || key == mirlKeySnmpGetCommunity || key == mirlKeyVoraWebProxyUserPasswd ||
        (key == mirlKeyTcpConfigPasswdAdmin && vb->lastMatch == kLeafArcPasswordSet)) {
        bytes = (const uint8_t *)(n != 0 ? kSet : kNotSet);
        n = (uint32_t)strlen((const char *)bytes);
    } else if (key == mirlKeyTcpConfigPasswdAdmin && vb->lastMatch == kLeafArcPasswordCheck) {
        n = 0;
    } else if (key == mirlKeyTcpConfigDnsSuffixList && n > 0) {
        bytes++;
        n--;
    }
    if (n == 0) {
        getproc_got_string(pkt, vb, 0, nullptr, 0, SNMP_TAG_OCTET_STRING);
        return 0;
    }
    uint8_t *copy = (uint8_t *)snmpdMemoryAlloc(n);
    if (copy == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "failed to allocate memory in handleGetOrNext\n");
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
        return -1;
    }
    memcpy(copy, bytes, n);
    getproc_got_string(pkt, vb, n, copy, 1, SNMP_TAG_OCTET_STRING);
    return 0;
}

// ---- writing

int setIntegerTypes(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, const uint32_t *oldValue, void *session, int mode,
                    int special, uint32_t extra)
{
    if (step == SNMP_STEP_UNDO && oldValue == nullptr)
        return (int)badParam();
    uint32_t v = step == SNMP_STEP_UNDO ? *oldValue : vbUnsigned(vb);
    if (step != SNMP_STEP_UNDO) {
        if (key == mirlKeyTcpConfigMethod) {
            switch (v) {
            case 3: v = 0x8000; break;
            case 4: v = 8; break;
            case 5: v = 0x10; break;
            case 10: v = 0x80; break;
            case 7: v = 0x20; break;
            case 8: v = 0x40; break;
            case 6: v = 1; break;
            case 9: v = 4; break;
            default: break;
            }
        } else if (key == cKeyDhcpv6Policy) {
            if (v > 2)
                return S_dm_BAD_VALUE;
        } else if (key == mirlKeyTcpConfigSyslogFacility) {
            v /= 8;
        } else if (key == mirlKeySSLEncryptStrength) {
            v -= 1;
        } else if (key == cKeyTcpStat0D || key == cKeyTcpStat0F) {
            uint16_t port;
            memcpy(&port, pkt->sender + 2, 2);
            v = (uint32_t)(uint16_t)((port >> 8) | (port << 8));
        } else if (key == mirlKeyTcpConfigReconfig) {
            v = 1;
        }
    }
    if (special == SNMP_SPECIAL_CRC_PARSING) {
        switch (step) {
        case SNMP_STEP_TEST: return 0;
        case SNMP_STEP_SET: bpSetBackchannelCrcParsing(v != 0 ? 1 : 0); return 0;
        case SNMP_STEP_UNDO: bpSetBackchannelCrcParsing(*oldValue != 0 ? 1 : 0); return 0;
        default: return (int)badParam();
        }
    }
    if (key == mirlKeyp9100RawPort) {
        if (mode == SNMP_MODE_SESSION && step == SNMP_STEP_UNDO)
            return 0;
        if (v != 0 && (v < 3000 || v > 9000))
            return S_dm_BAD_VALUE;
        // the ports in force, not what an earlier step of this request recorded: each write
        // step builds the same list
        uint32_t ports[2] = {0, 0};
        if (readU32(nullptr, key, &ports[0], 0) != 0 || readU32(nullptr, key, &ports[1], 1) != 0)
            return (int)badParam();
        int which = vb->lastMatch == kLeafArcRawPort2 ? 1 : 0;
        if (which == 0 && v == 0) {
            ports[0] = ports[1];
            ports[1] = 0;
        } else {
            ports[which] = v;
        }
        if (qvUtilProcess9100RawPortList(session, key, "0", 1, 0) < 0)
            return (int)badParam();
        for (uint32_t port : ports) {
            if (port == 0)
                continue;
            char text[12];
            int n = snprintf(text, sizeof text, "%d", (int)port);
            if (qvUtilProcess9100RawPortList(session, key, text, n, 0) < 0)
                return (int)badParam();
        }
        return 0;
    }
    if (key == mirlKeyVoraWebSPIEnable && step != SNMP_STEP_UNDO) {
        if (v == 2)
            v = 0;
        else if (v != 1)
            return S_dm_BAD_VALUE;
    } else if (key == cKeyDot1xSuppInitialize && step != SNMP_STEP_UNDO) {
        if (v == 0)
            return S_dm_BAD_VALUE;
        if (v == 2)
            v = 0;
    } else if (key == mirlKeyTcpConfigDot1xRecord) {
        if (mode == SNMP_MODE_SESSION && step == SNMP_STEP_UNDO)
            return 0;
        uint32_t on;
        if (step == SNMP_STEP_UNDO)
            on = v == 1 ? 1 : 0;
        else if (v == 1)
            on = 1;
        else if (v == 2)
            on = 0;
        else
            return S_dm_BAD_VALUE;
        uint8_t rec[kDot1xRecordSize] = {};
        uint32_t r = readStruct(session, key, rec, sizeof rec, extra);
        if (r != 0)
            return (int)r;
        memcpy(rec + kDot1xTextSize, &on, 4);
        return setStructValues(step, session, key, rec, sizeof rec, mode, extra);
    } else if (key == cKeyTcpAppFTPCtrl || key == mirlKeyTcpConfigFtpPrinting2) {
        if (mode == SNMP_MODE_SESSION && step == SNMP_STEP_UNDO)
            return 0;
        if (step != SNMP_STEP_UNDO) {
            if (v == 0 || v == 3)
                v = 0;
            else if (v == 1 || v == 2)
                v = 1;
            else
                return S_dm_BAD_VALUE;
        }
        if (record(session, cKeyTcpAppFTPCtrl, 0, &v, 4, 0) != 0)
            return (int)badParam();
        return 0;
    } else if (key == cKeySnmpAdminPasswdAsSetCmnty && step == SNMP_STEP_SET && v == 1) {
        char password[17] = {};
        if (dmGetString(mirlKeyTcpConfigPasswdAdmin, password, sizeof password, 0) < 0) {
            printf("DM GET Error for mirlKeyTcpconfigPasswdAdmin\n");
            return (int)dmErrno();
        }
        password[sizeof password - 1] = 0;
        int r = dmSetString(mirlKeySnmpSetCommunity, password, 0);
        memset(password, 0, sizeof password);
        if (r < 0) {
            printf("DM SET Error for mirlKeySnmpSetCommunity\n");
            return (int)dmErrno();
        }
    }
    if (mode == SNMP_MODE_SESSION) {
        if (step == SNMP_STEP_UNDO)
            return 0;
        return (int)record(session, key, 0, &v, 4, extra);
    }
    if (mode != SNMP_MODE_DIRECT)
        return (int)badParam();
    if (step == SNMP_STEP_TEST)
        return (int)validated(dmValidateUint32(key, v));
    return dmSetUint32(key, v, extra) < 0 ? (int)dmErrno() : 0;
}

int setIpAddrTypes(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, const uint32_t *oldValue, void *session, int mode,
                   uint32_t extra)
{
    if (step == SNMP_STEP_UNDO && oldValue == nullptr)
        return (int)badParam();
    uint32_t v;
    if (step == SNMP_STEP_UNDO)
        v = *oldValue;
    else if (vb->value.tag == SNMP_TAG_IPADDRESS)
        memcpy(&v, vb->value.v.ip, 4);
    else
        v = vbUnsigned(vb);
    bool acl = key == cKeySnmpAclAddress || key == cKeySnmpAclMask;
    if (mode == SNMP_MODE_SESSION) {
        if (key == cKeyTcpStatAddr0C || key == cKeyTcpStatAddr0E)
            v = senderIpv4(pkt);
        else if (key == mirlKeyTcpConfigIP && v == 0 && step != SNMP_STEP_UNDO)
            return (int)kErrOutOfRange;
        if (step == SNMP_STEP_UNDO)
            return 0;
        if (acl) {
            SnmpAccessEntry e = {0, 0};
            if (key == cKeySnmpAclAddress)
                e.address = v;
            else
                e.mask = v;
            // the entries in use as the session sees them: an address goes after them, a mask
            // to the last of them
            uint32_t used = 0;
            int r = tmGetValue(session, mirlKeyAccessListNum, &used, 4, 0, 0);
            if (r >= 0)
                r = qvUtilProcessAccessList(session, kSnmpHostAccessList, &e, sizeof e, (int)used);
            return r < 0 ? r : 0;
        }
        return (int)record(session, key, 2, &v, 4, extra);
    }
    if (mode != SNMP_MODE_DIRECT)
        return (int)badParam();
    if (acl) {
        uint32_t half = step == SNMP_STEP_SET ? v : (oldValue != nullptr ? *oldValue : 0);
        SnmpAccessEntry e = {0, 0};
        if (key == cKeySnmpAclAddress)
            e.address = half;
        else
            e.mask = half;
        return dmSetStruct(kSnmpHostAccessList, &e, sizeof e, extra) < 0 ? (int)dmErrno() : 0;
    }
    if (step == SNMP_STEP_TEST)
        return (int)validated(dmValidateIpAddr(key, v));
    return dmSetIpAddr(key, v, extra) < 0 ? (int)dmErrno() : 0;
}

int setStringTypes(int step, SnmpVb *vb, uint32_t key, int kind, const uint8_t *oldValue, uint32_t oldLength,
                   void *session, int mode, uint32_t extra)
{
    const uint8_t *given;
    uint32_t n;
    if (step == SNMP_STEP_UNDO) {
        if (oldValue == nullptr)
            return (int)badParam();
        given = oldValue;
        n = kind == SNMP_KIND_TEXT ? (uint32_t)strnlen((const char *)oldValue, oldLength) : oldLength;
    } else if (vb->value.tag == SNMP_TAG_OCTET_STRING || vb->value.tag == SNMP_TAG_OPAQUE) {
        given = vb->value.v.str.bytes;
        n = vb->value.v.str.length;
    } else {
        return mode == SNMP_MODE_SESSION ? (int)kErrParamNotFound : (int)badParam();
    }
    uint8_t *buffer = (uint8_t *)snmpdMemoryAlloc(n + 2);
    if (buffer == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "failed to allocate memory in setStringTypes\n");
        return (int)badParam();
    }
    memset(buffer, 0, n + 2);
    uint32_t length = n;
    if (key == mirlKeyTcpConfigDnsSuffixList && step != SNMP_STEP_UNDO) {
        buffer[0] = '$';
        if (n)
            memcpy(buffer + 1, given, n);
        length = n + 2;
    } else {
        if (n)
            memcpy(buffer, given, n);
        if (kind == SNMP_KIND_TEXT)
            length = n + 1;
        else if (key == cKeySnmpGdPassword && n >= 1 && n <= 255)
            length = n + 1;
    }
    int r;
    if (key == mirlKeyTcpConfigDot1xRecord) {
        if (mode == SNMP_MODE_SESSION && step == SNMP_STEP_UNDO) {
            r = 0;
        } else {
            uint8_t rec[kDot1xRecordSize] = {};
            r = (int)readStruct(session, key, rec, sizeof rec, extra);
            if (r == 0) {
                memset(rec, 0, kDot1xTextSize);
                memcpy(rec, buffer, n < kDot1xTextSize ? n : kDot1xTextSize - 1);
                r = setStructValues(step, session, key, rec, sizeof rec, mode, extra);
            }
        }
    } else if (key == mirlKeyTcpConfigPasswdAdmin && vb->lastMatch == kLeafArcPasswordCheck) {
        r = 0;
        if (step == SNMP_STEP_TEST) {
            char current[18] = {};
            int got = dmGetString(key, current, sizeof current, 0);
            current[sizeof current - 1] = 0;
            uint32_t have = (uint32_t)strlen(current) + 1;
            // the given text with its zero against the current one, in time independent of
            // where they differ
            bool same = got >= 0 && length == have && sameBytes(buffer, (const uint8_t *)current, have);
            memset(current, 0, sizeof current);
            if (!same)
                r = (int)kErrParamNotFound;
        }
    } else if (kind == SNMP_KIND_UNICODE) {
        r = setUniCodeValues(step, session, key, buffer, length, mode, extra);
    } else if (kind == SNMP_KIND_TEXT) {
        r = setStringValues(step, session, key, (const char *)buffer, length, mode, extra);
    } else if (kind == SNMP_KIND_STRUCT) {
        r = setStructValues(step, session, key, buffer, length, mode, extra);
    } else {
        r = mode == SNMP_MODE_SESSION ? (int)kErrParamNotFound : (int)badParam();
    }
    memset(buffer, 0, n + 2);
    snmpdMemoryFree(buffer);
    return r;
}

int handleSets(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *oldValue, uint32_t length,
               SnmpLeafRoutine undo, void *session, int mode, int special, uint32_t extra)
{
    if (step == SNMP_STEP_SET)
        vb->undo = undo;
    int r;
    if (kind >= SNMP_KIND_INTEGER && kind <= SNMP_KIND_TIMETICKS)
        r = setIntegerTypes(step, pkt, vb, key, (const uint32_t *)oldValue, session, mode, special, extra);
    else if (kind == SNMP_KIND_IPADDRESS)
        r = setIpAddrTypes(step, pkt, vb, key, (const uint32_t *)oldValue, session, mode, extra);
    else if (kind >= SNMP_KIND_TEXT && kind <= SNMP_KIND_UNICODE)
        r = setStringTypes(step, vb, key, kind, (const uint8_t *)oldValue, length, session, mode, extra);
    else
        r = mode == SNMP_MODE_SESSION ? (int)kErrParamNotFound : (int)badParam();
    if (r == 0)
        return 0;
    if (step == SNMP_STEP_SET) {
        if (vb->priv != nullptr && vb->privRelease != nullptr)
            vb->privRelease(vb);
        setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
    } else {
        answerFailure(pkt, vb, step, mode, (uint32_t)r);
    }
    return -1;
}

// ---- entry points

int snmpProcessIntLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint32_t *value, uint32_t *oldValue,
                       SnmpLeafRoutine undo, int kind, void *session, int mode, int special, uint32_t extra)
{
    if (kind < SNMP_KIND_INTEGER || kind > SNMP_KIND_TIMETICKS) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    if (getVal(step, pkt, vb, key, kind, value, oldValue, nullptr, special, extra) != 0)
        return -1;
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        return handleGetOrNext(step, pkt, vb, key, kind, value, 4, special, extra);
    return handleSets(step, pkt, vb, key, kind, oldValue, 4, undo, session, mode, special, extra);
}

int snmpProcessIpLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint32_t *value, uint32_t *oldValue,
                      SnmpLeafRoutine undo, void *session, int mode, int special, uint32_t extra)
{
    if (getVal(step, pkt, vb, key, SNMP_KIND_IPADDRESS, value, oldValue, nullptr, special, extra) != 0)
        return -1;
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        return handleGetOrNext(step, pkt, vb, key, SNMP_KIND_IPADDRESS, value, 4, special, extra);
    return handleSets(step, pkt, vb, key, SNMP_KIND_IPADDRESS, oldValue, 4, undo, session, mode, special, extra);
}

int snmpProcessStrLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint8_t *value, uint8_t *oldValue,
                       uint32_t length, SnmpLeafRoutine undo, int kind, void *session, int mode, int special,
                       uint32_t extra)
{
    if (kind < SNMP_KIND_TEXT || kind > SNMP_KIND_UNICODE) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    uint32_t n = length;
    if (getVal(step, pkt, vb, key, kind, value, oldValue, &n, special, extra) != 0)
        return -1;
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        return handleGetOrNext(step, pkt, vb, key, kind, value, n, special, extra);
    // undo writes back what the test step kept: for structures and Unicode the key's length
    uint32_t oldLength = length;
    if (step == SNMP_STEP_UNDO && kind != SNMP_KIND_TEXT) {
        uint32_t current = 0;
        if (dmGetLength(key, &current, extra) >= 0 && current <= length)
            oldLength = current;
    }
    return handleSets(step, pkt, vb, key, kind, oldValue, oldLength, undo, session, mode, special, extra);
}

int snmpProcessConstIntLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t value, int kind, uint32_t)
{
    if (step != SNMP_STEP_GET && step != SNMP_STEP_NEXT)
        return -1;
    switch (kind) {
    case SNMP_KIND_INTEGER: getproc_got_int32(pkt, vb, (int32_t)value); return 0;
    case SNMP_KIND_COUNTER: getproc_got_uint32(pkt, vb, value, SNMP_TAG_COUNTER32); return 0;
    case SNMP_KIND_TIMETICKS: getproc_got_uint32(pkt, vb, value, SNMP_TAG_TIMETICKS); return 0;
    case SNMP_KIND_IPADDRESS: getproc_got_ip_address(pkt, vb, value); return 0;
    default:
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
}

int snmpProcessConstStrLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, const char *text, uint32_t length, int kind, uint32_t)
{
    if (step != SNMP_STEP_GET && step != SNMP_STEP_NEXT)
        return -1;
    if (kind < SNMP_KIND_TEXT || kind > SNMP_KIND_UNICODE) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    uint32_t n = kind == SNMP_KIND_TEXT && text != nullptr ? (uint32_t)strnlen(text, length) : length;
    getproc_got_string(pkt, vb, text == nullptr ? 0 : n, (uint8_t *)text, 0, SNMP_TAG_OCTET_STRING);
    return 0;
}

} // extern "C"
