// The network stack's address text (netLib.h).
#include <arpa/inet.h>
#include <string.h>

#include "netLib.h"

extern "C" void inet_ntoa_b(struct in_addr address, char *text)
{
    if (inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr)
        strcpy(text, "0.0.0.0");
}
