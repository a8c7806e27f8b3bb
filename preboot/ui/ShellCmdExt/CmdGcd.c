/* gcd: the global coherency domain (the DXE services' memory and I/O space maps) shown and
   changed. The texts come from a string package in English and French registered with the HII
   service on first use; the handle arguments are indexes of the shell's handle listing ("dh"). */
#include <stddef.h>
#include <string.h>

#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiHii.h"
#include "UefiPlatform.h"

static EFI_GUID gHiiGuid = EFI_HII_PROTOCOL_GUID, gDxeGuid = DXE_SERVICES_TABLE_GUID;
static EFI_GUID gPackageGuid = {0x6F0843E9, 0x85EC, 0x480D, {0x88, 0x86, 0x32, 0xCF, 0xA2, 0x11, 0xB3, 0xAE}};

#define GCD_FIRST_TOKEN 44u
#define GCD_TOKENS 25u /* 44 to 68 */
#define GCD_TEXT_CHARS 160u

/* clang-format off */
static const CHAR16 *const gEnglish[GCD_TOKENS] = {
    u"GCD AddMem     <SYS|MMIO|RSVD> <Addr> <Len> <Cap>\r\n",
    u"GCD AllocMem   <ANY|MAX|AT> <NE|SYS|MMIO|RSVD> <Align> <Addr> <Len> <IH> <DH>\r\n",
    u"GCD FreeMem    <Addr> <Len>\r\n",
    u"GCD RemoveMem  <Addr> <Len>\r\n",
    u"GCD GetMemDesc <Addr>\r\n",
    u"GCD SetMemAttr <Addr> <Len> <Attr>\r\n",
    u"GCD MemMap\r\n",
    u"GCD AddIo      <IO|RSVD> <Addr> <Len>\r\n",
    u"GCD AllocIo    <ANY|MAX|AT> <NE|IO|RSVD> <Align> <Addr> <Len> <IH> <DH>\r\n",
    u"GCD FreeIo     <Addr> <Len>\r\n",
    u"GCD RemoveIo   <Addr> <Len>\r\n",
    u"GCD GetIoDesc  <Addr>\r\n",
    u"GCD IoMap\r\n",
    u"  Addr  - 64 bit base address in hex\r\n",
    u"  Len   - 64 bit length in hex\r\n",
    u"  Cap   - 64 bit capabilities mask in hex\r\n",
    u"  Align - Log base 2 of the alignment value in hex\r\n",
    u"  IH    - Image Handle index from DH command\r\n",
    u"  DH    - Device Handle index from DH command\r\n",
    u"  Attr  - 64 bit attribute mask in hex\r\n",
    u"Base Address     End Address      Type TOPPPEBTCC Image    Device  \r\n",
    u"%016lx-%016lx",
    u" %08x",
    u"Base Address     End Address      Type Image    Device  \r\n",
    u"BaseAddress = %016lx\r\n",
};
static const CHAR16 *const gFrench[GCD_TOKENS] = {
    u"GCD AddMem     <SYS|MMIO|RSVD> <Adr> <Lng> <Cap>\r\n",
    u"GCD AllocMem   <ANY|MAX|AT> <NE|SYS|MMIO|RSVD> <Align> <Adr> <Lng> <IH> <DH>\r\n",
    u"GCD FreeMem    <Adr> <Lng>\r\n",
    u"GCD RemoveMem  <Adr> <Lng>\r\n",
    u"GCD GetMemDesc <Adr>\r\n",
    u"GCD SetMemAttr <Adr> <Lng> <Attr>\r\n",
    u"GCD MemMap\r\n",
    u"GCD AddIo      <IO|RSVD> <Adr> <Lng>\r\n",
    u"GCD AllocIo    <ANY|MAX|AT> <NE|IO|RSVD> <Align> <Adr> <Lng> <IH> <DH>\r\n",
    u"GCD FreeIo     <Adr> <Lng>\r\n",
    u"GCD RemoveIo   <Adr> <Lng>\r\n",
    u"GCD GetIoDesc  <Adr>\r\n",
    u"GCD IoMap\r\n",
    u"  Adr   - adresse de base sur 64 bits en hexad\u00e9cimal\r\n",
    u"  Lng   - longueur sur 64 bits en hexad\u00e9cimal\r\n",
    u"  Cap   - masque des capacit\u00e9s sur 64 bits en hexad\u00e9cimal\r\n",
    u"  Align - logarithme en base 2 de l'alignement en hexad\u00e9cimal\r\n",
    u"  IH    - index du handle d'image de la commande DH\r\n",
    u"  DH    - index du handle de p\u00e9riph\u00e9rique de la commande DH\r\n",
    u"  Attr  - masque des attributs sur 64 bits en hexad\u00e9cimal\r\n",
    u"Adresse d\u00e9but   Adresse fin      Type TOPPPEBTCC Image    P\u00e9riph. \r\n",
    u"%016lx-%016lx",
    u" %08x",
    u"Adresse d\u00e9but   Adresse fin      Type Image    P\u00e9riph. \r\n",
    u"Adresse de base = %016lx\r\n",
};
/* clang-format on */

