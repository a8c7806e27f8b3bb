/* HealthFlags: on board 0x107 the real-time clock at 0x68 checked and repaired (over SMBus, else
   the ASIC's I2C bus), what was found marked in extended CMOS, and on every board the seven
   health flags published as volatile variables for the OS. */
#ifndef HEALTH_FLAGS_H
#define HEALTH_FLAGS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HEALTH_RTC_ADDRESS 0x68
/* a set mark: the pattern the flags are read with */
#define HEALTH_MARK_FIRST 0x11
#define HEALTH_MARK_SECOND 0x22

/* Marks (bits of the mark mask) and their first CMOS byte (the second follows). */
#define HEALTH_MARK_ALARM 0x01u /* 0x44 */
#define HEALTH_MARK_EXT_BATTERY 0x02u /* 0x48 */
#define HEALTH_MARK_CLOCK_INIT 0x04u /* 0x4A */
#define HEALTH_MARK_EXT_HALT 0x08u /* 0x4C */

EFI_STATUS HealthFlagsRun(VOID);

#ifdef __cplusplus
}
#endif

#endif
