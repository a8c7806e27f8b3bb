// The device announcement agent's page "announcement.htm": whether the agent runs, the
// announcement server it reports to and whether it needs a trusted server. The page and its form
// target are in the administrator's realm: the server it names receives the card's reports.
#include <stdio.h>
#include <string.h>

#include "dmKeys63.h"
#include "qvUtilLib.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"
#include "webuiProtoPages.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultAnnounce = 72;
constexpr int kNlsBadServer = 3258;
const VorawebFormRow *const agentForm = &vorawebForm_AnnounceAgent;

} // namespace

extern "C" {

void *ewaFormServe_AnnounceAgent(EwsContext_s *context, void *values)
{
    static char server[256];
    webuiFormSetWord(agentForm, values, "En_DeviceAgent", word(cKeyQvDapAnnounceState) != 0 ? 1 : 0);
    webuiFormSetWord(agentForm, values, "En_DeviceAuth", word(cKeyQvDapRequireTrustedAuth) != 0 ? 1 : 0);
    if (qvNgDataGet(cKeyQvDapManualServer, QV_DATA_STRING, server, sizeof server - 1) < 0)
        server[0] = 0;
    server[sizeof server - 1] = 0;
    webuiFormSetText(agentForm, values, "ConfigIPAddr", server);
    webuiFormSetText(agentForm, values, "Apply", applybutton(context));
    webuiFormSetText(agentForm, values, "cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_AnnounceAgent(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultAnnounce);
    if (!webuiFormReturned(agentForm, values, "Apply"))
        return webuiFormReturned(agentForm, values, "cancel") ? reply(context, "announcement.htm") : nullptr;
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage); // 6001
    uint32_t agent = ticked(agentForm, values, "En_DeviceAgent") ? 1 : 0,
             trusted = ticked(agentForm, values, "En_DeviceAuth") ? 1 : 0;
    tmSetValue(session, cKeyQvDapAnnounceState, &agent, 4, 0, 1);
    tmSetValue(session, cKeyQvDapRequireTrustedAuth, &trusted, 4, 0, 1);
    if (webuiFormReturned(agentForm, values, "ConfigIPAddr")) {
        const char *text = webuiFormText(agentForm, values, "ConfigIPAddr");
        // A refused address stops the page: nothing of it is written.
        if (qvUtilSetStrValue(session, cKeyQvDapManualServer, text, (int)strlen(text) + 1, 0) != 0) {
            tmAbort(session);
            concatStrings(context, kNlsBadServer, "", "<br />");
            return reply(context, kSuccessPage);
        }
    }
    int error = 0;
    bool committed = tmCommit(session, &error) == 0;
    if (committed)
        setLastConfigIP(context);
    concatStrings(context, committed ? kNlsDone : kNlsCommitFailed, "", "<br />");
    return reply(context, kSuccessPage);
}

} // extern "C"
