// Fuzz target: the readers of the pending-variables record take any sector's bytes; every entry
// they hand out lies inside the record and ends its name with a null character.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < MAILBOX_HEADER)
        return 0;
    // the sector as the driver reads it: at most 4096 bytes, the rest erased
    std::vector<UINT8> sector(MAILBOX_SECTOR, 0xFF);
    memcpy(sector.data(), data, size < sector.size() ? size : sector.size());
    UINT32 total = 0;
    if (!MailboxSigned(sector.data()) || EFI_ERROR(MailboxSize(sector.data(), &total)))
        return 0;
    std::vector<UINT8> record(sector.begin(), sector.begin() + total); // exactly the record
    MailboxCheck(record.data(), total);
    UINT32 at = MailboxFirstEntry(record.data());
    MAILBOX_ENTRY e;
    for (int i = 0; i < 4096 && MailboxNext(record.data(), total, &at, &e); ++i) {
        const UINT8 *end = record.data() + total;
        if (e.Name < record.data() || e.Name + e.NameSize > end || e.Data + e.DataSize > end || e.NameSize < 2 ||
            e.Name[e.NameSize - 1] || e.Name[e.NameSize - 2])
            abort();
        volatile UINT8 sum = 0;
        for (UINT32 k = 0; k < e.DataSize; ++k)
            sum = (UINT8)(sum + e.Data[k]);
    }
    return 0;
}
