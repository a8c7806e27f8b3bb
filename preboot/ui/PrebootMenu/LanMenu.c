/* "7:Configure LAN" (menu 12): the interface's IPv4 settings read from the NIC IPv4
   configuration protocol, DHCP or static edited on the panel, applied only by Save. */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "UefiLoader.h"

#define LAN_MENU 12u
#define LAN_TAG 0x8273493Au
#define LAN_LOADED 100u
#define LAN_DHCP 1u
#define LAN_STATIC 2u
#define LAN_ROUTE 12u
#define LAN_ADDRESS_BLOCK NIC_IP4_CONFIG_SOURCE /* the interface address block: 36 bytes */
#define ICON_UP 6
#define ICON_DOWN 7

enum { LanMode = 0, LanAddress = 3, LanMask = 4, LanGateway = 5, LanSave = 7 };

typedef struct {
    UINT8 Address[4], Mask[4], Gateway[4];
    UINT32 Mode, Loaded, Changes;
    UINT8 Block[LAN_ADDRESS_BLOCK]; /* as the interface reported it */
    EFI_NIC_IP4_CONFIG_PROTOCOL *Config;
} LAN_RECORD;

typedef struct {
    MENU_STRINGS *Strings;
    UINT32 Tag, Function;
    LAN_RECORD *Record;
} LAN_ITEM;

static EFI_GUID gNicIp4Guid = EFI_NIC_IP4_CONFIG_PROTOCOL_GUID;
static LAN_RECORD gRecord;
static UINT32 gEditedMode, gSavedMode;
/* The menu's nodes in order: title, mode, address title and item, mask title and item, gateway
   title and item, save. */
static MENU_NODE *gNodes[9];

static UINT32 rd32(const UINT8 *P) { return P[0] | P[1] << 8 | P[2] << 16 | (UINT32)P[3] << 24; }

static VOID setText(LAN_ITEM *I, const CHAR8 *Text)
{
    if (!I || !I->Strings)
        return;
    UINTN i = 0;
    for (; Text[i] && i < MENU_TEXT_CHARS; ++i)
        I->Strings->MenuText[i] = Text[i];
    I->Strings->MenuText[i] = 0;
}

static UINT8 *field(LAN_RECORD *R, UINT32 Function)
{
    return Function == LanAddress ? R->Address : Function == LanMask ? R->Mask : R->Gateway;
}

static EFI_STATUS load(LAN_RECORD *R)
{
    if (R->Loaded == LAN_LOADED)
        return EFI_SUCCESS;
    R->Mode = LAN_STATIC;
    R->Changes = 0;
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gNicIp4Guid, NULL, &n, &hs);
    if (EFI_ERROR(s) || !n) {
        PbFree(hs);
        PbPrint("NetConfig: no NIC IPv4 configuration protocol\n");
        return EFI_NOT_FOUND;
    }
    UINT8 *info = NULL;
    UINTN size = 0;
    for (UINTN i = 0; i < n; ++i) { /* the last interface read is the one used */
        EFI_NIC_IP4_CONFIG_PROTOCOL *c = NULL;
        CHAR16 name[NIC_IP4_NAME_LENGTH];
        if (EFI_ERROR(s = gBS->HandleProtocol(hs[i], &gNicIp4Guid, (VOID **)&c)) ||
            EFI_ERROR(s = c->GetName(c, name, R->Block)))
            break;
        R->Config = c;
        PbFree(info);
        info = NULL;
        size = 0;
        s = c->GetInfo(c, &size, NULL);
        if (s == EFI_BUFFER_TOO_SMALL) {
            if (!(info = PbAllocZero(size)))
                s = EFI_OUT_OF_RESOURCES;
            else
                s = c->GetInfo(c, &size, info);
        }
    }
    PbFree(hs);
    if (s == EFI_NOT_FOUND && R->Config) {
        R->Mode = 0; /* the interface has no configuration yet: neither DHCP nor static */
        s = EFI_SUCCESS;
    } else if (!EFI_ERROR(s) && info && size >= NIC_IP4_RECORD_MIN) {
        memcpy(R->Address, info + NIC_IP4_STATION, 4);
        memcpy(R->Mask, info + NIC_IP4_MASK, 4);
        UINT32 routes = rd32(info + NIC_IP4_ROUTES), source = rd32(info + NIC_IP4_CONFIG_SOURCE);
        memset(R->Gateway, 0, 4);
        if (routes >= 2 && size >= NIC_IP4_RECORD_MIN + 2 * LAN_ROUTE)
            memcpy(R->Gateway, info + NIC_IP4_RECORD_MIN + LAN_ROUTE + 8, 4); /* the default route */
        R->Mode = source == 1 ? LAN_STATIC : source == 0 ? LAN_DHCP : 0;
    } else if (!EFI_ERROR(s)) {
        s = EFI_DEVICE_ERROR;
    }
    PbFree(info);
    if (EFI_ERROR(s)) {
        PbPrint("NetConfig: reading the interface: %s\n", PbStatusName(s));
        R->Config = NULL;
        return s;
    }
    R->Loaded = LAN_LOADED;
    return EFI_SUCCESS;
}

