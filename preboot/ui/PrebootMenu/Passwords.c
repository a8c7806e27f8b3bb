/* The sign-in item, the digit-entry dialog and the items that change, clear and reset the
   administrator and service passwords. Passwords go to the password store as wide digit strings
   (two bytes per digit and a terminating null); only their digests are kept. */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/HashService.h"
#include "Protocol/PasswordStore.h"

#define ADMIN_MIN 4u
#define ADMIN_MAX 16u
#define SERVICE_DIGITS 8u
#define ICON_UP 6
#define ICON_DOWN 7

typedef enum { PasswordAdmin, PasswordService } PASSWORD_KIND;

static EFI_GUID gStoreGuid = PASSWORD_STORE_PROTOCOL_GUID;

static VOID wipe(VOID *P, UINTN N)
{
    volatile UINT8 *p = (volatile UINT8 *)P;
    while (N--)
        *p++ = 0;
}

static EFI_STATUS store(PASSWORD_STORE_PROTOCOL **Ps)
{
    *Ps = NULL;
    return gBS->LocateProtocol(&gStoreGuid, NULL, (VOID **)Ps);
}

static VOID lines4(const CHAR16 *L0, const CHAR16 *L1, const CHAR16 *L2, const CHAR16 *L3, UINT32 F0, UINT32 F1,
                   UINT32 F2, UINT32 F3)
{
    ShowLine(L0, 0, F0);
    ShowLine(L1, 1, F1);
    ShowLine(L2, 2, F2);
    ShowLine(L3, 3, F3);
}

static VOID waitKey(VOID) { GetMenuKey(); }

/* ---- The digit-entry dialog ---- */

/* Line 1: the digits before the cursor as '*', the one under it as it is, on the panel only; the
   mirror (console, telnet) gets one '*' per digit and never a digit. */
static VOID drawField(const CHAR16 *Field, UINT32 Positions, UINT32 Cursor)
{
    CHAR16 panel[ADMIN_MAX + 2], mirror[ADMIN_MAX + 2];
    UINT32 n = 0;
    for (; n < Positions && Field[n]; ++n) {
        panel[n] = n == Cursor ? Field[n] : u'*';
        mirror[n] = u'*';
    }
    panel[n] = mirror[n] = 0;
    ShowLine(panel, 1, LINE_DRAW);
    MirrorStore(1, mirror, FALSE, FALSE, FALSE);
    CHAR16 mark[ADMIN_MAX + 2];
    UINT32 k = 0;
    for (; k < Cursor && k < ADMIN_MAX; ++k)
        mark[k] = u' ';
    if (Cursor < Positions)
        mark[k++] = u'*';
    mark[k] = 0;
    ShowLine(mark, 2, 70);
}

static UINT32 digitCount(const CHAR16 *Field, UINT32 Positions)
{
    UINT32 n = 0;
    while (n < Positions && Field[n])
        ++n;
    return n;
}

/* The accept choice on line 2: 1 accepted, 0 back to editing (keeping the digits), -1 back to
   editing with the field cleared. */
static INT32 acceptChoice(VOID)
{
    static const CHAR16 *choices[3] = {u"ReEnter Password ", u"  Accept Value   ", u"  Exit W/O Save  "};
    UINT32 at = 1;
    for (;;) {
        ShowLine(choices[at], 2, 70);
        UINT32 k = GetMenuKey();
        if (k == MK_UP)
            at = (at + 1) % 3;
        else if (k == MK_DOWN)
            at = (at + 2) % 3;
        else if (k == MK_SELECT || k == MK_CANCEL) {
            if (k == MK_SELECT && at != 2)
                return 1;
            ShowLine(u"End Entry     ", 2, 70);
            return 0;
        } else if (k == MK_BACK || k == MK_MENU) {
            ShowLine(u"End Entry     ", 2, 70);
            return -1;
        } else if (k == MK_QUIT)
            return -1;
    }
}

/* Digits into Password (wide, terminated) and their count; EFI_INVALID_PARAMETER when the user
   leaves. */
