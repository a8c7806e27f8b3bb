// Corpus replay of a fuzz target as an ordinary test, with a run folder of its own for the
// host calls the target makes.
#include "runFolder.h"
#include "zvkhost.h"

int fuzzReplayMain(int argc, char **argv);

int main(int argc, char **argv)
{
    RunFolder root("fuzzReplay", zvkhostInit);
    if (!root.ready())
        return 1;
    int rc = fuzzReplayMain(argc, argv);
    if (rc != 0)
        root.failed();
    return rc;
}