static EFI_HII_PROTOCOL *gHii;
static EFI_HII_HANDLE gPackage;

static UINTN wideLen(const CHAR16 *S)
{
    UINTN n = 0;
    while (S[n])
        ++n;
    return n;
}

/* One language's pack: the fixed part, the token offsets, the language code and the strings. */
static UINTN buildPack(UINT8 *Out, const CHAR16 *Language, const CHAR16 *Name, const CHAR16 *const *Texts)
{
    const UINT32 count = GCD_FIRST_TOKEN + GCD_TOKENS;
    UINT32 at = (UINT32)(sizeof(EFI_HII_STRING_PACK) + 4 * count);
    EFI_HII_STRING_PACK pack;
    memset(&pack, 0, sizeof pack);
    pack.Header.Type = EFI_HII_STRING;
    pack.NumStringPointers = count;
    const CHAR16 *parts[2 + GCD_TOKENS];
    parts[0] = Language;
    parts[1] = Name;
    for (UINT32 i = 0; i < GCD_TOKENS; ++i)
        parts[2 + i] = Texts[i];
    for (UINT32 i = 0; i < 2 + GCD_TOKENS; ++i) {
        UINT32 bytes = (UINT32)((wideLen(parts[i]) + 1) * sizeof(CHAR16));
        if (Out)
            memcpy(Out + at, parts[i], bytes);
        UINT32 *slot = i == 0 ? &pack.LanguageNameString : i == 1 ? &pack.PrintableLanguageName : NULL;
        if (slot)
            *slot = at;
        else if (Out)
            memcpy(Out + sizeof pack + 4 * (GCD_FIRST_TOKEN + i - 2), &at, 4);
        at += bytes;
    }
    pack.Header.Length = at;
    if (Out) {
        memset(Out + sizeof pack, 0, 4 * GCD_FIRST_TOKEN);
        memcpy(Out, &pack, sizeof pack);
    }
    return at;
}

/* Registered once; again when the service no longer knows the package (a new start of the core). */
static EFI_STATUS registerStrings(VOID)
{
    if (gHii) {
        CHAR16 probe[2];
        UINTN size = sizeof probe;
        if (gHii->GetString(gHii, gPackage, GCD_FIRST_TOKEN, FALSE, NULL, &size, probe) != EFI_NOT_FOUND)
            return EFI_SUCCESS;
        gHii = NULL;
    }
    EFI_HII_PROTOCOL *hii = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gHiiGuid, NULL, (VOID **)&hii);
    if (EFI_ERROR(s) || !hii)
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    UINTN english = buildPack(NULL, u"eng", u"English", gEnglish);
    UINTN french = buildPack(NULL, u"fra", u"Fran\u00e7ais", gFrench);
    UINT8 *package = PbAllocZero(english + french + sizeof(EFI_HII_PACK_HEADER));
    struct {
        EFI_HII_PACKAGES List;
        VOID *Package;
    } list = {{1, &gPackageGuid}, package};
    if (!package)
        return EFI_OUT_OF_RESOURCES;
    buildPack(package, u"eng", u"English", gEnglish);
    buildPack(package + english, u"fra", u"Fran\u00e7ais", gFrench);
    s = hii->NewPack(hii, &list.List, &gPackage);
    PbFree(package);
    if (!EFI_ERROR(s))
        gHii = hii;
    return s;
}

