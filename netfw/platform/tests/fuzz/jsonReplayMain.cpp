// Corpus replay of the JSON fuzz target as an ordinary test (a run folder of its own).
#include <stdlib.h>

#include <string>

#include "zvkhost.h"

int fuzzReplayMain(int argc, char **argv);

int main(int argc, char **argv)
{
    char root[] = "/tmp/jsonReplay-XXXXXX";
    if (mkdtemp(root) == nullptr || zvkhostInit(root) != 0)
        return 1;
    int rc = fuzzReplayMain(argc, argv);
    std::string cleanup = std::string("rm -rf ") + root;
    (void)system(cleanup.c_str());
    return rc;
}
