/* fmac: the network area of the board's I2C EEPROM (the ASIC MAC's station address), through the
   ASIC's own I2C controller. */
#include <string.h>

#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiPciIo.h"

#ifndef ASIC_VENDOR_ID
#error "ASIC_VENDOR_ID: the maker's PCI vendor id"
#endif

static EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

#define AREA_SIZE 1552u
#define AREA_MAC 1273u
#define AREA_VERSION 1279u
#define AREA_LRC 1280u
#define AREA_SIZE_HI 1282u
#define AREA_TAG 1284u

#define I2C_COMMAND 0x171000u
#define I2C_DATA 0x171004u
#define I2C_STATUS 0x171008u
#define I2C_WRITE16 2u
#define I2C_READ16 3u
#define I2C_READ_DONE 1u
#define I2C_WRITE_DONE 2u
#define I2C_WRITE_TIMEOUT 4u
#define I2C_READ_TRIES 20u
/* A device that never answers leaves the status at 0: each transfer gives up after this many
   polls (160 us each). */
#define I2C_POLLS 1000u

#define MUX_DEVICE 0x77u
#define EEPROM_DEVICE 0x50u

typedef struct {
    EFI_PCI_IO_PROTOCOL *Pci;
    UINT32 Variant;
} ASIC;

static EFI_STATUS regRead(const ASIC *A, UINT32 Offset, UINT32 *Value)
{
    return A->Pci->Mem.Read(A->Pci, EfiPciIoWidthUint32, 0, Offset, 1, Value);
}

static EFI_STATUS regWrite(const ASIC *A, UINT32 Offset, UINT32 Value)
{
    return A->Pci->Mem.Write(A->Pci, EfiPciIoWidthUint32, 0, Offset, 1, &Value);
}

/* Polls the status until it is not 0; 0 when the device never answered. */
static UINT32 i2cWait(const ASIC *A)
{
    UINT32 status = 0;
    for (UINTN i = 0; i < I2C_POLLS; ++i) {
        gBS->Stall(20);
        if (EFI_ERROR(regRead(A, I2C_STATUS, &status)))
            return 0;
        if (status != 0)
            return status;
        gBS->Stall(140);
    }
    return 0;
}

static UINT32 i2cWord(UINT8 Device, UINT16 Register, UINT8 Value)
{
    return (UINT32)Device << 24 | (UINT32)Register << 8 | Value;
}

static EFI_STATUS i2cReadByte(const ASIC *A, UINT8 Device, UINT16 Register, UINT8 *Value)
{
    for (UINTN attempt = 0; attempt < I2C_READ_TRIES; ++attempt) {
        regWrite(A, I2C_STATUS, 7);
        regWrite(A, I2C_COMMAND, I2C_READ16);
        regWrite(A, I2C_DATA, i2cWord(Device, Register, 0));
        if (i2cWait(A) == I2C_READ_DONE) {
            UINT32 data = 0;
            EFI_STATUS s = regRead(A, I2C_DATA, &data);
            if (EFI_ERROR(s))
                return s;
            *Value = (UINT8)data;
            return EFI_SUCCESS;
        }
    }
    ShellPrint(u"ERROR: I2c Read Timeout\n");
    return EFI_DEVICE_ERROR;
}

static EFI_STATUS i2cWriteByte(const ASIC *A, UINT8 Device, UINT16 Register, UINT8 Value)
{
    regWrite(A, I2C_STATUS, 7);
    regWrite(A, I2C_COMMAND, I2C_WRITE16);
    regWrite(A, I2C_DATA, i2cWord(Device, Register, Value));
    UINT32 status = i2cWait(A);
    if (status == I2C_WRITE_DONE) {
        UINT32 data = 0;
        return regRead(A, I2C_DATA, &data);
    }
    if (status == I2C_WRITE_TIMEOUT)
        ShellPrint(u"Timeout on I2C Write\n");
    return EFI_TIMEOUT;
}

