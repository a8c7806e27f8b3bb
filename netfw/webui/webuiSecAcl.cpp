// The stored access list as the access-list page and the security wizard show it.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiTcpip.h"
#include "webuiWizard.h"

namespace {

char addressSlots[10][20];
char maskSlots[10][20];

// Entry i of the stored list (address and mask in network order); false past the count.
bool entry(uint32_t i, uint8_t row[8])
{
    memset(row, 0, 8);
    uint32_t count = 0;
    if (i >= 10 || qvNgDataGet(mirlKeyAccessListNum, QV_DATA_UINT32, &count, sizeof count) < 0 || count == 0)
        return false;
    return qvNgDataMGet(mirlKeyAccessListEntries, QV_DATA_STRUCT, row, 8, (int)i) >= 0;
}

void dotted(const uint8_t *b, char *out) { snprintf(out, 20, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]); }

} // namespace

extern "C" {

uint32_t en[10];

char *accessList_getIpAddr(uint32_t i)
{
    if (i >= 10)
        return nullptr;
    uint8_t row[8];
    if (!entry(i, row))
        memset(row, 0, sizeof row);
    dotted(row, addressSlots[i]);
    bool empty = strcmp(addressSlots[i], "0.0.0.0") == 0;
    if (empty)
        addressSlots[i][0] = 0;
    en[i] = empty ? 0 : 1;
    return addressSlots[i];
}

char *accessList_getSubnetMask(uint32_t i)
{
    if (i >= 10)
        return nullptr;
    uint8_t row[8];
    if (!entry(i, row))
        memset(row + 4, 0xFF, 4);
    dotted(row + 4, maskSlots[i]);
    if (strcmp(maskSlots[i], "255.255.255.255") == 0 || strcmp(maskSlots[i], "0.0.0.0") == 0)
        maskSlots[i][0] = 0;
    return maskSlots[i];
}

void getAclListToWizVariables(void)
{
    for (uint32_t i = 0; i < 10; i++) {
        snprintf(wizip[i], sizeof wizip[i], "%s", accessList_getIpAddr(i));
        snprintf(wizsm[i], sizeof wizsm[i], "%s", accessList_getSubnetMask(i));
        wizen[i] = en[i];
    }
    uint32_t check = 0;
    if (qvNgDataGet(mirlKeyVoraWebCheckACL, QV_DATA_UINT32, &check, sizeof check) < 0)
        check = 0;
    HttpAccess = check == 1;
}

void sanitizeAclIP(const char *text, char *out)
{
    size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n < 15; n++)
        out[n] = (text[n] >= '0' && text[n] <= '9') || text[n] == '.' ? text[n] : '*';
    out[n] = 0;
}

} // extern "C"

extern "C" char *ACLQueueEntry(EwsContext_s *context, int which)
{
    static char number[4];
    uint32_t row = ewsContextRepetition(context) + 1;
    if (which == 1)
        return (char *)(row % 2 == 1 ? "#EEEEEE" : "#CCCCCC");
    if (which != 2)
        return nullptr;
    snprintf(number, sizeof number, "%u", row % 1000);
    return number;
}

// ---- "/acl.html": the stored list (Apply) or the security wizard's rows (its custom level's step)

