#include "MenuAccess.h"

static MENU_ACCESS gAccess = {TRUE, FALSE, FALSE};

MENU_ACCESS *MenuAccess(VOID) { return &gAccess; }

VOID MenuAccessReset(VOID)
{
    gAccess.AdminOpen = TRUE;
    gAccess.ServiceSignedIn = FALSE;
    gAccess.RemoteAdminActive = FALSE;
}
