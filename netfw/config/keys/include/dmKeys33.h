/* Data-manager keys of group 0x33: the data manager. */
#ifndef DM_KEYS_33_H
#define DM_KEYS_33_H

#include <stdint.h>

constexpr uint32_t cKeyDmReset = 0x08330001u;
constexpr uint32_t cKeyDmColdReset = 0x89330002u;
constexpr uint32_t cKeyDmNvramAccessCtrl = 0x08330003u;
constexpr uint32_t cKeyDmColdResetWipe = 0x89330004u;
constexpr uint32_t cKeyDmBackupRestoreFlag = 0x88330005u;

#endif
