/*
 * What the home, status and diagnostics pages show of the printer behind the card and of the
 * card itself. Printer values come over PML (each access with a time-out of 10 s), card
 * values from the data store. Results live in each function's static buffer or cell.
 *
 * PML seam: webuiPmlGet and webuiPmlSet are pmlAccessGet and pmlAccessSet unless a test sets
 * its own. Within one second of the card's clock a value is read once (a page view reads each
 * object a single time); a read that gets no answer (anything but the printer's "unknown
 * object") marks the printer silent for five seconds, during which every read fails at once.
 */
#ifndef WEBUI_PERIPH_H
#define WEBUI_PERIPH_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*WebuiPmlGetFn)(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout,
                             int flag);
typedef int (*WebuiPmlSetFn)(const uint32_t *components, int count, int type, const void *value, int length,
                             uint32_t timeout, int flag);
extern WebuiPmlGetFn webuiPmlGet;
extern WebuiPmlSetFn webuiPmlSet;
/* The USB device server's state of the printer on its port (usbGetDeviceInfo unless a test sets
 * its own): 1 a device attached, 2 none, 0 a port of another mode. */
extern int (*webuiUsbDeviceState)(int port);
/* Forgets the remembered values and the silent printer. */
void webuiPmlForget(void);
/* One read through the remembered values: the value length, or -1. */
int webuiPmlRead(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout);

uint32_t *getPageCount(void);
uint32_t *getPageCount2(void);
char *getPeriphSerialNumber(void);
char *getControlPanel(void);
char *getStatus(EwsContext_s *context);
char *getInkLevel(EwsContext_s *context, int supply);
char *isTwoSided(EwsContext_s *context);
uint32_t *getNetworkpreference(void);
int setNetworkpreference(int32_t value);

int isPeripheralModel(const char *name, uint32_t number);
int PeriphHasLIOBP(void);
int isControlPanel(void);
char *getPeriphName(EwsContext_s *context);
char *getAdminPasswd(EwsContext_s *context);

char *getUpTime(void);
char *getSyslogFacility(void);
char *getDataRate(EwsContext_s *context);
char *getDiagDataRate(EwsContext_s *context);
char *webUI_getFingerprint(int digest, int which);

#ifdef __cplusplus
}
#endif
#endif
