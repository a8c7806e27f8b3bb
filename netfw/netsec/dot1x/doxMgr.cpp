// The manager's events and their actions on the port entry: hold after link-up, release once
// authorised, fail-safe opening, restart on a settings change.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dot1xMgr.h"
#include "lmLib.h"

namespace {

// Turns link and supplicant changes into events and acts on them through the callbacks in g_ops.
// The dom_ functions that take a key's value only judge it and return an event or DOM_NO_EVENT,
// apart from one write in dom_failSafeState; dom_handleEvent then moves g_port.state and holds or
// releases the link. The state decides what a later event means, so the same authorisation
// releases a held link but only relabels one already opened by fail-safe.
DomOps g_ops = {};
Dot1xMgrPort g_port = {0, 0, 0, Dot1xMgrIdle, -1, ""};
LmSource g_log = {0x60004000u, 0x6c000000u, __FILE__, 0};

// Link states as dom_fpState reads them; the same values are written to cKeyFpMacState.
const uint32_t kLinkHeld = 9;
const uint32_t kLinkReleased = 6;

// A failed read gives 0, which is also a valid value. A caller that has to tell the two apart
// passes ok.
uint32_t get(uint32_t key, bool *ok = nullptr)
{
    uint32_t v = 0;
    bool good = g_ops.get != nullptr && g_ops.get(key, &v) == 0;
    if (ok != nullptr)
        *ok = good;
    return good ? v : 0;
}

void set(uint32_t key, uint32_t value)
{
    if (g_ops.set == nullptr || g_ops.set(key, value) != 0)
        lmcReport(&g_log, 8, __LINE__, "key 0x%x not written", (unsigned)key);
}

void control(uint32_t request)
{
    if (g_port.controlSocket < 1)
        lmcReport(&g_log, 8, __LINE__, "no control socket");
    if (g_ops.control != nullptr && g_ops.control(request) != 0)
        lmcReport(&g_log, 8, __LINE__, "control call 0x%x failed", (unsigned)request);
}

void warn(int post)
{
    if (g_ops.warning != nullptr)
        g_ops.warning(post);
}

// The failure checks below need cKeyDot1xSuppPortEnabled to read 1, so they stay quiet until the
// last of these writes.
void startSupplicant()
{
    set(cKeyDot1xSuppInitialize, 1);
    set(cKeyDot1xSuppLogon, 1);
    set(cKeyDot1xSuppPortEnabled, 1);
}

} // namespace

