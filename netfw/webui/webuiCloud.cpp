// The web services tab: "cloudconfig.htm" (the service's switch, registration, removal, the
// welcome page, refresh), its confirmation "cloudcfgconfirm.htm", the result page
// "cloudconfig_result.htm", the progress page "pellorregstate.htm" and the more-apps defaults
// "webserviceApps.htm"; the value functions the pages' conditions and texts ask.
#include <stdio.h>
#include <string.h>

#include "dmKeys60.h"
#include "ewsLang.h"
#include "webuiCloud.h"
#include "webuiMoreApps.h"
#include "webuiPageKit.h"
#include "webuiPeriph.h"

using namespace webuikit;

namespace {

constexpr int kNlsEnable = 374, kNlsRemove = 376, kNlsWelcome = 519, kNlsPending = 3233, kNlsBusyRegistering = 6671,
              kNlsOk = 4073, kNlsSupport = 4090;
constexpr uint32_t kResultCloud = 64, kResultMoreApps = 90;
constexpr const char kResultPage[] = "cloudconfig_result.htm";
constexpr const char kMainPage[] = "cloudconfig.htm";
// The progress page follows whichever command the manager runs.
constexpr const char kProgressPage[] = "/pellorregstate.htm";
constexpr uint32_t kCmdRegister = 1, kCmdUnregister = 2, kCmdCancel = 3, kCmdWelcome = 4, kCmdRemove = 5,
                   kCmdRefresh = 6;
constexpr int kPmlInt = 8, kPmlString = 16;
// A PML read waits at most 10 s (the web server task serves nothing meanwhile).
constexpr uint32_t kPmlTimeout = 10000000;

const VorawebFormRow *const cfgForm = &vorawebForm_cloudconfigForm;
const VorawebFormRow *const cnfmForm = &vorawebForm_cloudcfgcnfmForm;
const VorawebFormRow *const resForm = &vorawebForm_cloudcfgresForm;
const VorawebFormRow *const regForm = &vorawebForm_PellorRegStateForm;
const VorawebFormRow *const appsForm = &vorawebForm_MoreAppsForm;

void *commitFailed(EwsContext_s *context)
{
    concatStrings(context, kNlsCommitFailed, "", "<br />");
    return reply(context, kResultPage);
}

void *refused(EwsContext_s *context, void *session, int id)
{
    if (session != nullptr)
        tmAbort(session);
    zvwebGetNlsStr(context, id);
    return reply(context, kResultPage);
}

bool setCommand(void *session, uint32_t command)
{
    return tmSetValue(session, cKeyPellorMgrCommand, &command, 4, 0, 1) >= 0;
}

// The change the confirmation page asks about ("rmpellor" or "unregister"): the web server
// treats a query on a form page as that form's data, so the choice waits here.
char g_confirm[16];

void *confirm(const char *what)
{
    snprintf(g_confirm, sizeof g_confirm, "%s", what);
    return (void *)"/cloudcfgconfirm.htm";
}

bool addressSays(const char *what) { return strstr(getEmailAddress(), what) != nullptr; }

struct Help {
    int language;
    const char *dir;
};
const Help kHelpDirs[] = {{1, "fren"},  {2, "germ"},  {3, "span"},  {4, "ital"},  {5, "swed"},  {6, "dani"},
                          {7, "norw"},  {8, "dutc"},  {9, "finn"},  {11, "port"}, {12, "turk"}, {13, "poli"},
                          {14, "japa"}, {15, "tchi"}, {16, "schi"}, {17, "russ"}, {18, "czec"}, {19, "hung"},
                          {20, "kore"}, {21, ""},     {26, ""}};

} // namespace

