// Fuzz target: the formatter's requests on a backplane channel as the channel takes them
// (`PRUI_IIOChannel::processPacket`), over the real menus, sessions and page lines. The first
// byte chooses the menu generation (1, 2, 3, 5 or one the card does not serve); then requests,
// each 12 bytes of header (bytes 5, 6 and 7, 24 to 31, a 16-bit data length that may pass the
// packet) and its data. Every reply must lie within the packet: a length of at most 256, a
// status of 0 or 1, a text terminated within the data and counted by the length. The channel
// goes at the end of the input, and with it the sessions the requests left open, uncommitted.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cardUp.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "nls.h"
#include "pruiApp.h"
#include "uiLib.h"
#include "vslPlatform.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool upOnce()
{
    static const bool up = [] {
        if (!cardUpTo(CardLevel::Sessions))
            return false;
        ezv_call_ctors();
        nlsInit();
        vantorNLSInit();
        return menuInit() == 0 && dmEnsure(cKeyBpMenuGeneration, 4, nullptr) == 0;
    }();
    return up;
}

const uint32_t kGenerations[] = {1, 2, 3, 5, 0, 4};

void checkReply(PRUI_IIOPacket *p, const uint8_t *before)
{
    const uint8_t *h = (const uint8_t *)p->getHeaderPointer();
    int length = p->getDataLength();
    if (memcmp(before, p->getBlockPointer(), PRUI_IIOPacket::blockSize) == 0)
        return; // sent back as it came (a generation the card does not serve)
    check(h[5] == 0 || h[5] == 1);
    check(length >= 0 && length <= (int)PRUI_IIOPacket::dataSize);
    if (h[5] == 1) {
        check(length == 0);
        return;
    }
    if (length >= 5) {
        const char *text = p->getDataPointer() + 4;
        size_t n = strnlen(text, (size_t)length - 4);
        check(n < (size_t)length - 4);
        check((int)n + 5 == length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(upOnce());
    if (size < 1 || size > 8192)
        return 0;
    dmSetUint32(cKeyBpMenuGeneration, kGenerations[data[0] % 6], 0);
    vantor_resource_t *none = nullptr;
    auto *channel = new PRUI_IIOChannel("vude menu.0 channel", none);
    size_t at = 1;
    for (int k = 0; k < 64 && size - at >= 12; k++) {
        const uint8_t *r = data + at;
        at += 12;
        auto *p = new PRUI_IIOPacket;
        p->clear();
        uint8_t *h = (uint8_t *)p->getHeaderPointer();
        h[5] = r[0];
        h[6] = r[1] % 32; // the operations and a few past them
        h[7] = r[2] & 1 ? 5 : r[2] & 2 ? 7 : r[2];
        memcpy(h + 24, r + 3, 8);
        uint16_t length = (uint16_t)(r[11] | (r[10] & 1) << 8);
        const size_t room = PRUI_IIOPacket::dataSize;
        size_t n = length < room ? length : room;
        n = n < size - at ? n : size - at;
        memcpy(p->getDataPointer(), data + at, n);
        at += n;
        p->setDataLength(length);
        uint8_t before[PRUI_IIOPacket::blockSize];
        memcpy(before, p->getBlockPointer(), sizeof before);
        channel->processPacket(p); // the channel keeps the packet, now holding the reply
        checkReply(p, before);
    }
    delete channel;
    return 0;
}
