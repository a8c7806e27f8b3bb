// The TCP4 service of the NICs (tcp.cpp), set up by UefiSimAttachNic.
#pragma once

#include "UefiSimNet.h"

namespace uefisim {

// Installs the TCP4 service binding on the NIC's handle.
EFI_STATUS tcpAttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg);
void tcpReset();
size_t tcpChildren();

} // namespace uefisim
