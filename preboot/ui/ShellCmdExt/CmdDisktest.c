/* disktest: the drive-lock password records and the operations of the disk security service. */
#include <string.h>

#include "DriveLock.h"
#include "PbLib.h"
#include "Protocol/DiskTest.h"
#include "ShellCmdExt.h"
#include "UefiAtaPassThru.h"

static EFI_GUID gDiskTestGuid = DISK_TEST_PROTOCOL_GUID;
static EFI_GUID gPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

static EFI_STATUS removedHelp(VOID)
{
    ShellPrint(u"Help text was removed to save space\n");
    ShellPrint(u"To be restored later\n");
    return EFI_SUCCESS;
}

/* Decimal digits only, up to 20 of them, the low 32 bits kept; no digits: 0. */
static UINT32 number(const CHAR16 *Text)
{
    UINT32 v = 0;
    for (UINTN n = 0; Text && n < 20 && *Text >= u'0' && *Text <= u'9'; n++, Text++)
        v = v * 10u + (UINT32)(*Text - u'0');
    return v;
}

static BOOLEAN hasDigit(const CHAR16 *Text) { return Text && *Text >= u'0' && *Text <= u'9'; }

static BOOLEAN eq(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        A++;
        B++;
    }
    return *A == *B;
}

/* ---- password records ---- */

typedef struct {
    const CHAR16 *Command;
    DRIVE_LOCK_STORE Store;
    const CHAR16 *Name;
    const CHAR16 *Deleting;
    const CHAR16 *SetFailed; /* null: the status alone */
    const CHAR16 *GetFailed;
    const CHAR16 *Label;
} PASSWORD_RECORD;

static const PASSWORD_RECORD gRecords[] = {
    {u"nvpw", DriveLockRuntime, u"DriveLock", u"Deleting DriveLock variable\n",
     u"Failed to set NVRAM variable! DriveLock: 0x%X\n", u"Failed to get NVRAM variable! DriveLock: 0x%X\n",
     u"DriveLock"},
    {u"snvpw", DriveLockRuntime, u"NewDriveLock", u"Deleting NewDriveLock variable\n",
     u"Failed to set NVRAM variable! Secondary DriveLock: 0x%X\n",
     u"Failed to get gVRAM variable! Secondary DriveLock: 0x%X\n", u"NewDriveLock"},
    {u"icbpw", DriveLockBound, u"DriveLock", u"Deleting ICB DriveLock variable\n", NULL, NULL, u"ICB DriveLock"},
};

static EFI_STATUS setPassword(const PASSWORD_RECORD *R, const CHAR16 *Password)
{
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE];
    memset(pw, 0, sizeof pw);
    UINTN n = Password ? PbStrLen(Password) : 0;
    if (n > DRIVE_LOCK_PASSWORD_SIZE) {
        ShellPrint(u"Password longer than %d characters\n", (int)DRIVE_LOCK_PASSWORD_SIZE);
        return EFI_INVALID_PARAMETER;
    }
    for (UINTN i = 0; i < n; i++)
        pw[i] = (UINT8)Password[i];
    EFI_STATUS s;
    if (DriveLockIsNull(pw)) {
        ShellPrint(R->Deleting);
        s = DriveLockDelete(R->Store, R->Name);
    } else {
        s = DriveLockWrite(R->Store, R->Name, pw);
    }
    memset(pw, 0, sizeof pw);
    if (EFI_ERROR(s) && R->SetFailed)
        ShellPrint(R->SetFailed, (unsigned)s);
    return s;
}

/* Whether a record is stored and whether it agrees with DriveLock of the other store; never the
   password itself. */
