/* The access state and its refresh from the password store. */
#include "MenuAccess.h"
#include "PbLib.h"
#include "Protocol/PasswordStore.h"

static MENU_ACCESS gAccess;
static EFI_GUID gStoreGuid = PASSWORD_STORE_PROTOCOL_GUID;

MENU_ACCESS *MenuAccess(VOID) { return &gAccess; }

VOID MenuAccessReset(VOID)
{
    gAccess.AdminOpen = FALSE;
    gAccess.ServiceSignedIn = FALSE;
    gAccess.RemoteAdminActive = FALSE;
}

VOID MenuAccessRefresh(VOID)
{
    PASSWORD_STORE_PROTOCOL *ps = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gStoreGuid, NULL, (VOID **)&ps)) || !ps) {
        /* no store: nothing opens without a password */
        gAccess.AdminOpen = gAccess.AdminOpen || gAccess.ServiceSignedIn;
        return;
    }
    if (gAccess.ServiceSignedIn || ps->PasswordIsSet(u"AdminPwd") == EFI_NOT_FOUND)
        gAccess.AdminOpen = TRUE;
    if (ps->PasswordIsSet(u"ServicePwd_256") == EFI_SUCCESS)
        return;
    if (ps->PasswordIsSet(u"ServicePwd") == EFI_NOT_FOUND) {
        /* no service password of any kind */
        gAccess.ServiceSignedIn = TRUE;
        gAccess.AdminOpen = TRUE;
    }
}
