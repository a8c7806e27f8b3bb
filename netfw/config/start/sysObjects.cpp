// The card's own objects of group 0x09: identity, start-up and debug flags, card-services
// masks, protocol states with their acknowledgement and protocol twins, client identifier,
// factory address and the multifunction-peripheral control.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nls.h"
#include "vslMfgInfo.h"
#include "zvStartup.h"
#include "ewsLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "printLib.h"
#include "securityLib.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys40.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_CONFIG, LM_LOCATION_SYSTEM_OBJECTS, __FILE__, 0};

const SuPlatformRecord kPlatformRecords[] = {
    {"QV8147A", "QV Netvora 147n", 147, 0x80, 0},
    {"", "", 0, 0, 0},
};
const char kFirmwareRevision[] = "ZV.30.01.09";

// Identity.
uint32_t suPartitionPtr;
uint32_t suPartitionType = 4;
uint32_t suProtocols = 0x1F;
uint32_t suCardId = 147;
uint32_t suStartType;
uint32_t suHwType = 50;
char suFwRev[12];
char suCardName[32] = "QV ETHERNET MULTI-ENVIRONMENT";
char suPartNum[8];
char suProdName[24];
char suMfgId[18];
char suMfgDate[8];
uint32_t suConnBits;
char suCardType[16] = "NETVORA";
char suBiosRev[8] = "none";
// Start-up and debug.
uint32_t suPlatformVersion;
uint32_t suDeviceExecutionMode = 1;
char suDeviceName[33];
uint32_t suDebugExecMode;
char suDebugMemOn[257];
uint32_t suDebugMemShow;
uint32_t suDebugFdShow;
uint32_t suDebugSemShow;
uint32_t suDebugType;
uint32_t suCardServices[3] = {0xF032, 0x0FFAF007, 0x1001};
uint32_t suInitComplete;
// Persistent and protocol objects.
uint32_t suProtoStateExt = SU_DEFAULT_TRANSPORT;
uint8_t suClientId[16];
uint8_t suWorkingClientId[16];
uint8_t suFactoryAddress[6];
uint32_t suNovState, suNovStateProto, suAtkState, suAtkStateProto, suDlcState, suDlcStateProto;
uint32_t suTcpMsl = 15;
uint32_t suAcks[5];
uint32_t suMfpCtrl = 0xFFFFFFFFu;
uint32_t suTcpState, suTcpStateProto, suIpv6State, suIpv6StateProto;

const uint8_t kFreshClientId[16] = {0xFF, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

int createU(uint32_t key, uint32_t *variable, bool settable, DmValidateFunc validate = nullptr)
{
    return dmCreateUint32(key, dmGetDefault, settable ? dmSetDefault : nullptr, validate, *variable, variable, 1);
}

int createS(uint32_t key, char *variable, uint32_t maxChars, bool settable)
{
    return dmCreateString(key, dmGetDefault, settable ? dmSetDefault : nullptr, nullptr, variable, maxChars + 1,
                          variable, 1);
}

// Refusals are -1: the data manager takes no other result as one.
int below3(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v < 3)
        return 0;
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int mslValidate(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v >= 5 && v <= 120 ? 0 : -1;
}

int acceptAll(uint32_t, const void *, uint32_t) { return 0; }

// The extended protocol-state word: only IPv4 and IPv6 can be enabled.
int protoExtValidate(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v & (SU_PROTO_NOV | SU_PROTO_DLC | SU_PROTO_ATK)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int protoExtSet(void *, const void *value, uint32_t, uint32_t, uint32_t index)
{
    if (index != 0)
        return -1;
    uint32_t *v = (uint32_t *)const_cast<void *>(value);
    if ((*v & SU_PROTO_IPV6) && !(suProtoStateExt & SU_PROTO_TCP))
        *v |= SU_PROTO_TCP;
    if (!(*v & SU_PROTO_TCP))
        *v &= ~SU_PROTO_IPV6;
    suProtoStateExt = (*v & 0x3E) | 0xAA000000u;
    return 0;
}

int byteCopyGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    if (index != 0)
        return -1;
    memcpy(buffer, context, length < 6 ? length : 6);
    return 0;
}

int byteCopySet(void *context, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    if (index != 0)
        return -1;
    memcpy(context, value, length < 6 ? length : 6);
    return 0;
}

// The protocol twins of IPv4 and IPv6 hand their value to the network stack.
int stackTwinSet(void *context, const void *value, uint32_t key, uint32_t, uint32_t index)
{
    if (index != 0)
        return -1;
    uint32_t v;
    memcpy(&v, value, 4);
    *(uint32_t *)context = v;
    uint32_t request = key == cKeySuTCPStateProto ? 0xC0047378u : 0xC0047385u;
    if (zvStackControl(request, &v) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "confTsk: Cannot open socket\n");
        return 0;
    }
    if (key == cKeySuIPv6StateProto) {
        if (v != 0)
            zv_ipv6_up();
        else
            zv_ipv6_down();
    }
    return 0;
}

