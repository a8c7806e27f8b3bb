// The web services tab's proxy page "webserviceproxy.htm" (the HTTP proxy of the card's web
// services and cloud clients) and the cloud stack pages "webserviceDebug.htm" (the stack, the
// model number, the user-defined stack's server and flags) and "pellordebugtemplate.htm".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys30.h"
#include "dmKeys60.h"
#include "pellorKeys.h"
#include "webuiCloud.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr int kNlsBadProxy = 6344, kNlsCheckProxy = 6345, kNlsBadPort = 6346, kNlsBadExceptions1 = 6378,
              kNlsBadExceptions2 = 6379, kNlsBadExceptions3 = 6380;
constexpr int kNlsServer = 4385, kNlsUser = 4386, kNlsPassword = 4387;
constexpr uint32_t kResultProxy = 65, kResultDebug = 66, kResultProxyNetworking = 92;
constexpr const char kResultPage[] = "cloudconfig_result.htm";
constexpr const char kMask[] = "**********";
constexpr int kLastStack = offRampStackCount - 1;

const VorawebFormRow *const proxyForm = &vorawebForm_PellorProxyForm;
const VorawebFormRow *const debugForm = &vorawebForm_PellorDebugForm;
const VorawebFormRow *const tmplForm = &vorawebForm_Pellordebugtmpl;

// A port of 1 to 65535 in decimal digits only.
bool portValue(const char *text, uint32_t *port)
{
    size_t n = strlen(text);
    if (n == 0 || n > 5 || strspn(text, "0123456789") != n)
        return false;
    unsigned long v = strtoul(text, nullptr, 10);
    if (v < 1 || v > 65535)
        return false;
    *port = (uint32_t)v;
    return true;
}

bool setText(void *session, uint32_t key, const char *text, size_t max)
{
    char value[257];
    cut(value, sizeof value, text, max);
    return tmSetValue(session, key, value, (int)strlen(value) + 1, 0, 1) >= 0;
}

// Appends a text to the collected messages when it fits whole (the result text stays within its
// 512 bytes; a message that does not fit is dropped, not cut).
void appendWhole(char *collected, size_t size, const char *text)
{
    size_t used = strlen(collected), n = strlen(text);
    if (used + n < size) {
        memcpy(collected + used, text, n);
        collected[used + n] = 0;
    }
}

// Appends the refusal of a proxy string (its item's name in both messages) to the collected text.
void appendRefused(EwsContext_s *context, char *collected, size_t size, int item)
{
    char line[ZVWEB_NLS_TEXT * 4] = "";
    const char *first = zvwebGetNlsStrParams(context, kNlsBadProxy, item, 0);
    appendWhole(line, sizeof line, first != nullptr ? first : "");
    appendWhole(line, sizeof line, ". ");
    const char *second = zvwebGetNlsStrParams(context, kNlsCheckProxy, item, 0);
    appendWhole(line, sizeof line, second != nullptr ? second : "");
    appendWhole(line, sizeof line, ". <br />\n");
    appendWhole(collected, size, line);
}

void appendText(EwsContext_s *context, char *collected, size_t size, int id, const char *suffix)
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    appendWhole(collected, size, text);
    appendWhole(collected, size, suffix);
}

const char *enabledText(int flag) { return flag == 1 ? "Enabled" : "Disabled"; }

} // namespace

