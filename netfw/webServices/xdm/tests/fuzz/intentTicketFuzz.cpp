// Intent tickets through the ticket manager with a recording set call; after each input no
// framer document is left open.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vslMemLib.h"
#include "xdmInternal.h"

namespace {

// Longer inputs are skipped: every path of a ticket is reached well within this.
const size_t kMaxTicket = 65536;

class RecordingSet : public XdmLibSet {
public:
    RecordingSet() : XdmLibSet(eRoleAdmin) {}
    void handleStart(SetHandler h, TagRecord *r, const char **atts) override
    {
        calls += static_cast<char>(h);
        for (const char **a = atts; a != nullptr && *a != nullptr; ++a)
            calls += (*a)[0];
        XdmLibSet::handleStart(h, r, atts);
    }
    void handleText(SetHandler h, const char *text, int length, TagRecord *r) override
    {
        calls += static_cast<char>(h);
        if (length > 0)
            calls += text[length - 1];
        XdmLibSet::handleText(h, text, length, r);
    }
    void handleEnd(SetHandler h, TagRecord *r) override
    {
        calls += static_cast<char>(h);
        XdmLibSet::handleEnd(h, r);
    }
    std::string calls;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxTicket)
        return 0;
    std::string ticket(reinterpret_cast<const char *>(data), size);
    const int before = xmlfTotalSessions();
    {
        RecordingSet set;
        XdmLib::intentTicketMgr()->processIntentTicket(ticket.c_str(), &set);
        if (set.status != nullptr && set.status[0] == '\0')
            abort();
        char *response = set.getResponseTicket();
        if (response == nullptr)
            abort(); // a response ticket always ends
        VANTOR_free(response);
    }
    if (xmlfTotalSessions() != before || xmlfOpenSessions() != 0)
        abort();
    return 0;
}