static EFI_STATUS getPassword(const PASSWORD_RECORD *R)
{
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE], other[DRIVE_LOCK_PASSWORD_SIZE];
    EFI_STATUS s = DriveLockRead(R->Store, R->Name, pw);
    if (EFI_ERROR(s)) {
        if (R->GetFailed)
            ShellPrint(R->GetFailed, (unsigned)s);
        return s;
    }
    ShellPrint(u"%s: %s\n", R->Label, DriveLockIsNull(pw) ? u"empty password" : u"password stored");
    DRIVE_LOCK_STORE otherStore = R->Store == DriveLockBound ? DriveLockRuntime : DriveLockBound;
    const CHAR16 *otherLabel = R->Store == DriveLockBound ? u"DriveLock" : u"ICB DriveLock";
    if (EFI_ERROR(DriveLockRead(otherStore, u"DriveLock", other)))
        ShellPrint(u"%s: not stored\n", otherLabel);
    else
        ShellPrint(u"%s: %s\n", otherLabel, memcmp(pw, other, sizeof pw) ? u"differs" : u"agrees");
    memset(pw, 0, sizeof pw);
    memset(other, 0, sizeof other);
    return EFI_SUCCESS;
}

/* ---- the service ---- */

static EFI_STATUS execute(EFI_HANDLE Disk, EFI_HANDLE PassThru, UINT32 Code, UINT32 A1, UINT32 A2)
{
    DISK_TEST_PROTOCOL *dt = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gDiskTestGuid, NULL, (VOID **)&dt);
    if (EFI_ERROR(s))
        return s;
    DISK_TEST_ARGS args = {8, 0, A1, A2};
    return dt->Execute(dt, Disk, PassThru, Code, &args);
}

typedef struct {
    const CHAR16 *Names[2];
    UINT32 Code;
    UINTN Numbers; /* numbers it needs (at least one; setdiskcommand takes a second) */
    const CHAR16 *Done;
    const CHAR16 *Failed;
} SERVICE_WORD;

static const SERVICE_WORD gService[] = {
    {{u"getdiskstatus", u"gds"}, 11, 0, NULL, u"Failed to set DiskStatus NVRAM variable: 0x%X\n"},
    {{u"setdiskcommand", u"sdc"}, 9, 1, NULL, u"Failed to set setDiskCommand NVRAM variable: 0x%X\n"},
    {{u"setautolock", u"autolock"}, 12, 1, NULL, u"Failed to set AutoLock NVRAM variable: 0x%X\n"},
    {{u"setfsdb", NULL}, 18, 1, NULL, u"Failed to set FSDB NVRAM variable: 0x%X\n"},
    {{u"pristinedisk", u"pristine"},
     16,
     0,
     u"Disks and Disk variables have been cleared\n",
     u"Failed to clear disk variables and disk: 0x%X\n"},
    {{u"partclean", NULL}, 20, 1, u"Disks partitions have been cleared\n", u"Failed to clear disk partitions: 0x%X\n"},
};

static EFI_STATUS report(EFI_STATUS S, const CHAR16 *Done, const CHAR16 *Failed)
{
    if (EFI_ERROR(S)) {
        if (Failed)
            ShellPrint(Failed, (unsigned)S);
    } else if (Done) {
        ShellPrint(Done);
    }
    return S;
}

static EFI_STATUS serviceWide(const CHAR16 *Word, UINTN Argc, CHAR16 **Argv, BOOLEAN *Known)
{
    *Known = TRUE;
    if (eq(Word, u"setfips140") || eq(Word, u"fips140")) {
        if (Argc == 2)
            return report(execute(NULL, NULL, 23, 0, 0), NULL,
                          u"Failed to set FIPS 140 to DeviceHints NVRAM variable: 0x%X\n");
        if (Argc > 3 || !hasDigit(Argv[2]))
            return removedHelp();
        return report(execute(NULL, NULL, 22, number(Argv[2]), 0), NULL,
                      u"Failed to get FIPS 140 NVRAM variable: 0x%X\n");
    }
    for (UINTN i = 0; i < sizeof gService / sizeof gService[0]; i++) {
        const SERVICE_WORD *w = &gService[i];
        if (!eq(Word, w->Names[0]) && !(w->Names[1] && eq(Word, w->Names[1])))
            continue;
        if (w->Numbers && (Argc < 3 || !hasDigit(Argv[2])))
            return removedHelp();
        UINT32 a1 = w->Numbers ? number(Argv[2]) : 0, a2 = (w->Code == 9 && Argc > 3) ? number(Argv[3]) : 0;
        return report(execute(NULL, NULL, w->Code, a1, a2), w->Done, w->Failed);
    }
    *Known = FALSE;
    return EFI_SUCCESS;
}