extern "C" {

int cloudwebUIState(void)
{
    uint32_t command = word(cKeyPellorMgrCommand);
    bool idle = command == 0 || command == kCmdWelcome || command == kCmdRemove || command == kCmdRefresh;
    return word(cKeyPellorWebServiceStatus) == 1 && idle ? 130 : 140;
}

int cloudRegitrationState(void)
{
    if (word(cKeyPellorMgrCommand) != 0)
        return 20;
    switch (word(cKeyPellorMgrLastError)) {
    case 0: return 40;
    case 5: return 100;
    case 6: return 110;
    case 7:
    case 11:
    case 13: return 80;
    case 8: return 90;
    default: return 120;
    }
}

int PellorConnectionFaliure(void)
{
    if (cloudwebUIState() != 130)
        return 0;
    uint32_t status = word(cKeyPellorConnectionStatus);
    return status == 0 || status == 3 || status == 4 ? 1 : 0;
}

int BKTCtrlState(void)
{
    uint32_t v = 0;
    if (qvNgDataGet(cKeyPellorOptInCtrl, QV_DATA_UINT32, &v, sizeof v) < 0)
        return 65;
    return v != 0 ? 65 : 60;
}

char *getEmailAddress(void)
{
    static char address[256];
    static const uint32_t oid[4] = {1, 1, 25, 21};
    char value[258] = {};
    int n = webuiPmlRead(oid, 4, kPmlString, value, 256, kPmlTimeout);
    address[0] = 0;
    if (n >= 2) {
        size_t length = (size_t)n - 2 < sizeof address - 1 ? (size_t)n - 2 : sizeof address - 1;
        memcpy(address, value + 2, length);
        address[length] = 0;
    }
    return address;
}

int checkRegistered(void)
{
    const char *a = getEmailAddress();
    return a[0] != 0 && strstr(a, "Registering") == nullptr ? 1 : 0;
}

int CurrentlyRegistered(void)
{
    const char *a = getEmailAddress();
    char stored[257] = "";
    if (qvNgDataGet(cKeyPellorEmailAddr, QV_DATA_STRING, stored, sizeof stored - 1) < 0)
        stored[0] = 0;
    return a[0] != 0 && strcmp(a, stored) == 0 ? 1 : 0;
}

int isInterfaceSupportPellor(void)
{
    static const uint32_t oid[4] = {1, 1, 25, 32};
    uint32_t mask = 0;
    if (webuiPmlRead(oid, 4, kPmlInt, &mask, sizeof mask, kPmlTimeout) != (int)sizeof mask)
        mask = 0;
    switch (word(cKeyPellorMyInterface)) {
    case 1: return (mask & 0xE) != 0 ? 1 : 0;
    case 2: return (mask & 0xD) != 0 ? 1 : 0;
    case 4: return (mask & 0x7) != 0 ? 1 : 0;
    default: return 0;
    }
}

char *getPellorEwsHelpLinkHtml(EwsContext_s *context)
{
    static char link[51];
    int language = ewaGetLang(context);
    const char *dir = "engl";
    for (const Help &h : kHelpDirs)
        if (h.language == language)
            dir = h.dir;
    if (dir[0] == 0)
        link[0] = 0;
    else
        snprintf(link, sizeof link, "/help/%s/%s/pellor/pellor_ewshelp.htm", dir, dir);
    return link;
}

char *webDisplayPellorHelpBanner(EwsContext_s *context)
{
    static char banner[1024];
    static char support[ZVWEB_NLS_TEXT];
    int language = ewaGetLang(context);
    bool titled = !((language >= 1 && language <= 9) || (language >= 11 && language <= 21) || language == 26);
    const char *helpTitle =
        titled ? " title=\"Click this Help button to open a new browser window, which displays Help for the QV "
                 "Netvora Embedded Web Server.\""
               : "";
    const char *supportTitle = titled ? " title=\"Click this Support button to open a new browser window, which "
                                        "displays a list of additional resources.\""
                                      : "";
    char helpOpen[256], supportOpen[512];
    snprintf(helpOpen, sizeof helpOpen,
             "<div class=\"butSet\"><input type=\"button\" class=\"buttonHelp\" value=\"?\"%s "
             "onclick=\"javascript:window.open('",
             helpTitle);
    snprintf(supportOpen, sizeof supportOpen,
             "<div class=\"butSet\"><input type=\"button\" class=\"buttonPar\" value=\"%s\"%s "
             "onclick=\"javascript:window.open('",
             ConvertForHtmlDisplay(zvwebGetNlsStrBuf(context, kNlsSupport, support)), supportTitle);
    const char *close = "');\"/></div>";
    snprintf(banner, sizeof banner, "%s %s%s%s %s %s%s%s %s", "", helpOpen, getPellorEwsHelpLinkHtml(context), close,
             "<div class=\"bDivider\"></div>", supportOpen, "/support.htm", close, "<div class=\"clearFloats\"></div>");
    return banner;
}

char *webuiCloudStateText(EwsContext_s *context)
{
    static char text[ZVWEB_NLS_TEXT + 128];
    struct Row {
        int state;
        const char *text;
    } static const kTexts[] = {
        {20, "The request is in progress."},
        {40, "Done."},
        {80, "The cloud service could not be reached."},
        {90, "The printer is not ready for the cloud service."},
        {100, "The request was cancelled."},
        {110, "The cloud service is disabled."},
        {120, "The request failed."},
    };
    (void)context;
    int state = cloudRegitrationState();
    const char *shown = "";
    for (const Row &r : kTexts)
        if (r.state == state)
            shown = r.text;
    // While the manager runs the command the page reloads itself.
    snprintf(text, sizeof text, "%s%s", shown,
             state == 20 ? "<script type=\"text/javascript\">setTimeout(function(){window.location.reload();},"
                           "3000);</script>"
                         : "");
    return text;
}

char *webui_EnableQvWebService_Button(EwsContext_s *context)
{
    static char label[ZVWEB_NLS_TEXT];
    return zvwebGetNlsStrBuf(context, kNlsEnable, label);
}

char *webui_Remove_Button(EwsContext_s *context)
{
    static char label[ZVWEB_NLS_TEXT];
    return zvwebGetNlsStrBuf(context, kNlsRemove, label);
}

char *webui_PrintWelcomePage_Button(EwsContext_s *context)
{
    static char label[ZVWEB_NLS_TEXT];
    return zvwebGetNlsStrBuf(context, kNlsWelcome, label);
}

// ---- "/cloudconfig.htm"

void *ewaFormServe_cloudconfigForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(cfgForm, values, "RegisterDisable", webui_EnableQvWebService_Button(context));
    webuiFormSetText(cfgForm, values, "Register", webui_EnableQvWebService_Button(context));
    webuiFormSetText(cfgForm, values, "Remove", webui_Remove_Button(context));
    webuiFormSetText(cfgForm, values, "Refresh", refreshbutton(context));
    webuiFormSetText(cfgForm, values, "PrintWelcomePage", webui_PrintWelcomePage_Button(context));
    webuiFormSetText(cfgForm, values, "Apply", applybutton(context));
    webuiFormSetText(cfgForm, values, "cancel", cancelbutton(context));
    webuiFormSetWord(cfgForm, values, "EnableQVPellor", word(cKeyPellorConnectionCtrl) == 1 ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_cloudconfigForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultCloud);
    clearResult(context);
    if (word(cKeyPellorMgrCommand) != 0)
        return refused(context, nullptr, kNlsPending);
    bool apply = webuiFormReturned(cfgForm, values, "Apply") != 0,
         reg = webuiFormReturned(cfgForm, values, "Register") != 0,
         remove = webuiFormReturned(cfgForm, values, "Remove") != 0,
         refresh = webuiFormReturned(cfgForm, values, "Refresh") != 0,
         welcome = webuiFormReturned(cfgForm, values, "PrintWelcomePage") != 0;
    if (!apply && !reg && !remove && !refresh && !welcome) {
        if (webuiFormReturned(cfgForm, values, "cancel"))
            return reply(context, kMainPage);
        return commitFailed(context);
    }
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kResultPage); // 6001
    if (apply) {
        uint32_t wanted = ticked(cfgForm, values, "EnableQVPellor") ? 1 : 0;
        if (wanted == word(cKeyPellorConnectionCtrl)) {
            tmAbort(session);
            concatStrings(context, kNlsDone, "", "<br />");
            return reply(context, kResultPage);
        }
        if (wanted == 0) {
            tmAbort(session);
            return confirm("rmpellor");
        }
        tmSetValue(session, cKeyPellorConnectionCtrl, &wanted, 4, 0, 1);
        setCommand(session, kCmdRemove);
    } else if (refresh) {
        setCommand(session, kCmdRefresh);
    } else if (welcome) {
        setCommand(session, kCmdWelcome);
    } else if (reg) {
        if (addressSays("Registering"))
            return refused(context, session, kNlsBusyRegistering);
        setCommand(session, kCmdRegister);
    } else {
        tmAbort(session);
        return confirm("unregister");
    }
    int error = 0;
    if (tmCommit(session, &error) != 0)
        return commitFailed(context);
    setLastConfigIP(context);
    return (void *)kProgressPage;
}

