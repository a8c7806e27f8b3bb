/* The variable management commands: nvmgmt on the main store ("vs", the runtime services) or the
   board's EEPROM store ("icb", IcbVariable), and setvar on the 32-bit variables under
   PlatformVendor, the manufacturing flags and the preboot, logo and service password
   variables. */
#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/IcbVariable.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"

#ifndef PB_FACTORY_SERVICE_PWD_SHA1
#error "the factory service password digest is a build setting"
#endif

static EFI_GUID gIcbGuid = ICB_VARIABLE_PROTOCOL_GUID;
static EFI_GUID gCollationGuid = EFI_UNICODE_COLLATION_PROTOCOL_GUID;
static EFI_GUID gStoreVendor = PV_VAR_STORE_VENDOR_GUID;

/* The four variable functions of a store. */
typedef struct {
    EFI_STATUS(EFIAPI *GetVariable)(CHAR16 *, EFI_GUID *, UINT32 *, UINTN *, VOID *);
    EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *, CHAR16 *, EFI_GUID *);
    EFI_STATUS(EFIAPI *SetVariable)(CHAR16 *, EFI_GUID *, UINT32, UINTN, VOID *);
    EFI_STATUS(EFIAPI *QueryVariableInfo)(UINT32, UINT64 *, UINT64 *, UINT64 *);
} VAR_TABLE;

