// The advertiser's start-up pieces that the platform runs: the wait for the start-up
// conditions, the default host and service names, the best service at start-up.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "lpdQueue.h"
#include "mdnsInternal.h"
#include "mirlModule.h"
#include "valLib.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"

constexpr LmSource kLog = {LM_MODULE_MDNS, LM_MODULE_MDNS, __FILE__, 0};

uint32_t mdnsUrfWaitSeconds = 60;

namespace {

bool macTail(uint8_t out[3])
{
    uint8_t record[sizeof(UdrMacAddress)]; // the length word and six address bytes
    memset(record, 0, sizeof record);
    if (qvDataMGet(mirlKeyInterfaceDefaultMacAddress, QV_DATA_STRUCT, record, sizeof record, 0) < 0)
        return false;
    uint32_t length;
    memcpy(&length, record, 4);
    if (length < 3 || length > 6)
        length = 6;
    memcpy(out, record + 4 + length - 3, 3);
    return true;
}

// The text without leading and trailing white space, in place.
char *trim(char *s)
{
    char *b = s;
    while (*b != 0 && isspace((unsigned char)*b))
        b++;
    size_t n = strlen(b);
    while (n > 0 && isspace((unsigned char)b[n - 1]))
        n--;
    memmove(s, b, n);
    s[n] = 0;
    return s;
}

void readText(uint32_t key, char *buffer, int size, const char *what)
{
    memset(buffer, 0, (size_t)size);
    int rc = qvDataGet(key, QV_DATA_STRING, buffer, size);
    if (rc < 0) {
        if (what != nullptr)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(%s), (0x%08x)", what, (unsigned)rc);
        buffer[0] = 0;
    }
    buffer[size - 1] = 0;
}

struct Conditions {
    char model[41];
    uint32_t ctrl, multicast, jobStream;
    int iface;
    bool urf;
    bool urfWaitOver;
};

bool urfHolds(Conditions &c)
{
    char urf[256];
    readText(mirlKeyMDNSURF, urf, sizeof urf, nullptr);
    // A device that prints waits for its raster capabilities, but not for ever: they come
    // from the printer's attributes, and a later URF restarts the advertiser.
    return !isPrintCapable() || urf[0] != 0 || c.urfWaitOver;
}

void readAll(PlatformStorage *ps, Conditions &c)
{
    bool ok;
    c.multicast = dmGetUint32Or(mirlKeyTcpConfigIPv4MCast, 0, 0, &ok);
    if (!ok)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(mirlKeyTcpConfigIPv4MCast), (0x%08x)",
                  0xFFFFFFFFu);
    c.iface = check_interface_state(ps);
    c.ctrl = dmGetUint32Or(mirlKeyMDNSCtrl, 0, 0, &ok);
    if (!ok)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(mirlKeyMDNSCtrl), (0x%08x)", 0xFFFFFFFFu);
    if (c.ctrl != 0)
        mdnsArmPublicationTimer(300);
    c.jobStream = dmGetUint32Or(cKeyBpState, 0, 0, &ok);
    if (!ok)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(mirlKeyJobStreamState), (0x%08x)", 0xFFFFFFFFu);
    readText(mirlKeyPeriphModel, c.model, sizeof c.model, "mirlKeyPeriphModel");
    c.urf = urfHolds(c);
}

bool allHold(const Conditions &c)
{
    return c.model[0] != 0 && c.ctrl != 0 && c.multicast != 0 && c.iface == 1 && c.jobStream == 4 && c.urf;
}

void sendAcks(PlatformStorage *ps)
{
    if (ps->ackIPv6Up) {
        uint32_t v = 1;
        qvDataSet(cKeyTcpConfigTCPIPv6StateAck, QV_DATA_UINT32, &v, 4);
        ps->ackIPv6Up = 0;
    }
    if (ps->ackIPv4Down) {
        uint32_t v = 256;
        qvDataSet(mirlKeyTcpConfigAppAck, QV_DATA_UINT32, &v, 4);
        ps->ackIPv4Down = 0;
    } else if (ps->ackIPv6Down) {
        uint32_t v = 0;
        qvDataSet(cKeyTcpConfigTCPIPv6StateAck, QV_DATA_UINT32, &v, 4);
        ps->ackIPv6Down = 0;
    }
}