/* The text of a token in the platform's language. */
static const CHAR16 *text(UINT32 Token)
{
    static CHAR16 buffer[GCD_TEXT_CHARS];
    UINTN size = sizeof buffer;
    if (EFI_ERROR(gHii->GetString(gHii, gPackage, (STRING_REF)Token, FALSE, NULL, &size, buffer)))
        buffer[0] = 0;
    return buffer;
}

static VOID say(UINT32 Token) { ShellPrint(u"%s", text(Token)); }

static EFI_STATUS help(VOID)
{
    for (UINT32 t = 44; t <= 56; ++t)
        say(t);
    ShellPrint(u"\n");
    for (UINT32 t = 57; t <= 63; ++t)
        say(t);
    return EFI_INVALID_PARAMETER;
}

/* Blanks, leading zeros, one optional "x", then hexadecimal digits; the low 64 bits. */
static UINT64 hex64(const CHAR16 *T)
{
    while (*T == u' ' || *T == u'\t')
        ++T;
    while (*T == u'0')
        ++T;
    if (*T == u'x' || *T == u'X')
        ++T;
    UINT64 v = 0;
    for (;; ++T) {
        CHAR16 c = *T;
        UINT32 d = c >= u'0' && c <= u'9'   ? (UINT32)(c - u'0')
                   : c >= u'a' && c <= u'f' ? (UINT32)(c - u'a' + 10)
                   : c >= u'A' && c <= u'F' ? (UINT32)(c - u'A' + 10)
                                            : 16;
        if (d == 16)
            return v;
        v = v << 4 | d;
    }
}

static VOID upper(CHAR16 *T)
{
    for (; *T; ++T)
        if (*T >= u'a' && *T <= u'z')
            *T = (CHAR16)(*T - u'a' + u'A');
}

static UINTN keyword(CHAR16 *T, const CHAR16 *const *Words, UINTN Count)
{
    upper(T);
    for (UINTN i = 0; i < Count; ++i)
        if (ShellCmdSame(T, Words[i]))
            return i;
    return Count;
}

static UINTN allocateType(CHAR16 *T)
{
    static const CHAR16 *const w[] = {u"ANYUP", u"MAXUP", u"AT", u"ANYDN", u"MAXDN"};
    UINTN k = keyword(T, w, 5);
    return k == 5 ? 3 : k;
}

/* A handle index of the shell's listing (1 the first; 0 none). */
static EFI_STATUS handleAt(const CHAR16 *T, EFI_HANDLE *Handle)
{
    UINT32 index = ShellCmdHex(T);
    *Handle = NULL;
    if (!index)
        return EFI_SUCCESS;
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &n, &hs);
    if (!EFI_ERROR(s) && index <= n)
        *Handle = hs[index - 1];
    PbFree(hs);
    if (!*Handle) {
        ShellPrint(u"No handle %x\n", index);
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

/* A handle as its index in the shell's listing (the raw value when it is not listed). */
static VOID printHandle(EFI_HANDLE H)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0, index = 0;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &n, &hs)))
        for (UINTN i = 0; i < n && !index; ++i)
            if (hs[i] == H)
                index = i + 1;
    PbFree(hs);
    ShellPrint(text(66), index ? (UINT32)index : (UINT32)(UINTN)H);
}

