// The listening family of the print servers.
#include "printListen.h"

#include "qvApi.h"

int printListenFamily()
{
    int family = (int)qvNetIPGetPreferredFamily();
    return family == RTOS_AF_INET || family == RTOS_AF_INET6 ? family : RTOS_AF_INET;
}

bool printListenerServes(int family)
{
    int preferred = (int)qvNetIPGetPreferredFamily();
    return (preferred == RTOS_AF_INET || preferred == RTOS_AF_INET6) && family == preferred;
}
