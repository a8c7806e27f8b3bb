/* The change-notification device "/dev/nm": descriptors with key and group filters, on which
 * every change of a filtered key queues one 16-byte record. */
#ifndef NM_LIB_H
#define NM_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NM_DEVICE_NAME "/dev/nm"
#define FIONMADDFILTER 120
#define FIONMDELFILTER 121
#define S_nm_SELECT_WRITE 0x03160001
/* Records one descriptor keeps; beyond it the oldest is dropped and the drop counted. */
#define NM_QUEUE_LIMIT 4096u

typedef struct NmRecord {
    uint32_t key;
    uint32_t index;
    uint32_t task;
    uint32_t value;
} NmRecord;

/* A group filter: every key whose bits 23-16 are the group. */
static inline uint32_t nmGroupFilter(uint32_t key) { return (key & 0x00FF0000u) | 0x0000FFFFu; }

int nmThrow(uint32_t key, uint32_t index, uint32_t value);
int nmInit(void);
int nmShutdown(void);
int nmAddFilter(int fd, uint32_t filter);
int nmDelFilter(int fd, uint32_t filter);

#ifdef __cplusplus
}

#ifdef __cplusplus
static_assert(sizeof(NmRecord) == 16, "a change record is four 32-bit words");
#endif
#endif
#endif
