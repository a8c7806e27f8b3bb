// Fuzz target: a datagram through the WINS client's answer and request parsers. A parsed
// answer must agree with the datagram's fields; an answer built over a parsed request must
// keep its id and name and fit the one packet buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "winsPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > WINS_PACKET_SIZE)
        return 0;
    uint8_t *packet = (uint8_t *)malloc(size + 1);
    memcpy(packet, data, size);
    WinsAnswer answer;
    uint16_t id = size >= 2 ? (uint16_t)(packet[0] << 8 | packet[1]) : 0;
    if (winsParseAnswer(packet, size, id, &answer) == 0) {
        if (size < 12 || (packet[2] & 0x80) == 0 || answer.rcode != (packet[3] & 0xF))
            abort();
        if (answer.kind == WINS_ANSWER_REGISTRATION && answer.rcode == 0 &&
            (size < 62 || memcmp(answer.address, packet + 58, 4) != 0))
            abort();
    }
    for (int primary = 0; primary < 2; primary++) {
        WinsAsk ask;
        if (winsParseAsk(packet, size, primary, &ask) != 0)
            continue;
        if (size < 46 || ask.id != id || (primary && ask.broadcast && ask.kind != WINS_ASK_NONE))
            abort();
        uint8_t out[WINS_PACKET_SIZE];
        const uint8_t ip[4] = {10, 0, 0, 1}, mac[6] = {2, 0, 0, 0, 0, 1};
        size_t n = ask.kind == WINS_ASK_NODE_STATUS
                       ? winsBuildNodeStatus(ask.id, ask.wire, "printer", primary, mac, out)
                       : winsBuildNegative(ask.id, ask.wire, out);
        if (n > sizeof out || (out[0] << 8 | out[1]) != ask.id || memcmp(out + 12, ask.wire, WINS_NAME_WIRE) != 0)
            abort();
        n = winsBuildPositive(ask.id, ask.wire, 300, primary, ip, out);
        if (n != WINS_POSITIVE_SIZE)
            abort();
    }
    free(packet);
    return 0;
}
