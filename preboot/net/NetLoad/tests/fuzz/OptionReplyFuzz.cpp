// Fuzz target of the TFTP option answer: the input is the packet the server sent first. The size
// NetLoad takes from it must be a "tsize" option's value as written, and the tftp command's
// packet check must take no data from an option answer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "NetLoad.h"
#include "TftpPacket.h"

namespace {

// True when, among the packet's NUL-ended fields after the opcode, a field beginning with "tsize"
// is followed by one that is Size in decimal digits (leading zeros allowed).
bool tsizeWritten(const std::vector<uint8_t> &p, uint64_t size)
{
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = 2; i < p.size(); ++i) {
        if (p[i]) {
            field += (char)p[i];
            continue;
        }
        fields.push_back(field);
        field.clear();
    }
    char digits[24];
    snprintf(digits, sizeof digits, "%llu", (unsigned long long)size);
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string &v = fields[i];
        size_t lead = v.find_first_not_of('0');
        std::string value = lead == std::string::npos ? "0" : v.substr(lead);
        if (strncasecmp(fields[i - 1].c_str(), "tsize", 5) == 0 && !v.empty() &&
            v.find_first_not_of("0123456789") == std::string::npos && value == digits)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // a copy of exactly the bytes at hand, so that any read past them is found
    std::vector<uint8_t> packet(data, data + size);
    UINT64 tsize = 0;
    EFI_STATUS s = NetLoadTsize(packet.data(), (UINT32)packet.size(), &tsize);
    if (!EFI_ERROR(s) && (size < 2 || packet[0] != 0 || packet[1] != 6 || !tsizeWritten(packet, tsize)))
        abort();
    UINT64 again = 0;
    if (NetLoadTsize(packet.data(), (UINT32)packet.size(), &again) != s || (!EFI_ERROR(s) && again != tsize))
        abort();

    static uint8_t ring[1024];
    TFTP_RX rx;
    if (EFI_ERROR(TftpRxInit(&rx, ring, sizeof ring)))
        abort();
    s = TftpAccept(&rx, packet.data(), packet.size());
    bool option = size >= 2 && packet[0] == 0 && packet[1] == 6;
    if (option && (EFI_ERROR(s) || rx.Total != 0 || TftpRingUsed(&rx) != 0 || rx.Expected != 1))
        abort();
    return 0;
}
