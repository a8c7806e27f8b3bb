/* The menus' access state, kept in one place: the sign-in sets it, the menus read it.
   - The administrator area is open when service mode is signed in, when no administrator
     password is stored, or once it was given.
   - Service mode is signed in when the service password was given, or when no service password
     of any kind is stored.
   Both fail closed: only a store that answers "no such password" opens an area without a
   password; a missing store or a read error keeps it as it was (closed at boot). Nothing signs
   out during the boot. */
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
/* Back to the state at boot: everything closed. */
VOID MenuAccessReset(VOID);
/* The state from the password store (when the tree is built). */
VOID MenuAccessRefresh(VOID);

#ifdef __cplusplus
}
#endif

#endif
