// The LPD queue page "/lpd_queues.htm": the four fixed queues as a table, the six user queues
// and the eight strings as repeated rows, and the default queue, written in one session.
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "lpdQueue.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultLpd = 47;
constexpr uint32_t kFixedQueues = 4, kUserQueues = 6;
constexpr uint32_t kOptionRaw = 43, kOptionText = 44, kOptionAuto = 32, kOptionBinps = 45;
constexpr int kNlsBadString = 361, kNlsBadQueue = 360, kNlsDupString = 6058, kNlsDupQueue = 6057,
              kNlsDefaultInUse = 6465, kNlsQueue = 182, kNlsUnknownString = 3089, kNlsNoDefault = 6466,
              kNlsDefaultUnknown = 6056, kNlsUnknownKind = 61;

const VorawebFormRow *const lpd = &vorawebForm_LpdForm;

// A string record as the page reads and writes it: the name and the whole value.
struct StringRecord {
    char name[33];
    char value[241];
};
static_assert(sizeof(StringRecord) == LPD_STRING_EXPANDED, "string records are 274 bytes");

StringRecord lpdStrings[LPD_STRING_ROWS];

uint32_t kindOfOption(uint32_t option)
{
    switch (option) {
    case kOptionText: return 1;
    case kOptionAuto: return 2;
    case kOptionBinps: return 3;
    default: return 0;
    }
}

uint32_t optionOfKind(uint32_t kind)
{
    static const uint32_t kOptions[] = {kOptionRaw, kOptionText, kOptionAuto, kOptionBinps};
    return kind < 4 ? kOptions[kind] : kOptionRaw;
}

// Appends text to resultText (cut at its end).
void appendText(EwsContext_s *context, const char *text)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return;
    size_t used = strnlen(c->resultText, sizeof c->resultText - 1);
    snprintf(c->resultText + used, sizeof c->resultText - used, "%s", text);
}

void appendNls(EwsContext_s *context, int id, const char *suffix)
{
    char text[ZVWEB_NLS_TEXT];
    appendText(context, zvwebGetNlsStrBuf(context, id, text));
    appendText(context, suffix);
}

// resultText := message id with its placeholder the number n.
void formatted(EwsContext_s *context, int id, int n)
{
    char text[ZVWEB_NLS_TEXT], out[ZVWEB_NLS_TEXT + 16];
    zvwebGetNlsStrBuf(context, id, text);
    char *at = strstr(text, "%1");
    if (at != nullptr)
        snprintf(out, sizeof out, "%.*s%d%s", (int)(at - text), text, n, at + 2);
    else
        snprintf(out, sizeof out, "%s %d", text, n);
    setResult(context, out);
}

void number(EwsContext_s *context, const char *format, int n)
{
    char t[24];
    snprintf(t, sizeof t, format, n);
    appendText(context, t);
}

uint32_t iteration(EwsContext_s *context)
{
    const uint32_t *n = (const uint32_t *)ewsContextIteratorN(context, 0);
    return n != nullptr ? *n : 0;
}

const char *rowColour(uint32_t n) { return n % 2 == 1 ? "#EEEEEE" : "#CCCCCC"; }

char *decimal(uint32_t n)
{
    static char t[12];
    snprintf(t, sizeof t, "%u", (unsigned)n);
    return t;
}

} // namespace

namespace webuikit {
lpdQueueRecord_t lpdQueueEntries[LPD_QUEUE_ROWS];
}

