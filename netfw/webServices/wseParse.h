// What WS-Eventing reads of a request's texts: expiry durations and sink addresses. Pure
// functions over bounded texts, fed by the service and by the fuzz target.
#ifndef WSE_PARSE_H
#define WSE_PARSE_H

#include <stdint.h>

#define WSE_HOST_MAX 127
#define WSE_PORT_MAX 19
#define WSE_PATH_MAX 127
#define WSE_TEXT_MAX 127

// The seconds of an XML Schema duration ("P1DT2H3M4S"): 0 for any other text; -1 when the
// value does not fit 32 bits.
int64_t wseDurationSeconds(const char *text);
// Subscribe's check before the duration: a text that neither begins with a non-zero decimal
// number nor holds "PT" is an invalid expiry.
bool wseExpiryFormOk(const char *text);

struct WseSink {
    char host[WSE_HOST_MAX + 1];
    char port[WSE_PORT_MAX + 1];
    char path[WSE_PATH_MAX + 1];
};
// Splits "http://host:port/path": false when the address lacks one of them, a part is longer
// than its field or the port is not a number of 1 to 65535.
bool wseSplitSink(const char *address, WseSink *sink);

#endif
