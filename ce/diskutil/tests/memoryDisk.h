// A disk image in memory for the volume routines (the tests' and the fuzz target's).
#pragma once

#include <string.h>

#include <vector>

#include "Diskwarden.h"

struct MemoryDisk : DwSectors {
    std::vector<uint8_t> bytes;
    int writes = 0;
    int read(DWORD sector, DWORD count, uint8_t *buffer) override
    {
        if ((uint64_t(sector) + count) * 512 > bytes.size())
            return ERROR_INVALID_PARAMETER;
        memcpy(buffer, &bytes[size_t(sector) * 512], size_t(count) * 512);
        return 0;
    }
    int write(DWORD sector, DWORD count, const uint8_t *buffer) override
    {
        if ((uint64_t(sector) + count) * 512 > bytes.size())
            return ERROR_INVALID_PARAMETER;
        memcpy(&bytes[size_t(sector) * 512], buffer, size_t(count) * 512);
        ++writes;
        return 0;
    }
};
