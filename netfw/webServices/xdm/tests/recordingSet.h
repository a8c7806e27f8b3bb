// A set call that records the handlers the ticket manager calls, with their tags and texts.
#ifndef RECORDING_SET_H
#define RECORDING_SET_H

#include <string>

#include "xdmInternal.h"

// Appends an entry to log for a start, text or end call whose handler code is not S_NONE, then
// passes the call on to XdmLibSet, so the ticket is still processed.
class RecordingSet : public XdmLibSet {
public:
    RecordingSet() : XdmLibSet(eRoleAdmin) {}
    void handleStart(SetHandler h, TagRecord *r, const char **atts) override
    {
        if (h != S_NONE)
            log += "start " + std::to_string(h) + " " + r->tag + ";";
        XdmLibSet::handleStart(h, r, atts);
    }
    void handleText(SetHandler h, const char *text, int length, TagRecord *r) override
    {
        // The string is built from pointer and length, so the text needs no terminator.
        if (h != S_NONE)
            log += "text " + std::to_string(h) + " " + r->tag + " [" + std::string(text, (size_t)length) + "];";
        XdmLibSet::handleText(h, text, length, r);
    }
    void handleEnd(SetHandler h, TagRecord *r) override
    {
        if (h != S_NONE)
            log += "end " + std::to_string(h) + " " + r->tag + ";";
        // Set before the base handler runs: it shows that the commit was reached, not that it
        // succeeded.
        if (h == S_commitChanges)
            committed = true;
        XdmLibSet::handleEnd(h, r);
    }
    std::string log;
    bool committed = false;
};

#endif
