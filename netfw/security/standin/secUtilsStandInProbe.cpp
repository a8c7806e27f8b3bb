// The stand-in's data keys for tests (secUtilsStandInProbe.h).
#include "secUtilsStandInProbe.h"

#include <string.h>

#include <openssl/crypto.h>

#include "secUtilsStandIn.h"

extern "C" {

int secUtilsStandInCurrentKey(unsigned char key[32])
{
    if (!g_secUtilsStandInKeys.ready)
        return -1;
    memcpy(key, g_secUtilsStandInKeys.current, 32);
    return 0;
}

void secUtilsStandInBreak(int broken) { g_secUtilsStandInBroken = broken != 0; }

void secUtilsStandInForget(void) { OPENSSL_cleanse(&g_secUtilsStandInKeys, sizeof g_secUtilsStandInKeys); }

} // extern "C"
