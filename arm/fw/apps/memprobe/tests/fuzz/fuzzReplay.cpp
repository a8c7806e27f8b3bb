// Replays a saved corpus through the fuzz target: each file of the folders given, once.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  // Every input is read before the first runs: a target may change the working folder.
  std::vector<std::vector<uint8_t>> inputs;
  for (int a = 1; a < argc; a++) {
    DIR* d = opendir(argv[a]);
    if (d == nullptr) {
      perror(argv[a]);
      return 1;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(std::string(argv[a]) + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::ifstream f(n, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      inputs.push_back(std::move(bytes));
    }
  }
  for (const std::vector<uint8_t>& bytes : inputs) LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  printf("replayed %d inputs\n", static_cast<int>(inputs.size()));
  return inputs.empty() ? 1 : 0;
}
