// The board with AsicBus and VarStoreBound: IcbVariable and EEPROM_IO on the ASIC.
#pragma once

#include <string>
#include <vector>

#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/EepromIo.h"
#include "Protocol/IcbVariable.h"
#include "UefiSimAsic.h"

namespace pbtest {

// Boots a simulated board with the bus driver and the EEPROM store, then wraps the variable
// protocol in calls that take strings and vectors. boot must run before set, get or names, because
// these use the protocol pointer it finds. It may be called again to show what survived in the
// part.
inline const EFI_GUID kStoreVendor = PV_VAR_STORE_VENDOR_GUID;

class BoundRig {
public:
    void boot()
    {
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({ASICBUS_MODULE, VARSTOREBOUND_MODULE});
        connectAll();
        EFI_GUID icbGuid = ICB_VARIABLE_PROTOCOL_GUID, eepromGuid = EEPROM_IO_PROTOCOL_GUID;
        // Pointers from the boot before are stale, so they are cleared; a test can then check for
        // null.
        icb = nullptr;
        eeprom = nullptr;
        gBS->LocateProtocol(&icbGuid, nullptr, (VOID **)&icb);
        gBS->LocateProtocol(&eepromGuid, nullptr, (VOID **)&eeprom);
    }
    EFI_STATUS set(const std::string &name, const EFI_GUID &guid, UINT32 attributes, const std::vector<UINT8> &data)
    {
        std::u16string n = u16(name);
        return icb->SetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, attributes, data.size(),
                                data.empty() ? nullptr : (VOID *)data.data());
    }
    // Asks for the size first, then reads. Any status but EFI_BUFFER_TOO_SMALL is returned as it
    // is and leaves data untouched.
    EFI_STATUS get(const std::string &name, const EFI_GUID &guid, std::vector<UINT8> *data)
    {
        std::u16string n = u16(name);
        UINTN size = 0;
        EFI_STATUS s = icb->GetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, nullptr, &size, nullptr);
        if (s != EFI_BUFFER_TOO_SMALL)
            return s;
        data->resize(size);
        return icb->GetVariable((CHAR16 *)n.c_str(), (EFI_GUID *)&guid, nullptr, &size, data->data());
    }
    std::vector<std::pair<std::string, EFI_GUID>> names() { return varNames(icb->GetNextVariableName); }
    BoardBoot board;
    ICB_VARIABLE_PROTOCOL *icb = nullptr;
    EEPROM_IO_PROTOCOL *eeprom = nullptr;
};

} // namespace pbtest
