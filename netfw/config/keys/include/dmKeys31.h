/* Data-manager keys of group 0x31: the logging manager. */
#ifndef DM_KEYS_31_H
#define DM_KEYS_31_H

#include <stdint.h>

constexpr uint32_t cKeyLmErrorBehavior = 0x89310001u;

#endif