/* DHCP, or the static values with their two routes; reconfiguration requested. */
static EFI_STATUS apply(LAN_RECORD *R, UINT32 Mode)
{
    UINT8 rec[NIC_IP4_RECORD_MIN + 2 * LAN_ROUTE];
    memset(rec, 0, sizeof rec);
    memcpy(rec, R->Block, LAN_ADDRESS_BLOCK);
    UINT32 source = Mode == LAN_STATIC ? 1 : 0, routes = 0;
    rec[NIC_IP4_PERMANENT] = 1;
    UINT8 *table = rec + NIC_IP4_RECORD_MIN;
    if (Mode == LAN_STATIC) {
        memcpy(rec + NIC_IP4_STATION, R->Address, 4);
        memcpy(rec + NIC_IP4_MASK, R->Mask, 4);
        memcpy(table, R->Address, 4);
        memcpy(table + 4, R->Mask, 4);
        memcpy(table + LAN_ROUTE + 8, R->Gateway, 4);
        routes = 2;
    }
    memcpy(rec + NIC_IP4_CONFIG_SOURCE, &source, 4);
    memcpy(rec + NIC_IP4_ROUTES, &routes, 4);
    memcpy(rec + NIC_IP4_ROUTE_TABLE, &table, sizeof table);
    return R->Config ? R->Config->SetInfo(R->Config, rec, TRUE) : EFI_NOT_FOUND;
}

/* Menu 12's entries for a mode: the address items only in static mode. */
static VOID rebuild(UINT32 Mode)
{
    MENU_NODE *m = MenuById(LAN_MENU);
    if (!m)
        return;
    UINT32 at = 1;
    for (UINT32 i = 0; i < 9; ++i)
        if (gNodes[i] && (Mode == LAN_STATIC || i < 2 || i == 8))
            m->Children[at++] = gNodes[i];
    while (at < MENU_SLOTS)
        m->Children[at++] = NULL;
}

static const CHAR8 *modeText(UINT32 Mode)
{
    return Mode == LAN_STATIC ? "IP Mode  [STATIC] " : Mode == LAN_DHCP ? "IP Mode   [DHCP]   " : "Check MAC Address";
}

static VOID showValue(LAN_ITEM *I)
{
    if (gEditedMode != LAN_STATIC)
        return;
    const UINT8 *a = field(I->Record, I->Function);
    CHAR8 t[24];
    PbFormat(t, sizeof t, "  %03u.%03u.%03u.%03u", a[0], a[1], a[2], a[3]);
    setText(I, t);
}

