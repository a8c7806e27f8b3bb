// The Bonjour service name as other tasks show it (the SNMP agent, the line commands, the web
// pages); on its own, as it reads two switches and two names and nothing else.
#include "discoveryLib.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "qvApi.h"

extern "C" {

int getMDNSServiceName_new(char *buffer)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    uint32_t bonjour = 0, multicast = 0;
    bool running = qvDataGet(mirlKeyMDNSCtrl, QV_DATA_UINT32, &bonjour, 4) >= 0 &&
                   qvDataGet(mirlKeyTcpConfigIPv4MCast, QV_DATA_UINT32, &multicast, 4) >= 0 && bonjour != 0 &&
                   multicast != 0;
    if (!running && qvDataGet(mirlKeyMDNSServiceNameConfigured, QV_DATA_STRING, buffer, 64) >= 0 && buffer[0] != '\0') {
        buffer[63] = '\0';
        return 0;
    }
    if (qvDataGet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, buffer, 64) < 0)
        buffer[0] = '\0';
    buffer[63] = '\0';
    return 0;
}

} // extern "C"
