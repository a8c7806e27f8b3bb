// Replays a saved fuzz corpus through the binary's fuzz target as an ordinary test: every file
// of the given files and folders is fed once (the fuzzer itself runs from the target's
// fuzz/run*.sh). The main of every corpus replay (zvk_fuzz in cmake/zvk.cmake):
//   replay [--processor] FILE|FOLDER...
// Built with ZVK_FUZZ_HOSTCALLS (netfw_testkit_fuzz_host) the replay runs on a run folder of its
// own, for the host calls the target makes; --processor gives it a processor of its own too
// (a target that runs the card's firmware on host threads).
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#ifdef ZVK_FUZZ_HOSTCALLS
#include "runFolder.h"
#include "zvkhost.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replayFile(const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        perror(path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(fp);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int replay(int argc, char **argv)
{
    int files = 0, errors = 0;
    for (int a = 1; a < argc; a++) {
        struct stat st;
        if (stat(argv[a], &st) != 0) {
            perror(argv[a]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            errors += replayFile(argv[a]);
            files++;
            continue;
        }
        DIR *d = opendir(argv[a]);
        struct dirent *e;
        std::vector<std::string> names;
        while ((e = readdir(d)) != nullptr)
            if (e->d_name[0] != '.')
                names.push_back(std::string(argv[a]) + "/" + e->d_name);
        closedir(d);
        for (auto &p : names) {
            errors += replayFile(p);
            files++;
        }
    }
    printf("replayed %d inputs\n", files);
    return errors != 0 || files == 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool processor = argc > 1 && strcmp(argv[1], "--processor") == 0;
    if (processor) {
        argv[1] = argv[0];
        argc--;
        argv++;
    }
#ifdef ZVK_FUZZ_HOSTCALLS
    RunFolder root("fuzzReplay", zvkhostInit);
    if (!root.ready())
        return 1;
    if (processor)
        zvkhostChooseProcessor();
    int rc = replay(argc, argv);
    if (rc != 0)
        root.failed();
    return rc;
#else
    if (processor) {
        fprintf(stderr, "--processor: the replay makes no host calls (link netfw_testkit_fuzz_host)\n");
        return 1;
    }
    return replay(argc, argv);
#endif
}
