// Fuzz target: the printer's event notification text as the member "ce" hands it to the XMPP
// task's side: the request's record on the control pipe, the text in data pipe messages of the
// input's chosen size (its first byte), then the end of the body. The client has no tunnel, so
// an event is refused (three tries on the stepped clock) and the request is answered at once.
// After every input: the text was read up to its bound and no further, one event was tried
// exactly when the bounded text says "occurred", the request got one complete reply, and the
// pipes are empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cardCalls.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "pellorEvents.h"
#include "pellorTestCard.h"
#include "steppedClock.h"
#include "wsBridge.h"

void xmppDataInit(void);

namespace {

int g_ctrlOut, g_ctrlIn, g_data;

int waiting(int fd)
{
    int n = 0;
    zvk_ioctl(fd, PIPE_FIONMSGS, &n);
    return n;
}

void upOnce()
{
    static bool up;
    if (up)
        return;
    up = true;
    if (!pellorCardUp())
        abort();
    xmppDataInit();
    dmSetUint32(cKeyPellorAgingStamp, 5, 0);
    if (ceEwsFsCreate() != 0)
        abort();
    g_ctrlOut = zvk_open("/pipe/ce/ctrloutput", PIPE_O_RDWR, 0);
    g_ctrlIn = zvk_open("/pipe/ce/ctrlinput", PIPE_O_RDWR, 0);
    g_data = zvk_open("/pipe/ce/data", PIPE_O_RDWR, 0);
    if (g_ctrlOut < 0 || g_ctrlIn < 0 || g_data < 0)
        abort();
}

void send(const WsBridgeRecord &r, WsBridgeState state)
{
    WsBridgeRecord copy = r;
    copy.state = state;
    if (zvk_write(g_ctrlOut, &copy, sizeof copy) != (ssize_t)sizeof copy)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    if (size == 0)
        return 0;
    size_t piece = 1 + (size_t)data[0] * 23u;
    if (piece > kWsBridgeMessage)
        piece = kWsBridgeMessage;
    data++;
    size--;
    // what the data pipe holds (its depth is ten messages)
    if (size > 9 * piece)
        size = 9 * piece;
    WsBridgeRecord record;
    memset(&record, 0, sizeof record);
    record.ctrlOut = g_ctrlOut;
    record.ctrlIn = g_ctrlIn;
    record.data = g_data;
    record.busy = 1;
    send(record, WsBridgeState::Body);
    if (handleCloudEvent(g_ctrlOut) != 0)
        abort();
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (zvk_write(g_data, data + at, n) != (ssize_t)n)
            abort();
    }
    send(record, WsBridgeState::ReplyWanted);
    // the text the service may read: its bound, up to its first zero byte
    std::string text((const char *)data, size < kPellorCENotificationMax ? size : kPellorCENotificationMax);
    bool occurred = strstr(text.c_str(), "occurred") != nullptr;
    uint32_t before = numDC;
    int r;
    {
        HeldClock held;
        r = whileStepping([] { return handleCloudEvent(g_ctrlOut); }, 250);
    }
    if (r != 0 || numDC != before + (occurred ? 1u : 0u))
        abort();
    int answers = 0;
    while (waiting(g_ctrlIn) > 0) {
        WsBridgeRecord answer;
        if (zvk_read(g_ctrlIn, &answer, sizeof answer) != (ssize_t)sizeof answer ||
            answer.state != WsBridgeState::ReplyComplete)
            abort();
        answers++;
    }
    if (answers != 1 || waiting(g_ctrlOut) != 0 || waiting(g_data) != 0)
        abort();
    // a late answer of the cloud ends nothing more
    resCompleteMsg();
    if (waiting(g_ctrlIn) != 0)
        abort();
    return 0;
}