static EFI_STATUS PasswordEntry(CHAR16 *Password, UINT32 *Length, BOOLEAN First, PASSWORD_KIND Kind)
{
    UINT32 positions = Kind == PasswordAdmin ? ADMIN_MAX : SERVICE_DIGITS;
    CHAR16 field[ADMIN_MAX + 1];
    memset(field, 0, sizeof field);
    UINT32 cursor = 0;
    EFI_STATUS result = EFI_INVALID_PARAMETER;
    for (;;) {
        ShowLine(First ? u" Password Entry " : u"ReEnter Password", 0, 77 | LINE_CLEAR);
        CHAR16 hint[24] = u"Use ?/? and (OK)";
        hint[4] = ICON_UP;
        hint[6] = ICON_DOWN;
        ShowLine(hint, 3, 76);
        drawField(field, positions, cursor);
        FlushCanvas(FALSE);
        MirrorRedraw();
        UINT32 k = GetMenuKey();
        if (k == MK_UP || k == MK_DOWN) {
            if (cursor >= positions)
                continue;
            CHAR16 c = field[cursor];
            if (k == MK_UP)
                field[cursor] = !c ? u'0' : c == u'9' ? u'0' : (CHAR16)(c + 1);
            else
                field[cursor] = !c || c == u'0' ? u'9' : (CHAR16)(c - 1);
        } else if (k == MK_SELECT) {
            if (cursor < positions && field[cursor]) {
                ++cursor;
                continue;
            }
            UINT32 n = digitCount(field, positions);
            BOOLEAN enough = Kind == PasswordAdmin ? n >= ADMIN_MIN : n == SERVICE_DIGITS;
            if (!enough) {
                lines4(u" Password Entry  ", u" Password Short  ",
                       Kind == PasswordAdmin ? u"  4 to 16 Digits " : u"    8 Digits ", u"ReEnter Password ", 77, 76,
                       76, 70);
                waitKey();
                memset(field, 0, sizeof field);
                cursor = 0;
                continue;
            }
            INT32 c = acceptChoice();
            if (c == 1) {
                memcpy(Password, field, (n + 1) * sizeof(CHAR16));
                Password[n] = 0;
                *Length = n;
                result = EFI_SUCCESS;
                break;
            }
            if (c < 0)
                memset(field, 0, sizeof field);
            cursor = 0;
        } else if (k == MK_BACK) {
            if (cursor == 0)
                break;
            if (cursor < positions)
                field[cursor] = 0;
            --cursor;
        } else if (k == MK_MENU || k == MK_CANCEL || k == MK_QUIT) {
            break;
        }
    }
    wipe(field, sizeof field);
    MirrorClear();
    return result;
}

/* ---- Sign-in ---- */

static BOOLEAN serviceLocked(VOID)
{
    UINT8 v = 0;
    EFI_STATUS s = MenuGetVar(u"ServiceMenuLock", PvPlatformVendor, &v, sizeof v);
    if (s == EFI_NOT_FOUND)
        return FALSE;
    return EFI_ERROR(s) || v != 0; /* a value that cannot be read keeps the lock */
}

/* The service password against its SHA-256 digest alone when the user's is stored (through the
   temporary name, which carries only that digest), else against the stored one. */
static EFI_STATUS verifyService(PASSWORD_STORE_PROTOCOL *Ps, const CHAR16 *Password, UINTN Size)
{
    UINT8 digest[32];
    if (!EFI_ERROR(MenuGetVar(u"ServicePwd_256", PvPlatformVendor, digest, sizeof digest))) {
        /* volatile and boot-service only: it never reaches the OS */
        EFI_STATUS s = MenuSetVar(u"ServicePwdT_256", PvPlatformVendor, PV_ATTR_BS, digest, sizeof digest);
        wipe(digest, sizeof digest);
        if (EFI_ERROR(s))
            return s;
        s = Ps->PasswordVerify(u"ServicePwdT", Password, Size);
        MenuSetVar(u"ServicePwdT_256", PvPlatformVendor, PV_ATTR_BS, NULL, 0);
        return s;
    }
    return Ps->PasswordVerify(u"ServicePwd", Password, Size);
}

