// The cloud REST client's control of the XMPP tunnel: its establishment with the settings that
// registration stored, its close, the record's connection state, and the tunnel's state reports.
#include <stdlib.h>
#include <string.h>

#include "cloudComm.h"
#include "offRampServer.h"
#include "pellorLog.h"
#include "vslMemLib.h"
#include "xmppClient.h"

namespace {

// The settings of the last establishment (the client copies what it keeps).
xmpp_settings_t g_settings;
char g_key[80];

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

bool copyText(char **to, const char *from)
{
    *to = nullptr;
    if (from == nullptr)
        return true;
    size_t n = strlen(from) + 1;
    *to = (char *)VANTOR_malloc((uint32_t)n);
    if (*to == nullptr)
        return false;
    memcpy(*to, from, n);
    return true;
}

// A heap copy (freeMem with VANTOR_free), or null when memory runs out.
XmppConfiguration *heapCopy(const XmppConfiguration *from)
{
    XmppConfiguration *x = (XmppConfiguration *)VANTOR_malloc(sizeof *x);
    if (x == nullptr)
        return nullptr;
    *x = *from;
    char **to[] = {&x->xmppVersion,    &x->serverHostName,  &x->serverDomainName,
                   &x->serverNodeName, &x->printerNodeName, &x->qdmResourceName};
    const char *texts[] = {from->xmppVersion,    from->serverHostName,  from->serverDomainName,
                           from->serverNodeName, from->printerNodeName, from->qdmResourceName};
    for (char **t : to)
        *t = nullptr;
    bool ok = true;
    for (size_t i = 0; i < sizeof to / sizeof to[0]; i++)
        ok = ok && copyText(to[i], texts[i]);
    if (!ok) {
        freeMem(x, VANTOR_free);
        return nullptr;
    }
    return x;
}

} // namespace

CloudConnectionState CloudComm::getCloudConnectionState()
{
    pellorMutexLock(&offRampMutex);
    CloudConnectionState s = record_ != nullptr ? record_->connectionState : eCloudDisconnected;
    pellorMutexUnlock(&offRampMutex);
    return s;
}

void CloudComm::setCloudConnectionState(CloudConnectionState state, unsigned short activePort)
{
    pellorMutexLock(&offRampMutex);
    if (record_ != nullptr) {
        record_->setConnectionState(state);
        PrinterConfiguration *cfg = record_->printerConfiguration;
        if (cfg != nullptr && cfg->xmpp != nullptr)
            cfg->xmpp->activePort = activePort;
    }
    pellorMutexUnlock(&offRampMutex);
}

bool CloudComm::isCloudConnectionHealthy()
{
    CloudConnectionState s = getCloudConnectionState();
    return s != eCloudCommunicationError && s != eCloudAuthenticationError;
}

CloudReturnEnum CloudComm::establishXMPPTunnel()
{
    if (getCloudConnectionState() == eCloudConnected)
        return eSuccess;
    setCloudConnectionState(eCloudConnecting, 0);
    cloudCommStats[3]++;
    if (!ableToTalkToCloud())
        return eNotRegistered;
    char *key = nullptr;
    if (getPrinterKey(&key) != eSuccess || key == nullptr || key[0] == 0 || strlen(key) >= sizeof g_key) {
        VANTOR_free(key);
        return eNotRegistered;
    }
    pellorMutexLock(&offRampMutex);
    PrinterConfiguration *cfg = record_ != nullptr ? record_->printerConfiguration : nullptr;
    XmppConfiguration *x = cfg != nullptr ? cfg->xmpp : nullptr;
    if (x == nullptr) {
        pellorMutexUnlock(&offRampMutex);
        memset(key, 0, strlen(key));
        VANTOR_free(key);
        return eNotRegistered;
    }
    strcpy(g_key, key);
    memset(key, 0, strlen(key));
    VANTOR_free(key);
    xmpp_settings_t &s = g_settings;
    memset(&s, 0, sizeof s);
    s.user = orEmpty(x->printerNodeName);
    s.password = g_key;
    s.domain = orEmpty(x->serverDomainName);
    s.server_domain = orEmpty(x->serverDomainName);
    s.node = orEmpty(x->printerNodeName);
    s.resource = orEmpty(x->qdmResourceName);
    s.server = orEmpty(x->serverHostName);
    s.port_count = x->portCount > 4 ? 4 : x->portCount;
    for (int i = 0; i < s.port_count; i++)
        s.ports[i] = x->ports[i];
    s.stack_cert_validation = (uint32_t)record_->cloudCertValidation;
    s.max_backoff = x->maxBackoffLimit;
    s.whitespace_interval = x->whitespaceInterval;
    xmpp_track_connection_state(xmppConnectionStatusCallback);
    int r = xmpp_establish_connection(&s);
    pellorMutexUnlock(&offRampMutex);
    memset(g_key, 0, sizeof g_key);
    if (r < 0) {
        xmpp_track_connection_state(nullptr);
        return eConnectionFailure;
    }
    return eSuccess;
}

