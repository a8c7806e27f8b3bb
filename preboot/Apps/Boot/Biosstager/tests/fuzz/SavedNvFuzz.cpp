// Fuzz target: any bytes as "SavedNv.nv". The file's CRC is made to match (the fuzzer could not
// find one), so the record walk is reached; every record handed out lies inside the file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "BiosFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<UINT8> f(data, data + size);
    if (f.size() >= SAVED_NV_HEADER) {
        UINT32 recorded;
        memcpy(&recorded, f.data() + 16, 4);
        if (recorded >= SAVED_NV_HEADER && recorded <= f.size() && f[0] == 'v')
            SavedNvFinish(f.data(), recorded, SavedNvCount(f.data()), f[4]);
    }
    if (SavedNvCheck(f.data(), f.size()) != EFI_SUCCESS)
        return 0;
    UINT32 at = SAVED_NV_HEADER;
    SAVED_NV_RECORD r;
    const UINT8 *end = f.data() + f.size();
    for (int i = 0; i < 100000 && SavedNvNext(f.data(), f.size(), &at, &r); ++i)
        if (r.Name < f.data() || r.Name + r.NameSize > end || r.Data + r.DataSize > end || r.NameSize < 2 ||
            r.Name[r.NameSize - 1] || r.Name[r.NameSize - 2])
            abort();
    return 0;
}
