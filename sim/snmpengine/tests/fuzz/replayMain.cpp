// Replays a saved corpus through the fuzz target as an ordinary test: every file of the given
// files and folders once. Fails when none was found.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay(const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        perror(path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(fp);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char **argv)
{
    int files = 0, errors = 0;
    for (int a = 1; a < argc; a++) {
        struct stat st;
        if (stat(argv[a], &st) != 0) {
            perror(argv[a]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            errors += replay(argv[a]);
            files++;
            continue;
        }
        DIR *d = opendir(argv[a]);
        for (struct dirent *e; (e = readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') {
                errors += replay(std::string(argv[a]) + "/" + e->d_name);
                files++;
            }
        closedir(d);
    }
    printf("replayed %d inputs\n", files);
    return errors != 0 || files == 0 ? 1 : 0;
}
