// The cloud service's state as the printer shows it: its support asked over PML, and seven
// objects written when their values change.
#include <string.h>

#include "dmKeys0B.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorMgr.h"
#include "pmlAccess.h"
#include "qvApi.h"

namespace {

// Both limits go straight to the pmlAccess calls; the support question may take ten times as long
// as a write.
constexpr int kPmlInteger = 8, kPmlString = 16;
constexpr uint32_t kSupportTimeoutUs = 200000000u, kSetTimeoutUs = 20000000u;

// Holds what was last handed to the printer, before any offset is added. A fresh copy has force
// set, because its zeroes and empty texts could equal the real values and would otherwise keep
// those from being written.
struct Published {
    bool force = true;
    uint32_t interface = 0, connection = 0, optIn = 0, emailCtrl = 0, webServices = 0;
    char email[256] = {};
    char code[256] = {};
};
Published g_sent;

int setInteger(uint32_t object, uint32_t value)
{
    const uint32_t oid[4] = {1, 1, 25, object};
    int32_t v = (int32_t)value;
    return pmlAccessSet(oid, 4, kPmlInteger, &v, 4, kSetTimeoutUs, 0);
}

int setText(uint32_t object, const char *value)
{
    const uint32_t oid[4] = {1, 1, 25, object};
    return pmlAccessSet(oid, 4, kPmlString, value, (int)strlen(value), kSetTimeoutUs, 0);
}

// Sends value (plus 1 where the printer counts from 1) when it differs from the last one sent.
void sendInteger(uint32_t object, uint32_t *last, uint32_t value, uint32_t offset, int *rc)
{
    // last keeps the value without its offset, so the comparison has to use the plain value too.
    // With last 0, value 1 and offset 1, the printer gets 2 and last becomes 1.
    if (!g_sent.force && *last == value)
        return;
    *last = value;
    *rc = setInteger(object, value + offset);
}

void sendText(uint32_t object, char *last, const char *value, int *rc)
{
    if (!g_sent.force && strcmp(last, value) == 0)
        return;
    // strncpy writes no terminator when value has 255 characters or more, so the last of the 256
    // bytes is set separately.
    strncpy(last, value, 255);
    last[255] = 0;
    *rc = setText(object, value);
}

} // namespace

// Makes the next setPrinterOIDS that passes its support check write all seven objects again.
void pellorPublishReset(void) { g_sent = Published(); }

int getPrinterPellorSupport(void)
{
    uint32_t state = 0;
    if (qvNgDataGet(cKeyBpState, 0, &state, sizeof state) < 0 || state != 4)
        return 0;
    if (dmGetUint32Or(cKeyBpPeriphIdentified, 0, 0) != 1)
        return 0;
    const uint32_t oid[4] = {1, 1, 25, 31};
    int32_t value = 0;
    // An answer of 1 counts as no support, 2 or more as support. A no leaves the stored key as it
    // was; a yes sets it, which opens setPrinterOIDS.
    if (pmlAccessGet(oid, 4, kPmlInteger, &value, sizeof value, kSupportTimeoutUs, 0) <= 0 || value < 2)
        return 0;
    dmSetUint32(cKeyPellorPrinterCloudSupport, 1, 0);
    return 1;
}

int setPrinterOIDS(void)
{
    uint32_t support = 0;
    // A missing key and a stored 0 both end here with 0, before anything is written.
    if (dmGetUint32(cKeyPellorPrinterCloudSupport, &support, 0) == -1 || support == 0)
        return 0;
    uint32_t optIn = dmGetUint32Or(cKeyPellorOptInCtrl, 0, 0);
    uint32_t emailCtrl = dmGetUint32Or(cKeyPellorEmailCtrl, 0, 0);
    uint32_t connection = dmGetUint32Or(cKeyPellorConnectionCtrl, 0, 0);
    uint32_t status = 0, command = 0;
    qvNgDataGet(cKeyPellorWebServiceStatus, 0, &status, sizeof status);
    qvNgDataGet(cKeyPellorMgrCommand, 0, &command, sizeof command);
    // Status 1 with command 5 is on, status 1 with command 2 is off, status 2 with command 2 is
    // on. When off, connection is sent as 0 plus its offset, so 1, whatever its key holds.
    bool on = (status == 1 && (command == 0 || command == 4 || command == 5 || command == 6)) ||
              (status == 2 && command == 2);
    if (!on)
        connection = 0;
    uint32_t interface = on ? 4 : 0;
    char email[256], code[256];
    dmGetStringOr(cKeyPellorEmailAddr, email, sizeof email, "", 0);
    dmGetStringOr(cKeyPellorPrinterCode, code, sizeof code, "", 0);
    g_sent.force = g_sent.force || email[0] != 0; // the first call sends all
    int rc = 0;
    sendInteger(25, &g_sent.interface, interface, 0, &rc);
    sendInteger(20, &g_sent.connection, connection, 1, &rc);
    sendText(21, g_sent.email, email, &rc);
    sendText(23, g_sent.code, code, &rc);
    sendInteger(19, &g_sent.optIn, optIn, 1, &rc);
    sendInteger(22, &g_sent.emailCtrl, emailCtrl, 1, &rc);
    sendInteger(24, &g_sent.webServices, on ? 1 : 0, 1, &rc);
    g_sent.force = false;
    return rc;
}
