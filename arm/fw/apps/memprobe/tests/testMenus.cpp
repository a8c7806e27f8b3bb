// Menus of the in-process tests (see testMenus.h).
#include "testMenus.h"

#include "memprobe.h"

std::vector<std::string> menuCalls;
std::map<std::string, int> menuResults;

namespace {
int called(const std::string& name, const std::string& args = "") {
  menuCalls.push_back(args.empty() ? name : name + "(" + args + ")");
  auto it = menuResults.find(name);
  return it == menuResults.end() ? 1 : it->second;
}
}  // namespace

int scanopmenu() { return called("scanopmenu"); }
int shmiomenu(int channel, const char* basename, int memsize) {
  return called("shmiomenu", std::to_string(channel) + "," + basename + "," + std::to_string(memsize));
}
int cpbsysmenu() { return called("cpbsysmenu"); }
int miscmenu() { return called("miscmenu"); }
int netmenu() { return called("netmenu"); }
int threadmenu() { return called("threadmenu"); }
int i2cmenu() { return called("i2cmenu"); }
int memrwmenu() { return called("memrwmenu"); }
int scnrmemrwmenu() { return called("scnrmemrwmenu"); }
int cpbsysmemrwmenu() { return called("cpbsysmemrwmenu"); }
int hostmemrwmenu(const char* basename, int channel) { return called("hostmemrwmenu", std::string(basename) + "," + std::to_string(channel)); }
int devmemrwmenu() { return called("devmemrwmenu"); }