BOOLEAN LanDigitStep(UINT8 Octets[4], UINT32 Digit, BOOLEAN Up)
{
    if (Digit >= 12)
        return FALSE;
    UINT32 o = Octets[Digit / 3], place = Digit % 3;
    UINT32 h = o / 100, t = o / 10 % 10, u = o % 10;
    UINT32 *d = place == 0 ? &h : place == 1 ? &t : &u;
    if (!Up) {
        if (!*d)
            return FALSE;
        --*d;
    } else {
        UINT32 limit = place == 0 ? (t * 10 + u > 55 ? 1 : 2) : place == 1 ? (o >= 200 ? 5 : 9) : (o >= 250 ? 5 : 9);
        if (*d >= limit)
            return FALSE;
        ++*d;
    }
    UINT32 v = h * 100 + t * 10 + u;
    if (v > 255)
        return FALSE;
    Octets[Digit / 3] = (UINT8)v;
    return TRUE;
}

/* The IP entry screen over one address of the record; nothing reaches the interface. */
static VOID ipEntry(LAN_RECORD *R, UINT8 Address[4], const CHAR16 *Title)
{
    static const UINT32 columns[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    static const CHAR16 *choices[3] = {u"    Continue     ", u"  Accept Value   ", u"  Exit W/O Save  "};
    UINT8 a[4];
    memcpy(a, Address, 4);
    UINT32 digit = 0;
    CHAR16 hint[24] = u"Use ?/? and (OK)";
    hint[4] = ICON_UP;
    hint[6] = ICON_DOWN;
    for (;;) {
        CHAR8 t[24];
        PbFormat(t, sizeof t, "%03u.%03u.%03u.%03u", a[0], a[1], a[2], a[3]);
        CHAR16 line[24], mark[24];
        UINTN i = 0;
        for (; t[i]; ++i)
            line[i] = (CHAR16)(UINT8)t[i];
        line[i] = 0;
        for (i = 0; i < 20; ++i)
            mark[i] = u' ';
        mark[20] = 0;
        if (digit < 12)
            mark[columns[digit]] = u'*';
        ShowLine(Title, 0, 77 | LINE_CLEAR);
        ShowLine(line, 1, 76);
        ShowLine(digit < 12 ? mark : u"", 2, 70);
        ShowLine(hint, 3, 78);
        if (digit == 12) {
            UINT32 at = 0;
            for (;;) {
                ShowLine(choices[at], 2, 70);
                UINT32 k = GetMenuKey();
                if (k == MK_UP)
                    at = (at + 1) % 3;
                else if (k == MK_DOWN)
                    at = (at + 2) % 3;
                else if (k == MK_BACK || k == MK_MENU || (k == MK_SELECT && at == 0))
                    break;
                else if (k == MK_CANCEL || k == MK_QUIT || (k == MK_SELECT && at == 2))
                    return;
                else if (k == MK_SELECT) {
                    memcpy(Address, a, 4);
                    R->Changes++;
                    return;
                }
            }
            digit = 0;
            continue;
        }
        UINT32 k = GetMenuKey();
        if (k == MK_UP || k == MK_DOWN)
            LanDigitStep(a, digit, k == MK_UP);
        else if (k == MK_SELECT)
            ++digit;
        else if (k == MK_BACK) {
            if (!digit)
                return;
            --digit;
        } else if (k == MK_MENU || k == MK_CANCEL || k == MK_QUIT)
            return;
    }
}

static EFI_STATUS lanItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    LAN_ITEM *it = Context;
    if (!it || it->Tag != LAN_TAG)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = load(it->Record);
    if (EFI_ERROR(s))
        return s;
    LAN_RECORD *r = it->Record;
    if (Event == MEC_INIT) {
        PbDebug("NetConfigProcessing: MEC_INIT\n");
        return EFI_SUCCESS;
    }
    if (Event == MEC_STATUS) {
        PbDebug("NetConfigProcessing: MEC_STATUS\n");
        if (it->Function >= LanAddress && it->Function <= LanGateway)
            showValue(it);
        return EFI_SUCCESS;
    }
    if (Event == MEC_LATE_INIT) {
        if (it->Function == LanMode) {
            gEditedMode = gSavedMode = r->Mode;
            if (r->Mode != LAN_DHCP && r->Mode != LAN_STATIC) {
                r->Mode = gEditedMode = gSavedMode = LAN_DHCP;
                r->Changes++;
                apply(r, LAN_DHCP);
            }
            setText(it, modeText(gEditedMode));
            rebuild(gEditedMode);
        } else if (it->Function >= LanAddress && it->Function <= LanGateway) {
            showValue(it);
        }
        return EFI_SUCCESS;
    }
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    switch (it->Function) {
    case LanMode:
        gEditedMode = gEditedMode == LAN_DHCP ? LAN_STATIC : LAN_DHCP;
        setText(it, gEditedMode == LAN_STATIC ? "IP Mode   [STATIC]" : "IP Mode  [DHCP]");
        r->Changes++;
        rebuild(gEditedMode);
        for (UINT32 i = 3; i < 8; i += 2)
            if (gNodes[i])
                showValue(gNodes[i]->Context);
        return EFI_SUCCESS;
    case LanAddress: ipEntry(r, r->Address, u" Edit IP Address "); break;
    case LanMask: ipEntry(r, r->Mask, u" Edit Subnet Mask"); break;
    case LanGateway: ipEntry(r, r->Gateway, u" Edit Gateway    "); break;
    case LanSave:
        r->Mode = gSavedMode = gEditedMode;
        if (gEditedMode == LAN_DHCP || gEditedMode == LAN_STATIC) {
            s = apply(r, gEditedMode);
            MessageDialog(u"IP Configuration", EFI_ERROR(s) ? u"    Invalid    " : u"     Saved     ");
        }
        return s;
    default: PbPrint("NetConfigProcessing: pIpdata->InstanceFunction Unknown (%d)\n", (int)it->Function); break;
    }
    showValue(it);
    return EFI_SUCCESS;
}

