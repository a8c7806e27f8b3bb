// Fuzz target: any bytes as a flash map; a map that parses has its region table and texts
// inside the bytes, and the region checks read nothing outside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "BiosFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<UINT8> map(data, data + size); // exactly the file
    FLASH_MAP m;
    if (FlashMapParse(map.data(), map.size(), &m) != EFI_SUCCESS)
        return 0;
    if (strlen(m.Version) >= sizeof m.Version || strlen(m.Datecode) >= sizeof m.Datecode)
        abort();
    if ((UINT64)m.TableOffset + (UINT64)m.RegionCount * FLASH_REGION_SIZE > map.size())
        abort();
    FlashMapCheckRegions(&m, 0x200000, 0x200000, TRUE);
    for (UINT32 i = 0; i < m.RegionCount && i < 4096; ++i) {
        FLASH_REGION r;
        FlashMapRegion(&m, i, &r);
        (void)FlashRegionName(&r.Type);
    }
    return 0;
}
