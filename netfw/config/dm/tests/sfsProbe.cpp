// Drives "/sfs" in a run folder of its own for the checks in sfsDecode.py.
//   sfsProbe fill ROOT          writes a set of files; prints "name<TAB>hex of the content"
//   sfsProbe cycle ROOT SEED    mounts, checks the image against ROOT/state, then saves new
//                               versions until the host cuts power (exit 77) at a random byte
// Exit 3: the mounted image is neither the last complete version nor the one in flight.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

std::string image(int version)
{
    unsigned seed = (unsigned)version * 2654435761u;
    int size = 300 + (int)(seed % 7000);
    std::string s = "image " + std::to_string(version) + ":";
    while ((int)s.size() < size)
        s += (char)('a' + (seed = seed * 1103515245u + 12345u) % 26);
    return s;
}

void printHex(const char *name, const std::string &data)
{
    printf("%s\t", name);
    for (unsigned char c : data)
        printf("%02x", c);
    printf("\n");
}

int fill()
{
    const char *names[] = {"/sfs/dm", "/sfs/keys", "/sfs/empty"};
    putFile("/sfs/gone", "removed again");
    zvk_remove("/sfs/gone");
    putFile("/sfs/dm", "first version");
    putFile("/sfs/keys", std::string(1234, 'k'));
    putFile("/sfs/dm", image(7));
    putFile("/sfs/empty", "");
    if (ezvFlashOpDrain() != 0)
        return 2;
    for (const char *name : names) {
        std::string data;
        if (!getFile(name, &data))
            return 2;
        printHex(name + 5, data);
    }
    return 0;
}

int cycle(const char *root, unsigned seed)
{
    std::string state = std::string(root) + "/state";
    long complete = -1, started = -1;
    if (!probeStateRead(state, &complete, &started))
        complete = started = -1;
    if (complete >= 0) {
        std::string got;
        if (!getFile("/sfs/dm", &got)) {
            fprintf(stderr, "no image (complete %ld)\n", complete);
            return 3;
        }
        if (got == image(started))
            complete = started;
        else if (got != image(complete)) {
            fprintf(stderr, "image is neither version %ld nor %ld\n", complete, started);
            return 3;
        }
    }
    srand(seed);
    zvkhostFlashCutAfter(rand() % 2 ? rand() % 9000 : rand() % 70000, 77);
    for (;;) {
        started = complete + 1;
        probeStateSave(state, complete, started);
        putFile("/sfs/dm", image(started));
        ezvFlashOpDrain();
        complete = started;
        probeStateSave(state, complete, complete);
    }
}

} // namespace

int run(int argc, char **argv);

int main(int argc, char **argv) { probeExit(run(argc, argv)); }

int run(int argc, char **argv)
{
    if (argc < 3 || zvkhostInit(argv[2]) != 0)
        return 1;
    zvkhostFlashSetMode(1);
    flashRuntimeUp();
    if (sfsInit() != 0)
        return 4;
    if (strcmp(argv[1], "fill") == 0)
        return fill();
    if (strcmp(argv[1], "cycle") == 0 && argc > 3)
        return cycle(argv[2], (unsigned)strtoul(argv[3], nullptr, 0));
    return 1;
}