static BOOLEAN same(const CHAR16 *a, const CHAR16 *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static EFI_STATUS errorLine(EFI_STATUS s)
{
    ShellPrint(u"Error: %r (0x%08x)\n", s, (UINT32)s);
    return s;
}

/* The shell library's kind of dump, indented by two: offset, 16 bytes, their printable characters. */
static VOID dump(const UINT8 *Data, UINTN Size)
{
    for (UINTN at = 0; at < Size; at += 16) {
        CHAR16 hex[16 * 3 + 1], text[17];
        UINTN n = Size - at < 16 ? Size - at : 16;
        for (UINTN i = 0; i < 16; ++i) {
            static const CHAR16 digits[] = u"0123456789ABCDEF";
            hex[i * 3] = i < n ? digits[Data[at + i] >> 4] : u' ';
            hex[i * 3 + 1] = i < n ? digits[Data[at + i] & 15] : u' ';
            hex[i * 3 + 2] = i == 7 && n > 8 ? u'-' : u' ';
            if (i < n)
                text[i] = Data[at + i] >= 0x20 && Data[at + i] < 0x7F ? (CHAR16)Data[at + i] : u'.';
        }
        hex[48] = 0;
        text[n] = 0;
        ShellPrint(u"  %08X: %s *%s*\n", (UINT32)at, hex, text);
    }
}

/* ---- nvmgmt ---- */

static VOID nvUsage(const CHAR16 *Name)
{
    static const CHAR16 *lines[] = {
        u" intf: specifies nv interface, may be one of the following:",
        u"            vs - variable store (typically SPI flash)",
        u"           icb - icb device (typically I2C eeprom)",
        u"  cmd: specifies command, may be one of the following:",
        u"           init - reinitialize NVRAM (requires reboot)",
        u"           stat - get NVRAM counters",
        u"     err [code] - get error injection mask or set it to <code>",
        u"     get <name> - get value for the variable, wildcards accepted",
        u"         contig - get maximum contiguous free space",
        u"      getsoftid - get Soft BoardID",
        u" setsoftid <id> - set Soft BoardID",
        u"        getmisc - get Misc Info (Rondel MechID)",
        u" setmisc <info> - set Misc Info (Rondel MechID)",
        u"        clrmisc - clear Misc Info (Rondel MechID)",
        u"   clean <name> - Delete variable, wildcards accepted (protected bypassed)",
    };
    ShellPrint(u"%s <intf> <cmd> [parms]\n", Name);
    for (UINTN i = 0; i < sizeof lines / sizeof lines[0]; ++i)
        ShellPrint(u"%s\n", lines[i]);
}

static const CHAR16 *attributeText(UINT32 Attributes)
{
    static const CHAR16 *texts[16] = {u"invalid",  u"invalid",     u"BS",       u"NV+BS",      u"RT+BS", u"NV+RT+BS",
                                      u"RT+BS",    u"NV+RT+BS",    u"invalid",  u"invalid",    u"WP+BS", u"WP+NV+BS",
                                      u"WP+RT+BS", u"WP+NV+RT+BS", u"WP+RT+BS", u"WP+NV+RT+BS"};
    return texts[((Attributes & 0x80) ? 8 : 0) + (Attributes & 7)];
}

/* Grows a pool buffer to at least Need bytes (the contents are not kept). */
static BOOLEAN grow(VOID **Buffer, UINTN *Size, UINTN Need)
{
    VOID *b = PbAlloc(Need);
    if (!b)
        return FALSE;
    PbFree(*Buffer);
    *Buffer = b;
    *Size = Need;
    return TRUE;
}

static EFI_STATUS nvClean(const VAR_TABLE *t, CHAR16 *Pattern)
{
    ShellPrint(u"Cleaning NVRAM...\n");
    EFI_UNICODE_COLLATION_PROTOCOL *uc = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gCollationGuid, NULL, (VOID **)&uc))) {
        ShellPrint(u"ERROR: UnicodeCollation protocol not found\n");
        return EFI_SUCCESS;
    }
    UINTN nameSize = 64, dataSize = 64;
    CHAR16 *name = PbAllocZero(nameSize);
    VOID *data = PbAlloc(dataSize);
    EFI_GUID guid;
    while (name && data && !ShellBreak()) {
        UINTN n = nameSize;
        EFI_STATUS s = t->GetNextVariableName(&n, name, &guid);
        if (s == EFI_BUFFER_TOO_SMALL) {
            UINTN need = n > nameSize * 2 ? n : nameSize * 2;
            CHAR16 *bigger = PbAllocZero(need);
            if (!bigger)
                break;
            memcpy(bigger, name, nameSize);
            PbFree(name);
            name = bigger;
            nameSize = need;
            continue;
        }
        if (EFI_ERROR(s))
            break;
        if (Pattern && !uc->MetaiMatch(uc, name, Pattern))
            continue;
        UINT32 attributes = 0;
        UINTN d = dataSize;
        s = t->GetVariable(name, &guid, &attributes, &d, data);
        if (s == EFI_BUFFER_TOO_SMALL) {
            UINTN need = d > dataSize * 2 ? d : dataSize * 2;
            if (!grow(&data, &dataSize, need))
                break;
            d = dataSize;
            s = t->GetVariable(name, &guid, &attributes, &d, data);
        }
        if (!EFI_ERROR(s) && !EFI_ERROR(t->SetVariable(name, &guid, attributes, 0, NULL)))
            name[0] = 0; /* deleted: from the start again */
    }
    PbFree(name);
    PbFree(data);
    return EFI_SUCCESS;
}

