/*
 * What the rest of the card uses of the backplane link's exception services: printing an
 * exception page on the printer, handling the card's exception, and the printer's
 * diagnostic-page format values.
 */
#ifndef BP_LIB_H
#define BP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the text to the printer as an exception page; 0, or -1. */
int bpPrintException(const char *text, int length, uint16_t value, int flag);
/* Handles the card's exception: mode 1 stops the card (the call does not return), mode 2
 * reports it and goes on; 0. */
int bpHandleException(uint32_t error, int mode);
/* The printer's page language, format flags and extended-header flag for its diagnostic
 * pages (0 each until the printer has reported them). */
void bpGetPeriphFormatValues(int printer, uint32_t *language, uint32_t *flags, uint32_t *extended);

#ifdef __cplusplus
}
#endif
#endif