// ---- "/cloudcfgconfirm.htm"

void *ewaFormServe_cloudcfgcnfmForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    webuiFormSetText(cnfmForm, values, "ok", zvwebGetNlsStrBuf(context, kNlsOk, ok));
    webuiFormSetText(cnfmForm, values, "cancel", cancelbutton(context));
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    webuiFormSetWord(cnfmForm, values, "Hide", c != nullptr ? c->resultPage : 0);
    webuiFormSetText(cnfmForm, values, "navigate", g_confirm);
    return nullptr;
}

void *ewaFormSubmit_cloudcfgcnfmForm(EwsContext_s *context, void *values)
{
    bool ok = webuiFormReturned(cnfmForm, values, "ok") != 0, cancel = webuiFormReturned(cnfmForm, values, "cancel");
    if (!ok && !cancel)
        return nullptr;
    clearResult(context);
    setResultPage(context, kResultCloud);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kResultPage); // 6001
    if (!ok) {
        tmAbort(session);
        return reply(context, kMainPage);
    }
    const char *navigate = webuiFormText(cnfmForm, values, "navigate");
    g_confirm[0] = 0;
    bool removal = strcmp(navigate, "rmpellor") == 0;
    if (strcmp(navigate, "unregister") == 0) {
        if (addressSays("UnRegistering"))
            return refused(context, session, kNlsBusyRegistering);
        setCommand(session, kCmdUnregister);
    } else if (removal) {
        uint32_t off = 0;
        tmSetValue(session, cKeyPellorConnectionCtrl, &off, 4, 0, 1);
        setCommand(session, kCmdRemove);
    }
    int error = 0;
    if (tmCommit(session, &error) != 0)
        return commitFailed(context);
    setLastConfigIP(context);
    return (void *)kProgressPage;
}

