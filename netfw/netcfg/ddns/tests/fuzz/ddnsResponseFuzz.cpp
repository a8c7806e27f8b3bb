// Fuzz target: a DNS server's answer and the names the configuration holds. The response
// reader stays within the datagram; a message is built only for valid names, within its
// buffer, and its zone section names the domain.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ddnsLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *d = (uint8_t *)malloc(size + 1);
    memcpy(d, data, size);
    uint16_t id = 0, flags = 0;
    int r = ddnsResponseRead(d, size, &id, &flags);
    if ((r == 0) != (size >= 12))
        abort();
    // Host and domain: the input's text up to its first zero byte, split at its first '/'.
    std::string all((const char *)data, strnlen((const char *)data, size));
    size_t slash = all.find('/');
    std::string host = all.substr(0, slash), domain = slash == std::string::npos ? "" : all.substr(slash + 1);
    uint8_t out[DDNS_MESSAGE_MAX];
    uint32_t address = 0x0105000A, mask = size > 0 && data[0] % 33 != 32 ? 0xFFFFFFFFu >> (data[0] % 33) : 0;
    size_t f = ddnsForwardBuild(out, sizeof out, id, host.c_str(), domain.c_str(), address);
    size_t b = ddnsReverseBuild(out, sizeof out, id, host.c_str(), domain.c_str(), address, mask);
    int valid = ddnsNamesValid(host.c_str(), domain.c_str());
    if ((f != 0) != (valid == 1) || f > sizeof out || b > sizeof out || (b != 0 && valid != 1))
        abort();
    char zone[64];
    if (ddnsReverseZone(zone, sizeof zone, address, mask) == 0 && strstr(zone, "in-addr.arpa") == nullptr)
        abort();
    free(d);
    return 0;
}