static EFI_STATUS signInItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    MENU_ACCESS *a = MenuAccess();
    PASSWORD_STORE_PROTOCOL *ps = NULL;
    EFI_STATUS s = store(&ps);
    if (EFI_ERROR(s))
        return s;
    if (a->ServiceSignedIn) {
        ShowLine(u"", 0, 67);
        return EFI_SUCCESS;
    }
    MenuSetVar(u"MfgMode", PvPlatformVendor, PV_ATTR_NV_BS_RT, NULL, 0);
    CHAR16 password[ADMIN_MAX + 1];
    UINT32 length = 0;
    password[0] = 0;
    s = PasswordEntry(password, &length, TRUE, PasswordAdmin);
    BOOLEAN asAdmin = FALSE, asService = FALSE;
    if (!a->AdminOpen) {
        if (EFI_ERROR(s)) {
            PbPrint("SignInProcessing exited without success (0x%08x) %s\n", (unsigned)s, PbStatusName(s));
            return s;
        }
        if (!EFI_ERROR(ps->PasswordVerify(u"AdminPwd", password, length * 2 + 2))) {
            a->AdminOpen = TRUE;
            asAdmin = TRUE;
        }
    }
    BOOLEAN entered = !EFI_ERROR(s);
    if (entered && !a->ServiceSignedIn && !serviceLocked() && !EFI_ERROR(verifyService(ps, password, length * 2 + 2))) {
        a->ServiceSignedIn = TRUE;
        a->AdminOpen = TRUE;
        asService = TRUE;
    }
    wipe(password, sizeof password);
    if (asAdmin)
        lines4(u"  Password Entry ", u"     Password    ", u"     Accepted    ", u"  Administrator  ", 77, 68, 68, 78);
    else if (asService)
        lines4(u"  Password Entry ", u"     Password    ", u"     Accepted    ", u"   Service Mode  ", 77, 68, 68, 78);
    else
        lines4(u"  Password Error ", u"  Wrong Password ", u"                 ", u" Reenter Password", 77, 68, 68, 70);
    waitKey();
    return EFI_SUCCESS;
}

/* ---- Change, clear, reset ---- */

static EFI_STATUS change(PASSWORD_KIND Kind)
{
    const CHAR8 *prefix = Kind == PasswordAdmin ? "PassWordProcessing" : "SvcPassWordProcessing";
    PASSWORD_STORE_PROTOCOL *ps = NULL;
    EFI_STATUS s = store(&ps);
    if (EFI_ERROR(s))
        return s;
    CHAR16 first[ADMIN_MAX + 1], second[ADMIN_MAX + 1];
    UINT32 n1 = 0, n2 = 0;
    s = PasswordEntry(first, &n1, TRUE, Kind);
    if (EFI_ERROR(s)) {
        PbPrint("%s(0) exited with no success (0x%08x) %s\n", prefix, (unsigned)s, PbStatusName(s));
        return s;
    }
    s = PasswordEntry(second, &n2, FALSE, Kind);
    if (EFI_ERROR(s)) {
        wipe(first, sizeof first);
        PbPrint("%s(1) exited with no success (0x%08x) %s\n", prefix, (unsigned)s, PbStatusName(s));
        return s;
    }
    if (n1 != n2) {
        wipe(first, sizeof first);
        wipe(second, sizeof second);
        PbPrint("%s(3) exited with no success Length missmatch\n", prefix);
        return EFI_INVALID_PARAMETER;
    }
    BOOLEAN same = memcmp(first, second, n1 * sizeof(CHAR16)) == 0;
    wipe(second, sizeof second);
    if (!same) {
        wipe(first, sizeof first);
        lines4(u" Password Error ", u"  Passwords     ", u"  Do not match  ", u"Reenter Password", 77, 76, 76, 70);
        waitKey();
        return EFI_SUCCESS;
    }
    lines4(u" Password Entry ", u"  New Password  ", u"    Accepted    ", u"                ", 77, 76, 76, 70);
    /* the service password's factory digest stays: a reset returns to it */
    s = Kind == PasswordAdmin ? ps->PasswordSet(u"AdminPwd", HASH_SELECTOR_SHA256, first, n1 * 2 + 2)
                              : ps->PasswordSetOnly(u"ServicePwd", HASH_SELECTOR_SHA256, first, n1 * 2 + 2);
    wipe(first, sizeof first);
    if (EFI_ERROR(s)) {
        PbPrint("%s:: Error saving the password to the NVRAM system (0x%08X) %s\n", prefix, (unsigned)s,
                PbStatusName(s));
        lines4(u" Password Entry ", u" Error Saving   ", u" Password       ", u" NVRAM Write Err", 77, 76, 76, 70);
    }
    waitKey();
    return EFI_SUCCESS;
}