typedef struct {
    const CHAR16 *Names[3];
    UINT32 Code;
    BOOLEAN Sectors;
    BOOLEAN ShowError;
} DISK_WORD;

static const DISK_WORD gDiskWords[] = {
    {{u"readSectors", u"rd", NULL}, 0, TRUE, TRUE},
    {{u"writeSectors", u"wr", NULL}, 1, TRUE, TRUE},
    {{u"readall", u"Readall", NULL}, 21, FALSE, FALSE},
    {{u"AtaErase", u"ataerase", NULL}, 2, FALSE, FALSE},
    {{u"cryptoErase", u"cryptoerase", u"ce"}, 7, FALSE, FALSE},
    {{u"Unlock", u"unlock", NULL}, 3, FALSE, FALSE},
    {{u"diskinfo", u"di", NULL}, 4, FALSE, FALSE},
    {{u"lock", NULL, NULL}, 14, FALSE, FALSE},
    {{u"frozen", u"Frozen", NULL}, 15, FALSE, FALSE},
    {{u"setDiskInUse", u"setdiskinuse", u"sdiu"}, 17, FALSE, FALSE},
    {{u"performance", u"perf", NULL}, 24, FALSE, TRUE},
};

/* The pass-through that serves a disk: the handle up its device path that carries it. */
static EFI_HANDLE passThruOf(EFI_HANDLE Disk)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    EFI_HANDLE h = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Disk, &gDpGuid, (VOID **)&dp)))
        return NULL;
    return EFI_ERROR(gBS->LocateDevicePath(&gPassThruGuid, &dp, &h)) ? NULL : h;
}

static EFI_STATUS perDisk(UINTN Argc, CHAR16 **Argv)
{
    if (Argc < 3)
        return removedHelp();
    const DISK_WORD *w = NULL;
    for (UINTN i = 0; i < sizeof gDiskWords / sizeof gDiskWords[0] && !w; i++)
        for (UINTN n = 0; n < 3; n++)
            if (gDiskWords[i].Names[n] && eq(Argv[2], gDiskWords[i].Names[n]))
                w = &gDiskWords[i];
    if (!w)
        return removedHelp();
    EFI_HANDLE disk = NULL;
    EFI_STATUS s = ShellCmdBlockDevice(Argv[1], &disk);
    if (EFI_ERROR(s))
        return s;
    UINT32 a1 = 0, a2 = 0;
    if (w->Sectors) {
        a2 = 2;
        if (Argc > 4) {
            a1 = number(Argv[3]);
            a2 = number(Argv[4]);
        }
        if (w->Code == 0)
            ShellPrint(u"readSectors starting at: %d for %d sectors\n", (int)a1, (int)a2);
    }
    s = execute(disk, passThruOf(disk), w->Code, a1, a2);
    if (EFI_ERROR(s) && w->ShowError)
        ShellPrint(u"Error: %r (%x)\n", s, (unsigned)s);
    return s;
}

SHELL_CMD(CmdDisktest)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2)
        return removedHelp();
    CHAR16 word[24];
    UINTN n = 0;
    for (; argv[1][n] && n < sizeof word / sizeof word[0] - 1; n++) {
        CHAR16 c = argv[1][n];
        word[n] = (c >= u'A' && c <= u'Z') ? (CHAR16)(c + 32) : c;
    }
    word[n] = 0;
    if (!argv[1][n]) {
        for (UINTN i = 0; i < sizeof gRecords / sizeof gRecords[0]; i++) {
            if (word[0] == u's' && word[1] == u'e' && word[2] == u't' && eq(word + 3, gRecords[i].Command))
                return setPassword(&gRecords[i], argc > 2 ? argv[2] : NULL);
            if (word[0] == u'g' && word[1] == u'e' && word[2] == u't' && eq(word + 3, gRecords[i].Command))
                return getPassword(&gRecords[i]);
        }
        BOOLEAN known = FALSE;
        EFI_STATUS s = serviceWide(word, argc, argv, &known);
        if (known)
            return s;
    }
    return perDisk(argc, argv);
}
