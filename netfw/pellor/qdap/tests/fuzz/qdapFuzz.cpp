// Fuzz target: the check of the server's answer and the resolver results the agent keeps. The
// first byte chooses; for the resolver, each record of the rest is a family byte, a length byte
// and an address of 28 bytes (at most 16 records).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qdapAgent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        // The answer in a block of exactly its size.
        std::vector<uint8_t> answer(data + 1, data + size);
        int v = qdapAgentCheckResponse(answer.data(), (int)answer.size());
        if (v != (answer.size() < 12 ? -1 : answer[2] == 0 ? 1 : 0))
            abort();
        return 0;
    }
    constexpr size_t kRecord = 30;
    size_t count = (size - 1) / kRecord;
    if (count > 16)
        count = 16;
    std::vector<std::vector<uint8_t>> addresses(count);
    std::vector<rtos_addrinfo> list(count);
    for (size_t k = 0; k < count; k++) {
        const uint8_t *r = data + 1 + k * kRecord;
        // Each address in a block of exactly the length it claims (at most its 28 bytes).
        size_t length = r[1] % 29;
        addresses[k].assign(r + 2, r + 2 + length);
        memset(&list[k], 0, sizeof list[k]);
        list[k].ai_family = r[0] % 3 == 0 ? RTOS_AF_INET : r[0] % 3 == 1 ? RTOS_AF_INET6 : r[0];
        list[k].ai_socktype = RTOS_SOCK_STREAM;
        list[k].ai_addrlen = (rtos_socklen_t)length;
        list[k].ai_addr = length > 0 ? (rtos_sockaddr *)addresses[k].data() : nullptr;
        list[k].ai_next = k + 1 < count ? &list[k + 1] : nullptr;
    }
    char texts[QDAP_ADDR_MAX][QDAP_ADDR_TEXT];
    int kept = qdapAgentKeepAddresses(count > 0 ? list.data() : nullptr, texts, QDAP_ADDR_MAX);
    if (kept < 0 || kept > QDAP_ADDR_MAX || (size_t)kept > count)
        abort();
    for (int k = 0; k < kept; k++)
        if (memchr(texts[k], 0, QDAP_ADDR_TEXT) == nullptr || texts[k][0] == 0)
            abort();
    return 0;
}
