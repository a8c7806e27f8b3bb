/* The ASIC's I2C controller (BAR 0 + 0x171000): single register bytes and short block
   transfers. Every wait for the controller is bounded: a controller that never completes a
   transfer fails it with EFI_DEVICE_ERROR. */
#include "AsicBusInternal.h"

#define REG_COMMAND (ASIC_I2C_BASE + 0x00u)
#define REG_ADDRESS (ASIC_I2C_BASE + 0x04u)
#define REG_STATUS (ASIC_I2C_BASE + 0x08u)
#define REG_CLOCK (ASIC_I2C_BASE + 0x10u)
#define REG_DATA (ASIC_I2C_BASE + 0x1Cu)

#define BYTE_ATTEMPTS 80u
#define BYTE_POLLS 200u /* 170 us apart */
#define BLOCK_POLLS 10000u /* 10 us apart */
#define BUSY_POLLS 60u /* 50 us apart */
#define FAST_CLOCK 749u

#define BUS_OF_I2C(p) ((ASIC_BUS *)((UINT8 *)(p)-offsetof(ASIC_BUS, I2c)))
#define BUS_OF_BLOCK(p) ((ASIC_BUS *)((UINT8 *)(p)-offsetof(ASIC_BUS, I2cBlock)))

const ASIC_I2C_CAPABILITY gAsicI2cCapability = {1, 2, 1, 4, 2, 6};

