// Processor choice: every host process of the card takes a processor of its own, so that
// processes running side by side do not starve each other's real-time threads.
//
// The processor comes from the test harness when it hands one out (ctest's resource groups:
// CTEST_RESOURCE_GROUP_0_CPUS="id:N,slots:1"); otherwise from lock files "cpu-N.lock" in
// ZVKHOST_CPU_LOCKS, or in the run folder when that is not set. It never waits: when every
// processor is held, the process shares one.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zvkhost.h"

namespace {

// The processor that the harness handed out ("cpus" in resource group 0), or -1.
int handedOut()
{
    for (int g = 0;; g++) {
        std::string name = "CTEST_RESOURCE_GROUP_" + std::to_string(g);
        const char *kinds = getenv(name.c_str());
        if (kinds == nullptr)
            return -1;
        if (strstr(kinds, "cpus") == nullptr)
            continue;
        const char *given = getenv((name + "_CPUS").c_str());
        if (given == nullptr || strncmp(given, "id:", 3) != 0)
            return -1;
        char *end;
        long id = strtol(given + 3, &end, 10);
        return end != given + 3 && id >= 0 && id < CPU_SETSIZE ? (int)id : -1;
    }
}

// A processor of the list that no other process holds through a lock file of the folder, or
// -1 (the lock is held through its descriptor for the life of the process).
int lockOne(const std::vector<int> &cpus, size_t start, const char *folder)
{
    mkdir(folder, 0777);
    for (size_t k = 0; k < cpus.size(); k++) {
        int cpu = cpus[(start + k) % cpus.size()];
        std::string path = std::string(folder) + "/cpu-" + std::to_string(cpu) + ".lock";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return cpu;
        close(fd);
    }
    return -1;
}

} // namespace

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
    const char *folder = getenv("ZVKHOST_CPU_LOCKS");
    if (folder == nullptr || *folder == 0)
        folder = zvkhostRoot();
    int chosen = handedOut();
    if (chosen >= 0 && !CPU_ISSET(chosen, &mask)) {
        fprintf(stderr, "zvkhost: processor %d handed out is not in the process's mask\n", chosen);
        chosen = -1;
    }
    if (chosen >= 0) {
        // Its lock too, where it is free: a process that chooses by the lock files passes it by.
        lockOne({chosen}, 0, folder);
    } else {
        // Processor 0 is where the firmware pins its manager when it does not use processor 1.
        if (cpus.size() > 1 && cpus[0] == 0)
            cpus.erase(cpus.begin());
        size_t start = (size_t)getpid() % cpus.size();
        chosen = lockOne(cpus, start, folder);
        if (chosen < 0) {
            chosen = cpus[start];
            fprintf(stderr, "zvkhost: every processor is held by another host process; sharing %d\n", chosen);
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    sched_setaffinity(0, sizeof one, &one);
    return chosen;
}