int mfpFeaturesGet(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    static const uint32_t keys[3] = {cKeyMfpFeature1, cKeyMfpFeature2, cKeyMfpFeature3};
    uint32_t bits = 0;
    for (int i = 0; i < 3; i++)
        if (dmGetUint32Or(keys[i], 0, 0) != 0)
            bits |= 1u << i;
    memcpy(buffer, &bits, 4);
    return 0;
}

const uint32_t kMfpCtrlKeys[3] = {cKeyMfpCtrl1, cKeyMfpCtrl2, cKeyMfpCtrl3};

int mfpCtrlGet(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    uint32_t any = 0;
    for (uint32_t key : kMfpCtrlKeys)
        if (dmGetUint32Or(key, 0, 0) != 0)
            any = 1;
    memcpy(buffer, &any, 4);
    return 0;
}

int mfpCtrlSet(void *, const void *value, uint32_t, uint32_t, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 0xFFFFFFFFu)
        return 0;
    for (uint32_t key : kMfpCtrlKeys)
        dmSetUint32(key, v, 0);
    return 0;
}

char hexDigit(uint32_t v) { return "0123456789ABCDEF"[v & 0xF]; }

void makeFirmwareRevision()
{
    memcpy(suFwRev, kFirmwareRevision, 11);
    suFwRev[11] = 0;
    if (!nlsFullLanguageSupport() && suFwRev[2] == '2' && suFwRev[3] == '4') {
        suFwRev[5] = '0';
        suFwRev[6] = '0';
    }
}

uint8_t macAddress[6];

void readMac()
{
    if (sysGetMacAddr(macAddress) != 0)
        memset(macAddress, 0xFF, sizeof macAddress);
}

} // namespace

