// The DHCP codec: option registration, the messages with their IPv4 and UDP headers, the
// decoding of replies into the parameter record, the receive filters, and the policy's calls
// that the decoder and the client make. Nothing here reads beyond the bytes it is given.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dhcpcInternal.h"
#include "iosLib.h"

namespace {

// ---- the policy's calls while none is connected: refusals
int refuseLease(void *) { return -1; }
int refuseOffer(const DhcpParam *, const DhcpParam *) { return 0; }
int refuse(void) { return -1; }
int refuseServer(uint32_t *) { return -1; }
int refuseNak(uint32_t) { return -1; }
void *noLease(void) { return nullptr; }
int refuseKind(int) { return -1; }
int refuseArea(const uint8_t *, int, void *) { return -1; }
void nothingDone(void) {}

constexpr DhcpcPolicy kRefusals = {refuseLease, refuseLease, refuseOffer, refuse, refuseServer, refuseNak,
                                   refuse,      noLease,     refuseKind,  refuse, refuseArea,   nothingDone};

template <typename Call> void orRefusal(Call &call, Call refusal)
{
    if (call == nullptr)
        call = refusal;
}

constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
// Addresses stay as they stand in the message (network order in memory).
uint32_t getAddr(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void putAddr(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

bool in(int tag, std::initializer_list<int> tags)
{
    for (int t : tags)
        if (t == tag)
            return true;
    return false;
}

// ---- the record's slots
const int kStrTags[11] = {12, 14, 15, 17, 18, 40, 47, 56, 64, 66, 67};
const int kListTags[27] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 21, 33, 41, 42, 44,
                           45, 48, 49, 65, 68, 69, 70, 71, 72, 73, 74, 75, 76};

int strSlot(int tag)
{
    for (int i = 0; i < 11; i++)
        if (kStrTags[i] == tag)
            return i;
    return -1;
}
int listSlot(int tag)
{
    for (int i = 0; i < 27; i++)
        if (kListTags[i] == tag)
            return i;
    return -1;
}

void gotSet(DhcpParam *p, int tag) { p->got[tag >> 3] |= (uint8_t)(0x80u >> (tag & 7)); }

enum Decoder { kNone, kIp, kIps, kIpPairs, kNum, kNums, kBool, kStr, kList };

Decoder decoderOf(int tag)
{
    if (in(tag, {1, 16, 28, 32, 54}))
        return kIp;
    if ((tag >= 3 && tag <= 11) || in(tag, {41, 42, 44, 45, 48, 49, 65}) || (tag >= 68 && tag <= 76))
        return kIps;
    if (tag == 21 || tag == 33)
        return kIpPairs;
    if (in(tag, {2, 13, 22, 23, 24, 26, 35, 37, 38, 46, 51, 58, 59}))
        return kNum;
    if (tag == 25)
        return kNums;
    if (in(tag, {19, 20, 27, 29, 30, 31, 34, 36, 39}))
        return kBool;
    if (strSlot(tag) >= 0)
        return kStr;
    if (tag == 43)
        return kList;
    return kNone;
}

// One option's value into the record: 0, or -1 for a length the decoder does not take.
int decodeOption(DhcpParam *p, int tag, const uint8_t *v, int len)
{
    switch (decoderOf(tag)) {
    case kNone: return 0;
    case kIp:
        if (len != 4)
            return -1;
        p->value[tag] = getAddr(v);
        break;
    case kIps:
    case kIpPairs: {
        DhcpAddrList *l = &p->list[listSlot(tag)];
        int n = tag == 21 || tag == 33 ? len / 8 * 2 : len / 4;
        l->count = (uint32_t)n;
        for (int i = 0; i < n; i++)
            l->address[i] = getAddr(v + 4 * i);
        break;
    }
    case kNum:
        if (len == 1)
            p->value[tag] = v[0];
        else if (len == 2)
            p->value[tag] = get16(v);
        else if (len == 4)
            p->value[tag] = get32(v);
        else
            return -1;
        break;
    case kNums:
        p->mtuPlateauCount = (uint32_t)(len / 2);
        for (int i = 0; i < len / 2; i++)
            p->mtuPlateau[i] = get16(v + 2 * i);
        break;
    case kBool:
        if (len < 1)
            return -1;
        p->value[tag] = v[0];
        break;
    case kStr: {
        char *s = p->text[strSlot(tag)];
        memcpy(s, v, (size_t)len);
        s[len] = '\0';
        break;
    }
    case kList:
        p->vendorLength = (uint32_t)len;
        memcpy(p->vendor, v, (size_t)len);
        break;
    }
    gotSet(p, tag);
    return 0;
}

// Walks one area of options. overload (when given) takes option 52's value; 0, or -1 at an
// undecodable option. An option that does not lie wholly inside the area ends the walk.
int walkArea(DhcpParam *p, const uint8_t *area, int len, int *overload)
{
    int i = 0;
    while (i < len) {
        int tag = area[i];
        if (tag == 0) {
            i++;
            continue;
        }
        if (tag == 255 || i + 1 >= len)
            break;
        int olen = area[i + 1];
        if (i + 2 + olen > len)
            break;
        const uint8_t *v = area + i + 2;
        if (tag == 52) {
            if (overload != nullptr && olen >= 1)
                *overload = v[0];
        } else if (tag == 53) {
            gotSet(p, 53);
        } else if (decodeOption(p, tag, v, olen) != 0) {
            return -1;
        }
        i += 2 + olen;
    }
    return 0;
}

// The tag within one area: its tag byte, the value wholly inside; null when absent.
const uint8_t *findIn(const uint8_t *area, int len, int tag, int *overload)
{
    int i = 0;
    while (i < len) {
        int t = area[i];
        if (t == 0) {
            i++;
            continue;
        }
        if (t == 255 || i + 1 >= len)
            break;
        int olen = area[i + 1];
        if (i + 2 + olen > len)
            break;
        if (t == tag)
            return area + i;
        if (t == 52 && overload != nullptr && olen >= 1)
            *overload = area[i + 2];
        i += 2 + olen;
    }
    return nullptr;
}

void copyField(char *to, const uint8_t *from, size_t len)
{
    memcpy(to, from, len);
    to[len] = '\0';
}

} // namespace

constinit DhcpcPolicy dhcpcPolicyCalls = kRefusals;

extern "C" {

void dhcpcPolicyConnect(const DhcpcPolicy *policy)
{
    const DhcpcPolicy &r = kRefusals;
    DhcpcPolicy p = policy != nullptr ? *policy : r;
    orRefusal(p.setOptions, r.setOptions);
    orRefusal(p.updateOptionsField, r.updateOptionsField);
    orRefusal(p.checkOffer, r.checkOffer);
    orRefusal(p.degradedMode, r.degradedMode);
    orRefusal(p.serverIP, r.serverIP);
    orRefusal(p.addNakServer, r.addNakServer);
    orRefusal(p.clearNakServers, r.clearNakServers);
    orRefusal(p.lease, r.lease);
    orRefusal(p.autoConfigEnabled, r.autoConfigEnabled);
    orRefusal(p.resetIP, r.resetIP);
    orRefusal(p.vendorOptions, r.vendorOptions);
    orRefusal(p.shutdownDone, r.shutdownDone);
    dhcpcPolicyCalls = p;
}

int dhcpParamGot(const DhcpParam *param, int tag)
{
    if (tag < 0 || tag > 255)
        return 0;
    return (param->got[tag >> 3] & (0x80u >> (tag & 7))) != 0;
}

const char *dhcpParamString(const DhcpParam *param, int tag)
{
    int slot = strSlot(tag);
    return slot < 0 ? nullptr : param->text[slot];
}

const DhcpAddrList *dhcpParamList(const DhcpParam *param, int tag)
{
    int slot = listSlot(tag);
    return slot < 0 ? nullptr : &param->list[slot];
}

void dhcpcDefaultsSet(DhcpParam *param)
{
    memset(param, 0, sizeof *param);
    param->value[23] = 64; // IP TTL
    param->value[37] = 64; // TCP TTL
    param->value[22] = 576; // maximum datagram reassembly size
    param->value[26] = 576; // interface MTU
    param->value[35] = 60; // ARP cache time-out
    param->value[38] = 7200; // TCP keep-alive interval
    param->value[31] = 1; // router discovery
    param->value[32] = 0xFFFFFFFFu; // router solicitation address
}

int dhcp_msgtoparam(const uint8_t *message, int length, DhcpParam *param)
{
    if (message == nullptr || param == nullptr || length < DHCP_OPTIONS ||
        memcmp(message + DHCP_FIXED, kCookie, 4) != 0)
        return -1;
    memset(param->got, 0, sizeof param->got);
    int overload = 0;
    if (walkArea(param, message + DHCP_OPTIONS, length - DHCP_OPTIONS, &overload) != 0)
        return -1;
    bool fileOver = overload == 1 || overload == 3, snameOver = overload == 2 || overload == 3;
    if (fileOver) {
        if (walkArea(param, message + DHCP_FILE_OFF, DHCP_FILE_LEN, nullptr) != 0)
            return -1;
    } else {
        copyField(param->bootFile, message + DHCP_FILE_OFF, DHCP_FILE_LEN);
    }
    if (snameOver) {
        if (walkArea(param, message + DHCP_SNAME_OFF, DHCP_SNAME_LEN, nullptr) != 0)
            return -1;
    } else {
        copyField(param->serverName, message + DHCP_SNAME_OFF, DHCP_SNAME_LEN);
    }
    param->ciaddr = getAddr(message + 12);
    param->yiaddr = getAddr(message + 16);
    param->siaddr = getAddr(message + 20);
    if (param->siaddr == 0)
        param->siaddr = param->value[54];
    param->giaddr = getAddr(message + 24);

    if (!dhcpParamGot(param, 53)) {
        if (dhcpcPolicyCalls.autoConfigEnabled(1) != 0)
            return -1;
        param->kind = DHCP_MSG_BOOTP;
    } else {
        param->kind = DHCP_MSG_DHCP;
    }
    // The vendor options read the whole area: what the message lacks of it reads as zeros.
    uint8_t area[DHCP_OPTAREA_LEN];
    memset(area, 0, sizeof area);
    int have = length - DHCP_FIXED < DHCP_OPTAREA_LEN ? length - DHCP_FIXED : DHCP_OPTAREA_LEN;
    memcpy(area, message + DHCP_FIXED, (size_t)have);
    dhcpcPolicyCalls.vendorOptions(area, DHCP_OPTAREA_LEN, nullptr);

    if (param->kind == DHCP_MSG_BOOTP) {
        param->value[51] = 0xFFFFFFFFu;
        return 0;
    }
    if (snameOver)
        strcpy(param->serverName, param->text[strSlot(66)]);
    if (fileOver && dhcpParamGot(param, 67))
        strcpy(param->bootFile, param->text[strSlot(67)]);

    uint32_t lease = param->value[51];
    uint32_t half = lease / 2, sevenEighths = (uint32_t)((uint64_t)lease * 7 / 8);
    if (param->value[58] < 30) {
        param->value[58] = half;
        gotSet(param, 58);
        dhcpcLog("adjustment of DHCP renewing (T1) time");
    }
    if (param->value[59] < 52) {
        param->value[59] = sevenEighths;
        gotSet(param, 59);
        dhcpcLog("adjustment of DHCP rebinding (T2) time");
    }
    if (!(param->value[59] > param->value[58] && param->value[59] < lease)) {
        param->value[58] = half;
        param->value[59] = sevenEighths;
        gotSet(param, 58);
        gotSet(param, 59);
        dhcpcLog("adjustment of DHCP renewing (T1) time or rebinding (T2) time");
    }
    return 0;
}

const uint8_t *pickup_opt(const uint8_t *message, int length, int tag)
{
    if (message == nullptr || length <= DHCP_OPTIONS)
        return nullptr;
    int overload = 0;
    const uint8_t *found = findIn(message + DHCP_OPTIONS, length - DHCP_OPTIONS, tag, &overload);
    if (found != nullptr)
        return found;
    if ((overload == 1 || overload == 3) && length >= DHCP_FIXED) {
        found = findIn(message + DHCP_FILE_OFF, DHCP_FILE_LEN, tag, nullptr);
        if (found != nullptr)
            return found;
    }
    if ((overload == 2 || overload == 3) && length >= DHCP_FIXED)
        return findIn(message + DHCP_SNAME_OFF, DHCP_SNAME_LEN, tag, nullptr);
    return nullptr;
}

int dhcpConvert(int ifType)
{
    switch (ifType) {
    case 6: return 1;
    case 7:
    case 8:
    case 9:
    case 10: return 6;
    case 11: return 9;
    case 12:
    case 13: return 4;
    case 14: return 8;
    case 22:
    case 23:
    case 28: return 20;
    case 26: return 2;
    case 29: return 13;
    case 32: return 15;
    default: return -1;
    }
}

uint32_t dhcpTime(uint32_t *out)
{
    int rate = sysClkRateGet();
    uint32_t seconds = (uint32_t)(tick64Get() / (uint64_t)(rate > 0 ? rate : 60));
    if (out != nullptr)
        *out = seconds;
    return seconds;
}

void merge_param(DhcpParam *old, DhcpParam *fresh)
{
    if (old == nullptr || fresh == nullptr)
        return;
    if (fresh->serverName[0] == '\0')
        strcpy(fresh->serverName, old->serverName);
    if (fresh->bootFile[0] == '\0')
        strcpy(fresh->bootFile, old->bootFile);
    for (int i = 0; i < 11; i++)
        if (!dhcpParamGot(fresh, kStrTags[i]) && dhcpParamGot(old, kStrTags[i])) {
            strcpy(fresh->text[i], old->text[i]);
            gotSet(fresh, kStrTags[i]);
        }
    for (int i = 0; i < 27; i++)
        if (!dhcpParamGot(fresh, kListTags[i]) && dhcpParamGot(old, kListTags[i])) {
            fresh->list[i] = old->list[i];
            gotSet(fresh, kListTags[i]);
        }
    if (!dhcpParamGot(fresh, 25) && dhcpParamGot(old, 25)) {
        fresh->mtuPlateauCount = old->mtuPlateauCount;
        memcpy(fresh->mtuPlateau, old->mtuPlateau, sizeof fresh->mtuPlateau);
        gotSet(fresh, 25);
    }
    if (!dhcpParamGot(fresh, 43) && dhcpParamGot(old, 43)) {
        fresh->vendorLength = old->vendorLength;
        memcpy(fresh->vendor, old->vendor, sizeof fresh->vendor);
        gotSet(fresh, 43);
    }
    clean_param(old);
}

void clean_param(DhcpParam *param)
{
    if (param == nullptr)
        return;
    param->serverName[0] = param->bootFile[0] = '\0';
    for (int i = 0; i < 11; i++) {
        param->text[i][0] = '\0';
        param->got[kStrTags[i] >> 3] &= (uint8_t) ~(0x80u >> (kStrTags[i] & 7));
    }
    for (int i = 0; i < 27; i++) {
        param->list[i].count = 0;
        param->got[kListTags[i] >> 3] &= (uint8_t) ~(0x80u >> (kListTags[i] & 7));
    }
    param->mtuPlateauCount = 0;
    param->vendorLength = 0;
    param->got[25 >> 3] &= (uint8_t) ~(0x80u >> (25 & 7));
    param->got[43 >> 3] &= (uint8_t) ~(0x80u >> (43 & 7));
}

// ---- option registration

int dhcpcOptionSet(void *handle, int tag)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (lease == nullptr ||
        !((tag >= 1 && tag <= 49) || tag == 54 || tag == 58 || tag == 59 || (tag >= 64 && tag <= 254))) {
        errnoSet(DHCPC_E_BADARG);
        return -1;
    }
    uint32_t registered = lease->options != nullptr ? lease->options->bytes : 0;
    if (lease->requestCount >= sizeof lease->requestList ||
        264 + registered + lease->requestCount + 1 + 24 > lease->maxMsgSize) {
        errnoSet(DHCPC_E_NOROOM);
        return -1;
    }
    lease->requestList[lease->requestCount++] = (uint8_t)tag;
    return 0;
}

int dhcpcOptionRequestsClear(void *handle)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (lease == nullptr)
        return -1;
    lease->requestCount = 0;
    return 0;
}