void hostNameChanged(MdnsCore *core)
{
    char name[65];
    memset(name, 0, sizeof name);
    if (qvDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, name, 64) < 0 || name[0] == 0)
        getDefaultHostName(name, sizeof name);
    MakeDomainLabelFromLiteralString(&core->niceLabel, name);
    if (ConvertUTF8PstringToRFC1034HostLabel(core->niceLabel.c, &core->hostLabel) == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not generate hostlabel");
        return;
    }
    mDNS_SetFQDN(core);
}

void modelChanged(PlatformStorage *ps, Conditions &c)
{
    readText(mirlKeyPeriphModel, c.model, sizeof c.model, "mirlKeyPeriphModel");
    if (c.ctrl != 0 && c.multicast != 0)
        return;
    char name[256];
    readText(mirlKeyMDNSServiceNameConfigured, name, sizeof name, nullptr);
    if (name[0] == 0 && getDefaultServiceName(c.model, name, sizeof name) != 0)
        return;
    name[63] = 0;
    memcpy(ps->serviceName, name, sizeof ps->serviceName);
    qvDataSet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, (int)strlen(name) + 1);
}

} // namespace

extern "C" {

int getDefaultHostName(char *buffer, int size)
{
    uint8_t m[3];
    if (buffer == nullptr || size < 10)
        return -1;
    if (!macTail(m)) {
        buffer[0] = 0;
        return -1;
    }
    snprintf(buffer, (size_t)size, "ZAV%02x%02x%02x", m[0], m[1], m[2]);
    return 0;
}

int getDefaultServiceName(const char *model, char *buffer, int size)
{
    char m[41];
    if (model == nullptr) {
        memset(m, 0, sizeof m);
        if (qvDataMGet(mirlKeyPeriphModel, QV_DATA_STRING, m, sizeof m, 0) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataMGet for Peripheral model failed");
            m[0] = 0;
        }
    } else
        snprintf(m, sizeof m, "%s", model);
    m[40] = 0;
    trim(m);
    uint8_t t[3];
    if (!macTail(t)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataMGet on mirlKeyInterfaceDefaultMacAddress failed");
        return -1;
    }
    char tail[7];
    snprintf(tail, sizeof tail, "%02X%02X%02X", t[0], t[1], t[2]);
    snprintf(buffer, (size_t)size, "%s [%s]", m, tail);
    return 0;
}

void check_startup_conditions(MdnsCore *core, PlatformStorage *ps)
{
    Conditions c;
    memset(&c, 0, sizeof c);
    readAll(ps, c);
    qvHandle_t handle = nullptr;
    if (qvHandleCreate(&handle) != 0)
        handle = nullptr;
    uint32_t urfStart = tickGet();
    uint32_t rate = (uint32_t)sysClkRateGet();
    while (!allHold(c)) {
        sendAcks(ps);
        // The wait for the URF text alone is bounded on the card's clock.
        qvTimeout_t left = {0, 0}, *timeout = nullptr;
        bool urfOnly = !c.urf && c.model[0] != 0 && c.ctrl != 0 && c.multicast != 0 && c.iface == 1 && c.jobStream == 4;
        if (!c.urf) {
            uint32_t waited = (tickGet() - urfStart) / (rate != 0 ? rate : 1);
            left.seconds = waited >= mdnsUrfWaitSeconds ? 0 : mdnsUrfWaitSeconds - waited;
            timeout = &left;
            if (left.seconds == 0 && urfOnly) {
                c.urfWaitOver = true;
                c.urf = true;
                continue;
            }
        }
        if (handle == nullptr || ps->notification == nullptr)
            break;
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, ps->notification, 1);
        uint32_t r = qvBlock(handle, timeout);
        if (r == QV_ERR_TIMEOUT) {
            if (!c.urf && tickGet() - urfStart >= mdnsUrfWaitSeconds * rate)
                c.urfWaitOver = true;
            c.urf = urfHolds(c);
            continue;
        }
        if (r != 0 || qvHandleQueryResource(handle, ps->notification, 1) != 1)
            continue;
        qvEvent_t e;
        if (qvEventRead(ps->notification, &e) != 0)
            continue;
        bool ok;
        if (e.key == mirlKeyMDNSURF)
            c.urf = urfHolds(c);
        else if (e.key == cKeyBpState) {
            c.jobStream = dmGetUint32Or(cKeyBpState, 0, 0, &ok);
            if (!ok)
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error getting key (0x%08x), errno(0x%04x)", e.key, 0);
        } else if (e.key == mirlKeyTcpConfigIPv4MCast)
            c.multicast = dmGetUint32Or(e.key, 0, 0);
        else if (e.key == mirlKeyMDNSCtrl) {
            c.ctrl = dmGetUint32Or(e.key, 0, 0);
            if (c.ctrl != 0)
                mdnsArmPublicationTimer(300);
        } else if (e.key == mirlKeyTcpConfigTCPIPState) {
            uint32_t v = dmGetUint32Or(e.key, 0, 0) == 1 ? 257 : 256;
            qvDataSet(mirlKeyTcpConfigAppAck, QV_DATA_UINT32, &v, 4);
            c.iface = check_interface_state(ps);
        } else if (e.key == mirlKeyInterfaceState)
            c.iface = check_interface_state(ps);
        else if (e.key == mirlKeyTcpConfigTCPIPv6State) {
            if (dmGetUint32Or(e.key, 0, 0) == 1)
                ps->ackIPv6Up = 1;
            else
                ps->ackIPv6Down = 1;
            c.iface = check_interface_state(ps);
        } else if (e.key == mirlKeyTcpConfigSysName)
            hostNameChanged(core);
        else if (e.key == mirlKeyPeriphModel)
            modelChanged(ps, c);
    }
    if (handle != nullptr)
        qvHandleDestroy(&handle);
    printf(":[%d %d %d %d %d %d ]\n", (int)strlen(c.model), (int)c.ctrl, (int)c.multicast, (int)c.jobStream, c.iface,
           c.urf ? 1 : 0);
}

