// The manager's setting keys: their storage, get and set callbacks, and the password masked to
// every reader but the supplicant's task.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslTaskLib.h"

namespace {

// Stores the 802.1X settings and serves them through one get and one set callback that choose by
// key. The enable and fail-safe words live in the manager's port entry, the others in the
// variables below. dom_createDot1xKeys ties the keys to these callbacks and to dom_val. The
// password has its own path: dom_get gives it only to the task named by domSetSupplicantTask, and
// dom_set recognises the mask that other readers receive.
const int kTextSize = 130;
const uint32_t kGetUnknown = 0x3130009u, kSetUnknown = 0x3130006u;
// What a reader other than the supplicant gets for a stored password.
const char kMasked[] = "********";

uint32_t g_mask;
char g_identity[kTextSize];
unsigned char g_password[kTextSize];
Dot1xServerId g_serverId;
int g_supplicantTask; // 0: none running

LmSource g_log = {0x60004000u, 0x6c000000u, __FILE__, 0};

int fail(uint32_t code)
{
    errnoSet((int)code);
    return -1;
}

uint32_t copyLength(uint32_t length, uint32_t size) { return length < size ? length : size; }

// The size includes the ending zero, so 9 bytes have to match. A password that merely begins with
// eight asterisks is therefore stored like any other.
bool masked(const void *value, uint32_t length)
{
    return length >= sizeof kMasked && memcmp(value, kMasked, sizeof kMasked) == 0;
}

} // namespace

extern "C" {

// Has to be called with the supplicant's task id before that task reads the password; until then
// it receives the mask too.
void domSetSupplicantTask(int taskId) { g_supplicantTask = taskId; }

// Words are copied as 4 bytes whatever the length says, so the buffer needs at least that. Texts
// and the server record are cut to the shorter of the length and their storage.
int dom_get(void *, void *value, uint32_t key, uint32_t length, uint32_t)
{
    Dot1xMgrPort *p = domPort();
    if (value == nullptr)
        return fail(kGetUnknown);
    switch (key) {
    case cKeyDot1xMgrEnabled: memcpy(value, &p->enabled, 4); return 0;
    case cKeyDot1xMgrFailSafe: memcpy(value, &p->failSafe, 4); return 0;
    case mirlKeyTmDot1xServerAuthentication: memcpy(value, &g_mask, 4); return 0;
    case mirlKeyTmDot1xMD5Identity: memcpy(value, g_identity, copyLength(length, kTextSize)); return 0;
    case mirlKeyTmDot1xMD5Secret: {
        uint32_t n = copyLength(length, kTextSize);
        if (g_supplicantTask != 0 && taskIdSelf() == g_supplicantTask) {
            memcpy(value, g_password, n);
            return 0;
        }
        // Others learn only whether a password is stored.
        memset(value, 0, n);
        // The text is Unicode, so one byte of the first character may be zero: in big-endian order
        // an A is 00 41. Only two zero bytes mean an empty password.
        if (g_password[0] != 0 || g_password[1] != 0)
            memcpy(value, kMasked, copyLength(n, sizeof kMasked - 1));
        return 0;
    }
    case mirlKeyTcpConfigDot1xRecord: memcpy(value, &g_serverId, copyLength(length, sizeof g_serverId)); return 0;
    default: return fail(kGetUnknown);
    }
}

// Stores what it is given without judging it; the rules are in dom_val, registered beside it.
int dom_set(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    Dot1xMgrPort *p = domPort();
    if (value == nullptr)
        return fail(kSetUnknown);
    switch (key) {
    case cKeyDot1xMgrEnabled: memcpy(&p->enabled, value, 4); return 0;
    case cKeyDot1xMgrFailSafe: memcpy(&p->failSafe, value, 4); return 0;
    case mirlKeyTmDot1xServerAuthentication: memcpy(&g_mask, value, 4); return 0;
    case mirlKeyTmDot1xMD5Identity:
        // Cleared first, so that a shorter identity leaves no tail of the old one.
        memset(g_identity, 0, sizeof g_identity);
        memcpy(g_identity, value, copyLength(length, kTextSize));
        // Keeps the text terminated: an identity of 130 bytes loses its last one.
        g_identity[kTextSize - 1] = 0;
        return 0;
    case mirlKeyTmDot1xMD5Secret:
        // The masked text read back and written again keeps the stored password.
        if (masked(value, length))
            return 0;
        memset(g_password, 0, sizeof g_password);
        memcpy(g_password, value, copyLength(length, kTextSize));
        return 0;
    case mirlKeyTcpConfigDot1xRecord:
        memcpy(&g_serverId, value, copyLength(length, sizeof g_serverId));
        // Ends the name even when the record written has no zero in it.
        g_serverId.name[sizeof g_serverId.name - 1] = 0;
        return 0;
    default: return fail(kSetUnknown);
    }
}

int dom_createDot1xKeys(void)
{
    static const unsigned char kEmpty[10] = {};
    static const Dot1xServerId kNoServer = {};
    Dot1xMgrPort *p = domPort();
    int bad = 0;
    // Collected with |= so that each key is tried even after another has failed; one report and -1
    // cover them together.
    bad |= dmCreateUint32(cKeyDot1xMgrEnabled, dom_get, dom_set, dom_val, 0, p, 1) < 0;
    bad |= dmCreateUint32(cKeyDot1xMgrFailSafe, dom_get, dom_set, dom_val, 0, p, 1) < 0;
    bad |= dmCreateUint32(mirlKeyTmDot1xServerAuthentication, dom_get, dom_set, dom_val, 0, &g_mask, 1) < 0;
    bad |= dmCreateString(mirlKeyTmDot1xMD5Identity, dom_get, dom_set, dom_val, "", kTextSize, g_identity, 1) < 0;
    bad |= dmCreateUniCode(mirlKeyTmDot1xMD5Secret, dom_get, dom_set, dom_val, kEmpty, sizeof kEmpty, kTextSize,
                           g_password, 1) < 0;
    bad |= dmCreateStruct(mirlKeyTcpConfigDot1xRecord, dom_get, dom_set, dom_val, &kNoServer, sizeof kNoServer,
                          &g_serverId, 1) < 0;
    if (bad)
        lmcReport(&g_log, 8, __LINE__, "802.1X setting keys not created");
    return bad ? -1 : 0;
}

} // extern "C"
