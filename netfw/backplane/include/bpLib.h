/*
 * What the rest of the card uses of the backplane link beside "/dev/vude": printing an
 * exception page on the printer, handling the card's exception, the printer's diagnostic-page
 * format values, card events and the card's shutdown.
 */
#ifndef BP_LIB_H
#define BP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the text to the printer as an exception page; 0, or -1. */
int bpPrintException(const char *text, int length, uint16_t value, int flag);
/* Handles the card's exception (the transport's handler, the error cut to 16 bits): mode 0
 * reports it to the printer, mode 1 also stops the card (the call does not return), mode 2
 * marks the backplane for a restart; 0. */
int bpHandleException(uint32_t error, int mode);
/* Under the task lock: the exception report over a stream channel (the word is its length,
 * the flag ends the job); 0, or -1 before the channels are registered. */
int iioPrintException(const char *text, int length, uint16_t channel, int flag);
/* Shuts the backplane down (kind 1: every lent packet back to the printer, the channels
 * unregistered, the link taken down) or restarts the card (kind 2: the printer is asked to
 * restart it); waits 2 seconds first and stops the persistence writer. Does not return. */
void bpShutdown(int kind);
/* Sends a card event through "/dev/vude/event": kinds 0 to 2 a new event (*eventId receives
 * its id), 3 to 5 an update of the event *eventId; the text may be null. 0, -1 without an id
 * pointer, or the failing result of open, select or the control code. */
int iioCardEvent(int kind, const char *text, uint32_t *eventId);

/* The printer's page language, format flags and extended-header flag for its diagnostic
 * pages (0 each until the printer has reported them). */
void bpGetPeriphFormatValues(int printer, uint32_t *language, uint32_t *flags, uint32_t *extended);

#ifdef __cplusplus
}
#endif
#endif
