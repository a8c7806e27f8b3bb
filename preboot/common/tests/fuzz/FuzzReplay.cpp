// Replays the saved corpus of a preboot fuzz target: every file of the folders and files named
// on the command line goes through the target once. The test builds use it where the fuzzer
// itself does not run.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int files = 0, errors = 0;
    for (int a = 1; a < argc; ++a) {
        struct stat st;
        if (stat(argv[a], &st) != 0) {
            perror(argv[a]);
            return 1;
        }
        std::vector<std::string> paths;
        if (S_ISDIR(st.st_mode)) {
            DIR *d = opendir(argv[a]);
            for (struct dirent *e; d && (e = readdir(d)) != nullptr;)
                if (e->d_name[0] != '.')
                    paths.push_back(std::string(argv[a]) + "/" + e->d_name);
            if (d)
                closedir(d);
            std::sort(paths.begin(), paths.end());
        } else {
            paths.push_back(argv[a]);
        }
        for (auto &p : paths) {
            errors += replay(p) ? 0 : 1;
            ++files;
        }
    }
    printf("replayed %d inputs\n", files);
    return errors || !files ? 1 : 0;
}
