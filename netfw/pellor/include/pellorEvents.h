/* The cloud manager's capabilities event to the cloud. */
#ifndef PELLOR_EVENTS_H
#define PELLOR_EVENTS_H

#include <stdint.h>

#include "xmppClient.h"

constexpr int kPellorCEMessageSize = 1000;
/* The last event document built, and the events sent since start. */
extern char TARSK_CEMessage[kPellorCEMessageSize];
extern uint32_t numDC;

/* The event document with the aging stamp "starts-events" (two digits at least); the length
 * snprintf gives. */
int pellorFormatCEMessage(char *buffer, int size, uint32_t starts, uint32_t events);
/* The next event's document handed to the XMPP client, three tries a second apart; 0 when
 * taken, -1. */
int pellorSendCEMessage(xmpp_response_cb onResponse);
/* The proactive event (the cloud's answer is ignored); 0 or -1. */
int proactCEMessage(void);
void xmppProactEventResCallback(uint32_t userData, const char *data, int length);

/* The printer's notifications ("/EventMgmt/EventNotification", member "ce" of the web server's
 * pipe bridge), served in the XMPP task. */
constexpr unsigned kPellorCENotificationMax = 5119;
/* The web server's side: the member's pipes made (0 or -1), the member registered (its control
 * descriptor, or -1), and unregistered. */
int ceEwsFsCreate(void);
int ceEwsFsInit(void);
void ceEwsFsShutdown(void);
/* The member as the XMPP task registers it: null where the web server is not linked in. */
struct PellorCeMember {
    int (*create)(void);
    int (*init)(void);
};
extern const PellorCeMember *pellorCeMember;
/* One control record of the member read from ctrlFd and acted on: 0, or -1. */
int handleCloudEvent(int ctrlFd);
/* A whole notification: the event sent when it says "occurred" (the reply completes with the
 * cloud's answer), else the reply completed at once. */
void eventReqToCloud(const char *text);
/* The printer's request ended (its reply complete and empty). */
void resCompleteMsg(void);
void xmppEventResponseCallback(uint32_t userData, const char *data, int length);
extern int ceCtrlfsFd, ceConnFd;

#endif