static EFI_STATUS nvGet(const VAR_TABLE *t, CHAR16 *Pattern)
{
    EFI_UNICODE_COLLATION_PROTOCOL *uc = NULL;
    gBS->LocateProtocol(&gCollationGuid, NULL, (VOID **)&uc);
    UINTN nameSize = 64, dataSize = 64, listed = 0;
    CHAR16 *name = PbAllocZero(nameSize);
    VOID *data = PbAlloc(dataSize);
    EFI_GUID guid;
    BOOLEAN ended = FALSE;
    while (name && data && !ShellBreak()) {
        UINTN n = nameSize;
        EFI_STATUS s = t->GetNextVariableName(&n, name, &guid);
        if (s == EFI_BUFFER_TOO_SMALL) {
            UINTN need = n + 16;
            CHAR16 *bigger = PbAllocZero(need);
            if (!bigger)
                break;
            memcpy(bigger, name, nameSize);
            PbFree(name);
            name = bigger;
            nameSize = need;
            continue;
        }
        if (EFI_ERROR(s)) {
            ended = TRUE;
            break;
        }
        if (Pattern && (!uc || !uc->MetaiMatch(uc, name, Pattern)))
            continue;
        UINT32 attributes = 0;
        UINTN d = dataSize;
        s = t->GetVariable(name, &guid, &attributes, &d, data);
        if (s == EFI_BUFFER_TOO_SMALL) {
            if (!grow(&data, &dataSize, d + 22))
                break;
            d = dataSize;
            s = t->GetVariable(name, &guid, &attributes, &d, data);
        }
        if (EFI_ERROR(s))
            break;
        ShellPrint(u"Variable %s '%g:%s' DataSize = %x\n", attributeText(attributes), &guid, name, (UINT32)d);
        dump((const UINT8 *)data, d);
        ++listed;
    }
    if (ended && !listed) {
        if (Pattern)
            ShellPrint(u"Variable %s not found\n", Pattern);
        else
            ShellPrint(u"Variable Store is empty\n");
    }
    PbFree(name);
    PbFree(data);
    return EFI_SUCCESS;
}

static EFI_STATUS readU32(const VAR_TABLE *t, const CHAR16 *Name, EFI_GUID *Guid, UINT32 *Value)
{
    UINTN size = sizeof *Value;
    return t->GetVariable((CHAR16 *)Name, Guid, NULL, &size, Value);
}

static EFI_STATUS writeBytes(const VAR_TABLE *t, const CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                             const VOID *Data)
{
    return t->SetVariable((CHAR16 *)Name, Guid, Attributes, Size, (VOID *)Data);
}

