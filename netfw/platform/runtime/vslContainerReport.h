// Failure reports of the container library (module LM_MODULE_CONTAINERS).
#ifndef VSL_CONTAINER_REPORT_H
#define VSL_CONTAINER_REPORT_H

#include "lmLib.h"

// Every container failure leaves the container sound and hands the caller its failure value
// (null, 0 or -1, or a destruction that goes on). They are reported as errors: a fatal report
// would stop the calling task, and by default the card, on a condition the caller can recover
// from.
enum { kContainerReportLevel = 8 };

// The line of a report is the low half of its location code; no file name is given.
#define containerReport(location, subModule, cause, ...)                                                         \
    lmcLog(kContainerReportLevel, (uint32_t)(location), nullptr, (int)((location)&0xffff), LM_MODULE_CONTAINERS, \
           (subModule), (cause), __VA_ARGS__)

// Semaphore takes of the containers wait for ever.
enum { kWaitForever = -1 };

#endif