int mdnsIsPrintService(uint32_t n) { return (n >= 1 && n <= 12) || n == 16 || n == 17; }

int mdnsIsServiceUp(uint32_t n)
{
    switch (n) {
    case 1: return dmGetUint32Or(mirlKeyp9100Ctrl, 0, 0) != 0;
    case 2:
    case 16: return dmGetUint32Or(cKeyTcpAppIPPCtrl, 0, 0) != 0;
    case 13: return dmGetUint32Or(mirlKeyVoraWebCtrl, 0, 0) != 0;
    case 14: return dmGetUint32Or(cKeyTcpAppFTPCtrl, 0, 0) != 0;
    case 15: return dmGetUint32Or(mirlKeyTelnetCtrl, 0, 0) != 0;
    default: break;
    }
    if (n < 3 || n > 12 || dmGetUint32Or(mirlKeyLPDCtrl, 0, 0) == 0)
        return 0;
    lpdQueueRecord_t q;
    memset(&q, 0, sizeof q);
    if (qvDataMGet(mirlKeyLPDQueueEntries, QV_DATA_STRUCT, &q, sizeof q, (int)n - 3) < 0)
        return 0;
    q.name[sizeof q.name - 1] = 0;
    // A binary PostScript queue is offered only by a printer that speaks PostScript.
    return q.name[0] != 0 && (q.processing != 3 || is_pdl_postscript());
}

int set_highest_priority_service(PlatformStorage *ps)
{
    char model[41], previous[41];
    readText(mirlKeyPeriphModel, model, sizeof model, nullptr);
    readText(mirlKeyMDNSPrevModelNamePrivate, previous, sizeof previous, nullptr);
    bool changed = strcmp(model, previous) != 0;
    if (changed || previous[0] == 0) {
        int rc = qvDataSet(mirlKeyMDNSPrevModelNamePrivate, QV_DATA_STRING, model, (int)strlen(model) + 1);
        if (rc < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error (0x%08x) setting mirlKeyMDNSPrevModelNamePrivate",
                      (unsigned)rc);
    }
    // A model seen for the first time is no change.
    changed = changed && previous[0] != 0;
    bool ok;
    uint32_t configured = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceConfigured, 0, 0, &ok);
    uint32_t zero = 0;
    if (ok && configured != 0 && (!mdnsIsServiceUp(configured) || changed)) {
        qvDataSet(mirlKeyMDNSHighestPriorityServiceConfigured, QV_DATA_UINT32, &zero, 4);
        configured = 0;
    }
    uint32_t best = (!ok || configured == 0) ? 2 : configured;
    int rc = qvDataSet(mirlKeyMDNSHighestPriorityServiceCurrent, QV_DATA_UINT32, &best, 4);
    if (rc < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataSet on mirlKeyMDNSHighestPriorityServiceCurrent failed");
        return rc;
    }
    if (ps != nullptr && ps->notification != nullptr &&
        qvEventRegister(ps->notification, mirlKeyMDNSHighestPriorityServiceConfigured) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "qvEventRegister for mirlKeyMDNSHighestPriorityServiceConfigured failed");
    return 0;
}

} // extern "C"
