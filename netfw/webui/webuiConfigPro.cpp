// The configuration precedence page "config_pro.htm" (the order in which the configuration
// methods override one another, its default, and a TCP/IP reconfiguration now) and the USB port
// page "usb_param.htm" (communication mode and printer language of the USB link).
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys41.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultPrecedence = 29, kResultUsb = 52;
constexpr uint32_t kMethods = 5;
constexpr int kNlsResetFailed = 3105, kNlsOrderFailed = 3104, kNlsReinitFailed = 3095, kNlsUsbNote = 6073;

const VorawebFormRow *const cfg = &vorawebForm_TcpCfgForm;
const VorawebFormRow *const usb = &vorawebForm_USBForm;

struct Method {
    uint32_t mask;
    int nls; // 0: the text
    const char *text;
};
// By option value 1 to 5.
const Method kMethodTable[kMethods] = {{0x8000, 160, nullptr},
                                       {0x100, 0, "TFTP"},
                                       {0x18, 0, "DHCPv4/BOOTP"},
                                       {0x20000, 0, "DHCPv6"},
                                       {0x20, 4741, nullptr}};

// The order of "sendde": its five most significant digits, each of 1 to 5 once; false else.
bool parseOrder(uint32_t sendde, uint32_t masks[kMethods])
{
    char digits[16];
    snprintf(digits, sizeof digits, "%u", (unsigned)sendde);
    if (strlen(digits) < kMethods)
        return false;
    bool seen[kMethods + 1] = {};
    for (uint32_t i = 0; i < kMethods; i++) {
        int d = digits[i] - '0';
        if (d < 1 || d > (int)kMethods || seen[d])
            return false;
        seen[d] = true;
        masks[i] = kMethodTable[d - 1].mask;
    }
    return true;
}

void *fail(EwsContext_s *context, void *session, int id)
{
    if (session != nullptr)
        tmAbort(session);
    concatStrings(context, id, "", "<br />");
    CommonWizardInfo.errorBackPage = kResultPrecedence;
    return reply(context, kSuccessPage);
}

struct UsbChoice {
    uint32_t stored, option;
};
const UsbChoice kModes[] = {{1, 32}, {2, 84}, {3, 83}, {4, 82}, {5, 81}};
const UsbChoice kLanguages[] = {{0, 32}, {1, 85}, {2, 86}, {3, 87}, {4, 88}};

uint32_t storedOf(const UsbChoice *table, size_t n, uint32_t option, uint32_t fallback)
{
    for (size_t i = 0; i < n; i++)
        if (table[i].option == option)
            return table[i].stored;
    return fallback;
}

} // namespace

extern "C" {

void *ewaFormSelect_configPre(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t position;
    static int32_t value;
    static char text[ZVWEB_NLS_TEXT];
    if (handle == nullptr)
        position = 0;
    if (position >= kMethods) {
        position = 0;
        return nullptr;
    }
    uint32_t mask = 0;
    qvNgDataMGet(mirlKeyTcpConfigPrecedence, QV_DATA_UINT32, &mask, sizeof mask, (int)position);
    position++;
    value = 0;
    snprintf(text, sizeof text, "%s", "?");
    for (uint32_t k = 0; k < kMethods; k++) {
        if (kMethodTable[k].mask != mask)
            continue;
        value = (int32_t)k + 1;
        if (kMethodTable[k].nls != 0)
            zvwebGetNlsStrBuf(context, kMethodTable[k].nls, text);
        else
            snprintf(text, sizeof text, "%s", kMethodTable[k].text);
    }
    option->value = &value;
    option->text = text;
    option->selected = 0;
    return &position;
}

void *ewaFormServe_TcpCfgForm(EwsContext_s *context, void *values)
{
    static char clear[ZVWEB_NLS_TEXT];
    webuiFormSetText(cfg, values, "Apply", applybutton(context));
    webuiFormSetText(cfg, values, "cancel", cancelbutton(context));
    webuiFormSetText(cfg, values, "Reset_default", reset_default(context));
    webuiFormSetText(cfg, values, "Renit_Now", reinitialize(context));
    snprintf(clear, sizeof clear, "%s", webui_Clear_Pre_Val_Reinit_Now_Button(context));
    webuiFormSetText(cfg, values, "Clear_Renit_Now", clear);
    webuiFormSetText(cfg, values, "Clear_Renit_Now_Dis", clear);
    webuiFormSetWord(cfg, values, "sendde", 0);
    return nullptr;
}

void *ewaFormSubmit_TcpCfgForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultPrecedence);
    if (webuiFormReturned(cfg, values, "cancel"))
        return reply(context, "config_pro.htm");
    bool reset = webuiFormReturned(cfg, values, "Reset_default") != 0,
         apply = webuiFormReturned(cfg, values, "Apply") != 0,
         reinit = webuiFormReturned(cfg, values, "Renit_Now") != 0,
         clear = webuiFormReturned(cfg, values, "Clear_Renit_Now") != 0;
    if (!reset && !apply && !reinit && !clear)
        return nullptr; // no button: nothing to do
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage); // 6001: another session holds the configuration
    if (reset) {
        uint32_t zero = 0;
        if (tmSetValue(session, mirlKeyTcpConfigPrecedence, &zero, 4, 0, 1) < 0)
            return fail(context, session, kNlsResetFailed);
    }
    if (apply) {
        uint32_t masks[kMethods];
        if (!parseOrder(webuiFormWord(cfg, values, "sendde"), masks))
            return fail(context, session, kNlsOrderFailed);
        for (uint32_t i = 0; i < kMethods; i++)
            if (tmSetValue(session, mirlKeyTcpConfigPrecedence, &masks[i], 4, (int)i, 1) < 0)
                return fail(context, session, kNlsOrderFailed);
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />");
        CommonWizardInfo.errorBackPage = kResultPrecedence;
        return reply(context, kSuccessPage);
    }
    // The reconfiguration follows the committed order.
    if (reinit && qvNgDataSet(mirlKeyTcpConfigReconfig, QV_DATA_UINT32, "\1\0\0\0", 4) < 0)
        return fail(context, nullptr, kNlsReinitFailed);
    if (clear)
        setWordDirect(mirlKeyTcpConfigColdReset, 1);
    setLastConfigIP(context);
    concatStrings(context, kNlsDone, "", "<br />");
    return reply(context, kSuccessPage);
}

