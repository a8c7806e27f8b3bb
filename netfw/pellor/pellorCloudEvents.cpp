// The service side of the printer's event notifications (the bridge member "ce"), in the XMPP
// task: a notification that says "occurred" becomes a capabilities event to the cloud, and the
// printer's request ends when the cloud has answered.
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "pellorEvents.h"
#include "wsBridge.h"

int ceCtrlfsFd = -1;
int ceConnFd = -1;

namespace {

constexpr uint32_t kCeTextMax = kPellorCENotificationMax;

// The control record of the request in hand.
WsBridgeRecord g_request;
bool g_inHand;

int waiting(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, PIPE_FIONMSGS, (intptr_t)&n) < 0)
        return 0;
    return n;
}

// The notification's text: what the data pipe holds, at most kCeTextMax characters.
void readNotification(char *text)
{
    size_t used = 0;
    char message[kWsBridgeMessage];
    while (waiting(ceConnFd) > 0) {
        int n = read(ceConnFd, message, sizeof message);
        if (n <= 0)
            break;
        size_t take = (size_t)n < kCeTextMax - used ? (size_t)n : kCeTextMax - used;
        memcpy(text + used, message, take);
        used += take;
    }
    text[used] = 0;
}

} // namespace

const PellorCeMember *pellorCeMember = nullptr;

void resCompleteMsg(void)
{
    if (!g_inHand)
        return;
    g_inHand = false;
    wsBridgeAnswer(&g_request, WsBridgeState::ReplyComplete);
}

void xmppEventResponseCallback(uint32_t, const char *, int) { resCompleteMsg(); }

void eventReqToCloud(const char *text)
{
    // The printer's request ends at once when there is nothing to tell, or when the XMPP
    // client took none of the three tries (no answer would ever end it).
    if (strstr(text, "occurred") == nullptr || pellorSendCEMessage(xmppEventResponseCallback) != 0)
        resCompleteMsg();
}

int handleCloudEvent(int ctrlFd)
{
    WsBridgeRecord record;
    if (wsBridgeReadRecord(ctrlFd, &record) != 0)
        return -1;
    switch (record.state) {
    case WsBridgeState::Body:
        g_request = record;
        g_inHand = true;
        ceCtrlfsFd = record.ctrlIn;
        ceConnFd = record.data;
        break;
    case WsBridgeState::ReplyWanted: {
        static char text[kCeTextMax + 1];
        readNotification(text);
        eventReqToCloud(text);
        break;
    }
    case WsBridgeState::Aborted:
        // The printer gave the request up: confirmed, and a late answer of the cloud ends nothing.
        g_inHand = false;
        wsBridgeAnswer(&record, WsBridgeState::Aborted);
        break;
    default: break;
    }
    return 0;
}
