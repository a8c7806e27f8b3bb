// Drives the data manager over "/sfs" in a run folder of its own, one process per start, for
// the checks in dmDecode.py.
//   dmProbe set ROOT V        sets the values of version V, lets the writer save, ends
//   dmProbe get ROOT          prints, last, the version the values hold ("-1" when they differ)
//   dmProbe cycle ROOT SEED   checks the values against ROOT/state, then saves new versions
//                             through the writer until the host cuts power (exit 77)
// Exit 3: the values are neither the last complete version nor the one in flight.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dmInternal.h"
#include "dmWriterWait.h"
#include "ezvHost.h"
#include "flashTestEnv.h"
#include "platformUp.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

constexpr int kKeys = 6;
constexpr uint32_t kVersion = 0x88790001;
uint32_t version;
char values[kKeys][4096];

std::string textOf(uint32_t v, int k)
{
    std::string s = "secret-" + std::to_string(v) + "/" + std::to_string(k) + ":";
    s.append(3000 + (v * 2654435761u + (uint32_t)k * 40503u) % 1000, (char)('a' + (v + k) % 26));
    return s;
}

void create()
{
    dmCreateUint32(kVersion, dmGetDefault, dmSetDefault, nullptr, 0, &version, 1);
    for (int k = 0; k < kKeys; k++)
        dmCreateString(0x98790010 + k, dmGetDefault, dmSetDefault, nullptr, "", 4096, values[k], 1);
}

// The version the values hold (0 before the first save), or -1 when they do not belong to one.
long held()
{
    bool empty = version == 0;
    for (int k = 0; k < kKeys; k++)
        empty = empty && values[k][0] == 0;
    if (empty)
        return 0; // the defaults: nothing saved yet
    for (int k = 0; k < kKeys; k++)
        if (std::string(values[k]) != textOf(version, k))
            return -1;
    return (long)version;
}

// Waits until the writer has nothing left to write and the flash thread has passed every write
// to the host (an end before that is a cut of power, which leaves a torn sector).
void settle()
{
    if (!dmWriterWaitIdle()) {
        fprintf(stderr, "the store's writer did not finish\n");
        probeExit(4);
    }
    ezvFlashOpDrain();
}

// Sets version v and waits until the writer has written it: it waits for its next request
// with nothing left to save, and the flash thread has passed every write to the host.
void save(uint32_t v)
{
    Dm::pToMe->lock();
    for (int k = 0; k < kKeys; k++)
        dmSetString(0x98790010 + k, textOf(v, k).c_str(), 0);
    dmSetUint32(kVersion, v, 0);
    Dm::pToMe->unlock();
    settle();
}

int cycle(const char *root, unsigned seed)
{
    std::string state = std::string(root) + "/state";
    long complete = 0, started = 0;
    if (!probeStateRead(state, &complete, &started))
        complete = started = 0;
    long got = held();
    if (got == started)
        complete = started;
    else if (got != complete) {
        fprintf(stderr, "values hold %ld, neither version %ld nor %ld\n", got, complete, started);
        return 3;
    }
    // The cut counts from the end of the start's own write (what the start created), which
    // the writer makes as soon as it is released: whatever the scheduling, the same bytes.
    settle();
    srand(seed);
    zvkhostFlashCutAfter(rand() % 150000, 77);
    for (;;) {
        started = complete + 1;
        probeStateSave(state, complete, started);
        save((uint32_t)started);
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
    vslTestPlatformUp();
    if (sfsInit() != 0)
        return 4;
    secUtilsTestAutoStore(1);
    dmInit(DM_START_COLD, 4);
    create();
    tDmFileOps_release();
    if (strcmp(argv[1], "set") == 0 && argc > 3) {
        save((uint32_t)strtoul(argv[3], nullptr, 0));
        return 0;
    }
    if (strcmp(argv[1], "get") == 0) {
        // the start's own write ends before the medium is read from outside
        settle();
        printf("%ld\n", held());
        return 0;
    }
    if (strcmp(argv[1], "cycle") == 0 && argc > 3)
        return cycle(argv[2], (unsigned)strtoul(argv[3], nullptr, 0));
    return 1;
}
