// Replays a saved fuzz corpus through a fuzz target: every file of the given files and
// folders is fed once. Used where the fuzzer itself does not run (ordinary test builds).
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
} // namespace

int fuzzReplayMain(int argc, char **argv)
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
