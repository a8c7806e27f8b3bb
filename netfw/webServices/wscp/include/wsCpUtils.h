// The card-description publisher: the task "wsCpUtils" keeps the printer's own web service told
// of the card (its data contract at "/netvora") and hands the host name to the printer over
// the backplane notification channel.
#ifndef WS_CP_UTILS_H
#define WS_CP_UTILS_H

#include <stddef.h>
#include <stdint.h>

#include "qvApi.h"

// The described values as read for one publication.
struct WsCpValues {
    uint8_t mac[6];
    char partNumber[8];
    uint32_t airPrint; // 1 = on
    char airPrintName[65];
    char hostName[33];
    char domainV4[257];
    char domainV6[257];
    uint32_t ipv4; // network order
    uint8_t ipv6[2][16];
    char proxyServer[256];
    uint32_t proxyPort;
    char proxyUser[65];
    char proxyPassword[33];
    char proxyExclusions[256];
    uint32_t networkState; // 6 = online
    uint32_t protocols; // bit 0x20 = IPv6 on
};

enum : uint32_t {
    cWsCpNetworkOnline = 6,
    cWsCpIpv6On = 0x20,
    cWsCpHostNameKind = 1,
};

// The data contract of the values into out (size bytes): its length, or -1 when it does not
// fit. Texts are XML-escaped; the addresses follow the network state.
int wsCpFormatContract(const WsCpValues *values, char *out, size_t size);
// The values as the data manager holds them now (an unreadable one empty or 0).
void wsCpReadValues(WsCpValues *values);

int wsCpEventRegister(vantor_resource_t *events);
int wcCpPktSend(void);
int sendCardDataChangeNotification(uint32_t key, uint32_t flags);
void wsCpHandleNotification(const qvEvent_t *change);
int wsCpMain(int, int, int, int, int, int, int, int, int, int);

#endif