/* The ASIC: the first variant, else a second variant on any board but variant 2. */
static EFI_STATUS asicLocate(ASIC *A)
{
    ShellPrint(u"QuorlLocate: Getting Handle list \n");
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"QuorlLocate: Checking for Quorl\n");
    for (UINTN pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            ShellPrint(u"QuorlLocate: Checking for Tamber\n");
        for (UINTN i = 0; i < n; ++i) {
            EFI_PCI_IO_PROTOCOL *pci = NULL;
            UINT16 vendor = 0, device = 0;
            if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gPciIoGuid, (VOID **)&pci)) ||
                EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 1, &vendor)) ||
                EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, 2, 1, &device)))
                break;
            if (vendor != ASIC_VENDOR_ID)
                continue;
            A->Pci = pci;
            if (pass == 0 && device == 0x1127) {
                ShellPrint(u"QuorlLocate: Quorl Found %04x %04x\n", vendor, device);
                ShellPrint(u"QuorlLocate: Exit Quorl end\n");
                A->Variant = 0;
                gBS->FreePool(hs);
                return EFI_SUCCESS;
            }
            UINT32 board = 0;
            if (pass == 1 && device == 0x1128 && !EFI_ERROR(regRead(A, 0x30004, &board)) &&
                ((board >> 16) & 0xF) != 2) {
                A->Variant = (board >> 16) & 0xF;
                gBS->FreePool(hs);
                return EFI_SUCCESS;
            }
        }
    }
    gBS->FreePool(hs);
    A->Pci = NULL;
    ShellPrint(u"QuorlLocate: no ASIC found\n");
    return EFI_NOT_FOUND;
}

