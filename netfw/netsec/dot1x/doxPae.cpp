// The supplicant PAE of IEEE 802.1X-2001 for each port: the records, the receive checks, the
// state machine with its entry actions, the timers and the fail-safe countdown.
#include <stdlib.h>
#include <string.h>

#include "dmKeys36.h"
#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "lmLib.h"
#include "vslBytes.h"

namespace {

const uint32_t kNoId = 256;

DoxPort *g_ports = nullptr;
int g_portCount = 0;
DoxOps g_ops = {};
DoxNotify g_notify = nullptr;
LmSource g_log = {0x64000000u, 0x55000000u, __FILE__, 0};

bool inProgress(uint32_t state)
{
    return state == DOX_CONNECTING || state == DOX_AUTHENTICATING || state == DOX_ACQUIRED;
}

void notify(int port, uint32_t key, uint32_t value)
{
    if (g_notify != nullptr)
        g_notify(port, key, value);
}

// The frame's EAPOL header: version 1, the packet type and the body length.
void eapolHeader(uint8_t *frame, uint8_t type, int body)
{
    frame[0] = 1;
    frame[1] = type;
    putBe16(frame + 2, (uint32_t)body);
}

void sendEapol(int port, uint8_t type)
{
    uint8_t frame[4];
    eapolHeader(frame, type, 0);
    dox_send(port, frame, 4);
}

void newLog()
{
    doxLogListInit();
    doxLogSetFlags(1, 0);
}

void enter(int port, DoxPort *p, uint32_t state, const DoxFrame *frame)
{
    p->paeState = state;
    switch (state) {
    case DOX_DISCONNECTED:
        p->previousId = kNoId;
        p->requireSuccess = 1;
        p->eapSuccess = p->eapFail = 0;
        p->startCount = 0;
        p->logoffSent = 0;
        p->suppStatus = 0;
        p->methodDone = 0;
        p->successSeen = 0;
        break;
    case DOX_LOGOFF:
        sendEapol(port, DOX_EAPOL_LOGOFF);
        doxLogCaptureMessage(nullptr, DOX_LOG_LOGOFF_SENT);
        p->suppStatus = 0;
        p->logoffSent = 1;
        p->counters[DOX_TX_LOGOFF]++;
        break;
    case DOX_CONNECTING:
        p->startWhen = p->startPeriod;
        p->startCount++;
        p->reqId = 0;
        newLog();
        doxLogCaptureMessage(nullptr, DOX_LOG_START_SENT);
        sendEapol(port, DOX_EAPOL_START);
        if (p->failSafeState == 1)
            p->failSafeCountdown = 10;
        p->counters[DOX_TX_START]++;
        break;
    case DOX_ACQUIRED: {
        p->authWhile = p->authPeriod;
        p->reqAuth = p->startCount = p->reqId = 0;
        p->successSeen = 0;
        char identity[DOX_IDENTITY_SIZE + 1];
        int n = dox_get_identity_external(port, identity, sizeof identity);
        dox_send_response(port, p->receivedId, DOX_TYPE_IDENTITY, reinterpret_cast<const uint8_t *>(identity), n);
        doxLogCaptureMessage("EAP-Identity '%s' sent", identity);
        p->counters[DOX_TX_RESP]--; // an identity response has a counter of its own
        p->counters[DOX_TX_RESP_ID]++;
        p->previousId = p->receivedId;
        break;
    }
    case DOX_AUTHENTICATING:
        p->authWhile = p->authPeriod;
        p->reqAuth = 0;
        if (frame != nullptr && frame->packetType == DOX_EAPOL_EAP && frame->code == DOX_EAP_REQUEST &&
            dox_handler_recv(DOX_EAPOL_EAP, frame->eapType, port, frame) == 0) {
            int desired = dox_get_desired_auth(port);
            uint8_t nak = (uint8_t)(desired < 0 ? 0xFF : desired);
            dox_send_response(port, p->receivedId, DOX_TYPE_NAK, &nak, 1);
            doxLogCaptureMessage(nullptr, DOX_LOG_NAK_SENT);
        }
        p->previousId = p->receivedId;
        break;
    case DOX_HELD:
        p->heldWhile = p->heldPeriod;
        p->eapFail = p->eapSuccess = 0;
        p->suppStatus = 0;
        p->methodDone = 0;
        p->successSeen = 0;
        break;
    case DOX_AUTHENTICATED:
        p->suppStatus = 1;
        p->methodDone = p->eapSuccess = p->eapFail = 0;
        p->successSeen = 0;
        break;
    default: break;
    }
}

// The next state from the global conditions and then the current state's, or 0 for none
// (stop set when the machine rests in DISCONNECTED with the port disabled).
uint32_t next(DoxPort *p, bool *stop)
{
    if (p->userLogoff && !p->logoffSent && p->portEnabled && !p->initialize)
        return DOX_LOGOFF;
    if (p->initialize || !p->portEnabled) {
        p->initialize = 0;
        if (p->paeState != DOX_DISCONNECTED)
            return DOX_DISCONNECTED;
        *stop = true;
        return 0;
    }
    if (p->eapFail && !p->userLogoff && !p->logoffSent)
        return DOX_HELD;
    if (p->eapSuccess && !p->userLogoff && !p->logoffSent && (!p->requireSuccess || p->methodDone))
        return DOX_AUTHENTICATED;
    switch (p->paeState) {
    case DOX_LOGOFF: return p->userLogoff ? 0 : DOX_DISCONNECTED;
    case DOX_DISCONNECTED: return DOX_CONNECTING;
    case DOX_HELD:
        if (p->heldWhile != 0 && p->reqId)
            return DOX_ACQUIRED;
        return p->heldWhile == 0 ? DOX_CONNECTING : 0;
    case DOX_AUTHENTICATED: return p->reqId ? DOX_ACQUIRED : 0;
    case DOX_CONNECTING:
        if (p->reqId && (p->startWhen != 0 || p->startCount < p->maxStart))
            return DOX_ACQUIRED;
        if (p->startWhen == 0 && p->startCount < p->maxStart)
            return DOX_CONNECTING;
        if (p->startWhen == 0)
            return p->requireSuccess ? DOX_DISCONNECTED : DOX_AUTHENTICATED;
        return 0;
    case DOX_ACQUIRED:
        if (p->reqId)
            return DOX_ACQUIRED;
        if (p->reqAuth)
            return DOX_AUTHENTICATING;
        return p->authWhile == 0 ? DOX_CONNECTING : 0;
    case DOX_AUTHENTICATING:
        if (p->reqAuth)
            return DOX_AUTHENTICATING;
        if (p->reqId)
            return DOX_ACQUIRED;
        return p->authWhile == 0 ? DOX_CONNECTING : 0;
    default: return DOX_DISCONNECTED;
    }
}

} // namespace