int dhcpcOptionAdd(void *handle, int tag, int length, const uint8_t *data)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (lease == nullptr || tag <= 0 || tag > 255 || in(tag, {52, 53, 54, 57, 62, 63, 255}) || length < 1 ||
        length > 255 || data == nullptr) {
        errnoSet(DHCPC_E_BADARG);
        return -1;
    }
    bool ok;
    bool fixed = false, list = false, stored = true;
    if (in(tag, {1, 2, 16, 24, 28, 32, 35, 38, 50, 51, 58, 59}))
        ok = length == 4;
    else if ((tag >= 3 && tag <= 11) || in(tag, {41, 42, 44, 45, 48, 49, 65}) || (tag >= 68 && tag <= 76))
        ok = length % 4 == 0;
    else if (in(tag, {13, 22, 26}))
        ok = length == 2;
    else if (in(tag, {19, 20, 23, 27, 29, 30, 31, 34, 36, 37, 39, 46}))
        ok = length == 1;
    else if (tag == 21 || tag == 33)
        ok = length % 8 == 0;
    else if (tag == 25)
        ok = length % 2 == 0;
    else
        ok = true; // strings and opaque values, and the tags that are not carried
    if (!ok) {
        errnoSet(DHCPC_E_BADARG);
        return -1;
    }
    if (in(tag, {1, 2, 13, 16, 19, 20, 22, 23, 24, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 38, 39, 46, 51, 58, 59}))
        fixed = true;
    else if ((tag >= 3 && tag <= 11) || in(tag, {21, 25, 33, 41, 42, 43, 44, 45, 48, 49, 55, 65}) ||
             (tag >= 68 && tag <= 76))
        list = true;
    else if (tag == 50 || (tag >= 78 && tag <= 80) || tag >= 82)
        stored = false;

    uint32_t registered = lease->options != nullptr ? lease->options->bytes : 0;
    uint32_t extra = tag == 50 ? 0 : (uint32_t)length + 2;
    if (264 + registered + lease->requestCount + 23 + extra > lease->maxMsgSize) {
        errnoSet(DHCPC_E_NOROOM);
        return -1;
    }
    if (tag == 50) {
        memcpy(&lease->requestedAddress, data, 4);
        return 0;
    }
    if (!stored)
        return 0;
    if (lease->options == nullptr) {
        lease->options = (DhcpcOptionSet *)calloc(1, sizeof(DhcpcOptionSet));
        if (lease->options == nullptr) {
            errnoSet(DHCPC_E_NOROOM);
            return -1;
        }
    }
    DhcpcOptionSet *set = lease->options;
    bool had = (set->registered[tag >> 3] & (0x80u >> (tag & 7))) != 0;
    uint32_t oldLen = had ? set->length[tag] : 0;
    uint32_t newLen = list && had ? oldLen + (uint32_t)length : (uint32_t)length;
    if (newLen > 255) {
        errnoSet(DHCPC_E_BADARG);
        return -1;
    }
    uint8_t *value = (uint8_t *)malloc(newLen);
    if (value == nullptr) {
        errnoSet(DHCPC_E_NOROOM);
        return -1;
    }
    if (list && had) {
        memcpy(value, set->value[tag], oldLen);
        memcpy(value + oldLen, data, (size_t)length);
    } else {
        memcpy(value, data, (size_t)length);
    }
    (void)fixed; // fixed-size and string values are replaced, list values appended
    free(set->value[tag]);
    set->value[tag] = value;
    set->length[tag] = (uint8_t)newLen;
    set->bytes = set->bytes - (had ? oldLen + 2 : 0) + newLen + 2;
    set->registered[tag >> 3] |= (uint8_t)(0x80u >> (tag & 7));
    if (tag == 61) {
        memcpy(lease->clientId, data, (size_t)length);
        lease->clientIdLength = (uint32_t)length;
    }
    return 0;
}

