// The cloud connector's service commands of the debug console: registration by hand, the active
// stack's texts and flags, the XMPP client's identity and controls, the tunnel, a printed URL.
#include "pellorDebug.h"

#include <string.h>

#include "cloudComm.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorAdapters.h"
#include "pellorKeys.h"
#include "vslMemLib.h"
#include "xmppClient.h"

namespace {

TelnetDebug g_sink;
TelnetDebug *g_sinkCell = &g_sink;

struct DebugClient : CloudComm {
    explicit DebugClient(const char *name) : CloudComm(name, &g_sinkCell, nullptr, nullptr, nullptr, 0) {}
};

// The stored settings copied at the first connect (later identity changes are not seen).
bool g_haveConnectCopy;
xmpp_config_t g_connectCopy;

bool shorter(const char *text, size_t limit) { return text != nullptr && strlen(text) < limit; }

bool inRange(int value) { return value >= 1 && value <= 65535; }

template <size_t N> void copyField(char (&field)[N], const char *text)
{
    memset(field, 0, N);
    memcpy(field, text, strlen(text));
}

const char *const kCommands[] = {"cloudRegister",
                                 "cloudDeregister",
                                 "getCloudPrinterID",
                                 "printInstructionPage",
                                 "printCloudURL",
                                 "getCloudEmailAddr",
                                 "setCloudURL",
                                 "setCloudSchemaVersion",
                                 "setCloudConfigName",
                                 "setCloudCertValidation",
                                 "setCloudSerialNumber",
                                 "setDeviceJid",
                                 "setCloudPrinterJid",
                                 "setCloudPrinterKey",
                                 "setCloudPrinterId",
                                 "CloudUseTLS",
                                 "whiteSpaceWindow",
                                 "pingRetryWindow",
                                 "useProxy",
                                 "xmppConnect",
                                 "xmppDisconnect",
                                 "xmppShowSettings",
                                 "xmppShowStatus",
                                 "showSettings",
                                 "state_cloud",
                                 "cloudList",
                                 "Pellor_commands"};

} // namespace

int cloudRegister(void)
{
    DebugClient c("telnet_debug");
    if (c.registerWithCloud() == eSuccess)
        c.waitForCloudToCompleteRegistration(nullptr);
    return 0;
}

int cloudDeregister(void)
{
    DebugClient("telnet_debug").deregister();
    return 0;
}

int getCloudPrinterID(void)
{
    DebugClient c("telnet_debug");
    char *id = nullptr;
    if (c.getPrinterID(&id) == eSuccess && id != nullptr) {
        char shown[80] = {};
        strncpy(shown, id, sizeof shown - 1);
        g_sink.sprintfAndSend("printer id: %s\n", shown);
        memset(shown, 0, sizeof shown);
    }
    VANTOR_free(id);
    return 0;
}

int printInstructionPage(void)
{
    int http = 0;
    DebugClient("telnet_debug").requestToPrintInstructions(&http, true);
    return 0;
}

int printCloudURL(const char *url)
{
    DebugClient("printURLTest").printJob(url);
    return 1;
}

int getCloudEmailAddr(void)
{
    char address[256];
    dmGetStringOr(cKeyPellorEmailAddr, address, sizeof address, "", 0);
    g_sink.sprintfAndSend("e-mail address: %s\n", address);
    return 0;
}

int setCloudURL(const char *url)
{
    if (url != nullptr)
        setCloudServerAddr(url);
    return 0;
}

int setCloudSchemaVersion(const char *text)
{
    if (text != nullptr)
        setDefaultSchemaVersion(text);
    return 0;
}

int setCloudConfigName(const char *text)
{
    if (text != nullptr)
        setDefaultSchemaNamespace(text);
    return 0;
}

int setCloudCertValidation(int flag)
{
    if (flag != 0 && flag != 1)
        return 0;
    pellorMutexLock(&offRampMutex);
    if (offRamps[0] != nullptr)
        offRamps[0]->cloudCertValidation = flag;
    pellorMutexUnlock(&offRampMutex);
    return 0;
}

int setCloudSerialNumber(const char *text)
{
    if (text != nullptr) {
        IAppVariable store;
        store.set(0, 0, (uint16_t)strnlen(text, 0xffff), (const unsigned char *)text);
    }
    return 0;
}

