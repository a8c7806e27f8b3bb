// The printer's state and its reasons, from the backplane's status keys or the web service's
// state names, and the printer-alert table.
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "ippJob.h"
#include "ippPrinter.h"
#include "pmlAccess.h"

namespace {

// Returned when the backplane keys can't be read or the derived state fails isState; success is 0.
constexpr int cStatusInternalError = 0x0500;

bool isState(int32_t s) { return s == eIppPrinterIdle || s == eIppPrinterProcessing || s == eIppPrinterStopped; }

// The alert table's columns, in the order of an entry's fields.
const uint32_t cAlertColumns[] = {1, 2, 3, 4, 5, 6, 7, 9};

// names[0] stands for the value first, so each table must be passed with its own first value and
// its exact length. With first 2 and count 5, the value 3 gives names[1] and the value 7 gives
// "other".
const char *keyword(const char *const *names, int first, int count, uint32_t value)
{
    // The lower bound is tested before the subtraction, which would otherwise wrap for a value
    // below first.
    if (value >= (uint32_t)first && value < (uint32_t)(first + count))
        return names[value - (uint32_t)first];
    return "other";
}

// mapAlertCode numbers these from 2, so 3 is "coverOpen" and 6 is "interlockClosed". A new name at
// the end needs the count there raised too.
const char *const cCodes[] = {"unknown", "coverOpen", "coverClosed", "interlockOpen", "interlockClosed"};
const char *const cSeverities[] = {"critical", "warning"};
const char *const cTrainings[] = {"unknown", "untrained", "trained", "fieldService", "management"};
// Numbered from 3 by mapAlertGroup: 6 is "cover" and 17, the last, "consoleLights". The longest
// name has 28 characters, which fits copyKeyword's 31 and terminator.
const char *const cGroups[] = {"hostResourcesMIBStorageTable",
                               "hostResourcesMIBDeviceTable",
                               "generalPrinter",
                               "cover",
                               "localization",
                               "input",
                               "output",
                               "marker",
                               "markerSupplies",
                               "markerColorant",
                               "mediaPath",
                               "channel",
                               "interpreter",
                               "consoleDisplayBuffer",
                               "consoleLights"};

// The keywords are short; every caller's buffer holds 32 characters.
const char *copyKeyword(char *buffer, const char *text)
{
    // The size is fixed here and not passed in, so a smaller buffer would be overrun. Returning
    // the buffer lets the map methods stand directly as snprintf arguments in getPrinterAlert.
    snprintf(buffer, 32, "%s", text);
    return buffer;
}

} // namespace

// Looks at the job list first and asks the backplane only when no job is active. The result is
// idle or processing, and it is returned without being stored: the callers assign state. As a side
// effect a lone reason in the list may be swapped to suit the result.
eIppPrinterState IppPrinter::getState()
{
    eIppPrinterState s = eIppPrinterIdle;
    if (pJobVector != nullptr)
        for (IppJob **p = pJobVector->begin(); p != pJobVector->end(); p++)
            if ((*p)->getState() == IppJob::eIppJobProcessing || (*p)->getState() == IppJob::eIppJobWaitingForEnd)
                s = eIppPrinterProcessing;
    if (s == eIppPrinterIdle) {
        uint32_t job = 0, printing = 0;
        // The part above the low four bits must be non-zero and the low four bits must be 1, 4 or
        // 5. 0x24 gives 2 and 4, so processing; 0x04 has nothing above and falls through to the
        // printing key. A failed read counts as not processing.
        if (dmGetUint32(cKeyBpCurrentJobState, &job, index) >= 0 && (job >> 4) != 0 &&
            ((job & 0xF) == 1 || (job & 0xF) == 4 || (job & 0xF) == 5))
            s = eIppPrinterProcessing;
        else if (dmGetUint32(cKeyBpPeriphStatPrinting, &printing, index) >= 0 && printing != 0)
            s = eIppPrinterProcessing;
    }
    // Just a list of one entry is adjusted. "none" together with "toner-low-warning" stays as it
    // is.
    if (pPrinterStateReasons != nullptr && pPrinterStateReasons->size() == 1) {
        // A reference to the list's slot, so that the assignment below replaces the entry itself.
        char *&only = (*pPrinterStateReasons)[0];
        const char *replace = nullptr;
        if (s == eIppPrinterProcessing && strcmp(only, "none") == 0)
            replace = "spool-area-full-report";
        else if (s == eIppPrinterIdle && strcmp(only, "spool-area-full-report") == 0)
            replace = "none";
        if (replace != nullptr) {
            // The copy is made before the old text is freed; when memory runs out the list keeps
            // its valid entry.
            char *copy = strdup(replace);
            if (copy != nullptr) {
                free(only);
                only = copy;
            }
        }
    }
    return s;
}

