// The capabilities event to the cloud: its document, with the aging stamp of the card's start
// and event counts, sent through the XMPP client.
#include <stdio.h>

#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorEvents.h"
#include "vslTaskLib.h"
#include "xmppClient.h"

#define NS_EVENTS PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/qdm/events/2007/09/16"
#define NS_DICTIONARY PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/dictionaries/1.0/"

char TARSK_CEMessage[kPellorCEMessageSize];
uint32_t numDC;

int pellorFormatCEMessage(char *buffer, int size, uint32_t starts, uint32_t events)
{
    return snprintf(buffer, (size_t)size,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <ev:EventTable xmlns:ev=\"" NS_EVENTS
                    "\" xmlns:dd=\"" NS_DICTIONARY
                    "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" NS_EVENTS
                    " ../schemas/QdmEvents.xsd\">  <dd:Version>  <dd:Revision>SVN.4567</dd:Revision>  "
                    "</dd:Version>  <ev:Event>  <dd:UnqualifiedEventCategory>DeviceCapabilitiesChanged"
                    "</dd:UnqualifiedEventCategory>  <dd:AgingStamp>%02u-%02u</dd:AgingStamp>  </ev:Event>  "
                    "</ev:EventTable>",
                    starts, events);
}

int pellorSendCEMessage(xmpp_response_cb onResponse)
{
    numDC++;
    int n = pellorFormatCEMessage(TARSK_CEMessage, (int)sizeof TARSK_CEMessage,
                                  dmGetUint32Or(cKeyPellorAgingStamp, 0, 0), numDC);
    if (n <= 0 || n >= (int)sizeof TARSK_CEMessage)
        return -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt > 0)
            taskDelay(sysClkRateGet());
        if (xmpp_send_asynchronous_data(1, TARSK_CEMessage, n, onResponse) == 0)
            return 0;
    }
    return -1;
}

void xmppProactEventResCallback(uint32_t, const char *, int) {}

int proactCEMessage(void) { return pellorSendCEMessage(xmppProactEventResCallback); }