extern "C" {

// The table is copied, so the caller's need not stay alive. Null removes all callbacks.
void domSetOps(const DomOps *ops) { g_ops = ops != nullptr ? *ops : DomOps(); }
Dot1xMgrPort *domPort(void) { return &g_port; }

int dom_fpState(uint32_t linkState)
{
    switch (linkState) {
    case 1:
    case 7:
    case 8: return DOM_LINK_DOWN;
    case kLinkReleased: return DOM_LINK_RELEASED;
    case kLinkHeld: return g_port.enabled ? DOM_LINK_UP_AUTH : DOM_LINK_UP_NO_AUTH;
    default: return DOM_NO_EVENT;
    }
}

// Status 0 and progress 0 are what failed reads would give too, hence the three flags: an
// unreadable key is not taken for a failure.
int dom_isAuthenFailed(void)
{
    bool a, b, c;
    uint32_t enabled = get(cKeyDot1xSuppPortEnabled, &a), status = get(cKeyDot1xSuppStatus, &b),
             progress = get(cKeyDot1xSuppInProgress, &c);
    return a && b && c && enabled == 1 && status == 0 && progress == 0;
}

// Status 0 alone is no failure, since it also holds during an attempt: with progress at 1 the
// result is DOM_NO_EVENT.
int dom_dot1xStatus(uint32_t status)
{
    if (!g_port.enabled)
        return DOM_NO_EVENT;
    if (status == 1)
        return DOM_AUTHORIZED;
    return status == 0 && dom_isAuthenFailed() ? DOM_AUTH_FAILED : DOM_NO_EVENT;
}

// Only the end of an attempt matters here, and the status at that moment decides between success
// and failure.
int dom_dot1xAuthenProgress(uint32_t inProgress)
{
    if (!g_port.enabled || inProgress != 0 || get(cKeyDot1xSuppPortEnabled) != 1)
        return DOM_NO_EVENT;
    return get(cKeyDot1xSuppStatus) == 1 ? DOM_AUTHORIZED : DOM_AUTH_FAILED;
}

int dom_triggerFailover(void)
{
    return get(cKeyDot1xSuppPortEnabled) == 1 && get(cKeyDot1xSuppStatus) == 0 ? DOM_FAIL_SAFE_OPEN : DOM_NO_EVENT;
}

int dom_failSafeState(uint32_t value)
{
    if (!g_port.enabled || !g_port.failSafe)
        return DOM_NO_EVENT;
    if (value == 3)
        return dom_triggerFailover();
    if (value == 2 && g_port.state == Dot1xMgrFailSafeOpen)
        set(cKeyFpMacState, kLinkHeld);
    return DOM_NO_EVENT;
}

void dom_handleEvent(int event)
{
    Dot1xMgrPort &p = g_port;
    switch (event) {
    case DOM_LINK_RELEASED:
        // Fail-safe opening releases the link itself, so this event must not turn its state into
        // an ordinary open one.
        if (p.state == Dot1xMgrFailSafeOpen)
            break;
        p.state = Dot1xMgrOpen;
        warn(0);
        if (p.failSafe)
            set(cKeyDot1xFailSafeState, 0);
        break;
    case DOM_LINK_DOWN:
        p.state = Dot1xMgrLinkDown;
        set(cKeyDot1xSuppPortEnabled, 0);
        if (p.failSafe)
            set(cKeyDot1xFailSafeState, 0);
        break;
    case DOM_LINK_UP_AUTH:
        if (p.failSafe && p.state != Dot1xMgrFailSafeOpen)
            set(cKeyDot1xFailSafeState, 1);
        p.state = Dot1xMgrAuthenticating;
        warn(1);
        startSupplicant();
        break;
    case DOM_LINK_UP_NO_AUTH:
        p.state = Dot1xMgrReleasing;
        control(DOM_RELEASE);
        break;
    case DOM_AUTHORIZED:
        // The link is already open here, so only the state and the warning change.
        if (p.state == Dot1xMgrFailSafeOpen) {
            p.state = Dot1xMgrOpen;
            warn(0);
        } else if (p.state == Dot1xMgrAuthenticating || p.state == Dot1xMgrHeld) {
            p.state = Dot1xMgrReleasing;
            control(DOM_RELEASE);
        }
        break;
    case DOM_AUTH_FAILED:
        // With fail-safe on, a failure opens the port instead of holding it.
        if (p.failSafe) {
            dom_handleEvent(DOM_FAIL_SAFE_OPEN);
            break;
        }
        p.state = Dot1xMgrHeld;
        control(DOM_HOLD);
        warn(1);
        break;
    case DOM_FAIL_SAFE_CHANGED:
        if (!p.enabled)
            break;
        if (!p.failSafe) {
            set(cKeyDot1xFailSafeState, 0);
            // Without fail-safe the port has no ground to stay open, so it goes through a restart
            // and has to authenticate.
            if (p.state == Dot1xMgrFailSafeOpen) {
                set(cKeyFpMacState, kLinkHeld);
                p.state = Dot1xMgrHeld;
                dom_handleEvent(DOM_RESTART);
            }
        } else {
            set(cKeyDot1xFailSafeState, 1);
        }
        break;
    case DOM_FAIL_SAFE_OPEN:
        if (!p.failSafe || p.state == Dot1xMgrFailSafeOpen)
            break;
        // Already open, so no release is requested; just the state records that fail-safe now
        // applies.
        if (p.state == Dot1xMgrOpen) {
            p.state = Dot1xMgrFailSafeOpen;
            break;
        }
        // Set before the release, so that the link event that follows finds the fail-safe state
        // and leaves it alone.
        p.state = Dot1xMgrFailSafeOpen;
        control(DOM_RELEASE);
        break;
    case DOM_RESTART:
        if (!p.enabled) {
            set(cKeyDot1xSuppLogon, 0);
            control(DOM_HOLD);
            set(cKeyFpMacState, kLinkReleased);
        } else {
            // Holding comes before the supplicant starts, so a port that was open under the old
            // settings is closed while the new ones are tried.
            p.state = Dot1xMgrAuthenticating;
            control(DOM_HOLD);
            warn(1);
            startSupplicant();
            set(cKeyDot1xFailSafeState, p.failSafe ? 1 : 0);
        }
        break;
    default: break;
    }
}

} // extern "C"
