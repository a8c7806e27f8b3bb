// Fuzz target of the readers of a drive's answers: the identification fields and text, and the
// SMART attribute table, over exactly the bytes at hand. The first byte picks the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "DiskReports.h"
#include "DiskSecurity.h"
#include "UefiSim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        atexit([] { UefiSimStop(); }); // the core's handles go before the leak check
        started = true;
    }
    if (size < 1)
        return 0;
    std::vector<uint8_t> buf(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: DrPrintIdentify(buf.data(), buf.size()); break;
    case 1: DrPrintSmart(buf.data(), buf.size()); break;
    default: {
        UINT16 id[256];
        memset(id, 0, sizeof id);
        if (!buf.empty())
            memcpy(id, buf.data(), buf.size() < sizeof id ? buf.size() : sizeof id);
        CHAR8 text[41];
        DsIdText(id, 27, 20, text);
        if (strlen(text) > 40)
            abort();
        break;
    }
    }
    UefiSimTakeConsole();
    return 0;
}
