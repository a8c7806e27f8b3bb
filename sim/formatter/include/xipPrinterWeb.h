/*
 * The printer's own web services behind the socket offload, for zvkhost without the seam: the
 * printer listens through the card's offload on 80 (its web server, which the card moves aside
 * to the loopback), 7628 (its web service) and 2709 (its session and role service). Each
 * connection is taken by an idle endpoint of its own (accept on another endpoint) and relayed
 * byte for byte to the host service that answers it, on a loopback port of its own; when the
 * service has answered and closed, the printer ends its data and releases, and the endpoint is
 * idle again once the card has ended its data too. A connection that finds no idle endpoint, or
 * no service, is refused (the caller is reset).
 */
#ifndef SIM_XIP_PRINTER_WEB_H
#define SIM_XIP_PRINTER_WEB_H

#include <stdint.h>

#include <vector>

#include "formatter.h"

namespace formatter {

struct XipPrinterRoute {
    uint16_t port; // offloaded (the printer's bind)
    uint32_t address; // the bind's address (host order; 0: any)
    uint16_t service; // the host service's port on 127.0.0.1
};

// The stream channels of the idle endpoints (Options::offloadStreams: the card registers them
// at the printer's bring-up).
std::vector<uint16_t> xipPrinterWebStreams();
// Sets the formatter's hooks that carry the offload's channels (before it runs: attachToHost's
// beforeStart). Datagrams of other channels go the printer's own way.
void xipPrinterWebHooks(Formatter &f);
// Starts the printer's side on a thread of its own: once TCP over IPv4 is up on the card it
// opens the endpoints and binds the routes (again after each rise). 0, or -1 with errno.
int xipPrinterWebServe(const std::vector<XipPrinterRoute> &routes);

} // namespace formatter

#endif
