// The NetWare page "netware_param.htm" (IPX on or off, frame type, source routing, SAP interval,
// print server name, NDS tree and context, job polling and the queue server's notifications)
// and the values of the NetWare status page "netware_diag.htm" (the IPX address, the frame type
// and the queue-server connections). The page writes its values directly, one after the other.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "valLib.h"
#include "webuiNetPages.h"
#include "webuiProtoPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultNetware = 51, kBitIpx = 0x02;
constexpr int kNlsBadPoll = 6022, kNlsBadSap = 6025, kNlsIpxOff = 6059, kNlsIpxOffFailed = 6060,
              kNlsBadServerName = 6068, kNlsBadMask = 6301, kNlsUnknownFrame = 2;
constexpr uint32_t kOptAuto = 32, kOptToken = 37, kOptTokenSnap = 38, kOptRouteAuto = 39, kOptRouteAll = 42;
constexpr uint32_t kRecordSize = 68, kNameAt = 8, kStateAt = 56, kNumberAt = 60, kConnectionRows = 16;
constexpr int kInvalidValue = 22;

const VorawebFormRow *const nwForm = &vorawebForm_NetwareForm;

bool ethernet()
{
    uint32_t type = word(cKeyFpNetworkType);
    return type == 12 || type == 3;
}

// The connection state's NLS id (64 states).
int connectionText(uint32_t state)
{
    if (state <= 18)
        return 6234 + (int)state;
    if (state == 19)
        return 6294;
    if (state <= 25)
        return 6253 + (int)state - 20;
    if (state == 26)
        return 6295;
    if (state <= 33)
        return 6259 + (int)state - 27;
    if (state == 34)
        return 6296;
    if (state <= 36)
        return 6266 + (int)state - 35;
    if (state == 37)
        return 4102;
    if (state <= 63)
        return 6268 + (int)state - 38;
    return 0;
}

void append(EwsContext_s *context, int id) { concatStrings(context, id, "", "<br />"); }

// The first five characters as a number when they are all digits.
bool fiveDigits(const char *text, uint32_t *value)
{
    char head[6];
    cut(head, sizeof head, text, 5);
    size_t n = strlen(head);
    if (n == 0 || strspn(head, "0123456789") != n)
        return false;
    *value = (uint32_t)strtoul(head, nullptr, 10);
    return true;
}

int setWord(uint32_t key, uint32_t value)
{
    return qvNgDataSet(key, QV_DATA_UINT32, &value, sizeof value) < 0 ? (int)errnoGet() : 0;
}

int setString(uint32_t key, const char *text)
{
    char value[257];
    cut(value, sizeof value, text, 256);
    return qvNgDataSet(key, QV_DATA_STRING, value, (int)strlen(value) + 1) < 0 ? (int)errnoGet() : 0;
}

// The status page's current row of the connection table (from 1), 0 outside it.
uint32_t row(EwsContext_s *context)
{
    const uint32_t *n = (const uint32_t *)ewsContextIteratorN(context, 0);
    return n != nullptr ? *n : 0;
}

bool readConnection(uint32_t n, uint8_t *record)
{
    return qvNgDataGet(cKeyNwQueueServerConn + n, QV_DATA_STRUCT, record, (int)kRecordSize) >= 0;
}

} // namespace

