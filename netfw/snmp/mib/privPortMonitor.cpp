// The printer port monitor MIB (1.3.6.1.4.1.2699.1.2: the general group, the printer table of
// one row, the port table of five ports for printer 1) and the web management group
// (ENT.2.36), read-only from the data manager and the printer's PML objects.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "pmlAccess.h"
#include "privCfg.h"
#include "privMib.h"
#include "qvApi.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "sockLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

constexpr SnmpArc kPpm[] = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1};
constexpr int kPpmLength = 10;
constexpr uint32_t kPorts = 5, kPmlTimeout = 15u * 1000u * 1000u;
constexpr uint32_t kPortRaw = 1, kPortLpd = 2, kPortIpp = 3, kPortWsPrint = 4, kPortFtp = 5;

int addAt(std::initializer_list<SnmpArc> below, SnmpArc arc, uint8_t tag, SnmpLeafRoutine get, SnmpLeafRoutine next)
{
    return priv::addReadOnlyLeaf(kPpm, kPpmLength, below, arc, tag, get, next);
}

// ---- general group

void ppmGeneral_value(int, SnmpPkt *pkt, SnmpVb *vb)
{
    switch (vb->lastMatch) {
    case 1: priv::answerText(pkt, vb, "en-US"); break;
    case 2: getproc_got_uint32(pkt, vb, 1, SNMP_TAG_GAUGE32); break;
    default: getproc_got_uint32(pkt, vb, kPorts, SNMP_TAG_GAUGE32); break;
    }
}

void ppmGeneral_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::scalarGetWith(tcount, tlist, pkt, vb, ppmGeneral_value);
}

void ppmGeneral_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::scalarNextWith(tcount, tlist, pkt, vb, ppmGeneral_value);
}

// ---- printer table

// The printer answers PML: a get of its status object.
bool queryEnabled()
{
    static const uint32_t kObject[] = {3, 3, 2, 1, 2, 1};
    uint8_t value[128];
    return pmlAccessGet(kObject, 6, 0, value, sizeof value, kPmlTimeout, 0) != -1;
}

void answerKeyText(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint32_t size)
{
    static char failed[] = "";
    char *text = (char *)snmpdMemoryAlloc(size);
    if (text == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Unable to alloc memory for pwgPPMPrinterName\n");
        if (step == SNMP_STEP_GET)
            getproc_error(pkt, vb, SNMP_ERR_GENERR);
        else
            nextproc_no_next(pkt, vb);
        return;
    }
    memset(text, 0, size);
    if (dmGetString(key, text, size, 0) < 0) {
        snmpdMemoryFree(text);
        snmpSendDmError(pkt, vb, step);
        return;
    }
    text[size - 1] = 0;
    uint32_t n = (uint32_t)strlen(text);
    if (n == 0) {
        snmpdMemoryFree(text);
        getproc_got_string(pkt, vb, 0, (uint8_t *)failed, 0, SNMP_TAG_OCTET_STRING);
        return;
    }
    getproc_got_string(pkt, vb, n, (uint8_t *)text, 1, SNMP_TAG_OCTET_STRING);
}

void ppmPrinterTable_value(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row)
{
    switch (vb->lastMatch) {
    case 1: getproc_got_int32(pkt, vb, (int32_t)row); break;
    case 2: answerKeyText(step, pkt, vb, mirlKeyTcpConfigSysName, 33); break;
    case 3: answerKeyText(step, pkt, vb, cKeyBpDeviceId, 1024); break;
    case 4: getproc_got_uint32(pkt, vb, kPorts, SNMP_TAG_GAUGE32); break;
    case 5:
    case 6: getproc_got_int32(pkt, vb, 1); break;
    case 7: priv::answerText(pkt, vb, dmGetUint32Or(cKeySnmpDefaultReadCmnty, 0, 0) == 1 ? "public" : ""); break;
    default: getproc_got_int32(pkt, vb, queryEnabled() ? 1 : 0); break;
    }
}

void ppmPrinterTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount == 1 && tlist[0] != 0)
            ppmPrinterTable_value(SNMP_STEP_GET, pkt, v, tlist[0]);
        else
            getproc_nosuchins(pkt, v);
    }
}

void ppmPrinterTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    static const SnmpArc kRow[1] = {1};
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount != 0 && tlist[0] != 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, kRow);
        ppmPrinterTable_value(SNMP_STEP_NEXT, pkt, v, 1);
    }
}

// ---- port table

// The printer channel of the channel type: the first whose type matches, 0 when none does or
// the printer has no channels.
int32_t channelSearch(uint32_t type)
{
    uint32_t channels = dmGetUint32Or(cKeyBpNumPrintChannelsMapped, 0, 0);
    for (uint32_t i = 1; i <= channels && i <= 64; i++) {
        uint32_t object[7] = {2, 14, 1, 1, 2, 1, i};
        uint32_t value = 0;
        if (pmlAccessGet(object, 7, 8, &value, sizeof value, kPmlTimeout, 0) < 0) {
            printf("ERROR in pmlAccessGet...\n");
            continue;
        }
        if (value == type)
            return (int32_t)i;
    }
    return 0;
}

uint32_t rawPort()
{
    uint32_t port = dmGetUint32Or(mirlKeyp9100RawPort, 0, 0);
    return port == 0 ? 9100 : port;
}

// The service URI of the port in a 64-byte buffer.
void serviceUri(uint32_t port, char *uri, size_t size)
{
    uint32_t ip = 0;
    dmGetIpAddr(mirlKeyTcpConfigIP, &ip, 0);
    char address[16] = "0.0.0.0";
    if (qvInet_ntop(RTOS_AF_INET, &ip, address, sizeof address) == nullptr)
        strcpy(address, "0.0.0.0");
    char queue[33] = {};
    int n = 0;
    switch (port) {
    case kPortRaw: n = snprintf(uri, size, "socket://%s:%u", address, (unsigned)rawPort()); break;
    case kPortLpd:
        if (dmGetString(mirlKeyLPDDefaultQueue, queue, sizeof queue, 0) < 0)
            queue[0] = 0;
        queue[sizeof queue - 1] = 0;
        n = snprintf(uri, size, "lpr://%s/%s", address, queue);
        break;
    case kPortIpp: n = snprintf(uri, size, "ipp://%s/ipp/port1", address); break;
    case kPortWsPrint: n = snprintf(uri, size, "http://%s:%d", address, 3910); break;
    default: n = snprintf(uri, size, "ftp://%s", address); break;
    }
    if (n < 0 || (size_t)n >= size)
        uri[size - 1] = 0;
}

void ppmPortTable_value(SnmpPkt *pkt, SnmpVb *vb, uint32_t port)
{
    static const uint32_t kEnabledKeys[] = {mirlKeyp9100Ctrl, mirlKeyLPDCtrl, cKeyTcpAppIPPCtrl, 0, cKeyTcpAppFTPCtrl};
    static const int32_t kType[] = {38, 38, 1, 38, 38};
    static const int32_t kTarget[] = {0, 515, 631, 3910, 21};
    static const int32_t kAltSource[] = {1, 1, 0, 0, 1};
    // the printer's channel types of the services: chPort9100, chLPDServer, chIPP, chPortHTTP, chFTP
    static const uint32_t kChannelType[] = {11, 8, 44, 42, 13};
    uint32_t i = port - 1;
    char uri[64];
    switch (vb->lastMatch) {
    case 2: getproc_got_int32(pkt, vb, kEnabledKeys[i] == 0 ? 1 : (int32_t)dmGetUint32Or(kEnabledKeys[i], 0, 0)); break;
    case 3: priv::answerText(pkt, vb, ""); break;
    case 4:
        serviceUri(port, uri, sizeof uri);
        priv::answerText(pkt, vb, uri);
        break;
    case 5: getproc_got_int32(pkt, vb, kType[i]); break;
    case 6: getproc_got_int32(pkt, vb, port == kPortRaw ? (int32_t)rawPort() : kTarget[i]); break;
    case 7: getproc_got_int32(pkt, vb, kAltSource[i]); break;
    case 8: getproc_got_int32(pkt, vb, channelSearch(kChannelType[i])); break;
    default: getproc_got_int32(pkt, vb, 0); break;
    }
}

void ppmPortTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount == 2 && tlist[1] >= 1 && tlist[1] <= kPorts)
            ppmPortTable_value(pkt, v, tlist[1]);
        else
            getproc_nosuchins(pkt, v);
    }
}

// Printer 1, ports 1 to 5, in name order.
void ppmPortTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t port = 0;
    if (tcount == 0 || tlist[0] == 0)
        port = 1;
    else if (tlist[0] == 1)
        port = tcount == 1 ? 1 : tlist[1] < kPorts ? tlist[1] + 1 : 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (port == 0) {
            nextproc_no_next(pkt, v);
            continue;
        }
        SnmpArc instance[2] = {1, port};
        nextproc_next_instance(pkt, v, 2, instance);
        ppmPortTable_value(pkt, v, port);
    }
}

// ---- web management, ENT.2.36.1.1.1.1

constexpr uint32_t kUrlSize = 255;

void webMgmt_answer(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    char *url = (char *)snmpdMemoryAlloc(kUrlSize);
    if (url == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "failed to allocate memory");
        if (step == SNMP_STEP_GET)
            getproc_error(pkt, vb, SNMP_ERR_GENERR);
        else
            nextproc_no_next(pkt, vb);
        return;
    }
    if (snmpWebMgmtGetValue(vb, url, kUrlSize) < 0) {
        snmpdMemoryFree(url);
        snmpSendDmError(pkt, vb, step);
        return;
    }
    uint32_t n = (uint32_t)strnlen(url, kUrlSize - 1);
    if (n == 0) {
        snmpdMemoryFree(url);
        getproc_got_string(pkt, vb, 0, nullptr, 0, SNMP_TAG_OCTET_STRING);
        return;
    }
    getproc_got_string(pkt, vb, n, (uint8_t *)url, 1, SNMP_TAG_OCTET_STRING);
}

void webMgmt_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::scalarGetWith(tcount, tlist, pkt, vb, webMgmt_answer);
}

void webMgmt_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::scalarNextWith(tcount, tlist, pkt, vb, webMgmt_answer);
}

} // namespace

int snmpWebMgmtGetValue(const SnmpVb *vb, char *buffer, uint32_t size)
{
    if (vb == nullptr || buffer == nullptr || size == 0)
        return -1;
    memset(buffer, 0, size);
    if (vb->lastMatch != 1) {
        errnoSet(S_dm_NO_KEY);
        return -1;
    }
    if (dmGetString(cKeySnmpQvHttpMgDefaultURL, buffer, size, 0) < 0)
        return -1;
    buffer[size - 1] = 0;
    return 0;
}

int snmpPrivPortMonitorInit(void)
{
    int r = 0;
    for (SnmpArc arc = 1; arc <= 3; arc++)
        r |= addAt({1}, arc, arc == 1 ? SNMP_TAG_OCTET_STRING : SNMP_TAG_GAUGE32, ppmGeneral_get, ppmGeneral_next);
    static const uint8_t kPrinterTags[] = {0,
                                           SNMP_TAG_INTEGER,
                                           SNMP_TAG_OCTET_STRING,
                                           SNMP_TAG_OCTET_STRING,
                                           SNMP_TAG_GAUGE32,
                                           SNMP_TAG_INTEGER,
                                           SNMP_TAG_INTEGER,
                                           SNMP_TAG_OCTET_STRING,
                                           SNMP_TAG_INTEGER};
    for (SnmpArc column = 1; column <= 8; column++)
        r |= addAt({2, 1, 1}, column, kPrinterTags[column], ppmPrinterTable_get, ppmPrinterTable_next);
    for (SnmpArc column = 2; column <= 9; column++)
        r |= addAt({3, 1, 1}, column, column == 3 || column == 4 ? SNMP_TAG_OCTET_STRING : SNMP_TAG_INTEGER,
                   ppmPortTable_get, ppmPortTable_next);
    static constexpr SnmpArc kWeb[] = {2, 36, 1, 1, 1};
    SnmpMibLeaf leaf = {};
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_OCTET_STRING;
    leaf.get = webMgmt_get;
    leaf.next = webMgmt_next;
    r |= priv::addLeaf(kWeb, 5, 1, leaf);
    return r != 0 ? -1 : 0;
}