extern "C" {

int isLPDQEnabled(void) { return 1; }

void *webuiLpdFixedQueues(EwsContext_s *context)
{
    static uint32_t pass;
    if (ewsContextIteratorN(context, 0) == nullptr)
        pass = 0; // a new iteration
    if (pass >= kFixedQueues) {
        pass = 0;
        return nullptr;
    }
    pass++;
    return &pass;
}

uint32_t *webuiLpdQueueNumber(EwsContext_s *context)
{
    static uint32_t n;
    n = iteration(context);
    return &n;
}

uint32_t *webuiLpdQueueRows(EwsContext_s *)
{
    static uint32_t rows;
    rows = word(mirlKeyLPDCtrl) == 1 && isLPDQEnabled() ? kUserQueues : 0;
    return &rows;
}

uint32_t *webuiLpdStringRows(EwsContext_s *)
{
    static uint32_t rows;
    rows = word(mirlKeyLPDCtrl) == 1 && isLPDQEnabled() ? LPD_STRING_ROWS : 0;
    return &rows;
}

int stripLeadingSpaces(const char *source, char *destination, int length)
{
    if (source == nullptr || destination == nullptr || length <= 0)
        return 0;
    while (*source == ' ')
        source++;
    size_t n = strnlen(source, (size_t)length - 1);
    memcpy(destination, source, n);
    destination[n] = 0;
    return 0;
}

char *getLpdQueueEntry(EwsContext_s *context, int selector)
{
    uint32_t n = iteration(context);
    if (selector == 1)
        return (char *)rowColour(n);
    if (selector == 2)
        return decimal(n);
    if (selector < 3 || selector > 6 || n < 1 || n > LPD_QUEUE_ROWS)
        return nullptr;
    lpdQueueRecord_t q = {};
    void *session = readOnlySession();
    int r = session != nullptr ? tmGetValue(session, mirlKeyLPDQueueEntries, &q, sizeof q, (int)n - 1, 1) : -1;
    endSession(session);
    if (r < 0)
        return nullptr;
    q.name[32] = q.prepend[32] = q.append[32] = 0;
    if (selector == 6) {
        static const char *const kKinds[] = {"RAW", "TEXT", "AUTO", "BINPS"};
        if (q.processing < 4)
            return (char *)kKinds[q.processing];
        return zvwebGetNlsStr(context, kNlsUnknownKind);
    }
    const char *t = selector == 3 ? q.name : selector == 4 ? q.prepend : q.append;
    return t[0] != 0 ? ConvertForHtmlDisplay(t) : (char *)"&nbsp;";
}

char *getLpdQueueInput(EwsContext_s *context, int selector)
{
    uint32_t r = ewsContextRepetition(context) + 5;
    return selector == 1 ? (char *)rowColour(r) : selector == 2 ? decimal(r) : nullptr;
}

char *getLpdQueueString(EwsContext_s *context, int selector)
{
    uint32_t r = ewsContextRepetition(context) + 1;
    return selector == 1 ? (char *)rowColour(r) : selector == 2 ? decimal(r) : nullptr;
}

void *ewaFormServe_LpdForm(EwsContext_s *context, void *values)
{
    static char defaultQueue[LPD_DEFAULT_QUEUE_SIZE];
    void *session = readOnlySession();
    uint32_t queues = webuiFormRowCount(lpd, values, "qName5");
    for (uint32_t i = 0; i < queues && i < kUserQueues; i++) {
        lpdQueueRecord_t &q = lpdQueueEntries[i + kFixedQueues];
        memset(&q, 0, sizeof q);
        tmGetValue(session, mirlKeyLPDQueueEntries, &q, sizeof q, (int)(i + kFixedQueues), 1);
        q.name[32] = q.prepend[32] = q.append[32] = 0;
        webuiFormRowSetText(lpd, values, i, "qName5", q.name);
        webuiFormRowSetText(lpd, values, i, "qPrependName5", q.prepend);
        webuiFormRowSetText(lpd, values, i, "qAppendName5", q.append);
        webuiFormRowSetWord(lpd, values, i, "qProcType5", optionOfKind(q.processing));
    }
    memset(defaultQueue, 0, sizeof defaultQueue);
    tmGetValue(session, mirlKeyLPDDefaultQueue, defaultQueue, sizeof defaultQueue, 0, 0);
    defaultQueue[sizeof defaultQueue - 1] = 0;
    webuiFormSetText(lpd, values, "DefaultQueue", defaultQueue);
    uint32_t strings = webuiFormRowCount(lpd, values, "String1");
    for (uint32_t j = 0; j < strings && j < LPD_STRING_ROWS; j++) {
        StringRecord &s = lpdStrings[j];
        memset(&s, 0, sizeof s);
        tmGetValue(session, mirlKeyLPDQueueStrings, &s, sizeof s, (int)j, 1);
        s.name[32] = s.value[240] = 0;
        webuiFormRowSetText(lpd, values, j, "String1", s.name);
        webuiFormRowSetText(lpd, values, j, "Value1", s.value);
    }
    endSession(session);
    webuiFormSetText(lpd, values, "Apply", applybutton(context));
    webuiFormSetText(lpd, values, "cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_LpdForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultLpd);
    if (!webuiFormReturned(lpd, values, "DefaultQueue"))
        return nullptr;
    if (!webuiFormReturned(lpd, values, "Apply"))
        return webuiFormReturned(lpd, values, "cancel") ? reply(context, "lpd_queues.htm") : nullptr;
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    bool failed = false;

    // Strings: the named rows packed to the front, the rest zeroed; every row written.
    uint32_t strings = webuiFormRowCount(lpd, values, "String1");
    if (strings > LPD_STRING_ROWS)
        strings = LPD_STRING_ROWS;
    StringRecord packed[LPD_STRING_ROWS] = {};
    uint32_t used = 0;
    for (uint32_t j = 0; j < strings; j++) {
        const char *name = webuiFormRowText(lpd, values, j, "String1");
        if (name[0] == 0)
            continue;
        stripLeadingSpaces(name, packed[used].name, 33);
        stripLeadingSpaces(webuiFormRowText(lpd, values, j, "Value1"), packed[used].value, 241);
        used++;
    }
    for (uint32_t j = 0; j < strings; j++) {
        int r = tmSetValue(session, mirlKeyLPDQueueStrings, &packed[j], sizeof packed[j], (int)j, 1);
        if (r == LPD_E_STRING_NAME) {
            formatted(context, kNlsBadString, (int)j + 1);
            failed = true;
        } else if (r == LPD_E_DUPLICATE) {
            appendNls(context, kNlsDupString, "");
            number(context, "%d. ", (int)j + 1);
            failed = true;
        }
    }

    // User queues, packed the same way by their names.
    uint32_t queues = webuiFormRowCount(lpd, values, "qName5");
    if (queues > kUserQueues)
        queues = kUserQueues;
    lpdQueueRecord_t records[kUserQueues] = {};
    used = 0;
    for (uint32_t i = 0; i < queues; i++) {
        const char *name = webuiFormRowText(lpd, values, i, "qName5");
        if (name[0] == 0)
            continue;
        lpdQueueRecord_t &q = records[used++];
        stripLeadingSpaces(name, q.name, 33);
        stripLeadingSpaces(webuiFormRowText(lpd, values, i, "qPrependName5"), q.prepend, 33);
        stripLeadingSpaces(webuiFormRowText(lpd, values, i, "qAppendName5"), q.append, 33);
        q.processing = kindOfOption(webuiFormRowWord(lpd, values, i, "qProcType5"));
    }
    for (uint32_t i = 0; i < queues; i++) {
        int r = tmSetValue(session, mirlKeyLPDQueueEntries, &records[i], sizeof records[i], (int)(i + kFixedQueues), 1);
        int queue = (int)(i + 5);
        if (r == LPD_E_QUEUE_NAME) {
            formatted(context, kNlsBadQueue, queue);
        } else if (r == LPD_E_DEFAULT_QUEUE) {
            appendNls(context, kNlsDefaultInUse, ".<br />");
        } else if (r == LPD_E_UNKNOWN_NAME) {
            appendNls(context, kNlsQueue, " ");
            number(context, "%d: ", queue);
            appendNls(context, kNlsUnknownString, ".<br /> ");
        } else if (r == LPD_E_DUPLICATE) {
            appendNls(context, kNlsDupQueue, "");
            number(context, "%d. ", queue);
        } else {
            continue;
        }
        failed = true;
    }

    char def[LPD_DEFAULT_QUEUE_SIZE] = {};
    cut(def, sizeof def, webuiFormText(lpd, values, "DefaultQueue"), 32);
    int r = tmSetValue(session, mirlKeyLPDDefaultQueue, def, sizeof def, 0, 0);
    if (r == LPD_E_NO_DEFAULT) {
        appendNls(context, kNlsNoDefault, ".<br />");
        failed = true;
    } else if (r == LPD_E_UNKNOWN_NAME) {
        appendNls(context, kNlsDefaultUnknown, "<br />");
        failed = true;
    }

    if (failed) {
        endSession(session);
        return reply(context, kSuccessPage);
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        appendNls(context, kNlsCommitFailed, "<br />");
        return reply(context, kSuccessPage);
    }
    setLastConfigIP(context);
    appendNls(context, kNlsDone, "<br />");
    return reply(context, kSuccessPage);
}

} // extern "C"