// Closed at once under the client's semaphore, from any task: a close posted as an event would
// be read after a new tunnel's settings (re-registration closes, then establishes) and close
// that one instead.
CloudReturnEnum CloudComm::closeXMPPTunnel()
{
    cloudCommStats[4]++;
    xmpp_track_connection_state(nullptr);
    xmpp_close_connection();
    setCloudConnectionState(eCloudDisconnected, 0);
    return eSuccess;
}

CloudReturnEnum CloudComm::reEstablishXMPPTunnel(const XmppConfiguration *cfg)
{
    if (!ableToTalkToCloud())
        return eNotRegistered;
    if (cfg == nullptr)
        return eProgrammingError;
    XmppConfiguration *copy = heapCopy(cfg);
    if (copy == nullptr)
        return eOutOfMemory;
    closeXMPPTunnel();
    pellorMutexLock(&offRampMutex);
    PrinterConfiguration *stored = record_ != nullptr ? record_->printerConfiguration : nullptr;
    if (stored == nullptr) {
        pellorMutexUnlock(&offRampMutex);
        freeMem(copy, VANTOR_free);
        return eBadRegistrationState;
    }
    freeMem(stored->xmpp, VANTOR_free);
    stored->xmpp = copy;
    pellorMutexUnlock(&offRampMutex);
    CloudReturnEnum r = establishXMPPTunnel();
    if (r != eSuccess)
        setCloudConnectionState(eCloudDisconnected, 0);
    return r;
}

CloudReturnEnum CloudComm::getXMPPConfiguration(XmppConfiguration **out)
{
    if (out == nullptr)
        return eProgrammingError;
    *out = nullptr;
    if (!ableToTalkToCloud())
        return eNotRegistered;
    pellorMutexLock(&offRampMutex);
    PrinterConfiguration *stored = record_ != nullptr ? record_->printerConfiguration : nullptr;
    CloudReturnEnum r = eBadRegistrationState;
    if (stored != nullptr && stored->xmpp != nullptr) {
        *out = heapCopy(stored->xmpp);
        r = *out != nullptr ? eSuccess : eOutOfMemory;
    }
    pellorMutexUnlock(&offRampMutex);
    return r;
}

void xmppConnectionStatusCallback(xmpp_connection_state_t xstate, unsigned short port)
{
    static const struct {
        const char *reason;
        CloudConnectionState connection;
        int report;
    } rows[] = {
        {"xmpp tunnel has been disconnected", eCloudDisconnected, 1},
        {"xmpp trying to connect", eCloudConnecting, 2},
        {"xmpp communication error", eCloudCommunicationError, 3},
        {"xmpp (TLS) authentication error", eCloudAuthenticationError, 3},
        {"xmpp (SASL) authentication error", eCloudAuthenticationError, 3},
        {"xmpp tunnel is connected", eCloudConnected, 0},
    };
    if ((int)xstate < 0 || (int)xstate > 5)
        return;
    CloudComm comm("connectionState", nullptr, nullptr, nullptr, nullptr, 0);
    CloudRegistrationState registration = comm.getCloudRegistrationState();
    switch (xstate) {
    case XMPP_CONN_TLS_ERROR:
        // A man in the middle or a wrong clock must not delete the registration: the tunnel
        // backs off and tries again; only the service's own refusal re-registers.
        break;
    case XMPP_CONN_SASL_ERROR:
        if (registration == eCloudRegistered || registration == eCloudRegisteredConfirmed) {
            cloudCommStats[5]++;
            CloudReturnEnum r = comm.reRegister();
            comm.setCloudConnectionState(eCloudAuthenticationError, port);
            if (r == eSuccess) {
                PrinterErrorReport report = {1, 3, (char *)rows[xstate].reason};
                int http = 0;
                comm.postPrinterError(&report, &http, true);
            }
            return;
        }
        break;
    case XMPP_CONN_CONNECTED:
        if (registration == eCloudRegistered)
            comm.setCloudRegistrationState(eCloudRegisteredConfirmed);
        break;
    default: break;
    }
    comm.setCloudConnectionState(rows[xstate].connection, port);
    PrinterErrorReport report = {1, rows[xstate].report, (char *)rows[xstate].reason};
    int http = 0;
    comm.postPrinterError(&report, &http, true);
}
