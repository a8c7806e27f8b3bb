// Replays saved fuzz corpora through a fuzz target (LLVMFuzzerTestOneInput): every file of the
// files and folders named on the command line once. Fails when an input cannot be read or no
// input was found; a fault in the target ends the process as it would in the fuzzer.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replay(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    perror(path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0, errors = 0;
  for (int a = 1; a < argc; a++) {
    struct stat st;
    if (stat(argv[a], &st) != 0) {
      perror(argv[a]);
      return 1;
    }
    std::vector<std::string> paths;
    if (S_ISDIR(st.st_mode)) {
      DIR* d = opendir(argv[a]);
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') paths.push_back(std::string(argv[a]) + "/" + e->d_name);
      closedir(d);
    } else {
      paths.push_back(argv[a]);
    }
    for (const std::string& p : paths) {
      errors += replay(p) ? 0 : 1;
      files++;
    }
  }
  printf("replayed %d inputs\n", files);
  return errors != 0 || files == 0 ? 1 : 0;
}
