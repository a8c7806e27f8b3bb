// The printer's password and firmware revision over its management protocol.
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "vslPeriph.h"
#include "snmpLib.h"
#include "dmKeys0B.h"

namespace {
const uint32_t kRevisionObject[4] = {1, 1, 3, 6};
const uint32_t kPasswordObject[5] = {1, 3, 9, 1, 1};
const int kPmlText = 16;
const uint32_t kPmlTimeout = 10000000u;
const char kPmlOnlyRevision[] = "00.815.6.5";

// 0 when the backplane is up (state 4); else the failed read's result or -1 with 0xfffffffe.
int printerReady()
{
    uint32_t state = 0;
    int r = dmGetUint32(cKeyBpState, &state, 0);
    if (r < 0)
        return r;
    if (state != 4) {
        errnoSet((int)0xfffffffeu);
        return -1;
    }
    return 0;
}

// The text behind the two-byte header of a value of n bytes, into out (room bytes).
int textBehindHeader(const uint8_t *value, int n, char *out, int room)
{
    out[0] = '\0';
    if (n <= 2 || room <= 0)
        return 0;
    int length = 0;
    while (length < n - 2 && length < room - 1 && value[2 + length] != 0) {
        out[length] = (char)value[2 + length];
        length++;
    }
    out[length] = '\0';
    return length;
}
} // namespace

extern "C" {

int bPMLPwdSupport;
int bXMLPwdSupport;

int PMLGetFirmwareversion(void)
{
    uint8_t value[80];
    memset(value, 0, sizeof value);
    int n = pmlAccessGet(kRevisionObject, 4, kPmlText, value, sizeof value, kPmlTimeout, 0);
    if (n < 0)
        return -1;
    char text[80];
    textBehindHeader(value, n > (int)sizeof value ? (int)sizeof value : n, text, sizeof text);
    return strcmp(text, kPmlOnlyRevision) == 0 ? 0 : 1;
}

// 1 when the printer keeps the password over PML; otherwise the answer the password calls
// give: the printer's not-ready result, -1 when its revision cannot be read, 0 when it has
// no PML password (which is then noted).
static int passwordOverPml(void)
{
    int r = printerReady();
    if (r != 0)
        return r;
    switch (PMLGetFirmwareversion()) {
    case -1: return -1;
    case 0: bPMLPwdSupport = 0; return 0;
    default: return 1;
    }
}

int PMLSetPassword(const char *password)
{
    int r = passwordOverPml();
    if (r != 1)
        return r;
    uint8_t value[2 + 16];
    size_t length = password != nullptr ? strnlen(password, 16) : 0;
    value[0] = 1;
    value[1] = 21;
    if (length > 0)
        memcpy(value + 2, password, length);
    if (pmlAccessSet(kPasswordObject, 5, kPmlText, value, (int)(2 + length), kPmlTimeout, 0) < 0)
        return -1;
    bPMLPwdSupport = 1;
    bXMLPwdSupport = 0;
    return 0;
}

int PMLGetPassword(char *buffer)
{
    int r = passwordOverPml();
    if (r != 1)
        return r;
    uint8_t value[19];
    memset(value, 0, sizeof value);
    int n = pmlAccessGet(kPasswordObject, 5, kPmlText, value, sizeof value, kPmlTimeout, 0);
    if (n < 0)
        return -1;
    if (buffer != nullptr)
        textBehindHeader(value, n > (int)sizeof value ? (int)sizeof value : n, buffer, 17);
    bPMLPwdSupport = 1;
    bXMLPwdSupport = 0;
    return 0;
}

int pmlGetPeriphFirmwareRevision(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    memset(buffer, 0, (size_t)size);
    uint8_t value[256];
    memset(value, 0, sizeof value);
    int n = pmlAccessGet(kRevisionObject, 4, kPmlText, value, sizeof value, kPmlTimeout, 0);
    if (n < 0)
        return 0;
    return textBehindHeader(value, n > (int)sizeof value ? (int)sizeof value : n, buffer, size);
}

} // extern "C"