// ---- "/cloudconfig_result.htm"

void *ewaFormServe_cloudcfgresForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    webuiFormSetText(resForm, values, "ok", zvwebGetNlsStrBuf(context, kNlsOk, ok));
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    webuiFormSetWord(resForm, values, "Hide", c != nullptr ? c->resultPage : 0);
    return nullptr;
}

void *ewaFormSubmit_cloudcfgresForm(EwsContext_s *context, void *values)
{
    if (!webuiFormReturned(resForm, values, "ok"))
        return nullptr;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardRestore = 0;
    switch (webuiFormWord(resForm, values, "Hide")) {
    case 64: return reply(context, kMainPage);
    case 65: return reply(context, "webserviceproxy.htm");
    case 66: return reply(context, "webserviceDebug.htm");
    case 90: return reply(context, "webserviceApps.htm");
    default: return nullptr;
    }
}

// ---- "/pellorregstate.htm"

void *ewaFormServe_PellorRegStateForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    webuiFormSetText(regForm, values, "Apply", zvwebGetNlsStrBuf(context, kNlsOk, ok));
    webuiFormSetText(regForm, values, "Cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_PellorRegStateForm(EwsContext_s *context, void *values)
{
    if (webuiFormReturned(regForm, values, "Apply"))
        return reply(context, kMainPage);
    if (webuiFormReturned(regForm, values, "Cancel")) {
        setWordDirect(cKeyPellorMgrCommand, kCmdCancel);
        return (void *)kProgressPage;
    }
    return nullptr;
}

// ---- "/webserviceApps.htm"

void *ewaFormServe_MoreAppsForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(appsForm, values, "Apply", applybutton(context));
    webuiFormSetText(appsForm, values, "Cancel", cancelbutton(context));
    char answer[2048] = " ";
    if (moreAppsWebserviceReq(1, answer, sizeof answer - 1, 2) != 0) {
        printf("Error in HTTPMoreAppsWebservice get \n");
        return nullptr;
    }
    char text[64];
    bool enabled = ParseWebservice(answer, 1, text, sizeof text) == 1 && strcmp(text, "enabled") == 0;
    webuiFormSetWord(appsForm, values, "EnableMoreApps", enabled ? 1 : 0);
    bool create = ParseWebservice(answer, 2, text, sizeof text) == 1 && strcmp(text, "true") == 0;
    webuiFormSetWord(appsForm, values, "CreaUsrAcc", create ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_MoreAppsForm(EwsContext_s *context, void *values)
{
    clearResult(context);
    setResultPage(context, kResultMoreApps);
    if (webuiFormReturned(appsForm, values, "Apply")) {
        char request[2048];
        bool built = moreAppsPutEnvelope(request, sizeof request, ticked(appsForm, values, "EnableMoreApps"),
                                         ticked(appsForm, values, "CreaUsrAcc")) > 0;
        bool sent = built && moreAppsWebserviceReq(0, request, sizeof request - 1, 1) == 0;
        concatStrings(context, sent ? kNlsDone : kNlsCommitFailed, "", "<br />\n");
        return reply(context, kResultPage);
    }
    if (webuiFormReturned(appsForm, values, "Cancel"))
        return reply(context, "webserviceApps.htm");
    return nullptr;
}

} // extern "C"