SHELL_CMD(CmdNvmgmt)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 3) {
        nvUsage(argv[0]);
        return EFI_SUCCESS;
    }
    BOOLEAN icb;
    VAR_TABLE table;
    if (same(argv[1], u"vs")) {
        icb = FALSE;
        table.GetVariable = gRT->GetVariable;
        table.GetNextVariableName = gRT->GetNextVariableName;
        table.SetVariable = gRT->SetVariable;
        table.QueryVariableInfo = gRT->QueryVariableInfo;
    } else if (same(argv[1], u"icb")) {
        icb = TRUE;
        ICB_VARIABLE_PROTOCOL *p = NULL;
        if (EFI_ERROR(gBS->LocateProtocol(&gIcbGuid, NULL, (VOID **)&p)) || !p) {
            ShellPrint(u"Error IcbVariable protocol not found\n");
            return EFI_NOT_FOUND;
        }
        table.GetVariable = p->GetVariable;
        table.GetNextVariableName = p->GetNextVariableName;
        table.SetVariable = p->SetVariable;
        table.QueryVariableInfo = p->QueryVariableInfo;
    } else {
        nvUsage(argv[0]);
        return EFI_SUCCESS;
    }
    const CHAR16 *cmd = argv[2];
    CHAR16 *arg = argc > 3 ? argv[3] : NULL;
    EFI_STATUS s;
    if (same(cmd, u"err")) {
        UINT32 mask = 0;
        if (!arg) {
            s = readU32(&table, u"NvInject", &gStoreVendor, &mask);
            if (EFI_ERROR(s))
                return errorLine(s);
            ShellPrint(u"Error injection mask: 0x%08x\n", mask);
            return EFI_SUCCESS;
        }
        mask = ShellCmdHex(arg);
        ShellPrint(u"Setting error injection mask to 0x%08x\n", mask);
        s = writeBytes(&table, u"NvInject", &gStoreVendor, 1, 4, &mask);
        return EFI_ERROR(s) ? errorLine(s) : EFI_SUCCESS;
    }
    if (same(cmd, u"init")) {
        ShellPrint(u"Reinitializing NVRAM...\n");
        UINT8 zero = 0;
        s = writeBytes(&table, u"NvInit", &gStoreVendor, 1, 1, &zero);
        return EFI_ERROR(s) ? errorLine(s) : EFI_SUCCESS;
    }
    if (same(cmd, u"clean"))
        return nvClean(&table, arg);
    if (same(cmd, u"stat")) {
        UINT32 c[6];
        UINTN size = sizeof c;
        s = table.GetVariable(u"NvCounters", &gStoreVendor, NULL, &size, c);
        if (EFI_ERROR(s))
            return errorLine(s);
        ShellPrint(u"       Bytes Free: %d\n", c[1]);
        ShellPrint(u"       Bytes Used: %d\n", c[2]);
        ShellPrint(u"    Bytes Deleted: %d\n", c[3]);
        ShellPrint(u"       Bytes Dead: %d\n", c[4]);
        ShellPrint(u"Physical Capacity: %d\n", c[1] + c[2] + c[3] + c[4]);
        ShellPrint(u" Logical Capacity: %d\n", c[5]);
        ShellPrint(u"  Var Header Size: 0x%x\n", c[0]);
        return EFI_SUCCESS;
    }
    if (same(cmd, u"get"))
        return nvGet(&table, arg);
    if (same(cmd, u"contig")) {
        UINT32 v = 0;
        s = readU32(&table, u"NvMaxContigFree", &gStoreVendor, &v);
        if (EFI_ERROR(s))
            return errorLine(s);
        ShellPrint(u"Max Contiguous Free Space: %d bytes\n", v);
        return EFI_SUCCESS;
    }
    BOOLEAN getsoft = same(cmd, u"getsoftid"), setsoft = same(cmd, u"setsoftid"), getmisc = same(cmd, u"getmisc"),
            setmisc = same(cmd, u"setmisc"), clrmisc = same(cmd, u"clrmisc");
    if (!getsoft && !setsoft && !getmisc && !setmisc && !clrmisc) {
        nvUsage(argv[0]);
        return EFI_SUCCESS;
    }
    if (!icb) {
        ShellPrint(getsoft   ? u"Getting SoftID only valid for 'icb'\n"
                   : setsoft ? u"Setting SoftID only valid for 'icb'\n"
                   : getmisc ? u"Getting MiscInfo only valid for 'icb'\n"
                             : u"Setting MiscInfo only valid for 'icb'\n");
        return errorLine(EFI_INVALID_PARAMETER);
    }
    if (getsoft) {
        UINT32 id = 0;
        s = readU32(&table, u"SoftBoardID", &gStoreVendor, &id);
        if (EFI_ERROR(s)) {
            ShellPrint(u"SoftBoardID is either not set or invalid\n");
            return errorLine(s);
        }
        ShellPrint(u"SoftBoardID: 0x%8x %a\n", id, ShellCmdBoardName(id));
        return EFI_SUCCESS;
    }
    if (setsoft) {
        if (!arg) {
            ShellPrint(u"Specify Soft Board ID\n");
            return errorLine(EFI_INVALID_PARAMETER);
        }
        UINT32 id;
        if (arg[0] >= u'0' && arg[0] <= u'9') {
            id = ShellCmdHex(arg);
        } else {
            CHAR8 board[50];
            UINTN i = 0;
            for (; i < 49 && arg[i]; ++i)
                board[i] = (CHAR8)arg[i];
            board[i] = 0;
            id = ShellCmdBoardId(board);
        }
        s = writeBytes(&table, u"SoftBoardID", &gStoreVendor, 1, 4, &id);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Could not set SoftBoardID (0x%08x). Error: 0x%08x\n", id, (UINT32)s);
            return errorLine(s);
        }
        ShellPrint(u"SoftBoardID: 0x%08x\n", id);
        return EFI_SUCCESS;
    }
    if (getmisc) {
        CHAR8 misc[5] = {0};
        UINTN size = 4;
        s = table.GetVariable(u"MiscInfo", &gStoreVendor, NULL, &size, misc);
        if (EFI_ERROR(s)) {
            ShellPrint(u"MiscInfo is not set\n");
            return errorLine(s);
        }
        ShellPrint(u"MiscInfo: '%a'\n", misc);
        return EFI_SUCCESS;
    }
    if (setmisc) {
        if (!arg) {
            ShellPrint(u"Specify MiscInfo value\n");
            return errorLine(EFI_INVALID_PARAMETER);
        }
        CHAR8 misc[5] = {0};
        for (UINTN i = 0; i < 4 && arg[i]; ++i)
            misc[i] = (CHAR8)arg[i];
        s = writeBytes(&table, u"MiscInfo", &gStoreVendor, 1, 4, misc);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Could not set MiscInfo ('%a'). Error: 0x%08x\n", misc, (UINT32)s);
            return errorLine(s);
        }
        ShellPrint(u"MiscInfo: '%a'\n", misc);
        return EFI_SUCCESS;
    }
    s = writeBytes(&table, u"MiscInfo", &gStoreVendor, 1, 0, NULL);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Could not clear MiscInfo. Error: 0x%08x\n", (UINT32)s);
        return errorLine(s);
    }
    return EFI_SUCCESS;
}

