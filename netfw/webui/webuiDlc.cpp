// The DLC/LLC page "dlc_param.htm": the LLC protocol's switch, its connection state and the
// address of the LLC server that holds the printer.
#include <stdio.h>
#include <string.h>

#include "dmKeys04.h"
#include "dmKeys09.h"
#include "webuiNetPages.h"
#include "webuiProtoPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultDlc = 46, kBitDlc = 0x04;
const VorawebFormRow *const dlcForm = &vorawebForm_DLCForm;

} // namespace

extern "C" {

char *getDlcStatus(EwsContext_s *context)
{
    uint32_t state = 0;
    if (qvNgDataGet(cKeyDlcConnState, QV_DATA_UINT32, &state, sizeof state) < 0)
        return nullptr;
    static const int kTexts[][2] = {{1, 60}, {2, 4083}, {3, 4081}, {6, 4084}};
    for (auto &t : kTexts)
        if ((uint32_t)t[0] == state)
            return zvwebGetNlsStr(context, t[1]);
    return nullptr;
}

char *getLlcServerAddress(void)
{
    static char text[13];
    uint32_t state = 0;
    if (qvNgDataGet(cKeyDlcConnState, QV_DATA_UINT32, &state, sizeof state) < 0)
        return nullptr;
    text[0] = 0;
    if (state != 3)
        return text;
    uint8_t mac[6] = {};
    if (qvNgDataGet(cKeyDlcServerAddr, QV_DATA_STRUCT, mac, sizeof mac) < 0)
        return nullptr;
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (strcmp(text, "000000000000") == 0)
        text[0] = 0;
    return text;
}

void *ewaFormServe_DLCForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(dlcForm, values, "Apply", applybutton(context));
    webuiFormSetText(dlcForm, values, "cancel", cancelbutton(context));
    webuiFormSetWord(dlcForm, values, "DLC_enable", isProtocolEnabled(cKeySuDLCState) ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_DLCForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultDlc);
    if (!webuiFormReturned(dlcForm, values, "Apply"))
        return webuiFormReturned(dlcForm, values, "cancel") ? reply(context, "dlc_param.htm") : nullptr;
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage); // 6001
    // The session only tells that the configuration is free: the transport mask is the
    // protocol switches' own key, written directly as the protocols page writes it.
    tmAbort(session);
    uint32_t mask = word(cKeySuProtoStateExt);
    // Only the LLC bit changes: the other transports keep their stored bits.
    mask = ticked(dlcForm, values, "DLC_enable") ? mask | kBitDlc : mask & ~kBitDlc;
    if (qvNgDataSet(cKeySuProtoStateExt, QV_DATA_UINT32, &mask, sizeof mask) < 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />\n");
        return reply(context, kSuccessPage);
    }
    concatStrings(context, kNlsDone, "", "<br />");
    setLastConfigIP(context);
    return reply(context, kSuccessPage);
}

} // extern "C"