extern "C" {

void doxSetOps(const DoxOps *ops) { g_ops = ops != nullptr ? *ops : DoxOps(); }
void doxSetNotify(DoxNotify n) { g_notify = n; }

void dox_error(int line, const char *text) { lmcReport(&g_log, 8, line, "%s", text); }
void dox_panic(int line, const char *text) { lmcReport(&g_log, 16, line, "%s", text); }

void doxPortDefaults(DoxPort *p)
{
    memset(p, 0, sizeof *p);
    p->paeState = DOX_DISCONNECTED;
    p->previousId = kNoId;
    p->authPeriod = 30;
    p->heldPeriod = 60;
    p->startPeriod = 30;
    p->maxStart = 3;
    p->userLogoff = 1;
    p->requireSuccess = 1;
}

int doxInitPorts(int count)
{
    free(g_ports);
    g_portCount = 0;
    g_ports = count > 0 ? static_cast<DoxPort *>(calloc((size_t)count, sizeof(DoxPort))) : nullptr;
    if (g_ports == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        doxPortDefaults(&g_ports[i]);
    g_portCount = count;
    return 0;
}

int doxPortCount(void) { return g_portCount; }
DoxPort *doxPort(int port) { return port >= 0 && port < g_portCount ? &g_ports[port] : nullptr; }

int dox_verify_req_type_allowed(int, int type)
{
    uint32_t mask = 0;
    if (g_ops.methodMask == nullptr || g_ops.methodMask(&mask) != 0) {
        dox_error(424, "method mask unreadable");
        return 0;
    }
    switch (type) {
    case DOX_TYPE_MD5:
    case DOX_TYPE_MSCHAPV2: return (mask & DOX_MASK_MD5) != 0;
    case DOX_TYPE_TLS: return (mask & DOX_MASK_TLS) != 0;
    case DOX_TYPE_LEAP: return (mask & DOX_MASK_LEAP) != 0;
    case DOX_TYPE_PEAP: return (mask & DOX_MASK_PEAP) != 0;
    default: return 0;
    }
}

int dox_get_desired_auth(int)
{
    uint32_t mask = 0;
    if (g_ops.methodMask == nullptr || g_ops.methodMask(&mask) != 0)
        return -1;
    if (mask & DOX_MASK_PEAP)
        return DOX_TYPE_PEAP;
    if (mask & DOX_MASK_TLS)
        return DOX_TYPE_TLS;
    if (mask & DOX_MASK_LEAP)
        return DOX_TYPE_LEAP;
    return -1;
}

int dox_get_identity(int, char *buffer, int size)
{
    if (size <= 0)
        return 0;
    buffer[0] = '\0';
    int n = g_ops.identity != nullptr ? g_ops.identity(buffer, size) : -1;
    if (n < 0) {
        buffer[0] = '\0';
        dox_error(347, "identity unreadable");
        return 0;
    }
    buffer[size - 1] = '\0';
    return (int)strlen(buffer);
}

int dox_get_identity_external(int port, char *buffer, int size)
{
    DoxPort *p = doxPort(port);
    if (p != nullptr && p->cleartextIdentity[0] != '\0' && size > 0) {
        size_t n = strnlen(p->cleartextIdentity, sizeof p->cleartextIdentity);
        if (n >= (size_t)size)
            n = (size_t)size - 1;
        memcpy(buffer, p->cleartextIdentity, n);
        buffer[n] = '\0';
        return (int)n;
    }
    return dox_get_identity(port, buffer, size);
}

int dox_get_password(int, char *buffer, int size)
{
    if (size <= 0)
        return 0;
    memset(buffer, 0, (size_t)size);
    int n = g_ops.password != nullptr ? g_ops.password(buffer, size) : -1;
    if (n < 0) {
        memset(buffer, 0, (size_t)size);
        dox_error(393, "password unreadable");
        return 0;
    }
    buffer[size - 1] = '\0';
    return (int)strlen(buffer);
}

int dox_send(int port, const uint8_t *frame, int length)
{
    DoxPort *p = doxPort(port);
    if (p == nullptr || g_ops.send == nullptr)
        return -1;
    p->counters[DOX_TX_FRAMES]++;
    return g_ops.send(port, frame, length);
}

int dox_send_response(int port, uint8_t id, uint8_t type, const uint8_t *data, int length)
{
    uint8_t frame[DOX_MAX_FRAME];
    if (length < 0 || length > DOX_MAX_FRAME - 9)
        return -1;
    int eap = 5 + length;
    eapolHeader(frame, DOX_EAPOL_EAP, eap);
    frame[4] = DOX_EAP_RESPONSE;
    frame[5] = id;
    putBe16(frame + 6, (uint32_t)eap);
    frame[8] = type;
    if (length > 0)
        memcpy(frame + 9, data, (size_t)length);
    DoxPort *p = doxPort(port);
    if (p != nullptr)
        p->counters[DOX_TX_RESP]++;
    return dox_send(port, frame, 4 + eap);
}

int dox_recv(int port, const uint8_t *data, int n, DoxFrame *frame)
{
    DoxPort *p = doxPort(port);
    if (p == nullptr || !p->portEnabled)
        return 0;
    p->counters[DOX_RX_FRAMES]++;
    if (n > 0)
        p->lastFrameVersion = data[0];
    int check = doxParseFrame(data, n, frame);
    if (check == DOX_FRAME_LENGTH_ERROR) {
        p->counters[DOX_RX_LENGTH_ERROR]++;
        return 0;
    }
    if (check == DOX_FRAME_INVALID) {
        p->counters[DOX_RX_INVALID]++;
        dox_handler_hook(port, frame);
        return 1;
    }
    if (frame->packetType == DOX_EAPOL_KEY) {
        dox_handler_recv(DOX_EAPOL_KEY, data[4], port, frame);
    } else {
        switch (frame->code) {
        case DOX_EAP_REQUEST:
            if (frame->eapType == DOX_TYPE_IDENTITY) {
                if (!doxLogStartSent() && doxLogFailureReceived())
                    doxLogListInit();
                doxLogSetFlags(0, 0);
                doxLogCaptureMessage(nullptr, DOX_LOG_IDENTITY_REQUEST);
                p->reqId = 1;
                p->counters[DOX_RX_REQ_ID]++;
                p->receivedId = frame->identifier;
            } else if (frame->eapType == DOX_TYPE_NOTIFICATION) {
                doxLogCaptureMessage(nullptr, DOX_LOG_NOTIFICATION);
                dox_send_response(port, frame->identifier, DOX_TYPE_NOTIFICATION, nullptr, 0);
                doxLogCaptureMessage(nullptr, DOX_LOG_NOTIFICATION_SENT);
                p->counters[DOX_RX_REQ]++;
            } else if (frame->eapType > DOX_TYPE_NAK) {
                p->reqAuth = 1;
                p->counters[DOX_RX_REQ]++;
                p->receivedId = frame->identifier;
            }
            break;
        case DOX_EAP_SUCCESS:
            // Only a method that has finished makes a Success count: one before that would
            // authorise the port for whoever sent it.
            if (p->methodDone) {
                p->requireSuccess = 0;
                p->eapSuccess = 1;
            } else {
                p->successSeen = 1;
                doxLogCaptureMessage("EAP-Success before the method finished: ignored");
            }
            break;
        case DOX_EAP_FAILURE: {
            // The byte after the EAP header, where the frame (or its padding) has one.
            uint8_t after = n > 8 ? data[8] : 0;
            if (frame->identifier == 2 && after != DOX_TYPE_LEAP)
                doxLogCaptureMessage(nullptr, DOX_LOG_BAD_USER);
            doxLogCaptureMessage(nullptr, DOX_LOG_FAILURE);
            doxLogSetFlags(doxLogStartSent(), 1);
            p->eapFail = 1;
            break;
        }
        default: break;
        }
    }
    dox_handler_hook(port, frame);
    return 1;
}

void dox_input(int port, const uint8_t *data, int n)
{
    DoxFrame frame;
    int ok = dox_recv(port, data, n, &frame);
    DoxPort *p = doxPort(port);
    if (p == nullptr)
        return;
    if ((p->failSafeState == 1 || p->failSafeState == 3) && p->reqId) {
        p->failSafeCountdown = 0;
        if (g_ops.failSafeWrite != nullptr)
            g_ops.failSafeWrite(port, 2);
    }
    dox_update_state(port, ok ? &frame : nullptr);
}

void doxFailSafeChanged(int port, uint32_t value)
{
    DoxPort *p = doxPort(port);
    if (p == nullptr)
        return;
    p->failSafeState = value;
    if (value == 1)
        p->startWhen = 0;
    else
        p->failSafeCountdown = 0;
}

uint32_t dox_update_state(int port, const DoxFrame *frame)
{
    DoxPort *p = doxPort(port);
    if (p == nullptr)
        return 0;
    uint32_t oldState = p->paeState, oldStatus = p->suppStatus;
    bool oldProgress = inProgress(oldState);
    // Each transition consumes what moved it; the bound only guards against periods of 0.
    for (int round = 0; round < 32; ++round) {
        bool stop = false;
        uint32_t to = next(p, &stop);
        if (stop || to == 0)
            break;
        enter(port, p, to, frame);
        frame = nullptr;
    }
    if (p->paeState != oldState) {
        if (oldState == DOX_AUTHENTICATED || (oldState == DOX_AUTHENTICATING && p->paeState != DOX_AUTHENTICATED))
            dox_handler_reset(port);
        notify(port, cKeyDot1xSuppPaeState, p->paeState);
        if (p->suppStatus != oldStatus)
            notify(port, cKeyDot1xSuppStatus, p->suppStatus);
        if (inProgress(p->paeState) != oldProgress)
            notify(port, cKeyDot1xSuppInProgress, inProgress(p->paeState) ? 1 : 0);
    } else if (p->suppStatus != oldStatus) {
        notify(port, cKeyDot1xSuppStatus, p->suppStatus);
    }
    return p->paeState;
}

void dox_tick(void)
{
    for (int i = 0; i < g_portCount; ++i) {
        DoxPort *p = &g_ports[i];
        uint32_t *timers[] = {&p->authWhile, &p->heldWhile, &p->startWhen, &p->failSafeCountdown};
        for (uint32_t *t : timers)
            if (*t != 0)
                --*t;
        dox_update_state(i, nullptr);
        if (p->failSafeCountdown == 1) {
            p->failSafeCountdown = 0;
            if (g_ops.failSafeWrite != nullptr)
                g_ops.failSafeWrite(i, 3);
        }
    }
}

} // extern "C"