extern "C" {

// ---- "/webserviceproxy.htm"

void *ewaFormServe_PellorProxyForm(EwsContext_s *context, void *values)
{
    static char server[255], port[12], user[65], exceptions[256];
    char stored[257] = "";
    if (qvNgDataGet(mirlKeyVoraWebProxyServerId, QV_DATA_STRING, stored, sizeof stored - 1) < 0 ||
        strcmp(stored, "0.0.0.0") == 0)
        stored[0] = 0;
    cut(server, sizeof server, stored, 254);
    webuiFormSetText(proxyForm, values, "cloudproxy_server", server);
    snprintf(port, sizeof port, "%u", (unsigned)word(mirlKeyVoraWebProxyServerPort));
    webuiFormSetText(proxyForm, values, "cloudproxy_port", port);
    if (qvNgDataGet(mirlKeyVoraWebProxyUserName, QV_DATA_STRING, stored, sizeof stored - 1) < 0)
        stored[0] = 0;
    cut(user, sizeof user, stored, 64);
    webuiFormSetText(proxyForm, values, "cloudproxy_username", user);
    // The stored password never reaches the page: its mask only tells that there is one.
    char password[33] = "";
    if (qvNgDataGet(mirlKeyVoraWebProxyUserPasswd, QV_DATA_STRING, password, sizeof password) < 0)
        password[0] = 0;
    webuiFormSetText(proxyForm, values, "cloudproxy_password", password[0] != 0 ? kMask : "");
    memset(password, 0, sizeof password);
    if (qvNgDataGet(mirlKeyVoraWebProxyExceptionList, QV_DATA_STRING, stored, sizeof stored - 1) < 0)
        stored[0] = 0;
    cut(exceptions, sizeof exceptions, stored, 255);
    webuiFormSetText(proxyForm, values, "cloudproxy_exceptions", exceptions);
    if (verifyCGIQueryString(context, "Networking") != nullptr)
        webuiFormSetText(proxyForm, values, "navigator", "Networking");
    webuiFormSetText(proxyForm, values, "Apply", applybutton(context));
    webuiFormSetText(proxyForm, values, "cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_PellorProxyForm(EwsContext_s *context, void *values)
{
    bool networking = strcmp(webuiFormText(proxyForm, values, "navigator"), "Networking") == 0;
    setResultPage(context, networking ? kResultProxyNetworking : kResultProxy);
    clearResult(context);
    const char *answer = networking ? kSuccessPage : kResultPage;
    if (!webuiFormReturned(proxyForm, values, "Apply")) {
        if (!webuiFormReturned(proxyForm, values, "cancel"))
            return nullptr;
        return networking ? (void *)"/webserviceproxy.htm?Networking" : reply(context, "webserviceproxy.htm");
    }
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kResultPage); // 6001
    char collected[512] = "";
    bool failed = false;
    struct Item {
        const char *field;
        uint32_t key;
        size_t max;
        int nls;
    } const items[] = {{"cloudproxy_server", mirlKeyVoraWebProxyServerId, 256, kNlsServer},
                       {"cloudproxy_username", mirlKeyVoraWebProxyUserName, 64, kNlsUser},
                       {"cloudproxy_password", mirlKeyVoraWebProxyUserPasswd, 256, kNlsPassword}};
    for (const Item &item : items) {
        if (!webuiFormReturned(proxyForm, values, item.field))
            continue;
        const char *text = webuiFormText(proxyForm, values, item.field);
        if (item.key == mirlKeyVoraWebProxyUserPasswd && strcmp(text, kMask) == 0)
            continue; // the mask keeps the stored password
        if (!setText(session, item.key, text, item.max)) {
            appendRefused(context, collected, sizeof collected, item.nls);
            failed = true;
        }
    }
    if (webuiFormReturned(proxyForm, values, "cloudproxy_port")) {
        uint32_t port = 0;
        if (!portValue(webuiFormText(proxyForm, values, "cloudproxy_port"), &port) ||
            tmSetValue(session, mirlKeyVoraWebProxyServerPort, &port, 4, 0, 1) < 0) {
            appendText(context, collected, sizeof collected, kNlsBadPort, "<br />");
            failed = true;
        }
    }
    if (webuiFormReturned(proxyForm, values, "cloudproxy_exceptions") &&
        !setText(session, mirlKeyVoraWebProxyExceptionList, webuiFormText(proxyForm, values, "cloudproxy_exceptions"),
                 255)) {
        appendText(context, collected, sizeof collected, kNlsBadExceptions1, "");
        appendText(context, collected, sizeof collected, kNlsBadExceptions2, "");
        appendText(context, collected, sizeof collected, kNlsBadExceptions3, "<br />");
        failed = true;
    }
    if (failed) {
        tmAbort(session);
        setResult(context, collected);
        return reply(context, answer);
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />");
    } else {
        setLastConfigIP(context);
        concatStrings(context, kNlsDone, "", "<br />");
    }
    return reply(context, answer);
}

// ---- the cloud stacks

void *ewaFormSelect_stackSelection(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static int position, count;
    static int32_t value;
    static char name[64];
    (void)context;
    if (handle == nullptr) {
        position = 0;
        count = offRampStackCount;
    }
    if (position >= count) {
        position = 0;
        count = 0;
        return nullptr;
    }
    value = position;
    cut(name, sizeof name, offRampStacks[position].name, sizeof name - 1);
    option->value = &value;
    option->text = name;
    option->selected = (uint32_t)position == word(cKeyPellorOfframpServerIndx) ? 1 : 0;
    position++;
    return &position;
}

char *getStackSelected(EwsContext_s *context, int stack, int selector)
{
    static char text[512];
    (void)context;
    if (stack < 0 || stack >= offRampStackCount)
        stack = kLastStack;
    const offRampStack &row = offRampStacks[stack];
    const char *shown = nullptr;
    switch (selector) {
    case 1: shown = row.name; break;
    case 2: shown = PellorGetWebServiceStatusDmStr(word(cKeyPellorWebServiceStatus)); break;
    case 3: shown = PellorGetConnectionStatusDmStr(word(cKeyPellorConnectionStatus)); break;
    case 4: shown = row.registrationUrl; break;
    case 5: shown = row.schemaVersion; break;
    case 6: shown = enabledText(row.registrationCertValidation); break;
    case 7: shown = row.sipRootUrl; break;
    case 8: shown = enabledText(row.sipCertValidation); break;
    case 9: shown = enabledText(row.developmentCredential); break;
    default: return nullptr;
    }
    // The user-defined stack's address is what a page stored: shown escaped.
    snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(shown != nullptr ? shown : ""));
    return text;
}

int16_t ewaGetStackQueryString(EwsContext_s *context)
{
    char query[513] = "";
    if (ewsCGIQueryString(context, query, sizeof query) <= 0)
        return 0;
    const char *at = strstr(query, "Stack=");
    if (at == nullptr)
        return 0;
    long stack = strtol(at + 6, nullptr, 10);
    if (stack < 0 || stack > kLastStack)
        stack = kLastStack;
    return (int16_t)stack;
}

// ---- "/webserviceDebug.htm"

void *ewaFormServe_PellorDebugForm(EwsContext_s *context, void *values)
{
    (void)context;
    (void)values;
    return nullptr;
}

void *ewaFormSubmit_PellorDebugForm(EwsContext_s *context, void *values)
{
    static char address[257];
    if (!webuiFormReturned(debugForm, values, "Apply")) {
        if (webuiFormReturned(debugForm, values, "Cancel"))
            return reply(context, "/webserviceDebug.htm");
        return nullptr;
    }
    clearResult(context);
    char model[15];
    cut(model, sizeof model, webuiFormText(debugForm, values, "PrntModelNumber"), 14);
    qvNgDataSet(cKeyPellorCloudModelNumber, QV_DATA_STRING, model, (int)strlen(model) + 1);
    uint32_t stack = webuiFormWord(debugForm, values, "stackSelection");
    if (stack >= (uint32_t)offRampStackCount)
        stack = 0;
    // The index first: the address and the flags below go to the selected row.
    setWordDirect(cKeyPellorOfframpServerIndx, stack);
    if (stack == (uint32_t)kLastStack) {
        setUseDevCredential(atoi(webuiFormText(debugForm, values, "devcred")) != 0 ? 1 : 0);
        cut(address, sizeof address, webuiFormText(debugForm, values, "offramp"), 256);
        setCloudServerAddr(address);
        uint32_t validation = strcmp(webuiFormText(debugForm, values, "certval"), "EN") == 0 ? 1 : 0;
        uint32_t before = word(cKeyPellorOffRampCertValidation);
        setWordDirect(cKeyPellorOffRampCertValidation, validation);
        offRampStacks[kLastStack].registrationCertValidation = (int)validation;
        // Switching certificate validation is a security event.
        if (before != validation)
            sysLogWebUI(context);
    }
    PellorMgrActvStack();
    concatStrings(context, kNlsDone, "", "<br />");
    setResultPage(context, kResultDebug);
    return reply(context, kResultPage);
}

// ---- "/pellordebugtemplate.htm"

void *ewaFormServe_Pellordebugtmpl(EwsContext_s *context, void *values)
{
    static char address[257];
    if (ewaGetStackQueryString(context) != kLastStack)
        return nullptr;
    const offRampStack &row = offRampStacks[kLastStack];
    webuiFormSetWord(tmplForm, values, "certState", row.registrationCertValidation != 0 ? 140 : 141);
    cut(address, sizeof address, row.registrationUrl != nullptr ? row.registrationUrl : "", 256);
    webuiFormSetText(tmplForm, values, "OfframpUrl", address);
    webuiFormSetWord(tmplForm, values, "dev_cred", word(cKeyPellorUseDevCredentials) != 0 ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_Pellordebugtmpl(EwsContext_s *context, void *values)
{
    (void)values;
    return reply(context, "/pellordebugtemplate.htm");
}

} // extern "C"
