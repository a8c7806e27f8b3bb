// Processor choice: every host process of the card on this machine takes a processor of its
// own, so that processes running side by side do not starve each other's real-time threads.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "zvkhost.h"

extern "C" int zvkhostChooseProcessor(void)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return -1;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &mask))
            cpus.push_back(c);
    if (cpus.empty())
        return -1;
    // Processor 0 is where the firmware pins its manager when it does not use processor 1.
    if (cpus.size() > 1 && cpus[0] == 0)
        cpus.erase(cpus.begin());
    size_t start = (size_t)getpid() % cpus.size();
    int chosen = -1;
    // Every processor may be held by other host processes: wait for one to end (for at most
    // two minutes, then share), as a shared processor lets busy real-time tasks of one
    // process starve the other.
    for (int round = 0; chosen < 0; round++) {
        bool lockable = false;
        for (size_t k = 0; k < cpus.size() && chosen < 0; k++) {
            int cpu = cpus[(start + k) % cpus.size()];
            char path[64];
            snprintf(path, sizeof path, "/tmp/zvkhost-cpu-%d.lock", cpu);
            int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            lockable = true;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                chosen = cpu; // held, through fd, for the life of the process
            else
                close(fd);
        }
        if (chosen < 0 && (round == 2400 || !lockable)) {
            chosen = cpus[start];
            fprintf(stderr, "zvkhost: every processor is held by another host process; sharing %d\n", chosen);
        }
        if (chosen < 0)
            usleep(50000);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    sched_setaffinity(0, sizeof one, &one);
    return chosen;
}
