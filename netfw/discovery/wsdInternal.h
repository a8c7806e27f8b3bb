// What the WS-Discovery task's files share: its state, the message data, the senders and the
// message layer's entries.
#ifndef WSD_INTERNAL_H
#define WSD_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "qvApi.h"

struct soap;
struct WsBridgeRequest;

namespace wsd {

constexpr uint16_t kPort = 3702;
constexpr uint16_t kServicePort = 3910;
constexpr int kMaxDatagram = 3000;
constexpr int kV6Entries = 7;
constexpr int kV6EntrySize = 24;

enum RunState : uint32_t { kStarting = 0, kEnabled = 2, kDisabled = 3, kStopping = 4 };
enum Mode : uint32_t { kModeV4 = 4, kModeV6 = 6, kModeHttp = 8 };
enum SocketState : uint32_t { kClosed = 0, kOpen = 1, kJoined = 2 };

// pwsdData
struct Task {
    uint32_t logModule;
    uint32_t runState;
    uint32_t enabled;
    int helloTimer;
    uint32_t helloArmed;
    int notification;
    vantor_resource_t *v4, *v6;
    uint32_t v4MCast;
    uint32_t interfaceState;
    uint32_t mode;
    uint32_t hasV4;
    uint32_t v6Count;
    uint32_t v4State;
    uint32_t v6State;
    uint32_t hopLimit;
};

// pwsdSoapData
struct SoapData {
    uint32_t metadataVersion;
    uint32_t instanceId;
    char uuid[48];
    char deviceId[1025];
    uint32_t macLength;
    uint8_t mac[8];
    char hostName[33];
    uint32_t ipv4; // network order
    uint8_t v6[kV6Entries][kV6EntrySize];
    char receivedId[46];
    char ownId[64];
    char v4Address[64];
    char contract[96];
};

// The product strings, read once and kept.
struct Product {
    char model[41];
    char cardModel[32];
    char fwRevision[80];
    char fwDate[80];
    char cardRevision[40];
    char cardDate[40];
    char serial[64];
    char mct[6], mcl[6], mcv[6];
    bool contractRead;
};

extern Task g_task;
extern SoapData g_data;
extern Product g_product;

// ---- the task's senders (wsDiscovery.cpp): 0 once the datagram is sent, else -1
int sendUnicast(uint32_t mode, const char *text, size_t length, const struct rtos_sockaddr_storage *to);
int sendMulticastV4(const char *text, size_t length);
bool ipv6Enabled();
bool wsPrintEnabled();
// Reads the kept IPv6 table afresh from the key and recounts the addresses.
void readV6Table();
// The product strings not read yet (the printer's answers may be slow: at most once a minute).
void readProduct();

// The WS-Print service id (the endpoint's UUID text) into out.
void wsdServiceId(char *out, size_t size);
// Arms the reply timer for ms milliseconds; -1 disarms it.
void wsdReplyTimerArm(long ms);

// ---- the message layer (wsdMessages.cpp)
// Serves one datagram received in the mode (4 or 6) from the sender.
void serveDatagram(uint32_t mode, const char *bytes, size_t length, const struct rtos_sockaddr_storage *from);
// Kind 1 Hello, 2 Bye.
void networkSend(int kind);
// The replies whose random delay is over go out; the milliseconds to the next one, or -1.
long sendDueReplies();
void dropPendingReplies();
// Clears the recent-reply list and the message counter (a new start).
void resetMessages();

// The sender may be answered: a unicast address and a port.
bool answerable(const struct rtos_sockaddr_storage *from);

} // namespace wsd

#endif