// Reads the ten status keys in one list, turns them into at most one stopping reason, and asks
// getState only when there is none. Returns 0, or the internal error with state left as it was.
int IppPrinter::getPrinterState(prnt_attrib_rsp &)
{
    ippClearStrings(pPrinterStateReasons);
    enum {
        interv,
        attention,
        offline,
        needPaper,
        paperJam,
        tonerOut,
        overrun,
        memoryOut,
        coverOpen,
        outputError,
        // Not a key but their number, which sizes cKeys and v. The enumerators and cKeys must stay
        // in the same order, since v[k] is read by enumerator.
        keys
    };
    static const uint32_t cKeys[keys] = {cKeyBpPeriphStatIntervNeeded, cKeyBpPeriphStatAttention,
                                         cKeyBpPeriphStatOffline,      cKeyBpPeriphStatNeedPaper,
                                         cKeyBpPeriphStatPaperJam,     cKeyBpPeriphStatTonerOut,
                                         cKeyBpPeriphStatPrintOverrun, cKeyBpPeriphStatMemoryOut,
                                         cKeyBpPeriphStatCoverOpen,    cKeyBpPeriphStatOutputError};
    uint32_t v[keys] = {};
    DM_LIST_ID list = nullptr;
    if (dmListCreate(&list) < 0 || list == nullptr)
        return cStatusInternalError;
    int failed = 0;
    for (int k = 0; k < keys; k++)
        if (dmListAddUint32(list, cKeys[k], &v[k], index) < 0)
            failed = 1;
    int count = 0;
    if (!failed && dmListGet(list, &count) < 0)
        failed = 1;
    // Destroyed before the result is judged, so that the failure return does not leak the list.
    dmListDestroy(list);
    if (failed)
        return cStatusInternalError;
    // The detailed keys count only while intervention or attention is signalled. With tonerOut 1
    // and both signals 0, no toner warning is reported.
    if (v[interv] == 0 && v[attention] == 0)
        memset(v, 0, sizeof v);

    // The first match wins, so the order is the priority: needPaper and coverOpen together give
    // "media-empty-error". backplaneState and printerDeviceId are members outside v, so they are
    // still tested after v has been zeroed.
    const char *reason = nullptr;
    if (v[needPaper] != 0)
        reason = "media-empty-error";
    else if (v[paperJam] != 0)
        reason = "media-jam-error";
    else if (v[tonerOut] == 2 || v[tonerOut] == 3)
        reason = "toner-empty-error";
    else if (v[overrun] != 0)
        reason = "other-error";
    else if (v[memoryOut] != 0)
        reason = "spool-area-full-report";
    else if (v[coverOpen] != 0)
        reason = "door-open-error";
    else if (v[outputError] != 0)
        reason = "other-error";
    else if (backplaneState != 4)
        reason = "shutdown-error";
    else if (v[offline] != 0)
        reason = "paused-error";
    else if (printerDeviceId[0] == 0)
        reason = "shutdown-error";
    if (reason != nullptr) {
        ippAppendString(pPrinterStateReasons, reason);
        state = eIppPrinterStopped;
        return 0;
    }
    eIppPrinterState s = getState();
    if (!isState(s))
        return cStatusInternalError;
    state = s;
    ippAppendString(pPrinterStateReasons, s == eIppPrinterStopped ? "paused-error" : "none");
    // The value 1 is only a warning and joins the reason above without stopping the printer; 2 and
    // 3 were handled as empty before.
    if (v[tonerOut] == 1)
        ippAppendString(pPrinterStateReasons, "toner-low-warning");
    return 0;
}

// The web service's counterpart: the reasons come as names and are judged one by one. Null names
// leave the reasons cleared and state unchanged.
int IppPrinter::getPrinterState(prnt_attrib_rsp &, const char *const *names, int count)
{
    ippClearStrings(pPrinterStateReasons);
    // Names that stop the printer by themselves, whatever getState would say. The match is exact,
    // and the name is reported as it came.
    static const char *const cStopping[] = {"door-open",
                                            "media-needed",
                                            "media-jam-error",
                                            "toner-empty-error",
                                            "output-area-full-error",
                                            "paused",
                                            "fuser-over-temp-error",
                                            "fuser-under-temp-error",
                                            "marker-waste-full-error",
                                            "output-tray-missing",
                                            "media-empty-error"};
    if (names == nullptr)
        return 0;
    for (int k = 0; k < count; k++) {
        // A null entry becomes an empty text so that strcmp can take it; it matches no stopping
        // name.
        const char *name = names[k] != nullptr ? names[k] : "";
        bool stopping = false;
        for (const char *s : cStopping)
            stopping = stopping || strcmp(name, s) == 0;
        if (stopping) {
            ippAppendString(pPrinterStateReasons, name);
            state = eIppPrinterStopped;
            continue;
        }
        eIppPrinterState s = getState();
        // "none" would contradict a busy printer, so while processing it is reported as
        // "spool-area-full-report". Other names pass unchanged.
        bool none = strcmp(name, "none") == 0;
        switch (s) {
        case eIppPrinterIdle: ippAppendString(pPrinterStateReasons, name); break;
        case eIppPrinterProcessing:
            ippAppendString(pPrinterStateReasons, none ? "spool-area-full-report" : name);
            break;
        case eIppPrinterStopped: ippAppendString(pPrinterStateReasons, none ? "paused-error" : name); break;
        default: return cStatusInternalError;
        }
        state = s;
    }
    return 0;
}