namespace {

constexpr int kNlsEmptyRow = 6006, kNlsNoAddress = 6061, kNlsBadRow = 6021, kNlsHttpOn = 6197, kNlsHttpOff = 6198,
              kNlsLockout = 6307, kNlsNotCleared = 6308, kNlsDone = 6000, kNlsCommitFailed = 6236;
constexpr uint32_t kResultPage = 6, kErrorBack = 6, kRows = 10;

const VorawebFormRow *const aclPage = &vorawebForm_aclForm;

// Set after Apply warned that the list leaves its own browser out; the next Apply goes on.
bool applyWarned;

uint32_t rowCount(void *values)
{
    uint32_t n = webuiFormRowCount(aclPage, values, "ip");
    return n < kRows ? n : kRows;
}

bool rowTicked(void *values, uint32_t r)
{
    return webuiFormRowReturned(aclPage, values, r, "en") && webuiFormRowWord(aclPage, values, r, "en") != 0;
}

void append(EwsContext_s *context, const char *text)
{
    char *out = secwzd::resultText(context);
    size_t used = strnlen(out, EWA_RESULT_TEXT);
    snprintf(out + used, EWA_RESULT_TEXT - used, "%s", text);
}

void rowMessage(EwsContext_s *context, const char *format, uint32_t row, int id)
{
    char number[16];
    snprintf(number, sizeof number, format, row);
    append(context, number);
    concatStrings(context, id, secwzd::resultText(context), "<br />");
}

// The ticked rows checked in order (and written at index n of the session when there is one):
// the entries taken, or -1 after the first refusal (its message in resultText).
int checkRows(EwsContext_s *context, void *values, void *session)
{
    int n = 0;
    for (uint32_t r = 0; r < rowCount(values); r++) {
        if (!rowTicked(values, r))
            continue;
        const char *ip = webuiFormRowText(aclPage, values, r, "ip");
        const char *sm = webuiFormRowText(aclPage, values, r, "sm");
        if (ip[0] == 0) {
            rowMessage(context, sm[0] == 0 ? " %u : " : "%u : ", r + 1, sm[0] == 0 ? kNlsEmptyRow : kNlsNoAddress);
            return -1;
        }
        if (strcmp(ip, "0.0.0.0") == 0 || strcmp(sm, "0.0.0.0") == 0) {
            rowMessage(context, " %u : ", r + 1, kNlsBadRow);
            return -1;
        }
        uint8_t row[8] = {};
        bool ok = validateIPv4AddressRange(ip) == 0 && inet_pton(AF_INET, ip, row) == 1 &&
                  (sm[0] == 0 || (tcpValidateIP(sm) != 0 && inet_pton(AF_INET, sm, row + 4) == 1));
        if (ok && session != nullptr)
            ok = tmSetValue(session, mirlKeyAccessListEntries, row, 8, n, 0) == 0;
        if (!ok) {
            char shownIp[16], shownMask[16], line[64];
            sanitizeAclIP(ip, shownIp);
            sanitizeAclIP(sm, shownMask);
            concatStrings(context, kNlsBadRow, secwzd::resultText(context), "");
            snprintf(line, sizeof line, " ip=%s", shownIp);
            append(context, line);
            if (sm[0] != 0) {
                snprintf(line, sizeof line, " mask=%s", shownMask);
                append(context, line);
            }
            append(context, "<br />");
            return -1;
        }
        n++;
    }
    return n;
}

// Whether the list of ticked rows, checked for web access, would refuse the client's own
// browser (an empty list, loopback and IPv6 clients always pass).
bool locksOut(EwsContext_s *context, void *values)
{
    if (!secwzd::ticked(aclPage, values, "aclCheckOn"))
        return false;
    uint8_t client[4];
    if (inet_pton(AF_INET, getClientIPAddr(context), client) != 1 || client[0] == 127)
        return false;
    bool any = false;
    for (uint32_t r = 0; r < rowCount(values); r++) {
        if (!rowTicked(values, r))
            continue;
        uint8_t a[4], m[4] = {255, 255, 255, 255};
        const char *sm = webuiFormRowText(aclPage, values, r, "sm");
        if (inet_pton(AF_INET, webuiFormRowText(aclPage, values, r, "ip"), a) != 1 ||
            (sm[0] != 0 && inet_pton(AF_INET, sm, m) != 1))
            continue;
        any = true;
        bool match = true;
        for (int k = 0; k < 4; k++)
            match = match && (client[k] & m[k]) == (a[k] & m[k]);
        if (match)
            return false;
    }
    return any;
}

void *answer(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = kResultPage;
    return secwzd::reply(context, "success_result.htm");
}

void *apply(EwsContext_s *context, void *values)
{
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return answer(context);
    uint8_t empty[8] = {};
    for (uint32_t i = 0; i < kRows; i++)
        if (tmSetValue(session, mirlKeyAccessListEntries, empty, 8, (int)i, 0) != 0) {
            concatStrings(context, kNlsNotCleared, secwzd::resultText(context), "");
            concatStrings(context, kNlsNoAddress, secwzd::resultText(context), "<br />");
            tmAbort(session);
            return answer(context);
        }
    int n = checkRows(context, values, session);
    uint32_t count = n < 0 ? 0 : (uint32_t)n;
    if (n < 0 || tmSetValue(session, mirlKeyAccessListNum, &count, 4, 0, 0) != 0) {
        if (n >= 0)
            concatStrings(context, kNlsCommitFailed, secwzd::resultText(context), "<br />");
        tmAbort(session);
        return answer(context);
    }
    if (locksOut(context, values) && !applyWarned) {
        applyWarned = true;
        concatStrings(context, kNlsLockout, secwzd::resultText(context), "<br />");
        tmAbort(session);
        return answer(context);
    }
    applyWarned = false;
    setLastConfigIP(context);
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, secwzd::resultText(context), "<br />");
        return answer(context);
    }
    concatStrings(context, kNlsDone, secwzd::resultText(context), "<br />");
    uint32_t http = secwzd::ticked(aclPage, values, "aclCheckOn");
    if (qvNgDataSet(mirlKeyVoraWebCheckACL, QV_DATA_UINT32, &http, sizeof http) < 0)
        concatStrings(context, http != 0 ? kNlsHttpOn : kNlsHttpOff, secwzd::resultText(context), "<br />");
    return answer(context);
}

