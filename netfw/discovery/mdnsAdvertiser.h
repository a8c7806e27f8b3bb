// The Bonjour advertiser's calls beside the task: the registration pass and its pieces, the
// priorities, the notifications, the publication timer, the validators and the module test.
#ifndef MDNS_ADVERTISER_H
#define MDNS_ADVERTISER_H

#include <stdint.h>

#include "mdnsInternal.h"

struct tmSessionObject_t;

extern "C" {

// Module initialise (after the objects): log module, validators, "Bonjour" port entries.
int mdns_init(void);
int mdns_activate(void);
// The task body of "mirlmdns".
int mirl_mdns_main(int argument);

// Registers the free slots 0 to 6; the number registered.
int discover_and_register_services(MdnsCore *core);
int add_service(MdnsCore *core, uint32_t number, uint32_t key, mirl_service_record *slot, const char *type,
                uint16_t port, const char *const *subtypes, int subtypeCount);
int add_lpdq_record(MdnsCore *core, int queue);
int update_lpdq_record(int queue);
// The slot by service number, else by enable key, else the one given; goodbyes are sent.
int deregister_service(MdnsCore *core, uint32_t number, mirl_service_record *slot, uint32_t key, int reset);
void deregister_all_services(MdnsCore *core);
// One change record: 1 asks for a restart, 0 not, -1 a failed read.
int handle_notifications(MdnsCore *core);

int is_service_up(uint32_t number);
int get_priority(uint32_t number);
int get_highest_priority_service(MdnsCore *core);
int get_highest_priority_service_default(void);

// The publication timer: 1 while it runs (or was asked to), 0 when stopped.
int mdnsHandleWDTimer(uint32_t seconds);
int mdnsPublicationTimerRunning(void);

int validateCtrlSet(void *session, tmSessionObject_t *object);
int validateServiceNameSet(void *session, tmSessionObject_t *object);
int validatePrioritySet(void *session, tmSessionObject_t *object);

int mdns_ss_test(int argument);
int mdns_set_service_name(void);
int mdns_set_highest_priority_service(uint32_t number);

// The advertiser's core (for the module test and the tests) and whether it is up.
MdnsCore *mdnsAdvertiserCore(void);
int mdnsAdvertiserUp(void);
// How often the core was brought up.
int mdnsAdvertiserStarts(void);
}

#endif
