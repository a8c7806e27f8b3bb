/*
 * The timer manager: alarms for tasks. Each alarm owns a watchdog; when it fires it writes the
 * 8-byte message given at its set into the descriptor given there (made non-blocking, so a
 * full pipe loses the message instead of holding the watchdog task). At most 320 alarms exist.
 */
#ifndef TM_ALARM_LIB_H
#define TM_ALARM_LIB_H

#include <stdint.h>
#include "vslWdLib.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TM_ALARM_CREATED = 0, TM_ALARM_ARMED = 1, TM_ALARM_CANCELLED = 2, TM_ALARM_FIRED = 3, TM_ALARM_INVALID = 4 };
enum { TM_ALARM_MAX = 320 };
#define TM_ALARM_COOKIE 0x54696d65u /* "emiT" */

typedef struct TmAlarm {
    struct TmAlarm *next;
    struct TmAlarm *prev;
    uint32_t cookie;
    int owner;
    WDOG_ID wdTimerId;
    int ticks;
    uint32_t setCount;
    uint32_t state;
    int fd;
    uint32_t message[2];
} TmAlarm;

int tmInit(void);
TmAlarm *tmAlarmCreate(void);
int tmAlarmSet(TmAlarm *alarm, int seconds, int fd, uint32_t word1, uint32_t word2);
int tmAlarmSetTicks(TmAlarm *alarm, int ticks, int fd, uint32_t word1, uint32_t word2);
int tmAlarmCancel(TmAlarm *alarm);
int tmAlarmStatus(TmAlarm *alarm);
int tmAlarmDelete(TmAlarm *alarm);
int tmAlarmAdjust(int ticks);
void tmModuleTest(void);
/* The number of alarms in the list. */
int tmAlarmCount(void);

#ifdef __cplusplus
}
#endif
#endif