/* ---- setvar ---- */

static VOID setvarUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s <-v <Var> | -d <Var> | -s <Var> <Value>>\n", Name);
    ShellPrint(u"    -v - Verify Var\n");
    ShellPrint(u"    -d - delete Var\n");
    ShellPrint(u"    -s - Set Var value\n");
    ShellPrint(u"    -m x - Set Manu Vars\n");
    ShellPrint(u" value - interger value of Var \n");
    ShellPrint(u"\n");
}

static const CHAR16 *gMfgFlags[5] = {u"SelectDateTime", u"SelectSetupApp", u"SelectLanguage", u"SkipCalibration",
                                     u"ServiceMenuLock"};

static UINT8 hexNibble(CHAR8 c) { return (UINT8)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

static EFI_STATUS setvarManufacturing(UINTN argc, CHAR16 **argv)
{
    EFI_GUID mfg;
    PvVendorGuid(PvMfgVarsVendor, &mfg);
    if (argc == 3) {
        ShellPrint(u"List dump test \n");
        for (UINTN i = 0; i < 5; ++i) {
            UINT8 v = 0;
            UINTN size = 1;
            if (EFI_ERROR(gRT->GetVariable((CHAR16 *)gMfgFlags[i], &mfg, NULL, &size, &v)))
                ShellPrint(u"Var '%s' Does not exist.\n", gMfgFlags[i]);
            else
                ShellPrint(u" '%s' = %x\n", gMfgFlags[i], v);
        }
    } else if (argc == 4) {
        UINT32 index = ShellCmdDecimal(argv[2]);
        UINT8 on = same(argv[3], u"e") ? 1 : 0;
        if (index >= 5) {
            for (UINTN i = 0; i < 5; ++i) {
                ShellPrint(on ? u"%d) Enabling %s \n" : u"%d) Disabling %s \n", (UINT32)i, gMfgFlags[i]);
                gRT->SetVariable((CHAR16 *)gMfgFlags[i], &mfg, PV_ATTR_NV_BS_RT, 1, &on);
            }
            ShellPrint(on ? u"All Vars Enabled \n" : u"All Vars Disabled \n");
            return EFI_SUCCESS;
        }
        gRT->SetVariable((CHAR16 *)gMfgFlags[index], &mfg, PV_ATTR_NV_BS_RT, 1, &on);
        ShellPrint(on ? u"Enabling %s \n" : u"Disabling %s \n", gMfgFlags[index]);
        ShellPrint(u"Setting Complete\n");
    }
    ShellPrint(u"\n\nSupported Manufacturing Vars\n");
    for (UINTN i = 0; i < 5; ++i)
        ShellPrint(u"%d) %s\n", (UINT32)i, gMfgFlags[i]);
    ShellPrint(u"%d) All of the above\n", 5);
    ShellPrint(u"Basic usage \n");
    ShellPrint(u" - 'setvar -m d (or number)'  to Display the state of All supported vars\n");
    return EFI_SUCCESS;
}

static EFI_STATUS setvarPreboot(UINT32 n)
{
    EFI_GUID platform, logo;
    PvVendorGuid(PvPlatformVendor, &platform);
    PvVendorGuid(PvLogoVendor, &logo);
    EFI_STATUS s;
    if (n < 10) {
        s = gRT->SetVariable(u"Preboot", &platform, PV_ATTR_NV_BS_RT, 4, &n);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Error setting Preboot Var %r (%x)\n", s, (UINT32)s);
            return s;
        }
        ShellPrint(u"Preboot Var is Enabled\n");
    } else if (n >= 10 && n <= 12) {
        static const UINT32 values[3] = {1, 2, 0};
        static const CHAR16 *texts[3] = {u"Setting Energy Star On -- %r (%x)\n", u"Setting Blue Angel On -- %r (%x)\n",
                                         u"Clearing Energy Star and Blue Angel -- %r (%x)\n"};
        UINT32 v = values[n - 10];
        s = gRT->SetVariable(u"CREngyLogo", &logo, PV_ATTR_NV_BS_RT, 4, &v);
        ShellPrint(texts[n - 10], s, (UINT32)s);
    } else if (n == 50) {
        static const CHAR8 hex[] = PB_FACTORY_SERVICE_PWD_SHA1;
        UINT8 digest[20];
        for (UINTN i = 0; i < 20; ++i)
            digest[i] = (UINT8)(hexNibble(hex[2 * i]) << 4 | hexNibble(hex[2 * i + 1]));
        /* a digest is kept from the operating system: non-volatile, boot-service access only */
        s = gRT->SetVariable(u"ServicePwd", &platform, PV_ATTR_NV | PV_ATTR_BS, sizeof digest, digest);
        ShellPrint(u"Setting Service Password to its factory default - Status (%x)\n", (UINT32)s);
    } else if (n == 51) {
        s = gRT->SetVariable(u"ServicePwd", &platform, 0, 0, NULL);
        ShellPrint(u"Deleting Service Password - Status (%x)\n", (UINT32)s);
    }
    return EFI_SUCCESS;
}