static VOID printHandles(EFI_HANDLE Image, EFI_HANDLE Device)
{
    if (!Image)
        return;
    printHandle(Image);
    if (Device)
        printHandle(Device);
}

static VOID memoryHeader(VOID)
{
    ShellPrint(u"                                       RIXRWCWWWU                  \n");
    say(64);
    ShellPrint(u"================ ================ ==== ========== ======== ========\n");
}

static VOID memoryLine(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR *D)
{
    static const CHAR16 *const types[] = {u" NE   ", u" RSVD ", u" SYS  ", u" MMIO "};
    static const UINT8 bits[10] = {63, 62, 14, 13, 12, 4, 3, 2, 1, 0};
    ShellPrint(text(65), D->BaseAddress, D->BaseAddress + D->Length - 1);
    ShellPrint(u"%s", (UINT32)D->GcdMemoryType < 4 ? types[D->GcdMemoryType] : u" ???? ");
    if (D->GcdMemoryType == EfiGcdMemoryTypeNonExistent) {
        ShellPrint(u"        ");
    } else {
        CHAR16 cols[11];
        for (UINTN i = 0; i < 10; ++i) {
            UINT64 b = 1ull << bits[i];
            cols[i] = !(D->Capabilities & b) ? u'-' : (D->Attributes & b) ? u'1' : u'0';
        }
        cols[10] = 0;
        ShellPrint(u"%s", cols);
    }
    printHandles(D->ImageHandle, D->DeviceHandle);
    ShellPrint(u"\n");
}

static VOID ioHeader(VOID)
{
    say(67);
    ShellPrint(u"================ ================ ==== ======== ========\n");
}

static VOID ioLine(const EFI_GCD_IO_SPACE_DESCRIPTOR *D)
{
    static const CHAR16 *const types[] = {u" NE   ", u" RSVD ", u" IO   "};
    ShellPrint(text(65), D->BaseAddress, D->BaseAddress + D->Length - 1);
    ShellPrint(u"%s", (UINT32)D->GcdIoType < 3 ? types[D->GcdIoType] : u" ???? ");
    printHandles(D->ImageHandle, D->DeviceHandle);
    ShellPrint(u"\n");
}

enum {
    GcdAddMem,
    GcdAllocMem,
    GcdFreeMem,
    GcdRemoveMem,
    GcdGetMemDesc,
    GcdSetMemAttr,
    GcdMemMap,
    GcdAddIo,
    GcdAllocIo,
    GcdFreeIo,
    GcdRemoveIo,
    GcdGetIoDesc,
    GcdIoMap,
    GcdCommands
};

