// Linked in (an object library), a benchmark or test program runs itself again under
// tools/netns-run before anything else, so that it serves and reaches ports only in a network
// namespace of its own (loopback up). The runner sets ZVK_IN_NETNS, which ends the recursion.
// Built with ZVK_NETNS_PAIR, it runs under tools/netns-run --pair (ZVK_IN_NETNS_PAIR ends it).
// When the program cannot be run again it goes on where it is.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

__attribute__((constructor)) void enterOwnNetns()
{
#ifdef ZVK_NETNS_PAIR
    const char *mark = "ZVK_IN_NETNS_PAIR";
#else
    const char *mark = "ZVK_IN_NETNS";
#endif
    if (getenv(mark) != nullptr)
        return;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    FILE *f = fopen("/proc/self/cmdline", "r");
    static char args[65536];
    size_t length = f != nullptr ? fread(args, 1, sizeof args - 1, f) : 0;
    if (f != nullptr)
        fclose(f);
    args[length] = 0;
    std::vector<char *> argv = {(char *)ZVK_NETNS_RUN};
#ifdef ZVK_NETNS_PAIR
    argv.push_back((char *)"--pair");
#endif
    argv.push_back(self);
    // argv[0] of the program is replaced by its path; its arguments follow.
    for (size_t k = 0, first = 1; k < length; k += strlen(args + k) + 1, first = 0)
        if (!first)
            argv.push_back(args + k);
    argv.push_back(nullptr);
    execv(ZVK_NETNS_RUN, argv.data());
}

} // namespace
