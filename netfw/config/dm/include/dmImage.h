/* The persistence image as bytes: its object records read with bounded reads (the image may
 * come from outside: the flash, a restore, an import), and whether a value fits its key's
 * type. No platform call: the reader of the persistence file, the backup and restore service
 * and their fuzz target share it. */
#ifndef DM_IMAGE_H
#define DM_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Format byte, total length (16 bits, little-endian, header included), then the records:
 * 4-byte key, 1-byte value count, per value a 2-byte length (at most DM_MAX_PERS_LEN) and
 * the bytes. */
enum { DM_IMAGE_HEADER = 3, DM_IMAGE_MAX_VALUES = 255 };

typedef struct DmImageObject {
    uint32_t key;
    uint32_t count;
    uint32_t start; /* offset of the record in the image */
    uint32_t length; /* bytes of the whole record */
    uint32_t value[DM_IMAGE_MAX_VALUES]; /* offset of each value's bytes */
    uint16_t valueLength[DM_IMAGE_MAX_VALUES];
} DmImageObject;

typedef struct DmImageWalk {
    const uint8_t *image;
    uint32_t total; /* the stored total length, never more than the bytes held */
    uint32_t at;
} DmImageWalk;

/* A walk over the records of an image of size bytes (format byte first). */
void dmImageWalkStart(DmImageWalk *walk, const uint8_t *image, uint32_t size);
/* The next record, whole and within the total length: 1; 0 at the end or at the first record
 * that is not (a length beyond the total or above DM_MAX_PERS_LEN), where the walk stops. */
int dmImageWalkNext(DmImageWalk *walk, DmImageObject *object);

/* 1 when a value of length bytes fits the key's type and the object's maximum size: 32-bit and
 * IPv4 values have exactly 4 bytes, a text ends (a zero byte) within its length, no value is
 * longer than the maximum size; 0 otherwise. */
int dmValueFits(uint32_t key, const void *value, uint32_t length, uint32_t maxSize);

#ifdef __cplusplus
}
#endif
#endif