/* -s and -z: write a 32-bit value and read it back, in the main store or the board's. */
static EFI_STATUS setvarWrite(UINTN argc, CHAR16 **argv, BOOLEAN icb)
{
    EFI_GUID platform;
    PvVendorGuid(PvPlatformVendor, &platform);
    VAR_TABLE t;
    ICB_VARIABLE_PROTOCOL *p = NULL;
    if (icb) {
        if (EFI_ERROR(gBS->LocateProtocol(&gIcbGuid, NULL, (VOID **)&p)) || !p) {
            ShellPrint(u"Error IcbVariable protocol not found\n");
            return EFI_NOT_FOUND;
        }
        t.GetVariable = p->GetVariable;
        t.SetVariable = p->SetVariable;
    } else {
        t.GetVariable = gRT->GetVariable;
        t.SetVariable = gRT->SetVariable;
    }
    ShellPrint(u"Var set arg count %d\n", (UINT32)argc);
    if (argc < 4) {
        setvarUsage(argv[0]); /* the value is needed */
        return EFI_SUCCESS;
    }
    UINT32 v = ShellCmdDecimal(argv[3]);
    if (icb)
        ShellPrint(u"Var %s  = %d (0x%x)\n", argv[2], v, v);
    else
        ShellPrint(u"Var %s  = %d\n", argv[2], v);
    EFI_STATUS s = t.SetVariable(argv[2], &platform, PV_ATTR_NV_BS_RT, 4, &v);
    if (EFI_ERROR(s))
        ShellPrint(icb ? u"Error setting ICB varaible: %r (%x)\n" : u"Error setting mode varaible: %r (%x)\n", s,
                   (UINT32)s);
    UINT32 back = 0;
    UINTN size = 4;
    s = t.GetVariable(argv[2], &platform, NULL, &size, &back);
    if (EFI_ERROR(s)) {
        ShellPrint(icb ? u"Error: Read Back ICB Var %s\n" : u"Error: Read Back Var %s\n", argv[2]);
        ShellPrint(icb ? u"Error Reading back ICB varaible: %r (%x)\n" : u"Error Reading back varaible: %r (%x)\n", s,
                   (UINT32)s);
        return s;
    }
    ShellPrint(icb ? u"Read Back ICB Var %s  = %d\n" : u"Read Back Var %s  = %d\n", argv[2], back);
    return EFI_SUCCESS;
}

