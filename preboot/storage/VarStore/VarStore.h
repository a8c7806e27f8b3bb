/* VarStore, the platform's variable services on the flash volume. */
#ifndef VAR_STORE_H
#define VAR_STORE_H

/* File system GUID of the firmware volume that holds the non-volatile store. */
// clang-format off
#define VARSTORE_VOLUME_GUID {0x967840EA, 0xAAEA, 0x40CC, {0xB3, 0xBB, 0x22, 0xD5, 0x27, 0xEE, 0x41, 0x32}}
// clang-format on

#endif
