/* The menu driver's image files, read with every offset and size checked against the file (in
   64 bits), so that a damaged file is refused rather than read outside:
   - bitmaps: "BM", 24 bits per pixel, width at byte 18 and height at byte 22 (both 1 to 4096,
     rows bottom-up), pixel data at byte 54, rows padded to 4 bytes;
   - animation containers: frame count at byte 12, the tag 0xDEADBEEF at byte 16, one 32-bit
     frame offset per frame from byte 24 (at most 10 frames used), each frame a bitmap;
   - keyboard layouts: a 112-byte header (version 1 or 2 at byte 0, key count at 104, image count
     at 108), 20-byte key records from byte 112 (left, top, right, bottom, 16-bit key code);
     version 1: image records after the keys (12-byte header: width, height, data length, then
     the data); version 2: a directory of 32-byte entries at byte 1112 (words 0 to 2 width,
     height, data length, word 6 the id, word 7 the data offset). Image data are runs of pixels,
     top row first: 6 bytes each, a 16-bit count (1 or more) and the pixel (blue, green, red,
     0), covering width x height pixels exactly. */
#ifndef MENU_IMAGES_H
#define MENU_IMAGES_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MENU_BMP_HEADER 54u
#define MENU_BMP_MAX_SIDE 4096u
#define MENU_ANIM_TAG 0xDEADBEEFu
#define MENU_ANIM_FRAMES 10u
#define MENU_LAYOUT_HEADER 112u
#define MENU_LAYOUT_KEY 20u
#define MENU_LAYOUT_KEYS 50u
#define MENU_LAYOUT_V1_IMAGES 3u
#define MENU_LAYOUT_DIRECTORY 1112u
#define MENU_LAYOUT_ENTRY 32u
#define MENU_LAYOUT_IMAGES 16u
#define MENU_RUN 6u

typedef struct {
    const UINT8 *Pixels; /* the first byte of the bottom row */
    UINT32 Width, Height, RowBytes;
} MENU_BMP;

/* EFI_VOLUME_CORRUPTED for anything but a whole 24-bit bitmap inside Size bytes. */
EFI_STATUS MenuBmpParse(const UINT8 *File, UINT64 Size, MENU_BMP *Bmp);
/* The pixel at (X, Y), Y 0 the top row, as 0x00RRGGBB. */
UINT32 MenuBmpPixel(const MENU_BMP *Bmp, UINT32 X, UINT32 Y);

typedef struct {
    MENU_BMP Frames[MENU_ANIM_FRAMES];
    UINT32 Count; /* at most 10 */
} MENU_ANIMATION;

/* EFI_NOT_FOUND without the tag; EFI_VOLUME_CORRUPTED when no frame count, a frame offset outside
   the file or a damaged frame among the first ten. */
EFI_STATUS MenuAnimationParse(const UINT8 *File, UINT64 Size, MENU_ANIMATION *Animation);

typedef struct {
    INT32 Left, Top, Right, Bottom;
    UINT16 Code;
} MENU_KEY_RECT;

typedef struct {
    UINT32 Width, Height, Id;
    const UINT8 *Runs;
    UINT32 RunBytes;
} MENU_LAYOUT_IMAGE;

typedef struct {
    UINT32 Version;
    UINT32 KeyCount; /* at most 50 kept */
    MENU_KEY_RECT Keys[MENU_LAYOUT_KEYS];
    UINT32 ImageCount; /* version 1: at most 3 kept; version 2: at most 16 */
    MENU_LAYOUT_IMAGE Images[MENU_LAYOUT_IMAGES];
} MENU_LAYOUT;

/* EFI_UNSUPPORTED for another version, EFI_VOLUME_CORRUPTED when a key record, an image record,
   a directory entry or image data lie outside the file. Images keep pointers into File. */
EFI_STATUS MenuLayoutParse(const UINT8 *File, UINT64 Size, MENU_LAYOUT *Layout);
/* The image with that id (version 2) or at that index (version 1); null when none. */
const MENU_LAYOUT_IMAGE *MenuLayoutImage(const MENU_LAYOUT *Layout, UINT32 Id);
/* Decodes an image's runs into Out (Width x Height pixels 0x00RRGGBB): EFI_VOLUME_CORRUPTED when
   the runs do not cover the image exactly. */
EFI_STATUS MenuLayoutDecode(const MENU_LAYOUT_IMAGE *Image, UINT32 *Out);

#ifdef __cplusplus
}
#endif

#endif
