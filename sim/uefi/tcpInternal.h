// The TCP4 (tcp.cpp), DHCP4 (dhcp.cpp) IPv4 (ip4.cpp) and NIC IPv4 configuration (nicip4.cpp) services of the NICs, set up by UefiSimAttachNic.
#pragma once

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
EFI_STATUS nicIp4AttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg);
void nicIp4Reset();

} // namespace uefisim
