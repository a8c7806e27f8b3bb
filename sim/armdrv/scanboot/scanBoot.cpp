// The scanner driver loaded into a program: at start the scan hardware simulator runs with
// the settings of "scanhw.conf" in the ARM run folder, the driver's module is initialised
// and its device gets the nodes "/tmp/scanner" and "/dev/scanner"; the board's firmware
// folder "/scbfw" is kept in "scbfw" of the run folder.
#include "armDevice.h"
#include "armKernel.h"
#include "armRunFolder.h"
#include "scanHw.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

int init_module();

namespace {

struct Boot {
  Boot() {
    armdev::registerFolder("/scbfw", armdev::armRunPath("scbfw"));
    scanhw::Settings hw;
    std::string error;
    const std::string conf = armdev::armRunPath("scanhw.conf");
    struct stat st;
    if (stat(conf.c_str(), &st) == 0 && scanhw::loadSettings(conf, &hw, &error) < 0) {
      fprintf(stderr, "scanhw: %s: %s\n", conf.c_str(), error.c_str());
      return;
    }
    // The module's threads, the clock's and the interrupt thread take no signals: the
    // program's signal thread takes them all.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    scanhw::start(hw);
    const int started = init_module();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) {
      fprintf(stderr, "scandev: the module did not start (%s)\n", armdev::armRunPath("kernel.log").c_str());
      return;
    }
    for (int major = 240; major < 256; major++) {
      std::string name;
      if (chrdev_registered(major, &name) && name == " SCANDEV ") {
        kdev_mknod("/tmp/scanner", major);
        kdev_mknod("/dev/scanner", major);
        return;
      }
    }
  }
};

const Boot boot;

}  // namespace
