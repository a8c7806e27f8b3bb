/* NetPreference: PREFERRED_NET_PROTOCOL over the variable PrefNet (the chosen interface's device
   path) with the board's two built-in paths as fall-backs. */
#ifndef NET_PREFERENCE_H
#define NET_PREFERENCE_H

#include "Protocol/PreferredNet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the protocol on a new handle. */
EFI_STATUS NetPreferenceInstall(VOID);
extern PREFERRED_NET_PROTOCOL gNetPreference;

#ifdef __cplusplus
}
#endif

#endif
