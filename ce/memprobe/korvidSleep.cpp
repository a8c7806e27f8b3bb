// Operation 3: sleep and wake of korvid together with the shared-memory channel devices.
#include <stdio.h>

#include "korvidOps.h"

namespace {
constexpr uint32_t kShmioEnterSleep = 0xD95;
constexpr uint32_t kShmioLeaveSleep = 0xD96;
const char *const kBases[4] = {"\\$device\\SHM", "\\$device\\SHB", "\\$device\\SHC", "\\$device\\SHD"};
} // namespace

int korvid_op_sleep(KorvidMenu &m)
{
    out_printf(
        " sleep operation: \n 1 - enter sleep (shmio/korvid only)\n 2 - exit sleep (shmio/korvid only)\n"
        " 99 - return to prev menu\n");
    prompt_dec("\nEnter choice -> ", &m.sleepChoice);
    if (m.sleepChoice != 1 && m.sleepChoice != 2)
        return MENU_NEXT;
    uint32_t none = 0; // the sleep codes carry no record
    int fds[4];
    for (int i = 0; i < 4; ++i) {
        char name[100];
        snprintf(name, sizeof name, "%s%d", kBases[i], m.channel);
        fds[i] = dev_open(name, DEV_RDWR);
    }
    if (m.sleepChoice == 1) {
        for (int fd : fds)
            if (fd >= 0)
                dev_ioctl(fd, kShmioEnterSleep, &none, 0);
        KorvidSleep r = {-1, 0};
        dev_ioctl(m.s.fd, KORVID_SLEEP, &r, sizeof r);
    } else {
        KorvidWarmBoot w = {1, 0};
        if (dev_ioctl(m.s.fd, KORVID_WARMBOOT, &w, sizeof w) != 0)
            out_printf("Error: could not set warmboot off!\n");
        KorvidWake r = {-1};
        dev_ioctl(m.s.fd, KORVID_WAKE, &r, sizeof r);
        for (int fd : fds)
            if (fd >= 0)
                dev_ioctl(fd, kShmioLeaveSleep, &none, 0);
    }
    for (int fd : fds)
        if (fd >= 0)
            dev_close(fd);
    return MENU_NEXT;
}