static EFI_STATUS changeAdminItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    return Event == MEC_SELECT ? change(PasswordAdmin) : EFI_SUCCESS;
}

static EFI_STATUS changeServiceItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    return Event == MEC_SELECT ? change(PasswordService) : EFI_SUCCESS;
}

static EFI_STATUS clearAdminItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    PASSWORD_STORE_PROTOCOL *ps = NULL;
    EFI_STATUS s = store(&ps);
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(ConfirmDialog(u"Proceed with", u"Clear Password", TRUE)))
        return EFI_SUCCESS;
    EFI_STATUS s256 = ps->PasswordSet(u"AdminPwd", HASH_SELECTOR_SHA256, u"", 0);
    EFI_STATUS s1 = ps->PasswordSet(u"AdminPwd", HASH_SELECTOR_SHA1, u"", 0);
    if (EFI_ERROR(s256) && EFI_ERROR(s1))
        return s256;
    MessageDialog(u"    Password    ", u"    Cleared    ");
    return EFI_SUCCESS;
}

static EFI_STATUS resetServiceItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    PASSWORD_STORE_PROTOCOL *ps = NULL;
    EFI_STATUS s = store(&ps);
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(ConfirmDialog(u"Proceed with", u"Reset Password?", TRUE)))
        return EFI_SUCCESS;
    s = MenuSetVar(u"ServicePwd_256", PvPlatformVendor, PV_ATTR_BS_RT, NULL, 0);
    PbPrint("SvcPassWordProcessing:: Service Password deletion from NVRAM system (0x%08X) %s\n", (unsigned)s,
            PbStatusName(s));
    lines4(u" Password Entry ", u"     Service    ", u"     Password   ", u"     Reset      ", 77, 76, 76, 70);
    waitKey();
    return EFI_SUCCESS;
}

/* ---- Registration ---- */

static VOID action(UINT32 Menu, UINT32 Access, const CHAR8 *Text, const CHAR8 *Help, MENU_ACTION Function)
{
    MENU_NODE *n = RegisterNewMenuItem(Menu, MENU_MARK_ACTION, SUB_EXE_NODE, Access);
    if (!n)
        return;
    SetNodeStrings(n, 0, Text, Help);
    RegisterExeToNode(n, NULL, MEC_INIT, Function);
}

VOID RegisterSignInItems(VOID)
{
    MenuAccessRefresh();
    action(0, 0, "2:Sign In      ",
           "Select \"Sign In\" to enter a password to enter the Administrator or Service Tools menus.", signInItem);
}

VOID RegisterAdminPasswordItems(VOID)
{
    action(1, MENU_NOT_REMOTE, "4:Change Password", "Select \"Change Password\" to change the administrator password.",
           changeAdminItem);
    action(1, MENU_NOT_REMOTE, "5:Clear Password",
           "Select \"Clear Password\" to remove a password from the Administrator area.", clearAdminItem);
}

VOID RegisterServicePasswordItems(VOID)
{
    action(1, MENU_NOT_REMOTE, "C:Change Svc PWD ",
           "Select \"Change Svc PWD \" to change the Service password. Must 8 Digits long.", changeServiceItem);
    action(1, MENU_NOT_REMOTE, "D:Reset  Svc PWD ",
           "Select \"Reset Svc PWD \" to change remove the user Service password and revert to the factory PWD.",
           resetServiceItem);
}

VOID RegisterResetAdminItem(VOID)
{
    action(10, MENU_NOT_REMOTE, "1:Reset Admin Pwd",
           "Select \"Reset Admin Pwd\" to remove a password from the Administrator area.", clearAdminItem);
}