static EFI_STATUS areaRead(const ASIC *A, UINT8 *Image)
{
    for (UINT32 i = 0; i < AREA_SIZE; ++i) {
        EFI_STATUS s = i2cReadByte(A, EEPROM_DEVICE, (UINT16)i, &Image[i]);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS areaProgram(const ASIC *A, const UINT8 *Image)
{
    for (UINT32 i = 0; i < AREA_SIZE; ++i) {
        EFI_STATUS s = i2cWriteByte(A, EEPROM_DEVICE, (UINT16)i, Image[i]);
        UINT8 back = 0;
        if (!EFI_ERROR(s))
            s = i2cReadByte(A, EEPROM_DEVICE, (UINT16)i, &back);
        if (EFI_ERROR(s))
            return s;
        if (back != Image[i])
            return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

static UINT8 areaLrc(const UINT8 *Image)
{
    UINT8 x = 0;
    for (UINT32 i = 0; i < AREA_LRC; ++i)
        x ^= Image[i];
    return x;
}

static VOID areaInit(UINT8 *Image)
{
    memset(Image, 0, AREA_SIZE);
    Image[AREA_VERSION] = 2;
    Image[1281] = 3;
    Image[AREA_SIZE_HI] = 0x05;
    Image[AREA_SIZE_HI + 1] = 0x00;
    memcpy(Image + AREA_TAG, "ZVK0", 4);
    Image[1548] = 3;
}

static VOID areaValues(const UINT8 *Image)
{
    const UINT8 *m = Image + AREA_MAC;
    ShellPrint(u"   Version %02x\n", Image[AREA_VERSION]);
    ShellPrint(u"   MAC %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    ShellPrint(u"   Size 0x%02x%02x bytes\n", Image[AREA_SIZE_HI], Image[AREA_SIZE_HI + 1]);
}

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage:\n%s <r|w> [MAC Addr]\n", Name);
    ShellPrint(u"  r - read MAC address\n  w - write MAC address\n");
    ShellPrint(u"  e - erase EEPROM contents\n  d - raw hex dump of EEPROM contents\n");
    ShellPrint(u"  MAC Addr - MAC ADDRESS is 00:FF:00:FF:00:FF format\n");
    return EFI_SUCCESS;
}

static EFI_STATUS fmacWrite(const ASIC *A, UINT8 *Image, const UINT8 Mac[6])
{
    EFI_STATUS s = areaRead(A, Image);
    if (EFI_ERROR(s))
        return s;
    static const UINT8 blank[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(Image + AREA_MAC, blank, 6) == 0) {
        ShellPrint(u"Blank MAC detected, reinitializing ZVK area\n");
        areaInit(Image);
    }
    memcpy(Image + AREA_MAC, Mac, 6);
    Image[AREA_LRC] = areaLrc(Image);
    ShellPrint(u"Values to be Programmed:\n");
    areaValues(Image);
    ShellPrint(u"   Region LRC: %02x\n", Image[AREA_LRC]);
    return areaProgram(A, Image);
}

static EFI_STATUS fmacRead(const ASIC *A, UINT8 *Image)
{
    EFI_STATUS s = areaRead(A, Image);
    if (EFI_ERROR(s))
        return s;
    UINT8 lrc = areaLrc(Image);
    BOOLEAN good = lrc == Image[AREA_LRC];
    if (!good) {
        ShellPrint(u"ERROR: LRC incorrect\n");
        ShellPrint(u"Got %02x, calculated %02x\n", Image[AREA_LRC], lrc);
    }
    ShellPrint(u"Values from EEPROM:\n");
    areaValues(Image);
    ShellPrint(u"   Region LRC: %02x (%s)\n", Image[AREA_LRC], good ? u"good" : u"BAD");
    return good ? EFI_SUCCESS : EFI_CRC_ERROR;
}

static EFI_STATUS fmacDump(const ASIC *A, UINT8 *Image)
{
    EFI_STATUS s = areaRead(A, Image);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Raw contents:\n");
    for (UINT32 i = 0; i < AREA_SIZE; ++i) {
        if (i % 16 == 0)
            ShellPrint(u"\n%03x  ", i);
        else if (i % 8 == 0)
            ShellPrint(u" ");
        ShellPrint(u"%02x ", Image[i]);
    }
    ShellPrint(u"\n");
    return EFI_SUCCESS;
}

SHELL_CMD(CmdFmac)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV fmac ver 3.2 -- Program the Quorl MAC address in I2C EEPROM\n\n");
    if (argc < 2)
        return usage(argv[0]);
    const CHAR16 *cmd = argv[1];
    BOOLEAN known =
        ShellCmdSame(cmd, u"w") || ShellCmdSame(cmd, u"r") || ShellCmdSame(cmd, u"e") || ShellCmdSame(cmd, u"d");
    if (!known || (ShellCmdSame(cmd, u"w") && argc < 3))
        return usage(argv[0]);
    UINT8 mac[6];
    if (ShellCmdSame(cmd, u"w") && EFI_ERROR(ShellCmdMac(argv[2], mac))) {
        ShellPrint(u"Invalid MAC address: %s\n", argv[2]);
        return EFI_INVALID_PARAMETER;
    }
    ASIC asic;
    EFI_STATUS s = asicLocate(&asic);
    if (EFI_ERROR(s))
        return s;
    UINT8 *image = PbAllocZero(AREA_SIZE);
    if (!image)
        return EFI_OUT_OF_RESOURCES;
    ShellPrint(u"Setting the MUX for I2c to point to EEPROM\n\n");
    s = i2cWriteByte(&asic, MUX_DEVICE, 0, 5);
    if (s == EFI_TIMEOUT) {
        if (asic.Variant == 4 || asic.Variant == 5) {
            ShellPrint(u"No mux detected, using Ossel I2C EEPROM address\n");
            ShellPrint(u"This version does not support PLV0 boards.\n");
        } else {
            ShellPrint(u"No mux detected, using Brume I2C EEPROM address\n");
        }
    } else if (EFI_ERROR(s)) {
        ShellPrint(u"No mux detected, No Timout returned Bailing \n");
        PbFree(image);
        return s;
    }
    if (ShellCmdSame(cmd, u"w")) {
        s = fmacWrite(&asic, image, mac);
    } else if (ShellCmdSame(cmd, u"r")) {
        s = fmacRead(&asic, image);
    } else if (ShellCmdSame(cmd, u"e")) {
        memset(image, 0xFF, AREA_SIZE);
        s = areaProgram(&asic, image);
        if (!EFI_ERROR(s))
            ShellPrint(u"Erase complete\n");
    } else {
        s = fmacDump(&asic, image);
    }
    if (EFI_ERROR(s))
        ShellPrint(u"Error: %r\n", s);
    PbFree(image);
    return s;
}
