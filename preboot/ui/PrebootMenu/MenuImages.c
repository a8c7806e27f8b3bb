#include "MenuImages.h"

#include <string.h>

static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static UINT16 get16(const UINT8 *p) { return (UINT16)(p[0] | p[1] << 8); }

EFI_STATUS MenuBmpParse(const UINT8 *File, UINT64 Size, MENU_BMP *Bmp)
{
    if (!File || Size < MENU_BMP_HEADER || File[0] != 'B' || File[1] != 'M')
        return EFI_VOLUME_CORRUPTED;
    INT32 w = (INT32)get32(File + 18), h = (INT32)get32(File + 22);
    if (get16(File + 28) != 24 || w <= 0 || h <= 0 || (UINT32)w > MENU_BMP_MAX_SIDE || (UINT32)h > MENU_BMP_MAX_SIDE)
        return EFI_VOLUME_CORRUPTED;
    UINT64 row = ((UINT64)w * 3 + 3) & ~3ull;
    if (MENU_BMP_HEADER + row * (UINT64)h > Size)
        return EFI_VOLUME_CORRUPTED;
    Bmp->Pixels = File + MENU_BMP_HEADER;
    Bmp->Width = (UINT32)w;
    Bmp->Height = (UINT32)h;
    Bmp->RowBytes = (UINT32)row;
    return EFI_SUCCESS;
}

UINT32 MenuBmpPixel(const MENU_BMP *Bmp, UINT32 X, UINT32 Y)
{
    const UINT8 *p = Bmp->Pixels + (UINTN)(Bmp->Height - 1 - Y) * Bmp->RowBytes + (UINTN)X * 3;
    return (UINT32)p[2] << 16 | (UINT32)p[1] << 8 | p[0];
}

EFI_STATUS MenuAnimationParse(const UINT8 *File, UINT64 Size, MENU_ANIMATION *Animation)
{
    memset(Animation, 0, sizeof *Animation);
    if (!File || Size < 24 || get32(File + 16) != MENU_ANIM_TAG)
        return EFI_NOT_FOUND;
    UINT32 count = get32(File + 12);
    if (count == 0)
        return EFI_VOLUME_CORRUPTED;
    if (count > MENU_ANIM_FRAMES)
        count = MENU_ANIM_FRAMES;
    if (24 + 4ull * count > Size)
        return EFI_VOLUME_CORRUPTED;
    for (UINT32 i = 0; i < count; ++i) {
        UINT64 at = get32(File + 24 + 4 * i);
        if (at >= Size || EFI_ERROR(MenuBmpParse(File + at, Size - at, &Animation->Frames[i])))
            return EFI_VOLUME_CORRUPTED;
    }
    Animation->Count = count;
    return EFI_SUCCESS;
}

/* An image's runs: EFI_VOLUME_CORRUPTED unless whole 6-byte runs. */
static EFI_STATUS takeImage(const UINT8 *File, UINT64 Size, UINT64 At, UINT32 W, UINT32 H, UINT32 Length, UINT32 Id,
                            MENU_LAYOUT_IMAGE *Image)
{
    if (At > Size || Length > Size - At || Length % MENU_RUN || W == 0 || H == 0 || W > MENU_BMP_MAX_SIDE ||
        H > MENU_BMP_MAX_SIDE)
        return EFI_VOLUME_CORRUPTED;
    Image->Width = W;
    Image->Height = H;
    Image->Id = Id;
    Image->Runs = File + At;
    Image->RunBytes = Length;
    return EFI_SUCCESS;
}

EFI_STATUS MenuLayoutParse(const UINT8 *File, UINT64 Size, MENU_LAYOUT *Layout)
{
    memset(Layout, 0, sizeof *Layout);
    if (!File || Size < MENU_LAYOUT_HEADER)
        return EFI_VOLUME_CORRUPTED;
    UINT32 version = get32(File);
    if (version != 1 && version != 2)
        return EFI_UNSUPPORTED;
    UINT32 keys = get32(File + 104), images = get32(File + 108);
    if (MENU_LAYOUT_HEADER + (UINT64)keys * MENU_LAYOUT_KEY > Size)
        return EFI_VOLUME_CORRUPTED;
    Layout->Version = version;
    Layout->KeyCount = keys < MENU_LAYOUT_KEYS ? keys : MENU_LAYOUT_KEYS;
    for (UINT32 i = 0; i < Layout->KeyCount; ++i) {
        const UINT8 *k = File + MENU_LAYOUT_HEADER + (UINTN)i * MENU_LAYOUT_KEY;
        Layout->Keys[i].Left = (INT32)get32(k);
        Layout->Keys[i].Top = (INT32)get32(k + 4);
        Layout->Keys[i].Right = (INT32)get32(k + 8);
        Layout->Keys[i].Bottom = (INT32)get32(k + 12);
        Layout->Keys[i].Code = get16(k + 16);
    }
    if (version == 1) {
        UINT64 at = MENU_LAYOUT_HEADER + (UINT64)keys * MENU_LAYOUT_KEY;
        UINT32 n = images < MENU_LAYOUT_V1_IMAGES ? images : MENU_LAYOUT_V1_IMAGES;
        for (UINT32 i = 0; i < n; ++i) {
            if (at + 12 > Size)
                return EFI_VOLUME_CORRUPTED;
            UINT32 len = get32(File + at + 8);
            EFI_STATUS s =
                takeImage(File, Size, at + 12, get32(File + at), get32(File + at + 4), len, i, &Layout->Images[i]);
            if (EFI_ERROR(s))
                return s;
            at += 12ull + len;
        }
        Layout->ImageCount = n;
        return EFI_SUCCESS;
    }
    UINT32 n = images < MENU_LAYOUT_IMAGES ? images : MENU_LAYOUT_IMAGES;
    if (MENU_LAYOUT_DIRECTORY + (UINT64)n * MENU_LAYOUT_ENTRY > Size)
        return EFI_VOLUME_CORRUPTED;
    for (UINT32 i = 0; i < n; ++i) {
        const UINT8 *e = File + MENU_LAYOUT_DIRECTORY + (UINTN)i * MENU_LAYOUT_ENTRY;
        EFI_STATUS s = takeImage(File, Size, get32(e + 28), get32(e), get32(e + 4), get32(e + 8), get32(e + 24),
                                 &Layout->Images[i]);
        if (EFI_ERROR(s))
            return s;
    }
    Layout->ImageCount = n;
    return EFI_SUCCESS;
}

const MENU_LAYOUT_IMAGE *MenuLayoutImage(const MENU_LAYOUT *Layout, UINT32 Id)
{
    for (UINT32 i = 0; i < Layout->ImageCount; ++i)
        if (Layout->Images[i].Id == Id)
            return &Layout->Images[i];
    return NULL;
}

EFI_STATUS MenuLayoutDecode(const MENU_LAYOUT_IMAGE *Image, UINT32 *Out)
{
    UINT64 total = (UINT64)Image->Width * Image->Height, done = 0;
    for (UINT32 at = 0; at + MENU_RUN <= Image->RunBytes; at += MENU_RUN) {
        const UINT8 *r = Image->Runs + at;
        UINT32 n = get16(r);
        if (n == 0 || done + n > total)
            return EFI_VOLUME_CORRUPTED;
        UINT32 px = (UINT32)r[4] << 16 | (UINT32)r[3] << 8 | r[2];
        for (UINT32 k = 0; k < n; ++k)
            Out[done + k] = px;
        done += n;
    }
    return done == total ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