int dhcpcOptFieldCreate(DhcpcOptionSet *set, uint8_t *buffer)
{
    if (set == nullptr)
        return 0;
    int n = 0;
    for (int tag = 1; tag < 255; tag++) {
        if ((set->registered[tag >> 3] & (0x80u >> (tag & 7))) == 0)
            continue;
        if (buffer != nullptr) {
            buffer[n] = (uint8_t)tag;
            buffer[n + 1] = set->length[tag];
            memcpy(buffer + n + 2, set->value[tag], set->length[tag]);
        }
        n += 2 + set->length[tag];
        free(set->value[tag]);
        set->value[tag] = nullptr;
    }
    memset(set->registered, 0, sizeof set->registered);
    set->bytes = 0;
    return n;
}

DhcpcOptionSet *dhcpcLeaseOptionSet(void *handle)
{
    return handle == nullptr ? nullptr : ((DhcpcLease *)handle)->options;
}

int dhcpcLeaseOptionsBuild(void *handle)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (lease == nullptr || lease->field == nullptr) {
        errnoSet(DHCPC_E_BADARG);
        return -1;
    }
    if (lease->options == nullptr)
        return 0;
    lease->fieldLength = (uint32_t)dhcpcOptFieldCreate(lease->options, lease->field);
    free(lease->options);
    lease->options = nullptr;
    return 0;
}

} // extern "C"

