// Builds OS image files in the loader's record layout for tests and the boot runs: a header,
// the record that carries the ROM header's signature and address at image offset 0x40, the ROM
// header record, payload records and the last record with the entry point.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace nkimage {

struct Record {
    uint32_t address;
    std::vector<uint8_t> data;
    bool badChecksum = false; // the stored sum is off by one
};

struct ImageLayout {
    uint32_t imageStart = 0x00200000;
    uint32_t ramStart = 0x01000000;
    uint32_t ramEnd = 0x02000000;
    uint32_t entry = 0x00201000;
    uint32_t romHdrAddress = 0x00200100; // where the ROM header record lies
    uint32_t payloadBytes = 0x1000; // one payload record after the header records
    bool kernelDebugger = false;
    std::vector<Record> extra; // more records before the last one
};

// The image length that the ROM header states (physical last - physical first).
uint32_t imageLength(const ImageLayout &s);
std::vector<uint8_t> build(const ImageLayout &s);
// The records of an image as the builder lays them out (without the last one).
std::vector<Record> records(const ImageLayout &s);
// Any records and a last one with the entry point; Length is the header's image length.
std::vector<uint8_t> assemble(uint32_t imageStart, uint32_t length, const std::vector<Record> &records, uint32_t entry);
// The 84-byte ROM header.
std::vector<uint8_t> romHdr(uint32_t physFirst, uint32_t physLast, uint32_t ramStart, uint32_t ramEnd, bool debugger);

} // namespace nkimage
