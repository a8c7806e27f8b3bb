// The board with the ASIC bound by AsicBus: its controller protocols and children.
#pragma once

#include <string>
#include <vector>

#include "PbBoard.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/AsicMemory.h"
#include "Protocol/ChipletIo.h"
#include "UefiPciIo.h"
#include "UefiSimAsic.h"

namespace pbtest {

class AsicRig {
public:
    // Boots with the options and connects the ASIC; the status of AsicBus's Start is start.
    void boot(const UefiSimAsicOptions &options = UefiSimAsicOptions());
    EFI_HANDLE asic() const { return asic_; }
    void findAsic();
    // Supported, then Start of AsicBus's binding on the ASIC.
    EFI_STATUS startDriver();
    // The ChipletIo of the child with the tag, null when there is none.
    CHIPLET_IO_PROTOCOL *child(const char *tag);
    template <typename T> T *onAsic(EFI_GUID guid)
    {
        T *p = nullptr;
        gBS->HandleProtocol(asic_, &guid, (VOID **)&p);
        return p;
    }
    ASIC_MEMORY_PROTOCOL *memory() { return onAsic<ASIC_MEMORY_PROTOCOL>(ASIC_MEMORY_PROTOCOL_GUID); }
    ASIC_I2C_PROTOCOL *i2c() { return onAsic<ASIC_I2C_PROTOCOL>(ASIC_I2C_PROTOCOL_GUID); }
    ASIC_I2C_BLOCK_PROTOCOL *i2cBlock() { return onAsic<ASIC_I2C_BLOCK_PROTOCOL>(ASIC_I2C_BLOCK_PROTOCOL_GUID); }
    EFI_STATUS start = EFI_NOT_STARTED;
    BoardBoot board;

private:
    EFI_HANDLE asic_ = nullptr;
};

} // namespace pbtest
