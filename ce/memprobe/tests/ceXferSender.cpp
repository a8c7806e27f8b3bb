// ce_xfersender DEVICE MEMBYTES NBUFS BUFSIZE MAXBUFS
//
// This build's transfer loop sending only, in a process of its own, as the channel menu's
// "send only" makes it: DEVICE is the channel device ("\$device\SHM4"), the send area
// MEMBYTES of the driver's contiguous memory, the pattern unchecked. Prints the loop's dots
// and rate, then "\nresult R tx ndone N bytes B"; exit 0 (result 1), 2 (result 0), 3 when the
// device or its memory could not be had.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ceMemprobe.h"
#include "memprobeDialogue.h"
#include "shmio.h"

int main(int argc, char **argv)
{
    dialogue_start(ce_dialogue_settings());
    if (argc != 6) {
        fprintf(stderr, "usage: ce_xfersender DEVICE MEMBYTES NBUFS BUFSIZE MAXBUFS\n");
        return 3;
    }
    const std::string device = argv[1];
    size_t digits = device.find_last_not_of("0123456789") + 1;
    if (digits == 0 || digits == device.size())
        return 3;
    const int channel = atoi(device.c_str() + digits);
    const std::string base = device.substr(0, digits);
    const uint32_t mem = uint32_t(strtoul(argv[2], nullptr, 0));
    int fd = dev_open(device.c_str(), DEV_RDWR);
    shmiocontigreq req{mem, 0};
    if (fd < 0 || dev_ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req, sizeof req) != 0)
        return 3;
    xferctl tx, rx;
    memset(&tx, 0, sizeof tx);
    memset(&rx, 0, sizeof rx);
    tx.enabled = 1;
    tx.area = reinterpret_cast<uint8_t *>(uintptr_t(req.phys)); // mapped here by the driver
    tx.arealen = mem;
    tx.nbufs = atoi(argv[3]);
    tx.bufsize = uint32_t(strtoul(argv[4], nullptr, 0));
    tx.maxbufs = atoi(argv[5]);
    tx.showdots = tx.showrate = 1;
    const int result = shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names(base.c_str(), channel), channel);
    out_printf("\nresult %d tx ndone %d bytes %lld\n", result, tx.ndone, static_cast<long long>(tx.bytes));
    dev_ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req, sizeof req);
    dev_close(fd);
    return result == 1 ? 0 : 2;
}