extern "C" {

void *ewaFormServe_NetwareForm(EwsContext_s *context, void *values)
{
    static char sap[10], poll[10], server[33], tree[34], nds[257];
    webuiFormSetText(nwForm, values, "Apply", applybutton(context));
    webuiFormSetText(nwForm, values, "cancel", cancelbutton(context));
    webuiFormSetWord(nwForm, values, "IPX_Enable", isProtocolEnabled(cKeySuNOVState) ? 1 : 0);
    uint32_t frame = word(cKeyNwCfgFrameType), option = kOptAuto;
    if (ethernet() && frame >= 1 && frame <= 4)
        option = kOptAuto + frame;
    else if (!ethernet() && frame >= 1 && frame <= 2)
        option = kOptToken - 1 + frame;
    webuiFormSetWord(nwForm, values, "FrameType", option);
    snprintf(sap, sizeof sap, "%u", (unsigned)word(cKeyNwCfgSapInterval));
    webuiFormSetText(nwForm, values, "SAP_Interval", sap);
    if (qvNgDataGet(cKeyNwCfgUnitName, QV_DATA_STRING, server, sizeof server - 1) < 0)
        server[0] = 0;
    webuiFormSetText(nwForm, values, "Print_Server", server);
    if (isTokenRing()) {
        uint32_t route = word(cKeyNwCfgSourceRouting);
        if (route <= 3)
            webuiFormSetWord(nwForm, values, "Srouting", kOptRouteAuto + route);
    }
    if (isQSPrint()) {
        if (qvNgDataGet(cKeyNwCfgNdsTree, QV_DATA_STRING, tree, sizeof tree - 1) < 0)
            tree[0] = 0;
        webuiFormSetText(nwForm, values, "NDS_Tree", tree);
        if (qvNgDataGet(cKeyNwCfgNdsContext, QV_DATA_STRING, nds, sizeof nds - 1) < 0)
            nds[0] = 0;
        webuiFormSetText(nwForm, values, "NDS_Context", nds);
        snprintf(poll, sizeof poll, "%u", (unsigned)word(cKeyNwCfgJobPollInterval));
        webuiFormSetText(nwForm, values, "Job_Poll", poll);
        uint32_t flags = word(cKeyNwCfgPjlFlags);
        webuiFormSetWord(nwForm, values, "Banner_Page", flags & 1);
        webuiFormSetWord(nwForm, values, "Endof_Job", (flags >> 1) & 1);
        webuiFormSetWord(nwForm, values, "Toner_Notification", word(cKeyNwCfgPjlTonerLow) == 1 ? 1 : 0);
    }
    return nullptr;
}

void *ewaFormSubmit_NetwareForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultNetware);
    bool qs = isQSPrint() != 0, token = isTokenRing() != 0;
    bool complete =
        webuiFormReturned(nwForm, values, "FrameType") && webuiFormReturned(nwForm, values, "SAP_Interval") &&
        webuiFormReturned(nwForm, values, "Print_Server") &&
        (!qs || (webuiFormReturned(nwForm, values, "NDS_Tree") && webuiFormReturned(nwForm, values, "NDS_Context") &&
                 webuiFormReturned(nwForm, values, "Job_Poll"))) &&
        (!token || webuiFormReturned(nwForm, values, "Srouting"));
    if (!complete)
        return nullptr;
    if (!webuiFormReturned(nwForm, values, "Apply"))
        return webuiFormReturned(nwForm, values, "cancel") ? reply(context, "netware_param.htm") : nullptr;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage); // 6001
    tmAbort(session);
    clearResult(context);
    bool wasOn = isProtocolEnabled(cKeySuNOVState) != 0, failed = false;
    uint32_t mask = word(cKeySuProtoStateExt);
    bool on = ticked(nwForm, values, "IPX_Enable");
    if (on) {
        mask |= kBitIpx;
    } else {
        mask &= ~kBitIpx;
        failed = !wasOn;
    }
    // A refused mask leaves IPX as it was: reported, and none of its settings written.
    if (setWord(cKeySuProtoStateExt, mask) != 0) {
        append(context, kNlsBadMask);
        return reply(context, kSuccessPage);
    }
    if (on) {
        uint32_t option = webuiFormWord(nwForm, values, "FrameType"), frame = 0;
        if (ethernet() && option >= kOptAuto + 1 && option <= kOptAuto + 4)
            frame = option - kOptAuto;
        else if (!ethernet() && (option == kOptToken || option == kOptTokenSnap))
            frame = option - kOptToken + 1;
        setWord(cKeyNwCfgFrameType, frame);
        uint32_t sap = 0;
        if (!fiveDigits(webuiFormText(nwForm, values, "SAP_Interval"), &sap) ||
            setWord(cKeyNwCfgSapInterval, sap) == kInvalidValue) {
            append(context, kNlsBadSap);
            failed = true;
        }
        uint32_t route = webuiFormWord(nwForm, values, "Srouting");
        if (token && route >= kOptRouteAuto && route <= kOptRouteAll)
            setWord(cKeyNwCfgSourceRouting, route - kOptRouteAuto);
        if (qs) {
            if (setString(cKeyNwCfgNdsTree, webuiFormText(nwForm, values, "NDS_Tree")) != 0 ||
                setString(cKeyNwCfgNdsContext, webuiFormText(nwForm, values, "NDS_Context")) != 0) {
                append(context, kNlsCommitFailed);
                failed = true;
            }
            const char *text = webuiFormText(nwForm, values, "Job_Poll");
            uint32_t poll = 0;
            bool blank = strlen(text) <= 3 && strspn(text, " ") == strlen(text);
            if (blank)
                poll = 2;
            if (!blank && !fiveDigits(text, &poll)) {
                append(context, kNlsBadPoll);
                failed = true;
            } else {
                int r = setWord(cKeyNwCfgJobPollInterval, poll);
                if (r != 0 && (uint32_t)r != TM_E_PRECEDENCE) {
                    append(context, kNlsBadPoll);
                    failed = true;
                }
            }
            bool banner = ticked(nwForm, values, "Banner_Page"), end = ticked(nwForm, values, "Endof_Job");
            setWord(cKeyNwCfgPjlFlags, end ? (banner ? 7 : 2) : (banner ? 1 : 0));
            setWord(cKeyNwCfgPjlTonerLow, ticked(nwForm, values, "Toner_Notification") ? 1 : 0);
        }
        int r = setString(cKeyNwCfgUnitName, webuiFormText(nwForm, values, "Print_Server"));
        if (r != 0 && (uint32_t)r != TM_E_PRECEDENCE) {
            append(context, kNlsBadServerName);
        } else if (!failed) {
            append(context, kNlsDone);
            setLastConfigIP(context);
        }
    } else if (failed) {
        append(context, kNlsIpxOffFailed);
    } else {
        setLastConfigIP(context);
        append(context, kNlsIpxOff);
    }
    return reply(context, kSuccessPage);
}

