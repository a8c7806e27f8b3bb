/* The menu tree: the root menu, the Administrator, Service Tools and Developer Tools menus and
   their items. Items whose menus are not built yet carry their texts and access flags and no
   function. */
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
    UINT32 flags = 0;
    if (BootErrorPending(&flags))
        item(0, SUB_EXE_NODE, 0, 0, "0 Error     ", "");
    item(0, SUB_EXE_NODE, 0, 0, "1:Continue",
         "Select \"Continue\" to exit this menu and continue the normal power up process.");
    item(0, SUB_EXE_NODE, 0, 0, "2:Sign In      ",
         "Select \"Sign In\" to enter a password to enter the Administrator or Service Tools menus.");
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
    item(1, SUB_EXE_NODE, 0, 0, "2:Format Disk",
         "Select \"Format Disk\" to reinitialize disk and clean disk partitions, removing ALL data.");
    item(1, SUB_EXE_NODE, 0, 0, "3:Partial Clean",
         "Select \"Partial Clean\" to reinitialize disk and remove ALL data and installed solutions except boot "
         "code.");
    item(1, SUB_EXE_NODE, 0, MENU_NOT_REMOTE, "4:Change Password",
         "Select \"Change Password\" to change the administrator password.");
    item(1, SUB_EXE_NODE, 0, MENU_NOT_REMOTE, "5:Clear Password",
         "Select \"Clear Password\" to remove a password from the Administrator area.");
    item(1, MENU_SUBMENU, 11, 0, "6:Manage Disk",
         "Select \"Manage Disk\" to manage all the disks on the product. Managing the disks may include clearing "
         "the disk, locking the disk, or getting status about the device.");
    item(1, MENU_SUBMENU, 12, 0, "7:Configure LAN",
         "Select \"Configure LAN\" to setup the IPv4 network settings. The network can be configured to obtain "
         "the network settings from a DHCP server or as static.");
    item(1, MENU_SUBMENU, 2, 0, "8:Startup Options",
         "Select \"Startup Options\" to specify options that can be set for the next time the product turns on "
         "to ready. Options include controlling embedded Netvora, Firmware Revision, Cold Reset, loading the "
         "disk, calibration, scanning the disk, and showing the setup wizards like the first time the product "
         "is started. Default for all options is unchecked. The startup options are reset to the default values "
         "on the second time the product is turned on.");
    item(1, SUB_EXE_NODE, 0, 0, "9:Diagnostics",
         "Select \"Diagnostics\" to specify diagnostics options and run diagnostic tests.");
    item(1, MENU_SUBMENU, 7, 0, "A:Remote Admin", "Select \"Remote Admin\" to enable remote assistance on device.");
    item(1, MENU_SUBMENU, 21, 0, "B:System Triage",
         "Select \"System Triage\" for ways to help diagnose system failures.");
    item(21, SUB_EXE_NODE, 0, 0, "1:Copy Logs",
         "Select \"Copy Logs\" to copy QV logs to a USB thumbdrive for QV customer support.");
    item(1, SUB_EXE_NODE, 0, MENU_NOT_REMOTE, "C:Change Svc PWD ",
         "Select \"Change Svc PWD \" to change the Service password. Must 8 Digits long.");
    item(1, SUB_EXE_NODE, 0, MENU_NOT_REMOTE, "D:Reset  Svc PWD ",
         "Select \"Reset Svc PWD \" to change remove the user Service password and revert to the factory PWD.");
    item(1, SUB_EXE_NODE, 0, 0, "E:CP Diagnostics", "Not Supported on this product.");

    item(10, SUB_EXE_NODE, 0, MENU_NOT_REMOTE, "1:Reset Admin Pwd",
         "Select \"Reset Admin Pwd\" to remove a password from the Administrator area.");
    item(10, SUB_EXE_NODE, 0, 0, "2:Subsystems",
         "Select \"Subsystems\" to specify installation options. Each subsystem is listed and shown with an "
         "installation status.");

    if (MenuById(18))
        item(18, SUB_EXE_NODE, 0, 0, "1:Netexec", "Select \"Netexec\" to initiate a Netexec download.");
}
