/* eep: raw access to the board's EEPROM through EEPROM_IO_PROTOCOL: info, erase, dump, load, save. */
#include <string.h>

#include "CmdDownload.h"
#include "PbLib.h"
#include "Protocol/EepromIo.h"
#include "ShellCmdExt.h"

static EFI_GUID gEepromGuid = EEPROM_IO_PROTOCOL_GUID;

#define EEP_ERASE_CHUNK 1024u

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage:\n%s <cmd> [parms]\n", Name);
    ShellPrint(u" cmd is one of the following:\n");
    ShellPrint(u"  d <offset> <length> - dump from offset for specified number of bytes (hex)\n");
    ShellPrint(u"         s <filename> - save eeprom contents to file\n");
    ShellPrint(u"         l <filename> - load eeprom contents from file\n");
    ShellPrint(u"                    e - erase entire eeprom (to 0xFFs)\n");
    ShellPrint(u"                    i - get eeprom info\n");
    return EFI_SUCCESS;
}

static VOID printText(const UINT8 *Bytes, UINTN Count)
{
    CHAR8 text[17];
    for (UINTN i = 0; i < Count; ++i)
        text[i] = Bytes[i] < 32 || Bytes[i] > 126 ? '.' : (CHAR8)Bytes[i];
    text[Count] = 0;
    ShellPrint(u"%a\n", text);
}

static EFI_STATUS eepDump(EEPROM_IO_PROTOCOL *E, UINT32 Size, const CHAR16 *OffsetText, const CHAR16 *LengthText)
{
    UINT32 offset = ShellCmdHex(OffsetText), length = ShellCmdHex(LengthText);
    EFI_STATUS s = (UINT64)offset + length > Size ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    UINT8 *buf = NULL;
    if (!EFI_ERROR(s)) {
        buf = PbAlloc(length ? length : 1);
        s = buf ? E->Read(E, offset, length, buf) : EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to read EEPROM: %r (0x%x)\n", s, s);
        PbFree(buf);
        return s;
    }
    for (UINT32 i = 0; i < length; ++i) {
        if (i % 16 == 0) {
            if (i)
                printText(buf + i - 16, 16);
            ShellPrint(u"%04x  ", offset + i);
        }
        ShellPrint(u"%02x ", buf[i]);
    }
    if (length)
        printText(buf + (length - 1) / 16 * 16, (length - 1) % 16 + 1);
    PbFree(buf);
    return EFI_SUCCESS;
}

static EFI_STATUS eepSave(EEPROM_IO_PROTOCOL *E, UINT32 Size, const CHAR16 *Name)
{
    DL_DEST dest;
    EFI_STATUS s = DlOpenDest(Name, &dest);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to open %s for writing\n", Name);
        DlCloseDest(&dest);
        return s;
    }
    UINT8 *buf = PbAlloc(Size ? Size : 1);
    s = buf ? E->Read(E, 0, Size, buf) : EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to read EEPROM: %r (0x%x)\n", s, s);
    } else {
        s = DlWrite(&dest, buf, Size);
        if (!EFI_ERROR(s))
            s = dest.File->Flush(dest.File);
        if (EFI_ERROR(s))
            ShellPrint(u"Unable to write file\n");
        else
            ShellPrint(u"EEPROM data saved to %s\n", Name);
    }
    PbFree(buf);
    DlCloseDest(&dest);
    return s;
}

/* A file shorter than the EEPROM replaces only its own length: the bytes after it keep what the
   EEPROM holds. */
static EFI_STATUS eepLoad(EEPROM_IO_PROTOCOL *E, UINT32 Size, const CHAR16 *Name)
{
    UINT8 *file = NULL;
    UINTN fileSize = 0;
    EFI_STATUS s = ShellCmdReadFile(Name, &file, &fileSize);
    if (EFI_ERROR(s)) {
        ShellPrint(s == EFI_NOT_FOUND || s == EFI_INVALID_PARAMETER ? u"Unable to process file parameter %s\n"
                                                                    : u"Unable to read file %s\n",
                   Name);
        return s;
    }
    UINT8 *buf = PbAlloc(Size ? Size : 1);
    s = buf ? E->Read(E, 0, Size, buf) : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s)) {
        memcpy(buf, file, fileSize < Size ? fileSize : Size);
        s = E->Write(E, 0, Size, buf);
    }
    if (EFI_ERROR(s))
        ShellPrint(u"Unable to write EEPROM: %r (0x%x)\n", s, s);
    else
        ShellPrint(u"EEPROM loaded from file %s\n", Name);
    PbFree(buf);
    PbFree(file);
    return s;
}

static EFI_STATUS eepErase(EEPROM_IO_PROTOCOL *E, UINT32 Size)
{
    UINT8 ff[EEP_ERASE_CHUNK];
    memset(ff, 0xFF, sizeof ff);
    EFI_STATUS s = EFI_SUCCESS;
    ShellPrint(u"EEPROM Erase started ");
    for (UINT32 off = 0; off < Size; off += EEP_ERASE_CHUNK) {
        UINT32 n = Size - off < EEP_ERASE_CHUNK ? Size - off : EEP_ERASE_CHUNK;
        s = E->Write(E, off, n, ff);
        if (EFI_ERROR(s))
            ShellPrint(u"Unable to erase EEPROM at offset 0x%x: %r (0x%x)\n", off, s, s);
        ShellPrint(u".");
    }
    ShellPrint(u"\nEEPROM Erase completed\n");
    return s;
}

SHELL_CMD(CmdEep)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2)
        return usage(argv[0]);
    EEPROM_IO_PROTOCOL *e = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gEepromGuid, NULL, (VOID **)&e)) || !e) {
        ShellPrint(u"Unable to locate eeprom io protocol\n");
        return EFI_NOT_FOUND;
    }
    UINT32 address = 0, size = 0;
    EFI_STATUS s = e->GetInfo(e, &address, &size);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to obtain eeprom information\n");
        return s;
    }
    const CHAR16 *cmd = argv[1];
    if (ShellCmdSame(cmd, u"d") && argc == 4)
        return eepDump(e, size, argv[2], argv[3]);
    if (ShellCmdSame(cmd, u"s") && argc == 3)
        return eepSave(e, size, argv[2]);
    if (ShellCmdSame(cmd, u"l") && argc == 3)
        return eepLoad(e, size, argv[2]);
    if (ShellCmdSame(cmd, u"e"))
        return eepErase(e, size);
    if (ShellCmdSame(cmd, u"i")) {
        ShellPrint(u"I2C Address: 0x%02x (8-bit notatation)\n", address);
        ShellPrint(u"EEPROM Size: 0x%04x (%dd)\n", size, size);
        return EFI_SUCCESS;
    }
    return usage(argv[0]);
}
