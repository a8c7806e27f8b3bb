// The packet-capture file of the host: "/tmp/zvk_wlan.pcap" under the run folder, read-only.
#include <fcntl.h>

#include "ezvHost.h"

extern "C" int ezvOpenPcapFile(void) { return ezvOpenExternal("/tmp/zvk_wlan.pcap", O_RDONLY, 0); }