/* One byte transfer: *Status is the completion status (0 when the controller never showed one). */
static EFI_STATUS byteTransfer(EFI_PCI_IO_PROTOCOL *Io, UINT32 Command, UINT32 Address, UINT32 *Status)
{
    ASIC_TRY(AsicWrite32(Io, REG_STATUS, 7));
    ASIC_TRY(AsicWrite32(Io, REG_COMMAND, Command));
    ASIC_TRY(AsicWrite32(Io, REG_ADDRESS, Address));
    *Status = 0;
    for (UINT32 i = 0; i < BYTE_POLLS && !*Status; ++i) {
        gBS->Stall(30);
        ASIC_TRY(AsicRead32(Io, REG_STATUS, Status));
        gBS->Stall(140);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS byteArgs(UINT8 Device, UINT16 Register, UINT32 Mode, UINT8 *Byte, UINT32 *Address)
{
    if (Mode > ASIC_I2C_MODE_REG16 || !Byte)
        return EFI_INVALID_PARAMETER;
    *Address =
        (UINT32)Device << 24 | (Mode == ASIC_I2C_MODE_REG16 ? (UINT32)Register << 8 : (UINT32)(Register & 0xFF) << 16);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI readByte(ASIC_I2C_PROTOCOL *This, UINT8 Device, UINT16 Register, UINT32 Mode, UINT8 *Byte)
{
    EFI_PCI_IO_PROTOCOL *io = BUS_OF_I2C(This)->PciIo;
    UINT32 address = 0;
    ASIC_TRY(byteArgs(Device, Register, Mode, Byte, &address));
    UINT32 command = Mode == ASIC_I2C_MODE_REG16 ? 3 : 1;
    for (UINT32 attempt = 0; attempt < BYTE_ATTEMPTS; ++attempt) {
        UINT32 status = 0, value = 0;
        ASIC_TRY(byteTransfer(io, command, address, &status));
        if (status == 1) {
            ASIC_TRY(AsicRead32(io, REG_ADDRESS, &value));
            *Byte = (UINT8)value;
            return EFI_SUCCESS;
        }
    }
    return EFI_DEVICE_ERROR;
}

static EFI_STATUS EFIAPI writeByte(ASIC_I2C_PROTOCOL *This, UINT8 Device, UINT16 Register, UINT32 Mode, UINT8 *Byte)
{
    EFI_PCI_IO_PROTOCOL *io = BUS_OF_I2C(This)->PciIo;
    UINT32 address = 0, status = 0, value = 0;
    ASIC_TRY(byteArgs(Device, Register, Mode, Byte, &address));
    ASIC_TRY(byteTransfer(io, Mode == ASIC_I2C_MODE_REG16 ? 2 : 0, address | *Byte, &status));
    if (status == 0)
        return EFI_DEVICE_ERROR;
    if (status != 2)
        return EFI_TIMEOUT;
    return AsicRead32(io, REG_ADDRESS, &value);
}

/* Starts a block transfer and waits for one of the completion bits. */
static EFI_STATUS blockRun(EFI_PCI_IO_PROTOCOL *Io, UINT32 Command, BOOLEAN HasData, UINT32 Data, UINT32 Address,
                           BOOLEAN *Fast, UINT32 *Status)
{
    UINT32 clock = 0;
    ASIC_TRY(AsicRead32(Io, REG_CLOCK, &clock));
    *Fast = clock < FAST_CLOCK;
    ASIC_TRY(AsicWrite32(Io, REG_STATUS, 63));
    gBS->Stall(30);
    ASIC_TRY(AsicWrite32(Io, REG_COMMAND, Command));
    if (HasData)
        ASIC_TRY(AsicWrite32(Io, REG_DATA, Data));
    ASIC_TRY(AsicWrite32(Io, REG_ADDRESS, Address));
    for (UINT32 i = 0;; ++i) {
        ASIC_TRY(AsicRead32(Io, REG_STATUS, Status));
        if (*Status & 7)
            return EFI_SUCCESS;
        if (i >= BLOCK_POLLS) {
            AsicWrite32(Io, REG_STATUS, 63);
            return EFI_DEVICE_ERROR;
        }
        gBS->Stall(10);
    }
}

static EFI_STATUS EFIAPI blockRead(ASIC_I2C_BLOCK_PROTOCOL *This, UINT8 Device, UINT32 AddressLength, UINT16 Address,
                                   UINT32 Length, UINT8 *Buffer)
{
    EFI_PCI_IO_PROTOCOL *io = BUS_OF_BLOCK(This)->PciIo;
    if ((Device & 1) || !Buffer || Length < 1 || Length > 4)
        return EFI_INVALID_PARAMETER;
    BOOLEAN two = AddressLength == 2, fast = FALSE;
    UINT32 address = (UINT32)(Device >> 1) << 24 | (two ? (UINT32)(Address >> 8) << 16 | (UINT32)(Address & 0xFF) << 8
                                                        : (UINT32)(Address & 0xFF) << 16);
    UINT32 status = 0, value = 0;
    ASIC_TRY(blockRun(io, (Length - 1) << 8 | (two ? 3u : 1u), FALSE, 0, address, &fast, &status));
    if (Length > 1) {
        gBS->Stall(50);
        for (UINT32 i = 0; i < BUSY_POLLS; ++i) {
            ASIC_TRY(AsicRead32(io, REG_COMMAND, &value));
            if (!(value & 0x300))
                break;
            gBS->Stall(50);
        }
        static const UINT32 settle[5][2] = {{0, 0}, {0, 0}, {0, 60}, {15, 80}, {20, 90}};
        UINT32 us = settle[Length][fast ? 0 : 1];
        if (us)
            gBS->Stall(us);
    }
    ASIC_TRY(AsicWrite32(io, REG_STATUS, 63));
    if (status & 4)
        return EFI_TIMEOUT;
    ASIC_TRY(AsicRead32(io, Length == 1 ? REG_ADDRESS : REG_DATA, &value));
    for (UINT32 i = 0; i < Length; ++i)
        Buffer[i] = (UINT8)(value >> (8 * i));
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI blockWrite(ASIC_I2C_BLOCK_PROTOCOL *This, UINT8 Device, UINT32 Length, UINT8 *Buffer)
{
    EFI_PCI_IO_PROTOCOL *io = BUS_OF_BLOCK(This)->PciIo;
    if ((Device & 1) || !Buffer || Length < 2 || Length > 6)
        return EFI_INVALID_PARAMETER;
    UINT32 address = (UINT32)(Device >> 1) << 24 | (UINT32)Buffer[0] << 16, data = 0, command;
    UINT32 first = 1;
    if (Length == 6) {
        address |= (UINT32)Buffer[1] << 8;
        command = 0x302;
        first = 2;
    } else {
        command = (Length - 2) << 8;
    }
    if (Length == 2)
        address |= Buffer[1];
    else
        for (UINT32 i = first; i < Length; ++i)
            data |= (UINT32)Buffer[i] << (8 * (i - first));
    UINT32 status = 0;
    BOOLEAN fast = FALSE;
    ASIC_TRY(blockRun(io, command, TRUE, data, address, &fast, &status));
    if (status & 2) {
        static const UINT32 settle[7][2] = {{1, 1}, {1, 1}, {1, 1}, {2, 80}, {15, 150}, {42, 220}, {45, 240}};
        gBS->Stall(settle[Length][fast ? 0 : 1]);
    }
    ASIC_TRY(AsicWrite32(io, REG_STATUS, 63));
    gBS->Stall(30);
    return status & 4 ? EFI_TIMEOUT : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI blockUnsupported(ASIC_I2C_BLOCK_PROTOCOL *This)
{
    (void)This;
    return EFI_UNSUPPORTED;
}

VOID AsicI2cInit(ASIC_BUS *Bus)
{
    Bus->I2c.Reserved = 0;
    Bus->I2c.ReadByte = readByte;
    Bus->I2c.WriteByte = writeByte;
    Bus->I2cBlock.Revision = ASIC_I2C_BLOCK_REVISION;
    Bus->I2cBlock.Capability = &gAsicI2cCapability;
    Bus->I2cBlock.Read = blockRead;
    Bus->I2cBlock.Write = blockWrite;
    Bus->I2cBlock.Reserved1 = blockUnsupported;
    Bus->I2cBlock.Reserved2 = blockUnsupported;
}
