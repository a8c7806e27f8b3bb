// Corpus replay of a fuzz target as an ordinary test, with a run folder of its own for the
// host calls the target makes.
#include <stdlib.h>

#include <string>

#include "zvkhost.h"

int fuzzReplayMain(int argc, char **argv);

int main(int argc, char **argv)
{
    char root[] = "/tmp/fuzzReplay-XXXXXX";
    if (mkdtemp(root) == nullptr || zvkhostInit(root) != 0)
        return 1;
    int rc = fuzzReplayMain(argc, argv);
    std::string cleanup = std::string("rm -rf ") + root;
    (void)system(cleanup.c_str());
    return rc;
}
