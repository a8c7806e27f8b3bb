// Fuzz target: a printer packet, 32 header bytes and the payload that came with it, through
// every reader the IIO manager applies to what the printer sends (and, with the payload as an
// application's bytes, to the answers and lookups written on its channels).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "iioPkt.h"

static int count(int, const char *text, void *argument)
{
    *(size_t *)argument += strlen(text);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 32)
        return 0;
    // The payload in a buffer of exactly its size, so a read past it is caught.
    std::vector<uint8_t> payload(data + 32, data + size);
    uint32_t available = (uint32_t)payload.size();
    IioRequest r;
    if (iioParseRequest(data, payload.empty() ? nullptr : payload.data(), available, &r) != 0)
        return 0;
    for (uint32_t offset : {0u, 2u, 4u, 8u, 12u, 20u, r.payloadLength - 1, r.payloadLength, 0xFFFFFFFFu}) {
        (void)iioPayloadU32(r, offset);
        (void)iioPayloadU16(r, offset);
        (void)iioPayloadU8(r, offset);
    }
    IioMapRequest m;
    if (iioParseMapRequest(r, &m) == 0) {
        char descriptor[256];
        iioBuildDescriptor(m.text, m.textLength, descriptor, sizeof descriptor);
    }
    IioCardConfig c;
    iioParseCardConfig(r, &c);
    char text[258];
    iioPayloadText(r, text, sizeof text);
    char field[40];
    deviceIdFieldIn(text, "MDL", field, sizeof field);
    deviceIdFieldIn(text, "", field, 1);
    size_t total = 0;
    deviceIdKeysIn(text, 0, count, &total);
    deviceIdTokensIn(text, 0, count, &total);
    deviceIdWildcardStrcmp(text, c.name, 0);
    deviceIdWildcardStrcmp(c.value, text, (int)(r.h.param1 & 0xFF));
    const char *p = text;
    uint32_t value;
    while (*p != 0)
        if (deviceIdParseHex(&p, &value) != 0)
            p++;

    // Datagram packets: acceptance and the channel they are for.
    (void)iioDgramAccepted(r.h);
    (void)iioDgramSlotOfPacket(r.h, 0);
    (void)iioDgramSlotOfPacket(r.h, r.h.channel2);
    int slot = iioDgramSlotOfId(r.h.param2);
    if (slot >= 0 && iioDgramSlotOfId(iioDgramSlotId(slot)) != slot)
        __builtin_trap();

    // Menu and configuration-page requests to a reader, in a block of exactly their size.
    std::vector<uint8_t> block(32 + (r.payloadLength < kIioMenuPayloadMax ? r.payloadLength : kIioMenuPayloadMax));
    int n = iioMenuRequestBlock(data, r.payload, r.payloadLength, block.data(), (uint32_t)block.size());
    if (n > (int)block.size())
        __builtin_trap();
    // The payload as an application's answer to the header as its request.
    uint8_t answer[32];
    uint32_t answerLength = 0;
    if (iioMenuAnswer(data, payload.empty() ? nullptr : payload.data(), available, 257, answer, &answerLength) == 0 &&
        (answerLength > 257 || answerLength + 32 > available))
        __builtin_trap();

    // Lookups: the payload as a written name or number.
    char lookup[40];
    iioLookupNameText(r.payload, r.payloadLength, lookup, sizeof lookup);
    iioLookupNumber(r.payload, r.payloadLength, &value);
    return 0;
}
