// The board's halt register (sysFlash.h): on the host the card is stopped cleanly, with one
// console line, and the calling task ends.
#include <pthread.h>
#include <stdio.h>

#include "sysFlash.h"
#include "vslPlatform.h"

extern "C" void sysBoardHalt(uint16_t value)
{
    printf("board halt 0x%x: card stopped\n", (unsigned)value);
    fflush(stdout);
    ezvTaskDelete(0);
    for (;;)
        pthread_exit(nullptr);
}
