// The persistence writer "tDmFileOps" as tests wait on it (never a sleep). It clears the change
// mark as it builds an image, before it writes it, so the mark alone does not say that the
// image is written: the writer's own wait does.
#ifndef DM_WRITER_WAIT_H
#define DM_WRITER_WAIT_H

#include "dmInternal.h"
#include "zvkhost.h"

extern SEM_ID dmFileOpsWDSem;

inline bool dmWriterSleepsOn(SEM_ID s) { return s != nullptr && zvkhostSemaphoreSleepers(s->vslSem) > 0; }

// It sleeps on its next request with nothing left to save: every change is written.
inline bool dmWriterIdle()
{
    PersKeyInfoMap *t = Dm::pToMe != nullptr ? Dm::pToMe->persKeyTable : nullptr;
    return t != nullptr && dmWriterSleepsOn(t->saveRequest) && t->saveIsNeeded() == 0;
}

// It sleeps on the save credits with a change left to save.
inline bool dmWriterAwaitsCredit()
{
    PersKeyInfoMap *t = Dm::pToMe != nullptr ? Dm::pToMe->persKeyTable : nullptr;
    return t != nullptr && dmWriterSleepsOn(dmFileOpsWDSem) && t->saveIsNeeded() != 0;
}

#endif