char *webui_getUsbSpeedStatus(EwsContext_s *context)
{
    static char text[ZVWEB_NLS_TEXT];
    if (!IsUSB2BpAvailable())
        return nullptr;
    static const int kSpeeds[] = {60, 4347, 178};
    uint32_t speed = 0;
    if (qvNgDataGet(cKeyBpUsbSpeed, QV_DATA_UINT32, &speed, sizeof speed) < 0 || speed > 2)
        return nullptr;
    return zvwebGetNlsStrBuf(context, kSpeeds[speed], text);
}

void *ewaFormServe_USBForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(usb, values, "Apply", applybutton(context));
    webuiFormSetText(usb, values, "cancel", cancelbutton(context));
    if (!qvUtilIsUSB())
        return nullptr;
    uint32_t mode = 0, language = 0;
    bool haveMode = qvNgDataGet(cKeyBpUsbDesiredMode, QV_DATA_UINT32, &mode, sizeof mode) >= 0,
         haveLanguage = qvNgDataGet(cKeyPdlSelectOverride, QV_DATA_UINT32, &language, sizeof language) >= 0;
    for (auto &m : kModes)
        if (haveMode && m.stored == mode)
            webuiFormSetWord(usb, values, "CommType", m.option);
    for (auto &l : kLanguages)
        if (haveLanguage && l.stored == language)
            webuiFormSetWord(usb, values, "PDL", l.option);
    return nullptr;
}

void *ewaFormSubmit_USBForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultUsb);
    if (!webuiFormReturned(usb, values, "Apply"))
        return webuiFormReturned(usb, values, "cancel") ? reply(context, "usb_param.htm") : nullptr;
    clearResult(context);
    if (!qvUtilIsUSB())
        return nullptr;
    char note[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, kNlsUsbNote, note);
    uint32_t mode = storedOf(kModes, 5, webuiFormWord(usb, values, "CommType"), 1);
    uint32_t language = storedOf(kLanguages, 5, webuiFormWord(usb, values, "PDL"), 0);
    // A write the store refuses is reported, not taken for success.
    if (qvNgDataSet(cKeyBpUsbDesiredMode, QV_DATA_UINT32, &mode, sizeof mode) < 0 ||
        qvNgDataSet(cKeyPdlSelectOverride, QV_DATA_UINT32, &language, sizeof language) < 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />");
        return reply(context, kSuccessPage);
    }
    setLastConfigIP(context);
    char tail[ZVWEB_NLS_TEXT + 16];
    snprintf(tail, sizeof tail, "<br /><br />%s", note);
    concatStrings(context, kNlsDone, "", tail);
    return reply(context, kSuccessPage);
}

} // extern "C"
