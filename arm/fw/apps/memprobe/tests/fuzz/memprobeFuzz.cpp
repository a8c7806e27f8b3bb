// Fuzz target of memprobe's entry and dialogue: an argument vector, a run string and keyboard
// bytes drive the options, the main menu and menus that make every kind of read.
// Input: arguments separated by '\n', a NUL, the run string, a NUL, the keyboard bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzzDialogue.h"
#include "memprobe.h"

namespace {

// A menu with every read, one level deep.
int readsMenu(int depth) {
  int choice = 0, dec = 0;
  uint32_t hex = 0;
  char ch = 0;
  char text[8] = "";
  return menu_loop(
      &choice, [] { out_printf("\nReads:\n1 - dec\n2 - hex\n3 - char\n4 - text\n5 - deeper\n6 - fail\n99 - return\n"); }, [&](int c) {
    switch (c) {
      case 1: prompt_dec("d -> ", &dec); break;
      case 2: prompt_hex("x -> ", &hex); break;
      case 3: prompt_char("c -> ", &ch); break;
      case 4:
        prompt_text("t -> ", text, sizeof text);
        if (strlen(text) >= sizeof text) __builtin_trap();
        break;
      case 5:
        if (depth < 2) readsMenu(depth + 1);
        break;
      case 6: return 0;
      default: return MENU_INVALID;
    }
    return MENU_NEXT; });
}

}  // namespace

int scanopmenu() { return readsMenu(0); }
int shmiomenu(int, const char*, int) { return readsMenu(0); }
int cpbsysmenu() { return readsMenu(0); }
int miscmenu() { return readsMenu(0); }
int netmenu() { return 1; }
int threadmenu() { return 1; }
int i2cmenu() { return 0; }
int memrwmenu() { return readsMenu(0); }
int scnrmemrwmenu() { return readsMenu(0); }
int cpbsysmemrwmenu() { return readsMenu(0); }
int hostmemrwmenu(const char*, int) { return 1; }
int devmemrwmenu() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* nul1 = static_cast<const uint8_t*>(memchr(data, 0, size));
  const uint8_t* argsEnd = nul1 ? nul1 : end;
  const uint8_t* runStart = nul1 ? nul1 + 1 : end;
  const uint8_t* nul2 = static_cast<const uint8_t*>(memchr(runStart, 0, static_cast<size_t>(end - runStart)));
  const uint8_t* runEnd = nul2 ? nul2 : end;
  const uint8_t* keys = nul2 ? nul2 + 1 : end;

  std::vector<std::string> args = {"memprobe"};
  std::string all(reinterpret_cast<const char*>(data), static_cast<size_t>(argsEnd - data));
  size_t at = 0;
  while (!all.empty() && at <= all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    std::string a = all.substr(at, nl - at);
    // No log files: an l option becomes a q.
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') && (a[1] == 'l' || a[1] == 'L')) a[1] = 'q';
    args.push_back(a);
    at = nl + 1;
  }
  if (runEnd > runStart) args.push_back("-i" + std::string(reinterpret_cast<const char*>(runStart), static_cast<size_t>(runEnd - runStart)));

  fuzzdialogue::start(keys, static_cast<size_t>(end - keys));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (memprobe_run(static_cast<int>(args.size()), argv.data()) != 1) __builtin_trap();
  if (logfd != nullptr) __builtin_trap();
  return 0;
}
