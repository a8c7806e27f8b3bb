// memprobe (ARM build): program entry, the main menu and the menus it calls.
#pragma once

#include <stdint.h>

#include "memprobeDialogue.h"

constexpr int MEMPROBE_VERSION_MAJOR = 0x2011;
constexpr int MEMPROBE_VERSION_MINOR = 0x0203;
constexpr int BASENAME_MAX = 40;  // the device base name's buffer

// Start-up settings from the command line.
struct MemprobeOptions {
  int channel = 9;
  char basename[BASENAME_MAX] = "/dev/shmio";
  int memsize = 128;  // MB
};

// Results of parse_options.
constexpr int OPTS_OK = 0;
constexpr int OPTS_USAGE = 1;  // the usage must follow: print_options

// Reads the options into *opts and sets the dialogue's log file, quietlog and run string.
// Messages of the checks ("Invalid argument\n", "Error parsing shmio channel\n", "Error
// parsing shmio size\n") are printed here. A memory size must lie in 0 .. 2047 MB.
int parse_options(int argc, char** argv, MemprobeOptions* opts);

// The usage text; then the program ends with status 1.
void print_options();

// Options, version line, main menu, log closed; the result is always 1. The dialogue must
// have been started.
int memprobe_run(int argc, char** argv);

// The whole program: SIGPIPE ignored (a write to a closed peer fails with EPIPE), the
// dialogue on standard output and the keyboard on descriptor 0, then memprobe_run.
int memprobe_main(int argc, char** argv);

// Dialogue settings of this build: standard output, the log file as a stream, descriptor 0
// read one byte at a time (so that a select on it sees every byte not yet read), exit().
DialogueSettings arm_dialogue_settings();

// The main menu until 99; returns 1. memsize in bytes.
int mainmenu(int channel, const char* basename, int memsize);

// The menus the main menu calls. 1 when left with 99, 0 when ended by a failure.
int scanopmenu();
int shmiomenu(int channel, const char* basename, int memsize);
int cpbsysmenu();
int miscmenu();
int netmenu();
int threadmenu();
int i2cmenu();
int memrwmenu();
int scnrmemrwmenu();
int cpbsysmemrwmenu();
int hostmemrwmenu(const char* basename, int channel);
int devmemrwmenu();

// Dumps the named file as rows of 16 bytes: octal offset, hex groups, printable text.
void hexdump(const char* name);

// The LED menu of the board menu.
int qdmenu();
// The names of the board menu's information line: the ASIC's, and the board's within it
// ("Unknown" for a board the ASIC does not list, "Unknown ASIC!" for an unknown ASIC).
void cpbsys_names(uint32_t asicId, uint32_t boardId, const char** asicName, const char** boardName);
