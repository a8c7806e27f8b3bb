// memprobe, formatter build: program entry, the device layer over the CE file API, the block
// dump and the menus.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "memprobeBlockTable.h"
#include "memprobeDialogue.h"
#include "shmioXferLoop.h"
#include "windows.h"

constexpr int MEMPROBE_VERSION_MAJOR = 0x2013;
constexpr int MEMPROBE_VERSION_MINOR = 0x1029;
constexpr int BASENAME_MAX = 40; // the device base name's buffer
constexpr int MEMPROBE_MAX_MB = 2047; // the byte count must fit a signed 32-bit word

// Start-up settings from the command line.
struct MemprobeOptions {
    int channel = 9;
    char basename[BASENAME_MAX] = "\\$device\\SHM";
    int memsize = 128; // MB
    bool devreport = false;
};

// Results of parse_options.
constexpr int OPTS_OK = 0;
constexpr int OPTS_USAGE = 1; // the usage must follow: print_options

// Reads the options into *opts and sets the dialogue's log file, quietlog and run string.
int parse_options(int argc, char **argv, MemprobeOptions *opts);
// The usage text; then the program ends with status 1.
void print_options();
// Options, version line, main menu (or the device report), log closed; the result is 1.
int memprobe_run(int argc, char **argv);
// The whole program: the CE console dialogue, then memprobe_run.
int memprobe_main(int argc, char **argv);
// Dialogue settings of this build: the CE console (wide text, stdin byte by byte), the log
// file through dev_write, messages cut at 8191 characters, texts at 1023, exit().
DialogueSettings ce_dialogue_settings();

// ---- device and file access over the CE file API; handles are small numbers, -1 fails ----
constexpr int DEV_RDONLY = 0;
constexpr int DEV_WRONLY = 0x1;
constexpr int DEV_RDWR = 0x2;
constexpr int DEV_CREAT = 0x100;
constexpr int DEV_TRUNC = 0x1000;
constexpr uint32_t DEV_IOCTL_MAX = 8192;

int dev_open(const char *path, int flags, int mode = 0);
int dev_close(int fd);
int dev_read(int fd, void *buf, uint32_t len);
int dev_write(int fd, const void *buf, uint32_t len);
// One request whose request and answer block are buf (len bytes, at most DEV_IOCTL_MAX).
int dev_ioctl(int fd, uint32_t code, void *buf, uint32_t len);
int dev_filesize(int fd, uint32_t *size);

// ---- the block dump: memprobeBlockTable.h ----

// ---- memory accesses guarded against faults ----
// Runs fn; a SIGSEGV or SIGBUS inside it prints `before`, then "Access to 0x%X faulted\n"
// with the faulting address, and returns false. Main thread only (one guard at a time).
bool guarded_access(const std::function<void()> &fn, const char *before = "");

void hexdump(const char *path);

// ---- the shared-memory transfer loop ----
// The channel's semaphore names "<PFX><n>_rd", "_wr", "_er", PFX the base name's last three
// letters.
struct XferSemNames {
    static constexpr int kLength = 64;
    WCHAR rd[kLength];
    WCHAR wr[kLength];
    WCHAR er[kLength];
};
XferSemNames xfer_sem_names(const char *basename, int channel);
// shmioXferLoop.h's loop over the open channel device fd: requests by dev_ioctl, waits on the
// named semaphores (opened here; "Error: could not open read sem for select(), err=%d!" and 0
// when the first cannot be), the history of the open channel on the error paths.
int shmioxferloop(xferctl *tx, xferctl *rx, int fd, int showstats, const XferSemNames &names, int channel);

// ---- menus ----
int mainmenu(int channel, const char *basename, int memsize);
int memrwmenu();
int miscmenu();
int hostmemrwmenu(const char *basename, int channel);
int brantifmemrwmenu();
int korvidmenu(int channel);
int shmiomenu(int channel, const char *basename, int memsize);
int netmenu();
int threadmenu();
int i2cmenu();
int devreport();
// 1 when the device manager has a loaded device of that legacy name ("ASC1:"), else 0.
int devexists(const WCHAR *name);
