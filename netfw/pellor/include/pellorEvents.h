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

#endif