VOID RegisterLanItems(VOID)
{
    struct {
        BOOLEAN Title;
        UINT32 Function;
        const CHAR8 *Text, *Help;
    } items[9] = {
        {TRUE, 0, "Network Setup     ", " This is a title line, it contains no functionality"},
        {FALSE, LanMode, "IP Mode  [STATIC] ", "Allows the network interface to use DHCP or Static IP Addressing"},
        {TRUE, 0, "IP Address      ", " This is a title line, it contains no functionality"},
        {FALSE, LanAddress, "  111.222.333.444", "Configure the Static IP address for the network interface"},
        {TRUE, 0, "Subnet Mask     ", " This is a title line, it contains no functionality"},
        {FALSE, LanMask, "  255.255.255.999", "Configure the Subnet Mask for for the network interface"},
        {TRUE, 0, "Default Gateway ", " This is a title line, it contains no functionality"},
        {FALSE, LanGateway, "  015.039.088.999", "Configure the Default Gateway for the network interface"},
        {FALSE, LanSave, "      Save       ", "To save the current Network setting"},
    };
    memset(&gRecord, 0, sizeof gRecord);
    gEditedMode = gSavedMode = 0;
    for (UINT32 i = 0; i < 9; ++i) {
        gNodes[i] = RegisterNewMenuItem(LAN_MENU, i == 0 ? MENU_MARK_HEADING : MENU_MARK_ACTION, SUB_EXE_NODE, 0);
        if (!gNodes[i])
            continue;
        SetNodeStrings(gNodes[i], 0, items[i].Text, items[i].Help);
        if (items[i].Title)
            continue;
        LAN_ITEM *it = PbAllocZero(sizeof *it);
        if (!it)
            continue;
        it->Tag = LAN_TAG;
        it->Function = items[i].Function;
        it->Record = &gRecord;
        RegisterExeToNode(gNodes[i], it, 0, lanItem);
    }
}