// Replaces the reasons with the parts of a comma-separated text and leaves state alone.
// "paused,,none" gives two entries, since empty parts are skipped; null just clears the list.
void IppPrinter::setPrinterStateReasons(const char *names)
{
    ippClearStrings(pPrinterStateReasons);
    if (names == nullptr)
        return;
    const char *p = names;
    while (*p != 0) {
        const char *comma = strchr(p, ',');
        size_t n = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        if (n > 0) {
            char one[256];
            // A longer part is cut to 255 characters to leave room for the terminator.
            if (n >= sizeof one)
                n = sizeof one - 1;
            memcpy(one, p, n);
            one[n] = 0;
            ippAppendString(pPrinterStateReasons, one);
        }
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
}

// The row must be valid, which getPrinterAlert checks first. Field 6 holds column 7 of the table,
// as cAlertColumns gives it.
const char *IppPrinter::mapAlertCode(char *buffer, int k)
{
    return copyKeyword(buffer, keyword(cCodes, 2, 5, alerts[k][6]));
}

const char *IppPrinter::mapAlertGroup(char *buffer, int k)
{
    return copyKeyword(buffer, keyword(cGroups, 3, 15, alerts[k][3]));
}

const char *IppPrinter::mapAlertTrainingLevel(char *buffer, int k)
{
    return copyKeyword(buffer, keyword(cTrainings, 2, 5, alerts[k][2]));
}

const char *IppPrinter::mapAlertSevLevel(char *buffer, int k)
{
    return copyKeyword(buffer, keyword(cSeverities, 3, 2, alerts[k][1]));
}

// Writes one row as text and returns the length without the terminator. A row whose severity is
// still 0 has not been filled and gives 0, like a row out of range.
int IppPrinter::getPrinterAlert(int k, char *buffer, int size)
{
    if (k < 0 || k >= cAlerts || alerts[k][1] == 0 || buffer == nullptr || size <= 0)
        return 0;
    // Four buffers, because the four keywords must all be alive in the one snprintf call.
    char code[32], severity[32], training[32], group[32];
    int n = snprintf(
        buffer, (size_t)size, "code=%s;index=%d;severity=%s;training=%s;group=%s;groupindex=%d;location=%d;time=%d",
        mapAlertCode(code, k), (int)alerts[k][0], mapAlertSevLevel(severity, k), mapAlertTrainingLevel(training, k),
        mapAlertGroup(group, k), (int)alerts[k][4], (int)alerts[k][5], (int)alerts[k][7]);
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted. With size 100 and 130 characters wanted, 99 were
    // written and 99 is returned.
    return n < size ? n : size - 1;
}

namespace {
// What one walk carries from value to value: the row to fill next and the field, which stays the
// same for the whole column.
struct AlertWalk {
    int row;
    int field;
};
} // namespace

// The table is fetched by column, not by row: eight walks each fill one field of all rows through
// buildAlertField.
void IppPrinter::buildPrinterAlert()
{
    for (int field = 0; field < 8; field++) {
        // Only the last number varies: field 0 walks column 1 and field 7 walks column 9.
        uint32_t column[] = {2, 18, 1, 1, cAlertColumns[field]};
        AlertWalk walk = {0, field};
        ippPmlAccess(column, 5, cPmlWalk, PML_TYPE_INTEGER, &IppPrinter::buildAlertField, &walk);
    }
}

void IppPrinter::buildAlertField(const uint8_t *value, int length, void *argument)
{
    AlertWalk *walk = static_cast<AlertWalk *>(argument);
    // Values past the last row, or shorter than four bytes, are not stored.
    if (walk->row < cAlerts && length >= 4) {
        int32_t v;
        // memcpy, because the value's bytes need not be aligned for an int32_t.
        memcpy(&v, value, 4);
        alerts[walk->row][walk->field] = (uint32_t)v;
    }
    // Counted even when nothing was stored; otherwise later values would land one row too high and
    // no longer match the other columns.
    walk->row++;
}