char *getNetwareIpxFrameType(EwsContext_s *context)
{
    static const char *const kEthernet[] = {"Ethernet 802.3", "Ethernet II", "Ethernet 802.2", "Ethernet SNAP"};
    static const char *const kToken[] = {"Token_ring", "Token_SNAP"};
    static char text[ZVWEB_NLS_TEXT];
    uint32_t frame = word(cKeyNwCfgFrameType);
    if (ethernet() && frame >= 1 && frame <= 4)
        return (char *)kEthernet[frame - 1];
    if (!ethernet() && frame >= 1 && frame <= 2)
        return (char *)kToken[frame - 1];
    return zvwebGetNlsStrBuf(context, kNlsUnknownFrame, text);
}

char *getNetwareIpxAddress(void)
{
    static char text[50];
    uint8_t node[6] = {};
    qvNgDataGet(cKeyFpMacAddress, QV_DATA_STRUCT, node, sizeof node);
    snprintf(text, sizeof text, "%X.%02X%02X%02X%02X%02X%02X", (unsigned)word(cKeyNwCfgNetNumber), node[0], node[1],
             node[2], node[3], node[4], node[5]);
    return text;
}

void *webuiNetwareConnRows(EwsContext_s *context)
{
    static uint32_t pass;
    const uint32_t *n = (const uint32_t *)ewsContextIteratorN(context, 0);
    uint32_t done = n != nullptr ? *n : 0;
    if (done > kConnectionRows - 1)
        return nullptr;
    pass = done + 1;
    return &pass;
}

void *IsQueueServerTable(EwsContext_s *context)
{
    uint8_t record[kRecordSize];
    uint32_t n = row(context);
    return n >= 1 && readConnection(n, record) ? context : nullptr;
}

char *getNetwareString(EwsContext_s *context, int what)
{
    static uint8_t record[kRecordSize];
    static char number[10], name[kStateAt - kNameAt + 1];
    uint32_t n = row(context);
    if (!readConnection(n, record))
        return nullptr;
    uint32_t v = 0;
    switch (what) {
    case 1:
        memcpy(name, record + kNameAt, sizeof name - 1);
        name[sizeof name - 1] = 0;
        return ConvertForHtmlDisplay(name);
    case 2: {
        memcpy(&v, record + kStateAt, 4);
        int id = connectionText(v);
        return n >= 1 && n <= 65 && id != 0 ? zvwebGetNlsStr(context, id) : nullptr;
    }
    case 3:
        memcpy(&v, record + kNumberAt, 4);
        snprintf(number, sizeof number, "%X", (unsigned)v);
        return number;
    default: return nullptr;
    }
}

} // extern "C"
