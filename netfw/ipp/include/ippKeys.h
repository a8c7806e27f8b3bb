/* The IPP server's settings: its keys with their validators, the package key and the mobile
 * capability bits. */
#ifndef IPP_KEYS_H
#define IPP_KEYS_H

#include <stdint.h>

/* Refusals of the validators (errno). */
const uint32_t cIppErrUnknownKey = 0x03130012u;
const uint32_t cIppErrBadValue = 0x03130015u;
/* A user name or password with a character that is not printable, or too long. */
const int cIppErrBadCredential = (int)0x8000000Bu;

/* Creates every key of the IPP server with its default; 0, or -1 when one could not be made. */
int IppCreatePkgKey(void);
/* The package key: 1 when the device can print, else 2. */
int IppSetPkgKey(void);

/* Validators (key, pointer to the new value): 0 accepts. */
int ippValidateUint32(uint32_t key, const void *value, uint32_t);
int ippValidateUsername(uint32_t key, const void *value, uint32_t);
int ippValidatePassword(uint32_t key, const void *value, uint32_t);

/* The mobile capability bits. */
int isAirPrintIpp(void);
int isPellorIpp(void);
int isPellorAirPrintIpp(void);
/* Sets *capable and the capability key (3 / 1, or 0 / 0) from the device's print capability. */
void checkMobilitySupp(int *capable);

#endif
