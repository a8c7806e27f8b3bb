/* The card's calendar clock: seconds since 1970, kept as an offset over the tick clock
 * (gettimeofday), so it runs with the card's (stepped) clock. Unset, it reads the tick clock.
 * Setting it never touches the host's clock. */
#ifndef VSL_CLOCK_H
#define VSL_CLOCK_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 for a null time or a nanosecond count of 10^9 or more. */
int vslClockSetTime(const struct timespec *now);
/* 0, or -1 for a null pointer. */
int vslClockGetTime(struct timespec *now);

#ifdef __cplusplus
}
#endif
#endif
