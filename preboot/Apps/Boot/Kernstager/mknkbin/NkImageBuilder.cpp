#include "NkImageBuilder.h"

namespace nkimage {
namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

void append32(std::vector<uint8_t> &b, uint32_t v) { put32(b, b.size(), v); }

} // namespace

std::vector<uint8_t> romHdr(uint32_t physFirst, uint32_t physLast, uint32_t ramStart, uint32_t ramEnd, bool debugger)
{
    std::vector<uint8_t> r(84, 0);
    put32(r, 0, 0x40000000);
    put32(r, 4, 0x42000000);
    put32(r, 8, physFirst);
    put32(r, 12, physLast);
    put32(r, 16, 3);
    put32(r, 20, ramStart);
    put32(r, 24, ramStart + 0x1000);
    put32(r, 28, ramEnd);
    put32(r, 48, 2);
    put32(r, 52, 0x2);
    r[70] = debugger ? 1 : 0;
    return r;
}

uint32_t imageLength(const ImageLayout &s) { return s.romHdrAddress + 84 + 0x10 + s.payloadBytes - s.imageStart; }

std::vector<Record> records(const ImageLayout &s)
{
    std::vector<Record> out;
    Record head{s.imageStart, std::vector<uint8_t>(0x100, 0)};
    for (size_t i = 0; i < head.data.size(); ++i)
        head.data[i] = (uint8_t)(i * 7);
    put32(head.data, 0x40, 0x43454345);
    put32(head.data, 0x44, s.romHdrAddress);
    out.push_back(head);
    out.push_back(
        {s.romHdrAddress, romHdr(s.imageStart, s.imageStart + imageLength(s), s.ramStart, s.ramEnd, s.kernelDebugger)});
    if (s.payloadBytes) {
        Record p{s.romHdrAddress + 84 + 0x10, std::vector<uint8_t>(s.payloadBytes)};
        for (size_t i = 0; i < p.data.size(); ++i)
            p.data[i] = (uint8_t)(i * 31 + (i >> 8));
        out.push_back(p);
    }
    for (const Record &r : s.extra)
        out.push_back(r);
    return out;
}

std::vector<uint8_t> assemble(uint32_t imageStart, uint32_t length, const std::vector<Record> &recs, uint32_t entry)
{
    std::vector<uint8_t> b = {'B', '0', '0', '0', 'F', 'F', '\n'};
    append32(b, imageStart);
    append32(b, length);
    for (const Record &r : recs) {
        uint32_t sum = 0;
        for (uint8_t c : r.data)
            sum += c;
        append32(b, r.address);
        append32(b, (uint32_t)r.data.size());
        append32(b, sum + (r.badChecksum ? 1 : 0));
        b.insert(b.end(), r.data.begin(), r.data.end());
    }
    append32(b, 0);
    append32(b, entry);
    append32(b, 0);
    return b;
}

std::vector<uint8_t> build(const ImageLayout &s) { return assemble(s.imageStart, imageLength(s), records(s), s.entry); }

} // namespace nkimage
