// Fuzz target: the printer's answers to the card's subscription requests. The first byte sets
// the size of the pieces the transfer hands over; the rest is the answer. The answer buffer is
// always terminated within its size, and an identifier found begins "urn:uuid", has no '<' and
// fits its 99 characters.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pellorSubscription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = 1 + data[0] % 64;
    // Zeroed as each request's buffer is, with a mark just past its end.
    std::vector<char> buffer(kPellorSubscriptionAnswerSize + 1, 0);
    buffer[kPellorSubscriptionAnswerSize] = 'G';
    SubscriptionAnswer answer = {buffer.data(), 0};
    std::vector<char> bytes(data + 1, data + size);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        if (readSubscriptionListData(bytes.data() + at, 1, n, &answer) != n)
            abort();
    }
    if (answer.used >= kPellorSubscriptionAnswerSize || buffer[answer.used] != 0 ||
        buffer[kPellorSubscriptionAnswerSize] != 'G')
        abort();
    char identifier[100];
    memset(identifier, 'Z', sizeof identifier);
    if (pellorFindIdentifier(buffer.data(), identifier, sizeof identifier)) {
        size_t n = strnlen(identifier, sizeof identifier);
        if (n >= sizeof identifier || strncmp(identifier, "urn:uuid", 8) != 0 || strchr(identifier, '<') != nullptr)
            abort();
    }
    return 0;
}
