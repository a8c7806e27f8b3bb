/* The menu tree: the root menu, the Administrator, Service Tools and Developer Tools menus and
   their items. The menu families register their own items (in the tree's order); items whose
   menus are not built yet carry their texts and access flags and no function. */
#include "MenuInternal.h"
#include "PbLib.h"
#include "PvAccess.h"

/* An item (action, Type SUB_EXE_NODE) or a submenu (Type MENU_SUBMENU, its id in Id). */
static MENU_NODE *item(UINT32 Parent, UINT32 Type, UINT32 Id, UINT32 Access, const CHAR8 *Text, const CHAR8 *Help)
{
    MENU_NODE *n = RegisterNewMenuItem(Parent, Type == SUB_EXE_NODE ? MENU_MARK_ACTION : Id, Type, Access);
    if (n)
        SetNodeStrings(n, 0, Text, Help);
    return n;
}

VOID InitMenuEntries(VOID)
{
    MenuEngineReset();
    MENU_NODE *root = NewRootMenu();
    if (!root)
        return;
    SetNodeStrings(root, 0, "PreBoot Menus", "");
    RegisterBootErrorItems();
    RegisterSignInItems();
    item(0, MENU_SUBMENU, 1, MENU_NEEDS_ADMIN, "3:Administrator",
         "Select \"Administrator\" to configure options that control the state of the product after it has "
         "powered on successfully. A password may be required.");
    item(0, MENU_SUBMENU, 10, MENU_NEEDS_SERVICE, "4:Service Tools",
         "\"Service Tools\" is for the service technician. A password is required.");
    if (!PvProductionMode())
        item(0, MENU_SUBMENU, 18, 0x40, "5:Developer Tools",
             "\"Developer Tools\" is for lab use only.  This menu only appears when we are in development mode.");

    item(1, MENU_SUBMENU, 13, 0, "1:Download",
         "Select \"Download\" to initiate a download. There are three ways to download firmware. Select USB Host, "
         "Network, or USB Thumbdrive as the source of the download.");
    RegisterDownloadItems();
    RegisterDiskItems();
    RegisterAdminPasswordItems();
    RegisterManageDisk();
    item(1, MENU_SUBMENU, 12, 0, "7:Configure LAN",
         "Select \"Configure LAN\" to setup the IPv4 network settings. The network can be configured to obtain "
         "the network settings from a DHCP server or as static.");
    RegisterLanItems();
    RegisterStartupOptions();
    RegisterDiagnosticsItem();
    item(1, MENU_SUBMENU, 7, 0, "A:Remote Admin", "Select \"Remote Admin\" to enable remote assistance on device.");
    RegisterRemoteAdminItems();
    RegisterCopyLogs();
    RegisterServicePasswordItems();
    item(1, SUB_EXE_NODE, 0, 0, "E:CP Diagnostics", "Not Supported on this product.");

    RegisterResetAdminItem();
    RegisterSubsystemsItem();

    if (MenuById(18))
        RegisterNetexecItem();
}