extern "C" {

void suPlatformLookup(const SuPlatformRecord *table, char *partNumber, char *productName, uint32_t *connBits)
{
    const SuPlatformRecord *r = table;
    while (r->cardId != 0 && r->cardId != (int32_t)suCardId)
        r++;
    if (r->cardId != 0) {
        memset(partNumber, 0, 8);
        memcpy(partNumber, r->partNumber, strnlen(r->partNumber, 7));
        *connBits = r->connBits;
        memset(productName, 0, 24);
        memcpy(productName, r->productName, strnlen(r->productName, 23));
    } else {
        strcpy(partNumber, "J_BAD_");
        *connBits = 0;
        strcpy(productName, "QV Netvora XXXn");
    }
}

void formatMfgInfo(const uint8_t *record, char *buffer, int readStatus)
{
    if (readStatus != 0) {
        memcpy(buffer, "XXXXYYYYZZ", 10);
    } else {
        memcpy(buffer, record, 8);
        if (record[8] == 'X') {
            buffer[8] = 'Z';
            buffer[9] = 'Z';
        } else {
            buffer[8] = hexDigit(record[8]);
            buffer[9] = hexDigit(record[9]);
        }
    }
    memcpy(buffer + 10, "****", 4);
    for (int i = 0; i < 14; i++)
        if ((unsigned char)buffer[i] <= ' ' || (unsigned char)buffer[i] > '~')
            buffer[i] = '*';
    buffer[14] = 0;
}

void formatMfgDate(const uint8_t *record, char *buffer)
{
    int day = 7 * (10 * record[2] + record[3]) - 3696;
    if (day < 0 || day > 365) {
        strcpy(buffer, "XX/XXXX");
        return;
    }
    static const int ends[11] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int month = 12;
    for (int i = 0; i < 11; i++)
        if (day <= ends[i]) {
            month = i + 1;
            break;
        }
    buffer[0] = (char)('0' + month / 10);
    buffer[1] = (char)('0' + month % 10);
    buffer[2] = '/';
    if (record[0] <= '3') {
        buffer[3] = '1';
        buffer[4] = '9';
        buffer[5] = (char)(record[0] + 6);
    } else {
        buffer[3] = '2';
        buffer[4] = '0';
        buffer[5] = (char)(record[0] - 4);
    }
    buffer[6] = (char)record[1];
    buffer[7] = 0;
}

void changeSuPartNum(const char *partNumber, const char *productName)
{
    if (partNumber != nullptr) {
        memset(suPartNum, 0, sizeof suPartNum);
        memcpy(suPartNum, partNumber, strnlen(partNumber, sizeof suPartNum - 1));
    }
    if (productName != nullptr) {
        memset(suProdName, 0, sizeof suProdName);
        memcpy(suProdName, productName, strnlen(productName, sizeof suProdName - 1));
    }
}

int initCardServ(void)
{
    int rc = 0;
    for (int i = 0; i < 3; i++)
        rc = createU(cKeySuCardServices1 + (uint32_t)i, &suCardServices[i], false);
    return rc;
}

int createSuObjects(uint32_t startType)
{
    suStartType = startType;
    suPartitionPtr = (uint32_t)(uintptr_t)sysGetCurrentPartition();
    makeFirmwareRevision();
    suPlatformLookup(kPlatformRecords, suPartNum, suProdName, &suConnBits);

    uint8_t record[10] = {};
    mfgDateGet(record);
    mfgRepairedDateGet(record + 4);
    mfgId2Get(record + 8);
    int status = mfgRepairedCountGet(record + 9);
    char id[15];
    formatMfgInfo(record, id, status);
    memset(suMfgId, 0, sizeof suMfgId);
    memcpy(suMfgId, id, 15);
    formatMfgDate(record, suMfgDate);

    createU(cKeySuPartitionPtr, &suPartitionPtr, false);
    createU(cKeySuPartitionType, &suPartitionType, false);
    createU(cKeySuProtocols, &suProtocols, false);
    createU(cKeySuCardId, &suCardId, false);
    createU(cKeySuStartType, &suStartType, true);
    createU(cKeySuHwType, &suHwType, false);
    createS(mirlKeySuFwRev, suFwRev, 11, false);
    createS(cKeySuCardName, suCardName, 31, false);
    createS(mirlKeySuPartNum, suPartNum, 7, false);
    createS(cKeySuProdName, suProdName, 23, false);
    createS(mirlKeySuMfgId, suMfgId, 17, false);
    createS(cKeySuMfgDate, suMfgDate, 7, false);
    createU(cKeySuConnBits, &suConnBits, false);
    createS(cKeySuCardType, suCardType, 15, false);
    createS(cKeySuBiosRev, suBiosRev, 7, false);
    initStatus();
    createPjlObjects();
    createU(cKeySuPlatformVersion, &suPlatformVersion, true);
    createU(cKeySuDeviceExecutionMode, &suDeviceExecutionMode, true);
    createS(cKeySuDeviceName, suDeviceName, 32, false);
    createU(cKeySuDebugExecMode, &suDebugExecMode, true);
    dmCreateString(cKeySuDebugMemOn, dmGetDefault, dmSetDefault, nullptr, suDebugMemOn, 257, suDebugMemOn, 1);
    createU(cKeySuDebugMemShow, &suDebugMemShow, true);
    createU(cKeySuDebugFdShow, &suDebugFdShow, true);
    createU(cKeySuDebugSemShow, &suDebugSemShow, true);
    createU(cKeySuDebugType, &suDebugType, true);
    initCardServ();
    return createU(cKeySuInitComplete, &suInitComplete, true);
}

uint8_t *resetFpClientId(int regenerate)
{
    if (dmGetStruct(cKeySuClientId, suWorkingClientId, sizeof suWorkingClientId, 0) < 0)
        memcpy(suWorkingClientId, kFreshClientId, sizeof suWorkingClientId);
    if (!regenerate) {
        suWorkingClientId[0] = 0;
        return suWorkingClientId;
    }
    suWorkingClientId[0] = 0xFF;
    readMac();
    memcpy(suWorkingClientId + 9, macAddress, 6);
    struct timeval now;
    gettimeofday(&now, nullptr);
    srand((unsigned)(now.tv_sec % 256));
    int r = rand();
    memcpy(suWorkingClientId + 5, &r, 4);
    return suWorkingClientId;
}

int createSuPersistObjects(void)
{
    dmCreateUint32(cKeySuProtoStateExt, dmGetDefault, protoExtSet, protoExtValidate, SU_DEFAULT_TRANSPORT,
                   &suProtoStateExt, 1);
    uint32_t periphClass = 0;
    if (dmGetUint32(cKeyBpDeviceClass, &periphClass, 0) >= 0 && periphClass == 5) {
        uint32_t stored = suProtoStateExt & ~(uint32_t)(SU_PROTO_NOV | SU_PROTO_DLC | SU_PROTO_ATK);
        dmSetUint32(cKeySuProtoStateExt, stored, 0);
    }

    memcpy(suClientId, kFreshClientId, sizeof suClientId);
    dmCreateStruct(cKeySuClientId, dmGetDefault, dmSetDefault, acceptAll, kFreshClientId, 16, suClientId, 1);
    uint8_t stored[16];
    bool changed = false;
    const uint8_t *id = stored;
    if (dmGetStruct(cKeySuClientId, stored, sizeof stored, 0) >= 0) {
        static const uint8_t never[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (memcmp(stored + 9, never, 6) == 0) {
            id = resetFpClientId(1);
            changed = true;
        }
        uint32_t startType = 0;
        dmGetUint32(cKeySuStartType, &startType, 0);
        if (startType == DM_START_COLD_RESET || changed) {
            uint8_t copy[16];
            memcpy(copy, id, 16);
            copy[0] = 3;
            dmSetStruct(cKeySuClientId, copy, 16, 0);
        }
    }

    readMac();
    memcpy(suFactoryAddress, macAddress, 6);
    dmCreateStruct(cKeySuFactoryAddress, byteCopyGet, byteCopySet, acceptAll, macAddress, 6, suFactoryAddress, 1);

    suNovState = (suProtoStateExt & SU_PROTO_NOV) ? 1 : 0;
    createU(cKeySuNOVState, &suNovState, true, below3);
    suNovStateProto = suNovState;
    createU(cKeySuNOVStateProto, &suNovStateProto, true, below3);
    suAtkState = (suProtoStateExt & SU_PROTO_ATK) ? 1 : 0;
    createU(cKeySuATKState, &suAtkState, true, below3);
    suAtkStateProto = suAtkState;
    createU(cKeySuATKStateProto, &suAtkStateProto, true, below3);
    suDlcState = (suProtoStateExt & SU_PROTO_DLC) ? 1 : 0;
    createU(cKeySuDLCState, &suDlcState, true, below3);
    suDlcStateProto = suDlcState;
    createU(cKeySuDLCStateProto, &suDlcStateProto, true, below3);
    createU(cKeySuTcpMSL, &suTcpMsl, true, mslValidate);

    if (initWebDmKeys() == 1)
        createDmObjects();
    return initSecStorage();
}

int createCfObjects(void)
{
    static const uint32_t ackKeys[5] = {cKeySuNOVStateAck, cKeySuDLCStateAck, cKeySuTCPStateAck, cKeySuIPv6StateAck,
                                        cKeySuATKStateAck};
    for (int i = 0; i < 5; i++)
        createU(ackKeys[i], &suAcks[i], true);
    dmCreateUint32(cKeySuMFPFeatures, mfpFeaturesGet, nullptr, nullptr, 0, nullptr, 1);
    return dmCreateUint32(cKeySuMFPCtrl, mfpCtrlGet, mfpCtrlSet, acceptAll, 0xFFFFFFFFu, &suMfpCtrl, 1);
}

int createSuNetCfgObjects(void)
{
    suTcpState = (suProtoStateExt & SU_PROTO_TCP) ? 1 : 0;
    createU(cKeySuTCPState, &suTcpState, true, below3);
    suTcpStateProto = suTcpState;
    dmCreateUint32(cKeySuTCPStateProto, dmGetDefault, stackTwinSet, below3, suTcpStateProto, &suTcpStateProto, 1);
    suIpv6State = (suProtoStateExt & SU_PROTO_IPV6) ? 1 : 0;
    createU(cKeySuIPv6State, &suIpv6State, true, below3);
    suIpv6StateProto = suIpv6State;
    return dmCreateUint32(cKeySuIPv6StateProto, dmGetDefault, stackTwinSet, below3, suIpv6StateProto, &suIpv6StateProto,
                          1);
}

} // extern "C"
