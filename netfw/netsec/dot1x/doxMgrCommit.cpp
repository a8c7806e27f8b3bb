// The manager's settings with the transaction manager: the objects and their validator, and
// the commit rule over a session's values.
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "tmLib.h"

namespace {

// Connects the 802.1X settings to the transaction manager and judges them as a set.
// registerDot1xDataObjectsWithTM names the manager and its objects; each value then passes through
// mirl_dom_val alone, while validateDot1xTmCommit looks at the combination. For that,
// validateDot1xInterdependencies reads the values through the session, adds whether the
// certificates are present and leaves the verdict to domCheckSettings.
const int kTextSize = 130;
const uint32_t kItemLimit = 21251;
// The configuration manager of the 802.1X settings.
const eConfigMgr kDot1xManager = 0x36;

LmSource g_log = {0x60004000u, 0x6c000000u, __FILE__, 0};

// The item exists in secure storage.
int haveItem(uint32_t key)
{
    unsigned char *buffer = (unsigned char *)calloc(1, kItemLimit);
    if (buffer == nullptr)
        return 0;
    int n = dmGetUniCode(key, buffer, kItemLimit, 0);
    // An item with no content, or with an empty text, counts as absent. So does one for which no
    // buffer could be allocated.
    int have = n > 1 && buffer[0] != 0;
    free(buffer);
    return have;
}

// A value of the session (pending sets included): its length, or below 0.
int sessionWord(void *session, uint32_t key, uint32_t *value)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, value, 0, 0);
    return tmGet(session, &o);
}

// type: 1 text, 3 Unicode text.
int sessionText(void *session, uint32_t key, uint32_t type, char *buffer)
{
    tmSessionObject_t o;
    // The buffer has to hold kTextSize + 2 bytes, 132 in all: 130 of text and two for the end of a
    // Unicode text.
    memset(buffer, 0, kTextSize + 2);
    tmFillSessObjString(&o, key, buffer, kTextSize, 0, 0);
    // Set after the fill, so that one helper serves both plain and Unicode text.
    o.type = type;
    int r = tmGet(session, &o);
    buffer[kTextSize] = 0;
    return r;
}

} // namespace

extern "C" {

// Checks one value without regard to the others, and reduces any error code to -1.
int mirl_dom_val(void *, tmSessionObject_t *object)
{
    if (object == nullptr)
        return -1;
    return dom_val(object->key, object->value, object->length) == 0 ? 0 : -1;
}

int validateDot1xInterdependencies(void *session)
{
    uint32_t enabled = 0, mask = 0, storedMask = 0, storedFailSafe = 0;
    char identity[kTextSize + 2], password[kTextSize + 2];
    char storedIdentity[kTextSize + 2] = "";
    unsigned char storedPassword[kTextSize] = {};
    int r;
    // Read through the session so that values set but not yet committed are judged together. A
    // failed read ends the check with the transaction manager's own code.
    if ((r = sessionWord(session, cKeyDot1xMgrEnabled, &enabled)) < 0 ||
        (r = sessionWord(session, mirlKeyTmDot1xServerAuthentication, &mask)) < 0 ||
        (r = sessionText(session, mirlKeyTmDot1xMD5Identity, 1, identity)) < 0 ||
        (r = sessionText(session, mirlKeyTmDot1xMD5Secret, 3, password)) < 0)
        return r;
    if (dmGetUint32(mirlKeyTmDot1xServerAuthentication, &storedMask, 0) < 0 ||
        dmGetUint32(cKeyDot1xMgrFailSafe, &storedFailSafe, 0) < 0 ||
        dmGetString(mirlKeyTmDot1xMD5Identity, storedIdentity, sizeof storedIdentity, 0) < 0 ||
        dmGetUniCode(mirlKeyTmDot1xMD5Secret, storedPassword, sizeof storedPassword, 0) < 0)
        return -1;
    // A Unicode character takes two bytes, so both byte 130 and byte 131 have to be zero to end a
    // text of full length.
    memset(password + kTextSize, 0, 2);
    int code = domCheckSettings(enabled, mask, identity, password, haveItem(mirlKeySSLCertificate),
                                haveItem(mirlKeyTLSTrustedCACertificate));
    memset(password, 0, sizeof password);
    memset(storedPassword, 0, sizeof storedPassword);
    if (code == 0)
        return 0;
    // The reason for a refusal travels in errno; the return value says only that there was one.
    errnoSet(code);
    return -1;
}

// Any failure, whether a broken rule or an unreadable value, becomes the one status TM_S_REJECTED.
int validateDot1xTmCommit(void *session, int *error)
{
    (void)error;
    return validateDot1xInterdependencies(session) == 0 ? 0 : (int)TM_S_REJECTED;
}

// A registration that fails is logged and the rest still go ahead, so the return value is 0 in
// either case.
int registerDot1xDataObjectsWithTM(void)
{
    int error = 0;
    tmManagerRegistration_t m = {validateDot1xTmCommit, nullptr, 0};
    if (tmRegisterManager(kDot1xManager, &m, &error) != 0)
        lmcReport(&g_log, 8, __LINE__, "802.1X manager not registered");
    // The type has to fit the way the key is stored: 0 for words, 2 for the server record, 1 and 3
    // for the texts.
    static const struct {
        uint32_t key, type;
    } kObjects[] = {{cKeyDot1xMgrEnabled, 0},        {cKeyDot1xMgrFailSafe, 0},
                    {cKeyDot1xSuppPortEnabled, 0},   {mirlKeyTmDot1xServerAuthentication, 0},
                    {mirlKeyTmDot1xMD5Identity, 1},  {mirlKeyTmDot1xMD5Secret, 3},
                    {mirlKeyTcpConfigDot1xRecord, 2}};
    for (const auto &o : kObjects) {
        tmObjectRegistration_t r = {o.key, o.type, mirl_dom_val, nullptr};
        if (tmRegisterObject(kDot1xManager, &r, &error) != 0)
            lmcReport(&g_log, 8, __LINE__, "object 0x%x not registered", (unsigned)o.key);
    }
    return 0;
}

} // extern "C"