void *next(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    CommonWizardInfo.errorBackPage = kErrorBack;
    if (checkRows(context, values, nullptr) < 0)
        return secwzd::reply(context, "error_back.htm");
    bool warn = locksOut(context, values) && w.warningShown == 0;
    if (warn) {
        w.aclClientWarning = 1;
        w.warningShown = 1;
        concatStrings(context, kNlsLockout, secwzd::resultText(context), "<br />");
    }
    for (uint32_t r = 0; r < kRows; r++) {
        bool posted = r < rowCount(values);
        snprintf(wizip[r], sizeof wizip[r], "%.19s", posted ? webuiFormRowText(aclPage, values, r, "ip") : "");
        snprintf(wizsm[r], sizeof wizsm[r], "%.19s", posted ? webuiFormRowText(aclPage, values, r, "sm") : "");
        wizen[r] = posted && rowTicked(values, r);
    }
    HttpAccess = secwzd::ticked(aclPage, values, "aclCheckOn");
    if (warn)
        return secwzd::reply(context, "error_back.htm");
    w.warningShown = 0;
    return secwzd::reply(context, "protocols.html");
}

} // namespace

extern "C" {

void *ewaFormServe_aclForm(EwsContext_s *context, void *values)
{
    bool wizard = webuiSecWizardMode(context) != 0;
    if (wizard) {
        secwzd::serveButtons(context, aclPage, values, "WizCancel");
    } else {
        webuiFormSetText(aclPage, values, "Apply", applybutton(context));
        webuiFormSetText(aclPage, values, "cancel", cancelbutton(context));
    }
    for (uint32_t r = 0; r < rowCount(values); r++) {
        const char *ip = wizard ? wizip[r] : accessList_getIpAddr(r);
        const char *sm = wizard ? wizsm[r] : accessList_getSubnetMask(r);
        webuiFormRowSetText(aclPage, values, r, "ip", ip);
        webuiFormRowSetText(aclPage, values, r, "sm", sm);
        webuiFormRowSetWord(aclPage, values, r, "en", wizard ? wizen[r] : en[r]);
    }
    webuiFormSetWord(aclPage, values, "aclCheckOn", wizard ? HttpAccess : secwzd::word(mirlKeyVoraWebCheckACL) == 1);
    return nullptr;
}

void *ewaFormSubmit_aclForm(EwsContext_s *context, void *values)
{
    policywizard.aclClientWarning = 2;
    secwzd::resultText(context)[0] = 0;
    if (webuiFormReturned(aclPage, values, "Apply"))
        return apply(context, values);
    if (webuiFormReturned(aclPage, values, "cancel"))
        return secwzd::reply(context, "acl.html");
    secwzd::Step s = secwzd::step(context, aclPage, values, "WizCancel");
    if (s == secwzd::Step::Cancelled)
        return secwzd::reply(context, "/welcome.html");
    if (s == secwzd::Step::Stay)
        return secwzd::reply(context, "acl.html");
    if (s == secwzd::Step::Stale)
        return secwzd::reply(context, "wizard_error.html");
    if (s == secwzd::Step::Next)
        return next(context, values);
    const PolicyWizard_t &w = policywizard;
    return secwzd::reply(context, w.snmpV1V2Choice == 0 ? "snmp_legacy.html"
                                  : w.snmpV3Choice == 1 ? "snmpv3_creds.html"
                                                        : "snmpv1v2_creds.html");
}

} // extern "C"
