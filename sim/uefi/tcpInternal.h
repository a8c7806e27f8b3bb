// The TCP4 (tcp.cpp), DHCP4 (dhcp.cpp) IPv4 (ip4.cpp) and NIC IPv4 configuration (nicip4.cpp) services of the NICs, set up by UefiSimAttachNic.
#pragma once

#include <vector>

#include "UefiSimNet.h"

namespace uefisim {

// Installs the TCP4 service binding on the NIC's handle.
EFI_STATUS tcpAttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg);
void tcpReset();
size_t tcpChildren();
EFI_STATUS dhcpAttachNic(EFI_HANDLE Handle);
void dhcpReset();
size_t dhcpChildren();
EFI_STATUS ip4AttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg);
void ip4Reset();
size_t ip4Children();

// A transmit's fragments gathered into Out; false when a fragment with bytes has no buffer.
template <typename Fragment> bool gatherFragments(const Fragment *Table, UINT32 Count, std::vector<UINT8> *Out)
{
    for (UINT32 i = 0; i < Count; ++i) {
        const UINT8 *f = static_cast<const UINT8 *>(Table[i].FragmentBuffer);
        if (!f && Table[i].FragmentLength)
            return false;
        Out->insert(Out->end(), f, f + Table[i].FragmentLength);
    }
    return true;
}
EFI_STATUS nicIp4AttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg);
void nicIp4Reset();

} // namespace uefisim
