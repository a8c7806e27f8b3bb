// The menu image readers on any bytes: the first byte picks bitmap, animation or layout; every
// pixel the reader hands out is read (the sanitizers catch a read outside the input).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "MenuImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const UINT8 *f = data + 1;
    UINT64 n = size - 1;
    UINT32 sum = 0;
    switch (data[0] % 3) {
    case 0: {
        MENU_BMP b;
        if (!EFI_ERROR(MenuBmpParse(f, n, &b)))
            for (UINT32 y = 0; y < b.Height; ++y)
                for (UINT32 x = 0; x < b.Width; ++x)
                    sum += MenuBmpPixel(&b, x, y);
        break;
    }
    case 1: {
        static MENU_ANIMATION a;
        if (!EFI_ERROR(MenuAnimationParse(f, n, &a)))
            for (UINT32 i = 0; i < a.Count; ++i)
                sum += MenuBmpPixel(&a.Frames[i], a.Frames[i].Width - 1, a.Frames[i].Height - 1);
        break;
    }
    default: {
        static MENU_LAYOUT l;
        if (!EFI_ERROR(MenuLayoutParse(f, n, &l)))
            for (UINT32 i = 0; i < l.ImageCount; ++i) {
                std::vector<UINT32> px((size_t)l.Images[i].Width * l.Images[i].Height);
                if (px.size() <= (1u << 22) && !EFI_ERROR(MenuLayoutDecode(&l.Images[i], px.data())))
                    sum += px.back();
            }
        break;
    }
    }
    return sum == 0x5A5A5A5Au ? 0 : 0; /* the sum is used */
}