SHELL_CMD(CmdGcd)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    CHAR16 *a[10];
    UINTN n = 0;
    for (UINTN i = 1; i < argc && n < 10; ++i) /* empty arguments are left out */
        if (argv[i][0])
            a[n++] = argv[i];
    if (argc > 11)
        n = 10; /* too many: the help below */
    if (EFI_ERROR(registerStrings()))
        return EFI_ABORTED;
    DXE_SERVICES *dxe = NULL;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (!memcmp(&gST->ConfigurationTable[i].VendorGuid, &gDxeGuid, sizeof gDxeGuid))
            dxe = gST->ConfigurationTable[i].VendorTable;
    if (!dxe)
        return EFI_NOT_FOUND;
    static const CHAR16 *const names[GcdCommands] = {
        u"ADDMEM", u"ALLOCMEM", u"FREEMEM", u"REMOVEMEM", u"GETMEMDESC", u"SETMEMATTR", u"MEMMAP",
        u"ADDIO",  u"ALLOCIO",  u"FREEIO",  u"REMOVEIO",  u"GETIODESC",  u"IOMAP"};
    static const UINT8 words[GcdCommands] = {4, 7, 2, 2, 1, 3, 0, 3, 7, 2, 2, 1, 0};
    static const CHAR16 *const memTypes[] = {u"NE", u"RSVD", u"SYS", u"MMIO"};
    static const CHAR16 *const ioTypes[] = {u"NE", u"RSVD", u"IO"};
    UINTN c = n ? keyword(a[0], names, GcdCommands) : GcdCommands;
    if (c == GcdCommands || n - 1 != words[c])
        return help();
    EFI_STATUS s = EFI_SUCCESS;
    switch (c) {
    case GcdAddMem:
        return dxe->AddMemorySpace((EFI_GCD_MEMORY_TYPE)keyword(a[1], memTypes, 4), hex64(a[2]), hex64(a[3]),
                                   hex64(a[4]));
    case GcdAllocMem:
    case GcdAllocIo: {
        EFI_HANDLE image, device;
        if (EFI_ERROR(s = handleAt(a[6], &image)) || EFI_ERROR(s = handleAt(a[7], &device)))
            return s;
        EFI_PHYSICAL_ADDRESS base = hex64(a[4]);
        UINTN how = allocateType(a[1]), align = ShellCmdHex(a[3]);
        if (c == GcdAllocMem)
            s = dxe->AllocateMemorySpace(how, (EFI_GCD_MEMORY_TYPE)keyword(a[2], memTypes, 4), align, hex64(a[5]),
                                         &base, image, device);
        else
            s = dxe->AllocateIoSpace(how, (EFI_GCD_IO_TYPE)keyword(a[2], ioTypes, 3), align, hex64(a[5]), &base, image,
                                     device);
        if (!EFI_ERROR(s))
            ShellPrint(text(68), base);
        return s;
    }
    case GcdFreeMem: return dxe->FreeMemorySpace(hex64(a[1]), hex64(a[2]));
    case GcdRemoveMem: return dxe->RemoveMemorySpace(hex64(a[1]), hex64(a[2]));
    case GcdSetMemAttr: return dxe->SetMemorySpaceAttributes(hex64(a[1]), hex64(a[2]), hex64(a[3]));
    case GcdAddIo: return dxe->AddIoSpace((EFI_GCD_IO_TYPE)keyword(a[1], ioTypes, 3), hex64(a[2]), hex64(a[3]));
    case GcdFreeIo: return dxe->FreeIoSpace(hex64(a[1]), hex64(a[2]));
    case GcdRemoveIo: return dxe->RemoveIoSpace(hex64(a[1]), hex64(a[2]));
    case GcdGetMemDesc: {
        EFI_GCD_MEMORY_SPACE_DESCRIPTOR d;
        if (!EFI_ERROR(s = dxe->GetMemorySpaceDescriptor(hex64(a[1]), &d))) {
            memoryHeader();
            memoryLine(&d);
        }
        return s;
    }
    case GcdGetIoDesc: {
        EFI_GCD_IO_SPACE_DESCRIPTOR d;
        if (!EFI_ERROR(s = dxe->GetIoSpaceDescriptor(hex64(a[1]), &d))) {
            ioHeader();
            ioLine(&d);
        }
        return s;
    }
    case GcdMemMap: {
        EFI_GCD_MEMORY_SPACE_DESCRIPTOR *map = NULL;
        UINTN count = 0;
        if (!EFI_ERROR(s = dxe->GetMemorySpaceMap(&count, &map))) {
            memoryHeader();
            for (UINTN i = 0; i < count; ++i)
                memoryLine(&map[i]);
        }
        PbFree(map);
        return s;
    }
    default: {
        EFI_GCD_IO_SPACE_DESCRIPTOR *map = NULL;
        UINTN count = 0;
        if (!EFI_ERROR(s = dxe->GetIoSpaceMap(&count, &map))) {
            ioHeader();
            for (UINTN i = 0; i < count; ++i)
                ioLine(&map[i]);
        }
        PbFree(map);
        return s;
    }
    }
}
