// Stand-in for the board's read-only files that programs read by their product paths: the
// image tables "/bin/imageTables_brume.dat" and "/bin/imageTables_ossel.dat" are served from
// the same names in bin/ of the ARM run folder (armRunFolder.h; `./run scanner` puts them
// there). open for writing gives -EACCES, a file missing there -ENOENT; read gives the bytes
// in order, then 0.
#include "armDevice.h"
#include "armRunFolder.h"

#include <cstdio>
#include <fcntl.h>
#include <string>

namespace armdrv {
namespace {

class BoardFile : public armdev::File {
 public:
  explicit BoardFile(FILE* f) : f_(f) {}
  ~BoardFile() override { fclose(f_); }
  ssize_t read(void* buf, size_t n) override {
    size_t got = fread(buf, 1, n, f_);
    return got == 0 && ferror(f_) ? -EIO : ssize_t(got);
  }

 private:
  FILE* f_;
};

class BoardFileDriver : public armdev::Driver {
 public:
  explicit BoardFileDriver(const char* name) : name_(name) {}
  int open(int, int flags, armdev::File** file) override {
    if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    FILE* f = fopen(armdev::armRunPath("bin/" + name_).c_str(), "rb");
    if (f == nullptr) return -ENOENT;
    *file = new BoardFile(f);
    return 0;
  }

 private:
  std::string name_;
};

struct Registrar {
  Registrar() {
    for (const char* name : {"imageTables_brume.dat", "imageTables_ossel.dat"})
      armdev::registerDevice((std::string("/bin/") + name).c_str(), new BoardFileDriver(name));
    armdev::registerRunFile("/etc/motd", "motd");
    armdev::registerRunFile("/etc/scanctl.conf", "scanctl.conf");
    armdev::registerRunFile("/tmp/logfile", "logfile");
  }
} registrar;

}  // namespace
}  // namespace armdrv
