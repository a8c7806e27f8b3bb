// Fuzz target of the partition package and image reader: the first bytes netdl receives.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "PartImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // a copy of exactly the bytes at hand, so that any read past them is found
    std::vector<uint8_t> buf(data, data + size);
    PART_PAK pak;
    if (EFI_ERROR(PartImageFindInPak(buf.data(), buf.size(), &pak)))
        return 0;
    if (pak.ImageOffset >= size || strlen(pak.Group) > 256 || strlen(pak.Name) > 256)
        abort();
    PART_IMAGE_HEADER h;
    size_t room = size - (size_t)pak.ImageOffset;
    if (EFI_ERROR(PartImageCheckHeader(buf.data() + pak.ImageOffset, room, &h)))
        return 0;
    size_t table = (size_t)h.RangeCount * sizeof(PART_IMAGE_RANGE);
    if (h.HeaderSize != 36 || table > room - 36)
        abort();
    std::vector<PART_IMAGE_RANGE> ranges(h.RangeCount + 1);
    memcpy(ranges.data(), buf.data() + pak.ImageOffset + 36, table);
    if (!EFI_ERROR(PartImageCheckRanges(ranges.data(), h.RangeCount, 1ull << 30, 512)))
        for (uint32_t i = 0; i < h.RangeCount; ++i)
            if (ranges[i].Offset + ranges[i].Length > (1ull << 30) || ranges[i].Offset % 512)
                abort();
    return 0;
}
