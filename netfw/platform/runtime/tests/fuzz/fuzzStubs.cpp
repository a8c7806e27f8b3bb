// The platform calls of the fuzz targets, for the fuzzer build (clang, no host process):
// the heap is the C library's, reports are dropped, the image is the fuzz input.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dmLib.h"
#include "sockLib.h"
#include "vslSemLib.h"

// Stands in for the platform at link time so that the code under test runs without tasks, devices
// or settings storage. Allocation goes straight to the C library, and most other calls return a
// constant without looking at their arguments. The tick count, the semaphore ids and the image
// reader keep state between calls. A target hands its input to setImage2 first, and ezvImageRead
// then serves it.
struct sockaddr;

extern "C" {
void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }
int taskDelay(int) { return 0; }
int sysClkRateGet(void) { return 100; }
uint32_t tickGet(void)
{
    static uint32_t ticks;
    // Each call moves time on by one tick, so a loop that polls for a deadline still ends.
    return ++ticks;
}
int lmcLog(int, uint32_t, const char *, int, uint32_t, int, int, const char *, ...) { return 0; }
SEM_ID semMCreate(int)
{
    static int ids;
    // Ids start at 1, so a new semaphore does not look like a null handle.
    return (SEM_ID)(intptr_t)++ids;
}
int semTake(SEM_ID, int) { return 0; }
int semGive(SEM_ID) { return 0; }
int dmCreateUint32(uint32_t, DmGetFunc, DmSetFunc, DmValidateFunc, uint32_t, void *, uint32_t) { return 0; }
// Fails without writing the output, so the result must be looked at before the value.
int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
int statusWarn(uint32_t, uint32_t, uint32_t) { return 0; }
int sysPartitionSearch(void) { return 0; }

int semDelete(SEM_ID) { return 0; }
int dmGetDefault(void *, void *, uint32_t, uint32_t, uint32_t) { return 0; }
int dmSetDefault(void *, const void *, uint32_t, uint32_t, uint32_t) { return 0; }
int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }
int qvBSDGetpeername(int, struct sockaddr *, int *) { return -1; }
const char *qvBSDInet_ntop(int, const void *, char *, int) { return nullptr; }
int qvNetGetPeerName(void *, struct sockaddr *, int *) { return -1; }
int rtosGetpeername(int, struct rtos_sockaddr *, rtos_socklen_t *) { return -1; }
int rtosGetsockname(int, struct rtos_sockaddr *, rtos_socklen_t *) { return -1; }

// Image 2 is the fuzz input of the partition target.
static const uint8_t *fuzzImage;
static size_t fuzzImageSize;
void setImage2(const uint8_t *data, size_t size)
{
    // Keeps the pointer and copies nothing: the input must outlive the reads.
    fuzzImage = data;
    fuzzImageSize = size;
}
int ezvImageRead(int image, int offset, void *data, int length)
{
    if (image != 2 || offset < 0 || length < 0)
        return -1;
    // Bytes past the input read as 0xFF and still count. With 4 bytes of input, offset 2 and
    // length 4 give two input bytes, two 0xFF and the result 4.
    for (int k = 0; k < length; k++)
        ((uint8_t *)data)[k] = (size_t)offset + k < fuzzImageSize ? fuzzImage[offset + k] : 0xFF;
    return length;
}
}
