// Fuzz target: any bytes as an OS image file; the walks read nothing outside the bytes, and a
// ROM header that is found passes through the record checks and the page against a small map.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "NkImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<UINT8> img(data, data + size); // exactly the file
    UINT32 entry = 0;
    NkFindEntry(img.data(), img.size(), &entry);
    NK_ROMHDR r;
    UINT32 at = 0;
    if (NkFindRomHdr(img.data(), img.size(), &r, &at) != EFI_SUCCESS)
        return 0;
    EFI_MEMORY_DESCRIPTOR map[2] = {};
    map[0].PhysicalStart = r.RamEnd;
    map[0].NumberOfPages = r.RamFree & 0xFFFF;
    map[0].Attribute = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;
    map[1].PhysicalStart = r.DllFirst;
    map[1].NumberOfPages = r.NumMods;
    map[1].Attribute = EFI_MEMORY_RUNTIME;
    VerifyRomSections(img.data(), img.size(), map, 2, sizeof map[0], &r);
    std::vector<UINT8> page(PV_BOOT_ARG_PAGE_SIZE);
    NkBuildBootArgPage(page.data(), r.RamEnd, map, 2, sizeof map[0], 0);
    return 0;
}
