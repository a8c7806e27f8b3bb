/*
 * Forwarding of requests to the printer's web server, the runtime's side: one record per link
 * slot, the request written to the link, the answer relayed to the client as received (the
 * "QV-Proxy-Session" line taken out). The link's owner (the task's slots) supplies the calls
 * below; all of it runs in the task "VoraWebT".
 */
#ifndef EWS_DIST_H
#define EWS_DIST_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EwsSecondary EwsSecondary;

typedef struct EwsSecondaryOps {
    /* Sends all bytes on the link: count, or <= 0 when the link failed (then closed by it). */
    int (*send)(void *slot, const uint8_t *bytes, uint32_t count);
    /* Stops (1) or resumes (0) reading answers from the link. */
    void (*flowControl)(void *slot, int stop);
    /* Closes the link (an answer cut short must not reach the next request). */
    void (*close)(void *slot);
    /* Connects the link again for a waiting request: 0, or -1. */
    int (*reopen)(void *slot);
} EwsSecondaryOps;

/* A record for a link slot (null when memory is exhausted). */
EwsSecondary *ewsSecondaryRegister(void *slot, const EwsSecondaryOps *ops);
/* Requests waiting on the record go back through the URL hooks. */
void ewsSecondaryUnregister(EwsSecondary *record);
void ewsSecondaryOpened(EwsSecondary *record);
void ewsSecondaryClosed(EwsSecondary *record);
/* Bytes of the printer's answer: 0, 10 without a current request. */
int ewsSecondaryData(EwsSecondary *record, const uint8_t *bytes, uint32_t count);
/* Marks the request for forwarding through the record; 0. */
int ewsSecondaryRedirect(EwsContext_s *context, EwsSecondary *record);
/* The request being forwarded on the record's link, or null. */
EwsContext_s *ewsSecondaryCurrent(const EwsSecondary *record);
/* 1 while the record's link is open. */
int ewsSecondaryIsOpen(const EwsSecondary *record);

#ifdef __cplusplus
}
#endif
#endif
