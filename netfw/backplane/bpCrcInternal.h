// The line capture's share of the data store's callbacks: -2 for keys that are not its own.
#ifndef BP_CRC_INTERNAL_H
#define BP_CRC_INTERNAL_H

#include <stdint.h>

int bpCrcGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int bpCrcSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);

#endif