// ---- messages

uint32_t dhcpSum(const uint8_t *data, size_t length, uint32_t sum)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (uint32_t)(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += (uint32_t)data[length - 1] << 8;
    return sum;
}

uint16_t dhcpFold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)sum;
}

namespace {

// The two checksums of a packet whose headers and message are in place.
void checksums(uint8_t *b, uint32_t msgLen)
{
    b[10] = b[11] = 0;
    put16(b + 10, (uint16_t)~dhcpFold(dhcpSum(b, 20, 0)));
    uint32_t udpLen = msgLen + 8;
    b[26] = b[27] = 0;
    uint8_t pseudo[12];
    memcpy(pseudo, b + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    put16(pseudo + 10, (uint16_t)udpLen);
    uint16_t sum = (uint16_t)~dhcpFold(dhcpSum(b + 20, udpLen, dhcpSum(pseudo, 12, 0)));
    put16(b + 26, sum == 0 ? 0xFFFF : sum);
}

} // namespace

int dhcpBuildMessage(const DhcpcLease *lease, const DhcpMsgPlan *plan, uint8_t *b, size_t size, uint16_t clientPort,
                     uint16_t serverPort)
{
    size_t textLen = plan->text != nullptr ? strlen(plan->text) : 0;
    if (textLen > 255)
        textLen = 255;
    size_t need = DHCP_IPUDP + DHCP_OPTIONS + 3 + 6 + 6 + 4 +
                  (plan->withParams ? 2 + lease->requestCount + lease->fieldLength : 0) +
                  (plan->withClientId ? 2 + lease->clientIdLength : 0) + (textLen ? 2 + textLen : 0) + 1;
    if (need < (size_t)DHCP_IPUDP + 300)
        need = DHCP_IPUDP + 300;
    if (need > size)
        return -1;
    memset(b, 0, need);
    uint8_t *m = b + DHCP_IPUDP;
    m[0] = 1;
    m[1] = lease->htype;
    m[2] = lease->hlen;
    put32(m + 4, plan->xid);
    put16(m + 8, (uint16_t)(plan->secs > 0xFFFF ? 0xFFFF : plan->secs));
    putAddr(m + 12, plan->ciaddr);
    putAddr(m + 24, plan->giaddr);
    memcpy(m + 28, lease->haddr, lease->hlen > 16 ? 16 : lease->hlen);
    memcpy(m + DHCP_FIXED, kCookie, 4);
    size_t n = DHCP_OPTIONS;
    m[n++] = 53;
    m[n++] = 1;
    m[n++] = plan->type;
    if (plan->requested != 0) {
        m[n++] = 50;
        m[n++] = 4;
        putAddr(m + n, plan->requested);
        n += 4;
    }
    if (plan->withClientId && lease->clientIdLength > 0) {
        m[n++] = 61;
        m[n++] = (uint8_t)lease->clientIdLength;
        memcpy(m + n, lease->clientId, lease->clientIdLength);
        n += lease->clientIdLength;
    }
    if (plan->server != 0) {
        m[n++] = 54;
        m[n++] = 4;
        putAddr(m + n, plan->server);
        n += 4;
    }
    if (plan->withParams) {
        uint32_t mms = lease->maxMsgSize < DHCP_MIN_MSG ? lease->maxMsgSize : DHCP_MIN_MSG;
        m[n++] = 57;
        m[n++] = 2;
        put16(m + n, (uint16_t)mms);
        n += 2;
        if (lease->requestCount > 0) {
            m[n++] = 55;
            m[n++] = (uint8_t)lease->requestCount;
            memcpy(m + n, lease->requestList, lease->requestCount);
            n += lease->requestCount;
        }
        if (lease->fieldLength > 0) {
            memcpy(m + n, lease->field, lease->fieldLength);
            n += lease->fieldLength;
        }
    }
    if (textLen > 0) {
        m[n++] = 56;
        m[n++] = (uint8_t)textLen;
        memcpy(m + n, plan->text, textLen);
        n += textLen;
    }
    m[n++] = 255;
    if (plan->pad && n < 300)
        n = 300;
    uint32_t msgLen = (uint32_t)n;

    // IPv4 header: identification from the message's own transaction id value.
    b[0] = 0x45;
    put16(b + 2, (uint16_t)(msgLen + DHCP_IPUDP));
    uint32_t x = plan->xid;
    put16(b + 4, (uint16_t) ~(x + (x >> 16)));
    put16(b + 6, 0x4000);
    b[8] = 32;
    b[9] = 17;
    putAddr(b + 12, plan->source);
    putAddr(b + 16, plan->destination);
    put16(b + 20, clientPort);
    put16(b + 22, serverPort);
    put16(b + 24, (uint16_t)(msgLen + 8));
    checksums(b, msgLen);
    return (int)msgLen;
}

int dhcpMakeMessage(const DhcpcLease *lease, int form, const DhcpParam *p, uint32_t xid, uint32_t secs, uint8_t *buffer,
                    size_t size, uint16_t clientPort, uint16_t serverPort, uint32_t *destination)
{
    DhcpMsgPlan s;
    memset(&s, 0, sizeof s);
    s.xid = xid;
    s.secs = secs;
    s.withParams = 1;
    s.destination = 0xFFFFFFFFu;
    uint32_t address = p != nullptr ? p->yiaddr : 0, server = p != nullptr ? p->value[54] : 0;
    char text[80];
    const uint8_t *a = (const uint8_t *)&address;
    switch (form) {
    case DHCP_FORM_DISCOVER:
        s.type = DHCPDISCOVER;
        s.requested = lease->requestedAddress;
        break;
    case DHCP_FORM_SELECT:
        s.type = DHCPREQUEST;
        s.requested = address;
        s.server = server;
        if (address == 0 || server == 0)
            return -1;
        break;
    case DHCP_FORM_REBOOT:
        s.type = DHCPREQUEST;
        s.requested = address;
        if (address == 0)
            return -1;
        break;
    case DHCP_FORM_VERIFY:
        s.type = DHCPREQUEST;
        s.ciaddr = address;
        s.server = server;
        if (server == 0)
            return -1;
        break;
    case DHCP_FORM_RENEW:
        s.type = DHCPREQUEST;
        s.ciaddr = s.source = address;
        s.destination = server;
        if (server == 0)
            return -1;
        break;
    case DHCP_FORM_REBIND:
        s.type = DHCPREQUEST;
        s.ciaddr = s.source = address;
        break;
    case DHCP_FORM_DECLINE_CONFLICT:
    case DHCP_FORM_DECLINE_MISMATCH:
        if (address == 0 || server == 0)
            return -1;
        snprintf(text, sizeof text,
                 form == DHCP_FORM_DECLINE_CONFLICT ? "IP address (%u.%u.%u.%u) is already in use."
                                                    : "IP address (%u.%u.%u.%u) doesn't match requested value.",
                 a[0], a[1], a[2], a[3]);
        s.type = DHCPDECLINE;
        s.giaddr = p->giaddr;
        s.requested = address;
        s.server = server;
        s.withParams = 0;
        s.withClientId = 1;
        s.text = text;
        s.pad = 1;
        break;
    case DHCP_FORM_RELEASE:
        if (server == 0)
            return -1;
        snprintf(text, sizeof text, "Releasing the current IP address (%u.%u.%u.%u).", a[0], a[1], a[2], a[3]);
        s.type = DHCPRELEASE;
        s.ciaddr = s.source = address;
        s.server = s.destination = server;
        s.withParams = 0;
        s.withClientId = 1;
        s.text = text;
        break;
    default: return -1;
    }
    if (destination != nullptr)
        *destination = s.destination;
    return dhcpBuildMessage(lease, &s, buffer, size, clientPort, serverPort);
}

void dhcpRefreshMessage(uint8_t *b, uint32_t msgLen, uint16_t secs)
{
    put16(b + DHCP_IPUDP + 8, secs);
    checksums(b, msgLen);
}

int align_msg(const uint8_t *ip, size_t captured, const uint8_t **message, int *length)
{
    if (captured < 20 || (ip[0] >> 4) != 4)
        return -1;
    size_t ihl = (size_t)(ip[0] & 0x0F) * 4;
    size_t total = get16(ip + 2);
    if (ihl < 20 || (get16(ip + 6) & 0x3FFF) != 0 || total < 268 || total > captured || ihl + 8 > total)
        return -1;
    size_t udpLen = get16(ip + ihl + 4);
    if (udpLen < 8 + DHCP_OPTIONS || ihl + udpLen > total)
        return -1;
    *message = ip + ihl + 8;
    *length = (int)(udpLen - 8);
    return 0;
}

// ---- receive filters (classic packet-filter programs over the Ethernet frame)

namespace {

struct Insn {
    uint16_t code;
    uint8_t jt, jf;
    uint32_t k;
};
enum : uint16_t {
    kLdH = 0x28, // ldh [k]
    kLdB = 0x30, // ldb [k]
    kLdW = 0x20, // ld [k]
    kLdxMsh = 0xb1, // ldx 4*([k]&0xf)
    kLdHInd = 0x48, // ldh [x+k]
    kLdBInd = 0x50, // ldb [x+k]
    kLdWInd = 0x40, // ld [x+k]
    kJeq = 0x15,
    kJge = 0x35,
    kJset = 0x45,
    kRet = 0x06
};

struct Program {
    Insn *out;
    int max, n;
    bool put(uint16_t code, uint8_t jt, uint8_t jf, uint32_t k)
    {
        if (n >= max)
            return false;
        out[n++] = Insn{code, jt, jf, k};
        return true;
    }
};

} // namespace

int dhcpcFilterBuild(void *insns, int count, uint16_t clientPort, uint32_t xid)
{
    // Every test jumps to the drop at the end on failure: jf is the distance to it.
    struct Step {
        uint16_t load;
        uint32_t offset;
        uint16_t test;
        uint32_t value;
    };
    Step steps[11];
    int s = 0;
    steps[s++] = {kLdH, 12, kJeq, 0x0800};
    steps[s++] = {kLdB, 23, kJeq, 17};
    steps[s++] = {kLdH, 20, kJset, 0x3FFF}; // any fragment: drop (inverted below)
    steps[s++] = {kLdH, 16, kJge, 268};
    steps[s++] = {kLdxMsh, 14, 0, 0};
    steps[s++] = {kLdHInd, 14 + 2, kJeq, clientPort};
    steps[s++] = {kLdHInd, 14 + 4, kJge, 248};
    steps[s++] = {kLdBInd, 14 + 8, kJeq, 2};
    if (xid != 0)
        steps[s++] = {kLdWInd, 14 + 8 + 4, kJeq, xid};
    steps[s++] = {kLdWInd, 14 + 8 + DHCP_FIXED, kJeq, 0x63825363u};
    int tests = 0;
    for (int i = 0; i < s; i++)
        tests += steps[i].test != 0 ? 2 : 1;
    Program p{(Insn *)insns, count, 0};
    int left = tests; // instructions before the accept
    for (int i = 0; i < s; i++) {
        if (!p.put(steps[i].load, 0, 0, steps[i].offset))
            return -1;
        left--;
        if (steps[i].test == 0)
            continue;
        left--;
        uint8_t toDrop = (uint8_t)(left + 1);
        if (steps[i].test == kJset) {
            if (!p.put(kJset, toDrop, 0, steps[i].value))
                return -1;
        } else if (!p.put(steps[i].test, 0, toDrop, steps[i].value)) {
            return -1;
        }
    }
    if (!p.put(kRet, 0, 0, DHCP_MIN_MSG + DHCP_IPUDP + 14 + 60) || !p.put(kRet, 0, 0, 0))
        return -1;
    return p.n;
}

int dhcpcArpFilterBuild(void *insns, int count, uint32_t address)
{
    Program p{(Insn *)insns, count, 0};
    bool ok = p.put(kLdH, 0, 0, 12) && p.put(kJeq, 0, address != 0 ? 5 : 3, 0x0806) && p.put(kLdH, 0, 0, 20) &&
              p.put(kJeq, 0, address != 0 ? 3 : 1, 2);
    if (ok && address != 0) {
        uint8_t a[4];
        memcpy(a, &address, 4);
        ok = p.put(kLdW, 0, 0, 28) && p.put(kJeq, 0, 1, get32(a));
    }
    ok = ok && p.put(kRet, 0, 0, 64) && p.put(kRet, 0, 0, 0);
    return ok ? p.n : -1;
}
