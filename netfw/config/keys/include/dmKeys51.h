/* Data-manager keys of group 0x51: the XML services. */
#ifndef DM_KEYS_51_H
#define DM_KEYS_51_H

#include <stdint.h>

constexpr uint32_t cKeyXmlServicesCtrl = 0x88510001u;

#endif
