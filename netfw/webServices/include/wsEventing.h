/* The WS-Eventing event source: clients subscribe over the dispatcher to events that the
 * card's services register; a report sends one message to every subscriber of the event. */
#ifndef WS_EVENTING_H
#define WS_EVENTING_H

#define WSE_EVENTS 10
#define WSE_EVENT_NAME_MAX 499
#define WSE_EVENT_BODY_MAX 1999
#define WSE_SUBSCRIBERS 150
#define WSE_PUSH_PORT 5226
#define WSE_TICK_SECONDS 60
#define WSE_DEFAULT_EXPIRY 3600 /* granted to a subscription that names no expiry */

#ifdef __cplusplus
extern "C" {
#endif

int wseventing_Register(const char *eventName);
int wseventing_Unregister(const char *eventName);
/* Reports an event: returns once the service task has taken its copy, before delivery. */
int wseventing_Notify(const char *eventName, const char *body);

int wseventing_init(void);
int wseventing_activate(void);

#ifdef __cplusplus
}
#endif
#endif
