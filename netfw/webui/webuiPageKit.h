// Small helpers shared by the networking tab's settings pages (private to the library).
#ifndef WEBUI_PAGE_KIT_H
#define WEBUI_PAGE_KIT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewsPage.h"
#include "lpdQueue.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiResults.h"
#include "webuiTcpip.h"
#include "webuiNetPages.h"

namespace webuikit {

constexpr const char kSuccessPage[] = "success_result.htm";
constexpr int kNlsDone = 6000, kNlsBusy = 6001, kNlsCommitFailed = 6236;

inline void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

inline void setResultPage(EwsContext_s *context, uint32_t page)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = page;
}

inline void clearResult(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultText[0] = 0;
}

// resultText := text (cut to the record).
inline void setResult(EwsContext_s *context, const char *text)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        snprintf(c->resultText, sizeof c->resultText, "%s", text);
}

// A word of the store read directly; 0 when unreadable.
inline uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

inline void setWordDirect(uint32_t key, uint32_t value) { qvNgDataSet(key, QV_DATA_UINT32, &value, sizeof value); }

// A read-only session of the web configurator (may be null).
inline void *readOnlySession()
{
    int error = 0;
    return tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
}
inline void endSession(void *session)
{
    if (session != nullptr)
        tmAbort(session);
}

// A word through a session; false when unreadable.
inline bool sessionWord(void *session, uint32_t key, uint32_t *out, int index = 0)
{
    *out = 0;
    return tmGetValue(session, key, out, 4, index, 0) >= 0;
}

inline bool ticked(const VorawebFormRow *form, void *values, const char *name)
{
    return webuiFormReturned(form, values, name) && webuiFormWord(form, values, name) != 0;
}

// A text copied and cut to at most max characters.
inline void cut(char *out, size_t size, const char *text, size_t max)
{
    size_t n = strnlen(text, max < size - 1 ? max : size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// The LPD queue records the LPD page read last (the services page's option list reads the user
// queues, entries 4 to 9).
extern lpdQueueRecord_t lpdQueueEntries[LPD_QUEUE_ROWS];

} // namespace webuikit

#endif
