// The network stack's host look-up (netLib.h): the stack's host table first, then the host's
// resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "netDevInternal.h"
#include "netLib.h"

extern "C" int hostGetByName(char *name)
{
    if (name == nullptr)
        return -1;
    uint32_t known = hostTableFind(name);
    if (known != 0)
        return (int)known;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    int address = (int)((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}