SHELL_CMD(CmdSetvar)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ICB_VARIABLE_PROTOCOL *icb = NULL;
    gBS->LocateProtocol(&gIcbGuid, NULL, (VOID **)&icb);
    (void)icb;
    if (argc < 3) {
        setvarUsage(argv[0]);
        return EFI_SUCCESS;
    }
    EFI_GUID platform;
    PvVendorGuid(PvPlatformVendor, &platform);
    const CHAR16 *opt = argv[1];
    if (same(opt, u"-v")) {
        if (argc != 3) {
            ShellPrint(u"Var Verify error \n");
            return EFI_SUCCESS;
        }
        UINT32 v = 0;
        UINTN size = 4;
        EFI_STATUS s = gRT->GetVariable(argv[2], &platform, NULL, &size, &v);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Error: Read Back Var %s\n", argv[2]);
            ShellPrint(u"Error: Reading back varaible: %r (%x)\n", s, (UINT32)s);
            return s;
        }
        ShellPrint(u"Read Var %s  = %d\n", argv[2], v);
        return EFI_SUCCESS;
    }
    if (same(opt, u"-g")) {
        ShellPrint(u"Dump GUID's\n");
        CHAR16 *name = PbAllocZero(1000);
        UINT32 found = 0;
        EFI_GUID g;
        EFI_STATUS s = name ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
        while (!EFI_ERROR(s)) {
            UINTN size = 999;
            s = gRT->GetNextVariableName(&size, name, &g);
            if (EFI_ERROR(s))
                break;
            ShellPrint(u"Name:%-25s :: NameSize:%3d :: ", name, (UINT32)size);
            ShellPrint(u"Guid: %08X-%04x-%04x-", g.Data1, (UINT32)g.Data2, (UINT32)g.Data3);
            for (UINTN i = 0; i < 8; ++i)
                ShellPrint(u"%02x", (UINT32)g.Data4[i]);
            ShellPrint(u"\n");
            ++found;
        }
        ShellPrint(u"Exit Status: %r\n", s);
        ShellPrint(u"Total GUID Found %d\n", found);
        PbFree(name);
        return EFI_SUCCESS;
    }
    if (same(opt, u"-d")) {
        if (argc != 3) {
            ShellPrint(u"Var Delete error\n");
            return EFI_SUCCESS;
        }
        ShellPrint(u"Var %s Delete\n", argv[2]);
        gRT->SetVariable(argv[2], &platform, 0, 0, NULL);
        return EFI_SUCCESS;
    }
    if (same(opt, u"-p"))
        return setvarPreboot(ShellCmdDecimal(argv[2]));
    if (same(opt, u"-o")) {
        UINT32 zero = 0;
        EFI_STATUS s = gRT->SetVariable(u"Preboot", &platform, PV_ATTR_NV_BS_RT, 4, &zero);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Error setting Preboot Var %r (%x)\n", s, (UINT32)s);
            return s;
        }
        ShellPrint(u"Preboot Var is Disabled\n");
        return EFI_SUCCESS;
    }
    if (same(opt, u"-s"))
        return setvarWrite(argc, argv, FALSE);
    if (same(opt, u"-z"))
        return setvarWrite(argc, argv, TRUE);
    if (same(opt, u"-m"))
        return setvarManufacturing(argc, argv);
    setvarUsage(argv[0]);
    return EFI_SUCCESS;
}
