// The TFTP configuration file's entry, connected at start by its library, which lies above
// the address clients that run it after a stored lease.
#include "netcfgBase.h"

namespace {

TcpTftpConfigRun connected = nullptr;

} // namespace

extern "C" {

void tcpTftpConfigConnect(TcpTftpConfigRun run) { __atomic_store_n(&connected, run, __ATOMIC_RELEASE); }

int tcpTftpConfigRun(void)
{
    TcpTftpConfigRun run = __atomic_load_n(&connected, __ATOMIC_ACQUIRE);
    return run != nullptr ? run() : 0;
}

} // extern "C"
