// The persistence writer "tDmFileOps" as tests wait on it (never a sleep). It clears the change
// mark as it builds an image, before it writes it, so the mark alone does not say that the
// image is written: the writer's own wait does.
#ifndef DM_WRITER_WAIT_H
#define DM_WRITER_WAIT_H

#include <unistd.h>

#include "dmInternal.h"
#include "zvkhost.h"

extern SEM_ID dmFileOpsWDSem;

inline bool dmTaskSleepsOn(SEM_ID s) { return s != nullptr && zvkhostSemaphoreSleepers(s->vslSem) > 0; }

inline PersKeyInfoMap *dmWriterTable() { return Dm::pToMe != nullptr ? Dm::pToMe->persKeyTable : nullptr; }

// It sleeps on its next request (nothing given since it last looked).
inline bool dmWriterWaitsForRequest()
{
    PersKeyInfoMap *t = dmWriterTable();
    return t != nullptr && dmTaskSleepsOn(t->saveRequest);
}

// It sleeps on the save credits.
inline bool dmWriterWaitsForCredit() { return dmWriterTable() != nullptr && dmTaskSleepsOn(dmFileOpsWDSem); }

// It sleeps on its next request with nothing left to save: every change is written.
inline bool dmWriterIdle() { return dmWriterWaitsForRequest() && dmWriterTable()->saveIsNeeded() == 0; }

// Waits (a minute at most) until the writer is idle; false when it never was.
inline bool dmWriterWaitIdle()
{
    for (int ms = 0; ms < 60000 && !dmWriterIdle(); ms++)
        usleep(1000);
    return dmWriterIdle();
}

#endif
