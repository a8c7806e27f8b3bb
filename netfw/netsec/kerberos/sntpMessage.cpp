// The SNTP request and the checks of an answer: only a server answer (mode 4) that echoes our
// transmit time as its originate time is taken.
#include <string.h>

#include <atomic>

#include "krbLib.h"
#include "vslBytes.h"

namespace {

std::atomic<uint32_t> g_refused{0};

constexpr uint32_t kUnixFrom1900 = 2208988800u;

} // namespace

extern "C" {

void sntpRequestBuild(unsigned char request[SNTP_MESSAGE], uint32_t seconds1900, uint32_t fraction)
{
    memset(request, 0, SNTP_MESSAGE);
    request[0] = 0x0B; // leap 0, version 1, mode 3 (client)
    putBe32(request + 40, seconds1900);
    putBe32(request + 44, fraction);
}

int sntpReplyParse(const unsigned char *reply, size_t length, const unsigned char request[SNTP_MESSAGE], SntpcTime *out)
{
    if (reply == nullptr || length < SNTP_MESSAGE || (reply[0] & 7) != 4 || memcmp(reply + 24, request + 40, 8) != 0) {
        g_refused++;
        return 1;
    }
    uint32_t leap = reply[0] >> 6, version = (reply[0] >> 3) & 7;
    uint32_t seconds = getBe32(reply + 40), fraction = getBe32(reply + 44);
    if (leap == 3 || seconds == 0) {
        g_refused++;
        return SNTPC_E_UNSYNCHRONISED;
    }
    if (version == 0 || version > 4) {
        g_refused++;
        return SNTPC_E_VERSION;
    }
    out->seconds = seconds - kUnixFrom1900; // modulo 2^32
    out->nanoseconds = (uint32_t)(((uint64_t)fraction * 1000000000u) >> 32);
    return 0;
}

uint32_t sntpcRefusedCount(void) { return g_refused; }

} // extern "C"
