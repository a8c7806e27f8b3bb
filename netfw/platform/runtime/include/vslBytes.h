/* Byte order of the fields of records that leave the card or the process (the backplane's
 * packets, the data manager's image, the flash file system: little-endian; the engine NVRAM's
 * mirror and the backup service's frames: big-endian), read and written byte by byte, so at
 * any alignment and on any host. */
#ifndef VSL_BYTES_H
#define VSL_BYTES_H

#include <stdint.h>

static inline uint16_t getLe16(const void *at)
{
    const uint8_t *p = (const uint8_t *)at;
    return (uint16_t)(p[0] | p[1] << 8);
}
static inline uint32_t getLe32(const void *at)
{
    const uint8_t *p = (const uint8_t *)at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint16_t getBe16(const void *at)
{
    const uint8_t *p = (const uint8_t *)at;
    return (uint16_t)(p[0] << 8 | p[1]);
}
static inline uint32_t getBe32(const void *at)
{
    const uint8_t *p = (const uint8_t *)at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static inline void putLe16(void *at, uint32_t v)
{
    uint8_t *p = (uint8_t *)at;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void putLe32(void *at, uint32_t v)
{
    putLe16(at, v);
    putLe16((uint8_t *)at + 2, v >> 16);
}
static inline void putBe16(void *at, uint32_t v)
{
    uint8_t *p = (uint8_t *)at;
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static inline void putBe32(void *at, uint32_t v)
{
    putBe16(at, v >> 16);
    putBe16((uint8_t *)at + 2, v);
}

#endif
