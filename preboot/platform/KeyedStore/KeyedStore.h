/* KeyedStore: KEYED_STORE_PROTOCOL over 32 buckets of entries (the bucket of a key is the sum of
   the low bytes of its characters modulo 32). */
#ifndef KEYED_STORE_DRIVER_H
#define KEYED_STORE_DRIVER_H

#include "Protocol/KeyedStore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates the buckets and installs the protocol on a new handle. */
EFI_STATUS KeyedStoreInstall(VOID);
extern KEYED_STORE_PROTOCOL gKeyedStore;

#ifdef __cplusplus
}
#endif

#endif
