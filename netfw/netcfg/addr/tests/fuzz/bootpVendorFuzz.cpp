// Fuzz target: a BOOTP reply from the network. The input is the message (zeros past its end,
// as the library copies a shorter reply); the tag search, the card's tags and the filling of
// a request record must stay within the 312-byte vendor area and leave every text terminated.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bootpLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BootpMsg *m = (BootpMsg *)calloc(1, sizeof(BootpMsg));
    memcpy(m, data, size < sizeof *m ? size : sizeof *m);
    // The vendor area on its own, exactly 312 bytes: a read past it is a fault the sanitizer sees.
    uint8_t *vendor = (uint8_t *)malloc(BOOTP_VENDOR_SIZE);
    memcpy(vendor, m->vend, BOOTP_VENDOR_SIZE);
    for (int tag = 1; tag <= 254; tag += 1 + (size > 0 ? data[0] % 7 : 0)) {
        int length = -1, error = 0;
        const uint8_t *v = bootpTagLookup(vendor, tag, &length, &error);
        if (v != nullptr && (v < vendor || v + length > vendor + BOOTP_VENDOR_SIZE || error != 0))
            abort();
    }
    BootpZvOptions o;
    uint32_t ports = size > 1 ? data[1] % 5 : 1;
    if (bootpZvOptionsParse(vendor, ports, size > 2 ? data[2] & 1 : 0, &o) == 0 &&
        (o.badTag != 0 || strnlen(o.tftpFile, sizeof o.tftpFile) >= sizeof o.tftpFile))
        abort();
    if (o.bootpMode != 65535 && o.bootpMode > 1)
        abort();
    memcpy(m->vend, vendor, BOOTP_VENDOR_SIZE);
    uint32_t client, mask, mtu, routers[2], dns[3];
    char host[33], domain[258], file[129];
    BootpAddrList routerList = {2, routers}, dnsList = {3, dns};
    BootpText hostText = {sizeof host, host}, domainText = {sizeof domain, domain}, fileText = {sizeof file, file};
    uint8_t plateau[8];
    BootpBytes plateauBytes = {sizeof plateau, plateau};
    BootpParams p;
    memset(&p, 0, sizeof p);
    p.clientAddr = &client;
    p.netmask = &mask;
    p.intfMtu = &mtu;
    p.routers = &routerList;
    p.dnsServers = &dnsList;
    p.hostName = &hostText;
    p.domainName = &domainText;
    p.bootFile = &fileText;
    p.mtuPlateauTable = &plateauBytes;
    bootpParamsFill(m, &p);
    if (routerList.count > 2 || dnsList.count > 3 || plateauBytes.size > sizeof plateau ||
        strnlen(host, sizeof host) == sizeof host || strnlen(domain, sizeof domain) == sizeof domain ||
        strnlen(file, sizeof file) == sizeof file)
        abort();
    free(vendor);
    free(m);
    return 0;
}
