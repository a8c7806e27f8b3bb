/* The card's event subscription at the printer's own web service (127.0.0.1 port 7628): made
 * once when the XMPP task starts. Each request is tried five times (20 s after an answer other
 * than 200, each transfer at most 10 s). */
#ifndef PELLOR_SUBSCRIPTION_H
#define PELLOR_SUBSCRIPTION_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t kPellorSubscriptionAnswerSize = 30720;
constexpr size_t kPellorSubscriptionMessageSize = 2000;

/* 0: the card has no subscription (any old one cancelled) and one must be made; -1: the card's
 * subscription is there, or the list cannot be read. */
int wsSubscriptionList(void);
/* Subscribes the card's "/EventMgmt/EventNotification" to "languageChange"; the identifier of
 * the answer is kept in cKeyPellorSubscribeIdentifier. 0. */
int wsSubscribeReq(void);
int wsUnSubscribeReq(const char *identifier);
/* The text from "urn:uuid" after "Identifier" up to the next '<', cut to size - 1 characters,
 * into out; false (out untouched) when either is missing. */
bool pellorFindIdentifier(const char *answer, char *out, size_t size);
/* Keeps the identifier of a Subscribe answer (99 characters at most) in
 * cKeyPellorSubscribeIdentifier. */
void getIdentifier(const char *answer);
/* The card's IPv4 address in dotted decimal (16 bytes); the status of the read. */
int ce_get_ip_address(char *address, void *unused);

/* The answer's buffer as the write callback fills it: always terminated, never past its end. */
struct SubscriptionAnswer {
    char *buffer;
    size_t used;
};
size_t readSubscriptionListData(char *data, size_t size, size_t count, void *user);

#endif
