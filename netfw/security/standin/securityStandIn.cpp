// Stand-in of the security services' parts still to be built: the syslog client's and the
// TLS proxy's start entries (idle tasks, the syslog service), the security reset, the firmware
// image check and the audit messages.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "securityObjects.h"
#include "securityLib.h"
#include "standInService.h"
#include "standInSupport.h"
#include "zvStartup.h"

namespace {
bool g_syslogDone;
constexpr uint32_t kSyslogModule = 0x22740000;
constexpr uint32_t kSyslogLocation = 0x22740000;
} // namespace

extern "C" {

int syslogInit(void)
{
    if (g_syslogDone)
        return 0;
    g_syslogDone = true;
    return zvStandInService("Syslog", 1, 514, 17, 0x1);
}
int syslogActv(void)
{
    uint32_t tcp = 0;
    if (dmGetUint32(cKeySuTCPState, &tcp, 0) >= 0 && tcp != 0)
        return zvStandInTask("tSyslog", 70, 14000);
    return 0;
}
int initSslProxy(void)
{
    zvStandInTask("tRteVal", 70, 16384);
    return zvStandInTask("tSslProx", 70, 56384);
}

// No security event log to register yet.
int securityLogInit(void) { return 0; }

// Nothing is reset and the command reports failure.
int secUtils_securityReset(void *) { return -1; }

// No signature check of a downloaded firmware image is built yet, so no upgrade may start.
int fwImageSignatureCheckAvailable(void) { return 0; }

} // extern "C"

// No syslog client is built: the audit messages of the built modules go to the logging
// manager's error history instead, in the syslog client's words, and nothing is queued.
int TcpSyslog::tcpSyslogFormat(int number, ...)
{
    static const struct {
        int number;
        int texts;
        const char *format;
    } kMessages[] = {
        {43, 1, "configuration change %s"},
        {44, 1, "password attempt failed from %s"},
        {45, 1, "authentication failed from %s"},
        {58, 2, "Security: Security Configuration modified through the use of %s by %s"},
    };
    for (const auto &m : kMessages) {
        if (m.number != number)
            continue;
        const char *text[2] = {"", ""};
        va_list args;
        va_start(args, number);
        for (int k = 0; k < m.texts; k++) {
            const char *t = va_arg(args, const char *);
            text[k] = t != nullptr ? t : "";
        }
        va_end(args);
        char line[160];
        snprintf(line, sizeof line, m.format, text[0], text[1]);
        lmcLog(LM_LEVEL_ERROR, kSyslogLocation | (uint32_t)number, __FILE__, __LINE__, kSyslogModule, 0, number,
               "syslog %d: %s", number, line);
    }
    return -1;
}
