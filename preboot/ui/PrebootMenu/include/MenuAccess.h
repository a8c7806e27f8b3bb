/* The menus' access state, kept in one place: the sign-in sets it, the menus read it. Until the
   sign-in lands the administrator area is open, service mode is not signed in and no remote
   administration connection is active. */
#ifndef MENU_ACCESS_H
#define MENU_ACCESS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    BOOLEAN AdminOpen; /* the administrator area needs no password, or it was given */
    BOOLEAN ServiceSignedIn; /* service mode signed in */
    BOOLEAN RemoteAdminActive; /* a remote administration (telnet) connection is active */
} MENU_ACCESS;

MENU_ACCESS *MenuAccess(VOID);
/* Back to the state at boot. */
VOID MenuAccessReset(VOID);

#ifdef __cplusplus
}
#endif

#endif