namespace {
// One identity field of the stored connection settings := text when it is shorter than the
// field; then key := text when one is named.
template <size_t N> int setIdentity(char (xmpp_config_t::*field)[N], const char *text, uint32_t key)
{
    if (!shorter(text, N))
        return 0;
    xmpp_config_t s = get_connection_settings();
    copyField(s.*field, text);
    set_connection_settings(s);
    memset(&s, 0, sizeof s);
    if (key != 0)
        dmSetString(key, text, 0);
    return 0;
}
} // namespace

int setDeviceJid(const char *jid) { return setIdentity(&xmpp_config_t::printer_jid, jid, 0); }
int setCloudPrinterJid(const char *jid) { return setIdentity(&xmpp_config_t::cloud_jid, jid, 0); }
int setCloudPrinterKey(const char *key) { return setIdentity(&xmpp_config_t::password, key, cKeyPellorPrinterKey); }
int setCloudPrinterId(const char *id) { return setIdentity(&xmpp_config_t::user, id, cKeyPellorPrinterID); }

int CloudUseTLS(int flag)
{
    if (flag != 0 && flag != 1)
        return 0;
    xmpp_control_config_t c = get_control_settings();
    c.use_tls = (uint32_t)flag;
    set_control_settings(c);
    return 0;
}

int whiteSpaceWindow(int seconds)
{
    if (!inRange(seconds))
        return 0;
    xmpp_control_config_t c = get_control_settings();
    c.whitespace_window = (uint32_t)seconds;
    set_control_settings(c);
    return 0;
}

int pingRetryWindow(int seconds)
{
    if (inRange(seconds))
        set_control_settings(get_control_settings());
    return 0;
}

int useProxy(int, int value)
{
    if (dmSetUint32(mirlKeyVoraWebProxyConfigCtrl, (uint32_t)value, 0) == -1)
        return -1;
    xmpp_control_config_t c = get_control_settings();
    c.use_proxy = (uint32_t)value;
    set_control_settings(c);
    return 0;
}

int xmppConnect(void)
{
    if (!g_haveConnectCopy) {
        g_connectCopy = get_connection_settings();
        g_haveConnectCopy = true;
    }
    const xmpp_config_t &c = g_connectCopy;
    xmpp_settings_t s = {};
    s.user = c.user;
    s.password = c.password;
    s.domain = c.domain;
    s.server_domain = c.cloud_jid;
    s.node = c.printer_jid;
    s.resource = c.resource;
    s.server = c.server;
    s.port_count = 4;
    memcpy(s.ports, c.ports, sizeof s.ports);
    s.stack_cert_validation = c.stack_cert_validation;
    xmpp_establish_connection(&s);
    return 0;
}

int xmppDisconnect(void)
{
    xmpp_disconnect();
    return 0;
}

int xmppShowSettings(void)
{
    xmpp_control_config_t c = get_control_settings();
    g_sink.sprintfAndSend("use_tls %u cert_validation %u anonymous_sasl %u backoff %u..%u whitespace %u proxy %u\n",
                          c.use_tls, c.cert_validation, c.anonymous_sasl, c.backoff_min, c.backoff_max,
                          c.whitespace_window, c.use_proxy);
    return 0;
}

int xmppShowStatus(void)
{
    g_sink.sprintfAndSend("xmpp status %u\n", dmGetUint32Or(cKeyPellorXMPPStatus, 0, 0));
    return 0;
}

int showSettings(void)
{
    IAppVariable store;
    for (unsigned long i = 1; i <= 27; i++) {
        CLocString label, value;
        if (store.getStringValues(i, (AppVariableStringType)i, label, value) >= 0)
            g_sink.sprintfAndSend("%lu %s: %s\n", i, label.get() != nullptr ? label.get() : "",
                                  value.get() != nullptr ? value.get() : "");
    }
    return 1;
}

int state_cloud(void)
{
    pellorMutexLock(&offRampMutex);
    if (offRamps[0] != nullptr)
        g_sink.sprintfAndSend("%s registration %d connection %d\n",
                              offRamps[0]->name != nullptr ? offRamps[0]->name : "",
                              (int)offRamps[0]->registrationState, (int)offRamps[0]->connectionState);
    pellorMutexUnlock(&offRampMutex);
    return 0;
}

int cloudList(void) { return listClouds(0, nullptr, &g_sink); }

int Pellor_commands(void)
{
    for (const char *c : kCommands)
        g_sink.sprintfAndSend("%s\n", c);
    return 0;
}
